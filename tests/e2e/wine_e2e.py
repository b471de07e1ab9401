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
                        assert_watched, ready_wine, run, saved_files, split_banner,
                        wait_for)
from report_model import (BANK, BANK_GAP, HEADERS, PATCH_MAP, SCRIPTED,  # noqa: E402
                          SCRIPTED_OFFSET, expected_output, live_heading, patch, patch_kind,
                          sysex)

EXE = STANDIN = SOAK = SEND = EXAMPLES = None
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
        cls.script = os.path.join(cls.dir, "script.txt")
        cls.log = os.path.join(cls.dir, "calls.txt")
        cls.env = ready_wine(dict(os.environ, KOLBEX_STANDIN_SCRIPT=windows_path(cls.script),
                                  KOLBEX_STANDIN_LOG=windows_path(cls.log)), standin=True)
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
                if first > 1:
                    # The temporary file of a run killed on this machine, whose process is
                    # gone: removed.
                    _, machine, _ = run(["wine", "cmd", "/c", "echo", "%COMPUTERNAME%"],
                                        env=self.env)
                    left = ".0099.syx.%s-4000000-1.tmp" % machine.decode().strip()
                    with open(self.drive_c("kolbex-e2e", "dumps", left), "wb") as f:
                        f.write(b"\xf0")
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

    def test_map_names_the_change_of_a_patch(self):
        # Read from a Windows path; a map that does not read ends the start on one line.
        path = os.path.join(self.dir, "patch.toml")
        with open(path, "w") as f:
            f.write(PATCH_MAP)
        messages = patch() + patch(cutoff3=80)
        self.write_script(messages)
        expected = crlf(announce(0, DEVICE) + expected_output(
            4, messages, kind=patch_kind, heading=live_heading,
            names=lambda a, b: "Cutoff: 64 -> 80\n" if a != b else ""))
        watcher = Watcher(self.kolbex("0", "4"), env=dict(self.env, KOLBEX_MAP=windows_path(path)))
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 20 + len(messages))
        _, out, _ = watcher.interrupt()
        assert_watched(self, split_banner(self, out, "\r\n"), expected)
        missing = "C:\\kolbex-e2e-none\\patch.toml"
        code, out, err = run(self.kolbex("0", "0"), env=dict(self.env, KOLBEX_MAP=missing))
        self.assertEqual((code, err), (1, b""))
        self.assertEqual(split_banner(self, out, "\r\n"),
                         "Cannot use the map: %s: cannot be read\r\n" % missing)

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


OUT_DEVICE = "KOLBEX Stand-in Out"
# What Windows returns for a process that Ctrl+C ends, as Wine reports it to Linux.
CTRL_C_EXIT = 0xC000013A & 0xFF


def edited_warm_pad():
    """The warm pad with the cutoff (position 000a of offset 5) at 7Fh and its checksum made
    to hold again: the two's complement of the sum of positions 0000 to 003f."""
    with open(os.path.join(EXAMPLES, "warm-pad.syx"), "rb") as f:
        dump = bytearray(f.read())
    dump[15] = 0x7F
    dump[69] = (128 - sum(dump[5:69]) % 128) % 128
    return bytes(dump)


class WineSend(unittest.TestCase):
    """kolbex-send.exe on the stand-in's output device, which records every byte it sends
    and marks a header done only once its message is out."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-wine-send-")
        shutil.copy(SEND, os.path.join(cls.dir, "kolbex-send.exe"))
        shutil.copy(STANDIN, os.path.join(cls.dir, "winmm.dll"))
        cls.log = os.path.join(cls.dir, "calls.txt")
        cls.record = os.path.join(cls.dir, "sent.bin")
        cls.env = ready_wine(dict(os.environ, KOLBEX_STANDIN_LOG=windows_path(cls.log),
                                  KOLBEX_STANDIN_OUT_RECORD=windows_path(cls.record)),
                             standin=True)
        cls.big = os.path.join(cls.dir, "big.syx")
        with open(cls.big, "wb") as f:
            f.write(sysex(70000, 6))

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir)

    def setUp(self):
        for path in (self.log, self.record):
            if os.path.exists(path):
                os.remove(path)

    def send(self, *args, fault=None):
        env = dict(self.env, KOLBEX_STANDIN_OUT_FAULT=fault) if fault else self.env
        return run(["wine", os.path.join(self.dir, "kolbex-send.exe")] + list(args), env=env,
                   timeout=120)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return log.read().splitlines()

    def sent(self):
        if not os.path.exists(self.record):
            return b""
        with open(self.record, "rb") as f:
            return f.read()

    def test_lists_the_output_devices(self):
        code, out, err = self.send()
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.startswith(b"Usage: kolbex-send [options] PORT FILE.syx...\r\n"), out)
        self.assertTrue(out.endswith(crlf("\nMIDI output ports: 1\n00: %s\n"
                                          % OUT_DEVICE).encode()), out)
        self.assertEqual(self.calls(), ["midiOutGetDevCapsA 0 52 -> 0"])

    def test_sends_every_message_byte_for_byte_in_prepared_headers(self):
        files = [os.path.join(EXAMPLES, "warm-pad.syx"), self.big,
                 os.path.join(EXAMPLES, "bass.syx")]
        code, out, err = self.send("--gap", "0", "0", *files)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode(), crlf("Sent message 1 of 3 (71 bytes).\n"
                                            "Sent message 2 of 3 (70000 bytes).\n"
                                            "Sent message 3 of 3 (71 bytes).\n"))
        expected = b""
        for path in files:
            with open(path, "rb") as f:
                expected += f.read()
        self.assertEqual(self.sent(), expected)
        # Each header prepared, sent and unprepared once done; the device reset and closed.
        self.assertEqual(self.calls(), ["midiOutGetDevCapsA 0 52 -> 0",
                                        "midiOutOpen 0 CALLBACK_NULL -> 0"]
                         + [line for size in (71, 70000, 71)
                            for line in ("midiOutPrepareHeader 64 -> 0",
                                         "midiOutLongMsg 64 %d -> 0" % size,
                                         "midiOutUnprepareHeader 64 -> 0")]
                         + ["midiOutReset -> 0", "midiOutClose -> 0"])

    def test_hex_bytes_go_as_a_long_message(self):
        code, out, err = self.send("0", "F0", "43", "20", "7F", "1C", "00", "F7")
        self.assertEqual((code, out, err), (0, b"Sent message 1 of 1 (7 bytes).\r\n", b""))
        self.assertEqual(self.sent(), bytes([0xF0, 0x43, 0x20, 0x7F, 0x1C, 0x00, 0xF7]))
        self.assertIn("midiOutLongMsg 64 7 -> 0", self.calls())

    def test_an_edited_dump_goes_out_with_its_checksum(self):
        code, out, err = self.send("--offset", "5", "--set", "000a=7Fh",
                                   "--checksum=twos:0000-003f", "0",
                                   os.path.join(EXAMPLES, "warm-pad.syx"))
        self.assertEqual((code, out, err), (0, b"Sent message 1 of 1 (71 bytes).\r\n", b""))
        self.assertEqual(self.sent(), edited_warm_pad())

    def test_refusals_close_the_device_and_send_nothing(self):
        for fault, args, error, calls in [
            # A header the device cannot prepare.
            ("prepare", ["0", "F0", "01", "F7"],
             "sending message 1: midiOutPrepareHeader refused it: Unable to allocate memory. (7)",
             ["midiOutOpen 0 CALLBACK_NULL -> 0", "midiOutPrepareHeader 64 -> 7",
              "midiOutReset -> 0", "midiOutClose -> 0"]),
            # A device that never gets the message out: taken back after the time limit.
            ("stall", ["0", "F0", "01", "F7"],
             "sending message 1: the device was not done with it after 2 s",
             ["midiOutOpen 0 CALLBACK_NULL -> 0", "midiOutPrepareHeader 64 -> 0",
              "midiOutLongMsg 64 3 -> 0", "midiOutReset -> 0", "midiOutUnprepareHeader 64 -> 0",
              "midiOutReset -> 0", "midiOutClose -> 0"]),
            (None, ["--virtual", "try", "F0", "01", "F7"],
             "cannot open virtual port try: Windows has no virtual MIDI ports (send to one of "
             "the list)", []),
            (None, ["1", "F0", "01", "F7"],
             "no MIDI output port '1' (there are 1; run kolbex-send alone to list them)", []),
        ]:
            with self.subTest(fault=fault, args=args):
                self.setUp()
                code, out, err = self.send(*args, fault=fault)
                self.assertEqual((code, out, err.decode()),
                                 (1, b"", crlf("kolbex-send: %s\n" % error)))
                self.assertEqual([c for c in self.calls()
                                  if not c.startswith("midiOutGetDevCapsA")], calls)
                self.assertEqual(self.sent(), b"")

    def interrupt_when(self, args, ready, fault=None):
        """Ctrl+C once `ready` holds of the stand-in's calls; returns the exit status."""
        env = dict(self.env, KOLBEX_STANDIN_OUT_FAULT=fault) if fault else self.env
        process = subprocess.Popen(["wine", os.path.join(self.dir, "kolbex-send.exe")] + args,
                                   stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        try:
            wait_for(lambda: ready(self.calls()), "the program to be ready", 60)
            process.send_signal(signal.SIGINT)
            return process.wait(timeout=20)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdin.close()

    def test_ctrl_c_unprepares_the_header_and_closes_the_device(self):
        # While a message is with the device.
        code = self.interrupt_when(["0", "F0", "01", "F7"],
                                   lambda calls: "midiOutLongMsg 64 3 -> 0" in calls, "stall")
        self.assertEqual(code, CTRL_C_EXIT)
        self.assertEqual(self.calls()[-3:], ["midiOutReset -> 0", "midiOutUnprepareHeader 64 -> 0",
                                             "midiOutClose -> 0"])
        # While it waits for Enter, with the device open.
        self.setUp()
        code = self.interrupt_when(["--wait", "0", "F0", "01", "F7"],
                                   lambda calls: "midiOutOpen 0 CALLBACK_NULL -> 0" in calls)
        self.assertEqual(code, CTRL_C_EXIT)
        self.assertEqual(self.calls()[-2:], ["midiOutReset -> 0", "midiOutClose -> 0"])
        self.assertEqual(self.sent(), b"")


def main():
    global EXE, STANDIN, SOAK, SEND, EXAMPLES
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--soak", required=True)
    parser.add_argument("--send", required=True)
    parser.add_argument("--examples", required=True)
    args, rest = parser.parse_known_args()
    EXE, STANDIN = os.path.abspath(args.exe), os.path.abspath(args.standin)
    SOAK = os.path.abspath(args.soak)
    SEND, EXAMPLES = os.path.abspath(args.send), os.path.abspath(args.examples)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
