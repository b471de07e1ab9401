#!/usr/bin/env python3
"""kolbex-probe.exe on a MIDI stack that is not ours: Wine's own winmm.dll and its ALSA
driver, inside the VM of tests/vm/kolbex-vm. The device is played by the test on VirMIDI
0-0's raw side: it reads what the program sends, keeps the last controller value, and answers
each dump request with a dump that holds it.

Run on the host: it makes the Wine prefix there, then runs itself inside the VM with
--guest. Exit status 77: no VM can run here."""

import argparse
import os
import select
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_alsa_e2e  # noqa: E402
from alsa_e2e import raw_device  # noqa: E402
from wine_alsa_e2e import PORTS, Run, crlf, start_wine, stop_wine  # noqa: E402

PROBE = None
PORT_ID = 1  # VirMIDI 0-0, both ways
REQUEST = bytes([0xF0, 0x7D, 0x01, 0x10, 0xF7])


def dump(values):
    """The device's dump: F0 7D 01 20, eight data bytes (controllers 74 and 71 at 0002 and
    0005), a two's complement checksum over them, F7."""
    data = [0x10, 0x22, values.get(74, 0x40), 0x40, 0x00, values.get(71, 0x10), 0x33, 0x41]
    return bytes([0xF0, 0x7D, 0x01, 0x20] + data + [(128 - sum(data) % 128) % 128, 0xF7])


class Device(threading.Thread):
    """Answers on the raw device until stopped; counts the requests."""

    def __init__(self):
        super().__init__(daemon=True)
        self.raw = os.open(raw_device(), os.O_RDWR | os.O_NONBLOCK)
        self.values, self.requests, self.stopping = {}, 0, False
        self.start()

    def run(self):
        pending = b""
        while not self.stopping:
            if not select.select([self.raw], [], [], 0.05)[0]:
                continue
            pending += os.read(self.raw, 4096)
            while pending:
                if pending[0] & 0xF0 == 0xB0 and len(pending) >= 3:
                    self.values[pending[1]] = pending[2]
                    pending = pending[3:]
                elif pending.startswith(REQUEST):
                    self.requests += 1
                    os.write(self.raw, dump(self.values))
                    pending = pending[len(REQUEST):]
                elif pending[0] == 0xF0 and 0xF7 not in pending:
                    break  # the rest of a sysex is still coming
                elif pending[0] == 0xF0:
                    pending = pending[pending.index(0xF7) + 1:]  # another sysex: ignored
                elif pending[0] & 0x80 and len(pending) < 3:
                    break
                else:
                    pending = pending[1:]  # what Wine's reset sends, and the like

    def stop(self):
        self.stopping = True
        self.join(timeout=5)
        os.close(self.raw)


class WineAlsaProbe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = start_wine(PROBE)

    @classmethod
    def tearDownClass(cls):
        stop_wine(cls.dir)

    def test_lists_the_sequencer_ports_both_ways(self):
        code, out, err = Run([]).finish()
        self.assertEqual((code, err), (0, b""))
        listed = "".join("%02d: %s\n" % (i, p) for i, p in enumerate(PORTS))
        self.assertTrue(out.endswith(crlf("MIDI output ports: %d\n%sMIDI input ports: %d\n%s"
                                          % (len(PORTS), listed, len(PORTS), listed)).encode()),
                        out)

    def test_each_cc_over_winmm_finds_the_controllers(self):
        device = Device()
        try:
            code, out, err = Run([str(PORT_ID), str(PORT_ID), "--request", "F0 7D 01 10 F7",
                                  "--each-cc", "70-74", "--offset", "4", "--settle", "20",
                                  "--timeout", "2000", "--restore"]).finish(timeout=600)
        finally:
            device.stop()
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode().replace("\r\n", "\n").splitlines(), [
            "controller  positions                encoding",
            "cc70        -                        moves nothing",
            "cc71        0005                     order, rises with the value, step 1",
            "cc72        -                        moves nothing",
            "cc73        -                        moves nothing",
            "cc74        0002                     order, rises with the value, step 1",
            "2 controllers moved something, 3 nothing",
            "Restored the device as found (14 bytes)."])
        # The dump before the first change, then 5 controllers at 8 values each; an answer
        # alike the one before it is asked for again, so each of the three that move nothing
        # is asked twice at every value.
        self.assertEqual(device.requests, 1 + 2 * 8 + 2 * 8 * 3)


def main():
    global PROBE
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--vm", help="the VM runner (on the host)")
    parser.add_argument("--guest", action="store_true", help="run the suite (in the VM)")
    args, rest = parser.parse_known_args()
    PROBE = os.path.abspath(args.probe)
    if not args.guest:
        sys.exit(wine_alsa_e2e.host(args.vm, __file__, ["--probe", PROBE] + rest))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
