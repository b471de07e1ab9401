#!/usr/bin/env python3
"""End-to-end tests of the 32-bit Windows kolbex-send.exe on a MIDI stack that is not ours:
Wine's own winmm.dll and its ALSA driver, inside the VM of tests/vm/kolbex-vm. It sends to
VirMIDI 0-0, and what it sent is read back where the guest reads the raw device, byte for
byte, as a cable would carry it to the synth.

Run on the host: it makes the Wine prefix there (the guest sees the host's /tmp), then runs
itself inside the VM with --guest. Exit status 77: no VM can run here."""

import argparse
import fcntl
import os
import select
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_alsa_e2e  # noqa: E402
from alsa_e2e import raw_device  # noqa: E402
from report_model import sysex  # noqa: E402
from wine_alsa_e2e import PORTS, Run, crlf, start_wine, stop_wine, windows_path  # noqa: E402

SEND = None
PORT_ID = 1  # VirMIDI 0-0, written through to /dev/snd/midiC0D0's readers
# What Wine's midiOutReset sends before the device closes, as the raw device reads it: on
# each channel All Sound Off and the sustain pedal up, in running status.
RESET = b"".join(bytes([0xB0 + channel, 0x78, 0x00, 0x40, 0x00]) for channel in range(16))
USAGE_START = b"Usage: kolbex-send [options] PORT FILE.syx...\r\n"


# SNDRV_RAWMIDI_IOCTL_PARAMS and its record: stream, buffer size, minimum available, flags.
RAWMIDI_PARAMS = 0xC0305710
RAWMIDI_STREAM_INPUT = 1


def widen_input_buffer(raw):
    """The sequencer hands a sysex to the virtual device as one event, and what does not fit
    in the input buffer (4,096 bytes unless told) is dropped: room for the largest dump."""
    params = struct.pack("=i4xQQII12x4x", RAWMIDI_STREAM_INPUT, 1 << 18, 1, 0, 0)
    fcntl.ioctl(raw, RAWMIDI_PARAMS, params)


class WineAlsaSend(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = start_wine(SEND)

    @classmethod
    def tearDownClass(cls):
        stop_wine(cls.dir)

    def test_lists_the_sequencer_ports_as_output_devices(self):
        code, out, err = Run([]).finish()
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.startswith(USAGE_START), out)
        self.assertTrue(out.endswith(crlf(
            "\nMIDI output ports: %d\n" % len(PORTS)
            + "".join("%02d: %s\n" % (i, p) for i, p in enumerate(PORTS))).encode()), out)

    def send_and_read_back(self, dump):
        """Sends `dump` from a file to VirMIDI 0-0 and returns what its raw device read, with
        kolbex-send.exe's exit status, standard output and standard error."""
        path = os.path.join(self.dir, "dump-%d.syx" % len(dump))
        with open(path, "wb") as f:
            f.write(dump)
        # Opened first: the virtual device passes on what it gets only while it is read.
        raw = os.open(raw_device(), os.O_RDONLY | os.O_NONBLOCK)
        got = b""
        try:
            widen_input_buffer(raw)
            run = Run([str(PORT_ID), windows_path(path)])
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline and (len(got) < len(dump)
                                                   or run.process.poll() is None):
                if select.select([raw], [], [], 0.1)[0]:
                    got += os.read(raw, 1 << 16)
            code, out, err = run.finish()
            # Anything more than the dump would come right after it.
            time.sleep(0.5)
            while select.select([raw], [], [], 0)[0]:
                got += os.read(raw, 1 << 16)
        finally:
            os.close(raw)
        return got, code, out, err

    def test_dumps_arrive_byte_for_byte(self):
        for size in (4104, 70000):
            with self.subTest(size=size):
                dump = sysex(size, size % 128)
                started = time.monotonic()
                got, code, out, err = self.send_and_read_back(dump)
                self.assertEqual((code, out, err), (0, crlf(
                    "Sent message 1 of 1 (%d bytes).\n" % size).encode(), b""))
                self.assertEqual(len(got), len(dump) + len(RESET))
                self.assertEqual(got, dump + RESET)
                print("%d bytes sent through Wine's winmm and read back in %.1f s"
                      % (size, time.monotonic() - started), file=sys.stderr)

    def test_virtual_port_is_refused(self):
        code, out, err = Run(["--virtual", "try", "F0", "01", "F7"]).finish()
        self.assertEqual((code, out), (1, b""))
        self.assertEqual(err, b"kolbex-send: cannot open virtual port try: Windows has no "
                              b"virtual MIDI ports (send to one of the list)\r\n")


def main():
    global SEND
    parser = argparse.ArgumentParser()
    parser.add_argument("--send", required=True)
    parser.add_argument("--vm", help="the VM runner (on the host)")
    parser.add_argument("--guest", action="store_true", help="run the suite (in the VM)")
    args, rest = parser.parse_known_args()
    SEND = os.path.abspath(args.send)
    if not args.guest:
        sys.exit(wine_alsa_e2e.host(args.vm, __file__, ["--send", SEND] + rest))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
