#!/usr/bin/env python3
"""End-to-end tests of the 32-bit Windows kolbex.exe on a MIDI stack that is not ours: Wine's
own winmm.dll and its ALSA driver, inside the VM of tests/vm/kolbex-vm, with sysex written to
a virtual raw MIDI device in 256-byte pieces as a cable delivers it. Like Windows, Wine drops
sysex that finds no queued header, so these runs show what a user of the Windows program
gets.

Run on the host: it makes the Wine prefix there (the guest sees the host's /tmp), then runs
itself inside the VM with --guest. Exit status 77: no VM can run here."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from alsa_e2e import write_paced  # noqa: E402
from e2e_common import BANNER_SIZE, USAGE, announce, assert_watched, split_banner  # noqa: E402
from e2e_common import as_saved, saved_files, wait_for  # noqa: E402
from report_model import BANK, BANK_GAP, SCRIPTED, SCRIPTED_OFFSET, expected_output, sysex  # noqa

EXE = None
# Wine names the sequencer's ports without their clients.
PORTS = ["Midi Through Port-0", "VirMIDI 0-0", "VirMIDI 0-1", "VirMIDI 0-2", "VirMIDI 0-3"]
DEVICE_ID = 1  # VirMIDI 0-0, sequencer port 16:0, written through /dev/snd/midiC0D0
# No Mono or Gecko prompts, no desktop entries, no debug channels on standard error.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree=d;mshtml=d;winemenubuilder.exe=d"}


def prefix():
    return os.path.join(tempfile.gettempdir(), "kolbex-wine-vm-%d" % os.getuid())


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def crlf(text):
    return text.replace("\n", "\r\n")


def wine_env():
    env = dict(os.environ, WINEPREFIX=prefix(), **WINE_ENV)
    return env


class Run:
    """kolbex.exe under Wine with its output in files: Wine's helper processes inherit pipe
    handles and outlive the program, so a pipe would never reach its end."""
    count = 0

    def __init__(self, args, env=()):
        Run.count += 1
        base = os.path.join(tempfile.gettempdir(), "kolbex-run-%d" % Run.count)
        self.out_path, self.err_path = base + ".out", base + ".err"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.process = subprocess.Popen(["wine", EXE] + args, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=err,
                                            env=dict(wine_env(), **dict(env)))

    def output(self):
        with open(self.out_path, "rb") as out:
            return out.read()

    def wait_output(self, size, timeout):
        deadline = time.monotonic() + timeout
        while len(self.output()) < size and time.monotonic() < deadline:
            time.sleep(0.2)

    def finish(self, timeout=120):
        """Waits for a road that returns: exit status, standard output, standard error."""
        code = self.process.wait(timeout=timeout)
        with open(self.err_path, "rb") as err:
            return code, self.output(), err.read()

    def interrupt(self):
        """Ctrl+C, then standard output and standard error."""
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        with open(self.err_path, "rb") as err:
            return self.output(), err.read()


def wait_subscribed(timeout=120):
    """Until Wine's input port is connected from VirMIDI 0-0."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/asound/seq/clients") as clients:
            if "Connected From: 16:0" in clients.read():
                return
        time.sleep(0.1)
    raise AssertionError("kolbex.exe never subscribed to 16:0")


def start_wine(program):
    """Runs `program` from a copy in the guest's own memory, and starts Wine; returns the
    copy's directory. Wine maps a program straight from the host's shared directory with
    pages of it read back as zeros, and a large one then faults before main."""
    global EXE
    directory = tempfile.mkdtemp(prefix="kolbex-guest-")
    EXE = os.path.join(directory, os.path.basename(program))
    shutil.copy(program, EXE)
    subprocess.run(["wineserver", "-p"], env=wine_env(), check=True)
    # The guest's first Wine start takes tens of seconds; the runs after it, seconds.
    Run([]).finish(timeout=300)
    return directory


def stop_wine(directory):
    subprocess.run(["wineserver", "-k"], env=wine_env())
    shutil.rmtree(directory)


class WineAlsaEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = start_wine(EXE)

    @classmethod
    def tearDownClass(cls):
        stop_wine(cls.dir)

    def test_usage_road_lists_the_sequencer_ports(self):
        code, out, err = Run([]).finish()
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(split_banner(self, out, "\r\n"), crlf(
            USAGE.format(windows_path(EXE))
            + "Number of MIDI Input devices: %d\n" % len(PORTS)
            + "".join("%02d: %s\n" % (i, p) for i, p in enumerate(PORTS))))

    def test_argument_errors(self):
        for args, message in [(["x", "5"], "Invalid device number\n"),
                              (["1", "x"], "Invalid data offset\n")]:
            with self.subTest(args=args):
                code, out, err = Run(args).finish()
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(split_banner(self, out, "\r\n"), crlf(message))

    def watch(self, offset, batches, env=(), done=lambda: True):
        """Writes each batch (messages, gap after each message, pause after the batch) to
        VirMIDI 0-0 while kolbex.exe watches it, and waits for `done`; checks everything it
        printed."""
        messages = [m for batch, _, _ in batches for m in batch]
        expected = crlf(announce(DEVICE_ID, PORTS[DEVICE_ID]) + expected_output(offset, messages))
        run = Run([str(DEVICE_ID), str(offset)], env)
        wait_subscribed()
        time.sleep(2)  # the headers are queued just after the open
        started = time.monotonic()
        for batch, gap, pause in batches:
            write_paced(batch, gap)
            time.sleep(pause)
        run.wait_output(BANNER_SIZE + len(expected.encode()), 120 + 2 * len(messages))
        took = time.monotonic() - started
        try:
            wait_for(done, "the end of the run", 120)
            took_done = time.monotonic() - started
            time.sleep(1.5)  # a few polls more: nothing unexpected follows
        finally:
            out, err = run.interrupt()
        self.assertEqual(err, b"")
        assert_watched(self, split_banner(self, out, "\r\n"), expected)
        return took, took_done

    def test_scripted_transmissions(self):
        # The scripted scenario ends with a message of 70,000 bytes: 65,536 in one header,
        # 4,464 in the next. A short dump two seconds later, while the 65,536-byte report is
        # still being printed, must find a header too.
        self.watch(SCRIPTED_OFFSET, [(SCRIPTED, 0.0, 2.0), ([sysex(7, 6)], 0.0, 0.0)])

    def test_bank_burst_loses_nothing(self):
        took, _ = self.watch(0, [(BANK, BANK_GAP, 0.0)])
        print("bank burst: %d dumps of %d bytes, %d ms apart, reported whole in %.1f s"
              % (len(BANK), len(BANK[0]), BANK_GAP * 1000, took), file=sys.stderr)

    def test_two_banks_back_to_back(self):
        # Twice the ring, sent faster than a cable can: reported whole only because each
        # header is queued again as soon as the watch loop has read it.
        bank = [sysex(200, 3, {40: i % 128}) for i in range(128)]
        took, _ = self.watch(0, [(bank, BANK_GAP, 0.0)])
        print("two banks: %d dumps of 200 bytes, %d ms apart, reported whole in %.1f s"
              % (len(bank), BANK_GAP * 1000, took), file=sys.stderr)

    def test_four_banks_saved_whole(self):
        # 256 dumps of 200 bytes, 10 ms apart (four times the ring), each saved as it comes.
        save = tempfile.mkdtemp(prefix="kolbex-wine-save-")
        banks = [sysex(200, 9, {20: i % 128, 21: i // 128}) for i in range(256)]
        took, saved = self.watch(0, [(banks, BANK_GAP, 0.0)], {"KOLBEX_SAVE": windows_path(save)},
                                 lambda: saved_files(save) == as_saved(banks))
        print("four banks saved: %d dumps of 200 bytes, %d ms apart, reported whole in %.1f s,"
              " all saved in %.1f s" % (len(banks), BANK_GAP * 1000, took, saved), file=sys.stderr)
        shutil.rmtree(save)


def host(vm, script, args):
    """Makes the prefix on the host, then runs the suite `script` with `args` in the VM."""
    if not os.path.exists(os.path.join(prefix(), "system.reg")):
        subprocess.run(["wineboot", "--init"], env=wine_env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        subprocess.run(["wineserver", "-w"], env=wine_env(), timeout=300)
    command = [vm, "--timeout", "1500", "python3", os.path.abspath(script), "--guest"] + args
    return subprocess.run(command).returncode


def main():
    global EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--vm", help="the VM runner (on the host)")
    parser.add_argument("--guest", action="store_true", help="run the suite (in the VM)")
    args, rest = parser.parse_known_args()
    EXE = os.path.abspath(args.exe)
    if not args.guest:
        sys.exit(host(args.vm, __file__, ["--exe", EXE] + rest))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
