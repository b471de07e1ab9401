#!/usr/bin/env python3
"""End-to-end tests of the 32-bit Windows kolbex.exe under Wine. Its MIDI device is our
stand-in winmm.dll, put beside the program and preferred to Wine's own through a DLL
override; it plays a script of sysex messages and logs every call the program makes."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (BANNER_SIZE, USAGE, Watcher, announce, as_saved,  # noqa: E402
                        assert_watched, run, saved_files, split_banner, wait_for)
from report_model import (BANK, BANK_GAP, HEADERS, SCRIPTED, SCRIPTED_OFFSET,  # noqa: E402
                          expected_output, sysex)

EXE = STANDIN = SOAK = None
DEVICE = "KOLBEX Stand-in"


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def crlf(text):
    """As the Windows C runtime writes it to a file or pipe."""
    return text.replace("\n", "\r\n")


class WineEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-wine-")
        shutil.copy(EXE, os.path.join(cls.dir, "kolbex.exe"))
        shutil.copy(STANDIN, os.path.join(cls.dir, "winmm.dll"))
        shutil.copy(SOAK, os.path.join(cls.dir, "kolbex_soak.exe"))
        cls.env = dict(os.environ)
        # A prefix of our own, kept between runs: making one takes seconds.
        cls.env.setdefault("WINEPREFIX", os.path.join(tempfile.gettempdir(),
                                                      "kolbex-wine-%d" % os.getuid()))
        # No Mono or Gecko prompts, no desktop entries; our winmm before Wine's.
        cls.env.update(WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winmm=n,b;mscoree=d;mshtml=d;winemenubuilder.exe=d")
        cls.script = os.path.join(cls.dir, "script.txt")
        cls.log = os.path.join(cls.dir, "calls.txt")
        cls.env.update(KOLBEX_STANDIN_SCRIPT=windows_path(cls.script),
                       KOLBEX_STANDIN_LOG=windows_path(cls.log))
        subprocess.run(["wineboot", "--init"], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        cls.program = windows_path(os.path.join(cls.dir, "kolbex.exe"))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir)

    def setUp(self):
        for path in (self.script, self.log):
            if os.path.exists(path):
                os.remove(path)

    def kolbex(self, *args):
        return ["wine", os.path.join(self.dir, "kolbex.exe")] + list(args)

    def calls(self):
        with open(self.log) as log:
            return log.read().splitlines()

    def test_usage_road(self):
        for args in ([], ["1"]):
            with self.subTest(args=args):
                code, out, _ = run(self.kolbex(*args), env=self.env)
                self.assertEqual(code, 0)
                self.assertEqual(split_banner(self, out, "\r\n"), crlf(
                    USAGE.format(self.program)
                    + "Number of MIDI Input devices: 1\n00: %s\n" % DEVICE))

    def test_argument_errors(self):
        for args, message in [(["x", "5"], "Invalid device number\n"),
                              (["x", "x"], "Invalid device number\n"),
                              (["0", "x"], "Invalid data offset\n")]:
            with self.subTest(args=args):
                code, out, _ = run(self.kolbex(*args), env=self.env)
                self.assertEqual(code, 0)
                self.assertEqual(split_banner(self, out, "\r\n"), crlf(message))

    def test_unknown_device(self):
        watcher = Watcher(self.kolbex("3", "0"), env=self.env)
        watcher.read_until(BANNER_SIZE + 200, 3)
        _, out, _ = watcher.interrupt()
        self.assertEqual(split_banner(self, out, "\r\n"), crlf(announce(3, "")))
        self.assertFalse(os.path.exists(self.log) and
                         any(c.startswith("midiInOpen") for c in self.calls()))

    def write_script(self, messages, gap=0.0, ready=HEADERS, paced=False):
        """Plays `messages` once `ready` headers are queued, `gap` seconds apart; `paced`
        waits for a queued header before each one."""
        with open(self.script, "w") as script:
            script.write("wait-queued %d\n" % ready)
            for m in messages:
                if paced:
                    script.write("wait-queued 1\n")
                script.write("send " + " ".join("%02X" % b for b in m) + "\n")
                if gap:
                    script.write("sleep %d\n" % round(gap * 1000))

    def watch(self, offset, messages, gap=0.0):
        self.write_script(messages, gap)
        expected = crlf(announce(0, DEVICE) + expected_output(offset, messages))
        watcher = Watcher(self.kolbex("0", str(offset)), env=self.env)
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 20 + len(messages))
        _, out, _ = watcher.interrupt()
        assert_watched(self, split_banner(self, out, "\r\n"), expected)
        # The platform's order, the record sizes, and no call refused.
        calls = self.calls()
        self.assertEqual(calls[:3 + 2 * HEADERS], ["midiInGetDevCapsA 0 44 -> 0",
                                                   "midiInOpen 0 CALLBACK_FUNCTION -> 0",
                                                   "midiInStart -> 0"]
                         + ["midiInPrepareHeader 64 -> 0", "midiInAddBuffer 64 -> 0"] * HEADERS)
        self.assertEqual([c for c in calls if not c.endswith(" -> 0")], [])
        return calls

    def test_scripted_transmissions(self):
        self.watch(SCRIPTED_OFFSET, SCRIPTED)

    def test_bank_burst_loses_nothing(self):
        calls = self.watch(0, BANK, BANK_GAP)
        # Each header queued again once read.
        self.assertGreaterEqual(calls.count("midiInAddBuffer 64 -> 0"), HEADERS + len(BANK) - 1)

    def drive_c(self, *parts):
        return os.path.join(self.env["WINEPREFIX"], "drive_c", *parts)

    def test_saving_to_a_windows_path(self):
        # Backslashes and a drive letter, made with its parent; a second run numbers on.
        save = "C:\\kolbex-e2e\\dumps"
        shutil.rmtree(self.drive_c("kolbex-e2e"), ignore_errors=True)
        env = dict(self.env, KOLBEX_SAVE=save)
        for messages, first in [(SCRIPTED, 1), ([sysex(20, 7)], len(SCRIPTED) + 1)]:
            with self.subTest(first=first):
                self.write_script(messages)
                files = saved_files(self.drive_c("kolbex-e2e", "dumps")) + as_saved(messages, first)
                expected = crlf(announce(0, DEVICE) + expected_output(SCRIPTED_OFFSET, messages))
                watcher = Watcher(self.kolbex("0", str(SCRIPTED_OFFSET)), env=env)
                watcher.read_until(BANNER_SIZE + len(expected.encode()), 20 + len(messages))
                try:
                    wait_for(lambda: saved_files(self.drive_c("kolbex-e2e", "dumps")) == files,
                             "the saved files", 30)
                finally:
                    _, out, _ = watcher.interrupt()
                assert_watched(self, split_banner(self, out, "\r\n"), expected)
        shutil.rmtree(self.drive_c("kolbex-e2e"))

    def test_unusable_save_directory(self):
        with open(self.drive_c("kolbex-e2e-file"), "wb"):
            pass
        save = "C:\\kolbex-e2e-file\\dumps"
        code, out, err = run(self.kolbex("0", "0"), env=dict(self.env, KOLBEX_SAVE=save))
        os.remove(self.drive_c("kolbex-e2e-file"))
        self.assertEqual((code, err), (1, b""))
        self.assertEqual(split_banner(self, out, "\r\n"),
                         "Cannot save dumps in %s: Path not found\r\n" % save)
        self.assertFalse(os.path.exists(self.log) and
                         any(c.startswith("midiInOpen") for c in self.calls()))

    def test_long_run(self):
        count = 10000
        self.write_script([sysex(64, 5, {10 + i % 50: (i // 50) % 128}) for i in range(count)],
                          paced=True)
        soak = [os.path.join(self.dir, "kolbex_soak.exe"), "0", str(count)]
        code, out, _ = run(["wine"] + soak, env=self.env, timeout=600)
        self.assertEqual(code, 0)
        text = out.decode()
        self.assertEqual(text.count("Sysex data received: 64 bytes\r\n"), count)
        self.assertEqual(text.count(" bytes are different.\r\n"), count - 1)
        self.assertEqual([c for c in self.calls() if not c.endswith(" -> 0")], [])


def main():
    global EXE, STANDIN, SOAK
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--soak", required=True)
    args, rest = parser.parse_known_args()
    EXE, STANDIN = os.path.abspath(args.exe), os.path.abspath(args.standin)
    SOAK = os.path.abspath(args.soak)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
