#!/usr/bin/env python3
"""End-to-end tests of the real kolbex binary over the ALSA sequencer. Run inside the VM of
tests/vm/kolbex-vm: sysex is written to a virtual raw MIDI device in 256-byte pieces a few
milliseconds apart, as a USB or DIN interface delivers it, and reaches kolbex through the
kernel's raw MIDI -> sequencer path."""

import argparse
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (BANNER_SIZE, USAGE, Watcher, announce, assert_watched, run,  # noqa: E402
                        split_banner)
from report_model import BANK, BANK_GAP, SCRIPTED, SCRIPTED_OFFSET, expected_output  # noqa: E402

KOLBEX = None
RAW_DEVICE = "/dev/snd/midiC0D0"  # VirMIDI 0-0, sequencer port 16:0
DEVICE_ID = 1
# As the sequencer names its ports, cut to 31 characters.
PORTS = ["Midi Through:Midi Through Port-",
         "Virtual Raw MIDI 0-0:VirMIDI 0-",
         "Virtual Raw MIDI 0-1:VirMIDI 0-",
         "Virtual Raw MIDI 0-2:VirMIDI 0-",
         "Virtual Raw MIDI 0-3:VirMIDI 0-"]
PIECE = 256
PIECE_GAP = 0.003


def write_paced(messages, gap=0.0):
    """Each message in pieces, then `gap` seconds before the next."""
    with open(RAW_DEVICE, "wb", buffering=0) as raw:
        for m in messages:
            for start in range(0, len(m), PIECE):
                raw.write(m[start:start + PIECE])
                time.sleep(PIECE_GAP)
            time.sleep(gap)


def wait_subscribed(timeout=20):
    """Until kolbex's input port is connected from VirMIDI 0-0."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open("/proc/asound/seq/clients") as clients:
            if "Connected From: 16:0" in clients.read():
                return
        time.sleep(0.05)
    raise AssertionError("kolbex never subscribed to 16:0")


class AlsaEndToEnd(unittest.TestCase):
    def test_usage_road_lists_sequencer_ports(self):
        code, out, err = run([KOLBEX])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(split_banner(self, out), USAGE.format(KOLBEX)
                         + "Number of MIDI Input devices: %d\n" % len(PORTS)
                         + "".join("%02d: %s\n" % (i, p) for i, p in enumerate(PORTS)))

    def test_argument_errors(self):
        for args, message in [(["x", "5"], "Invalid device number\n"),
                              (["0", "x"], "Invalid data offset\n")]:
            with self.subTest(args=args):
                code, out, err = run([KOLBEX] + args)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(split_banner(self, out), message)

    def watch(self, offset, messages, gap=0.0):
        expected = announce(DEVICE_ID, PORTS[DEVICE_ID]) + expected_output(offset, messages)
        watcher = Watcher([KOLBEX, str(DEVICE_ID), str(offset)])
        wait_subscribed()
        write_paced(messages, gap)
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 30 + len(messages))
        time.sleep(0.6)  # a poll more: nothing unexpected follows
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)

    def test_scripted_transmissions(self):
        self.watch(SCRIPTED_OFFSET, SCRIPTED)

    def test_bank_burst_loses_nothing(self):
        self.watch(0, BANK, BANK_GAP)


def main():
    global KOLBEX
    parser = argparse.ArgumentParser()
    parser.add_argument("--kolbex", required=True)
    args, rest = parser.parse_known_args()
    KOLBEX = os.path.abspath(args.kolbex)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
