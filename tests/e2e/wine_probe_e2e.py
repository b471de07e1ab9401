#!/usr/bin/env python3
"""kolbex-probe.exe under Wine, over the stand-in winmm.dll: its output device records what
the program sends, and its input answers each dump request (a script that waits for the
request, then plays the dump), as a device does."""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ready_wine, run, wait_for  # noqa: E402

EXE = STANDIN = VERSION = None
REQUEST = [0xF0, 0x7D, 0x01, 0x10, 0xF7]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def dump(value):
    """A small device of the test's own: F0 7D 01 20, eight data bytes with the value at
    0002, a two's complement checksum over them, F7."""
    data = [0x10, 0x22, value, 0x40, 0x00, 0x00, 0x33, 0x41]
    return bytes([0xF0, 0x7D, 0x01, 0x20] + data + [(128 - sum(data) % 128) % 128, 0xF7])


class WineProbe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-wine-probe-")
        shutil.copy(EXE, os.path.join(cls.dir, "kolbex-probe.exe"))
        shutil.copy(STANDIN, os.path.join(cls.dir, "winmm.dll"))
        cls.script = os.path.join(cls.dir, "script.txt")
        cls.record = os.path.join(cls.dir, "sent.bin")
        cls.env = ready_wine(dict(
            os.environ, KOLBEX_STANDIN_SCRIPT=windows_path(cls.script),
            KOLBEX_STANDIN_OUT_RECORD=windows_path(cls.record),
            KOLBEX_STANDIN_LOG=windows_path(os.path.join(cls.dir, "calls.txt"))), standin=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["wineserver", "-k"], env=cls.env, stderr=subprocess.DEVNULL)
        shutil.rmtree(cls.dir)

    def setUp(self):
        for path in (self.script, self.record):
            if os.path.exists(path):
                os.remove(path)

    def probe(self, *args):
        return run(["wine", os.path.join(self.dir, "kolbex-probe.exe")] + list(args),
                   env=self.env, timeout=120)

    def test_lists_both_devices(self):
        code, out, err = self.probe()
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.endswith(b"MIDI output ports: 1\r\n00: KOLBEX Stand-in Out\r\n"
                                     b"MIDI input ports: 1\r\n00: KOLBEX Stand-in\r\n"), out)
        self.assertEqual(self.probe("--version"),
                         (0, b"kolbex-probe %s\r\n" % VERSION.encode(), b""))

    def test_a_sweep_with_restore_over_winmm(self):
        values = [0, 32, 64, 96]
        # The dump as found, then one per value; each once its request has gone out.
        script = ["wait-sent 1", "send " + dump(0x40).hex(" ")]
        for k, v in enumerate(values):
            script += ["wait-sent %d" % (1 + 2 * k + 2), "send " + dump(v).hex(" ")]
        with open(self.script, "w") as f:
            f.write("\n".join(script) + "\n")
        code, out, err = self.probe("0", "0", "--request", "F0 7D 01 10 F7", "--change",
                                    "B0 4A VV", "--values", "0,32,64,96", "--offset", "4",
                                    "--restore", "--settle", "5", "--timeout", "2000")
        self.assertEqual((code, err), (0, b""))
        text = out.decode()
        self.assertIn("  0002     00 20 40 60\r\n", text)
        self.assertTrue(text.endswith("B0 4A VV moves 0002: rises with the value, step 1\r\n"
                                      "Restored the device as found (14 bytes).\r\n"), text)
        with open(self.record, "rb") as f:
            sent = f.read()
        expected = bytes(REQUEST)
        for v in values:
            expected += bytes([0xB0, 0x4A, v]) + bytes(REQUEST)
        self.assertEqual(sent, expected + dump(0x40))


    def test_ctrl_c_restores_and_closes_both_devices(self):
        # The dump as found and two answers; then the device goes quiet.
        script = ["wait-sent 1", "send " + dump(0x40).hex(" ")]
        for k, v in enumerate([1, 2]):
            script += ["wait-sent %d" % (1 + 2 * k + 2), "send " + dump(v).hex(" ")]
        with open(self.script, "w") as f:
            f.write("\n".join(script) + "\n")
        process = subprocess.Popen(
            ["wine", os.path.join(self.dir, "kolbex-probe.exe"), "0", "0", "--request",
             "F0 7D 01 10 F7", "--change", "B0 4A VV", "--values", "1-100", "--restore",
             "--timeout", "5000"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=self.env)
        try:
            # Waiting for the third answer.
            wait_for(lambda: os.path.exists(self.record) and os.path.getsize(self.record) ==
                     len(REQUEST) * 4 + 3 * 3, "the third request", 60)
            process.send_signal(signal.SIGINT)
            out, err = process.communicate(timeout=30)
        finally:
            if process.poll() is None:
                process.kill()
                process.communicate()
        self.assertEqual(process.returncode, 130)
        self.assertEqual(err, b"kolbex-probe: stopped after 2 of 100 values\r\n")
        self.assertEqual(out, b"Restored the device as found (14 bytes).\r\n")
        with open(self.record, "rb") as f:
            self.assertTrue(f.read().endswith(dump(0x40)))
        with open(os.path.join(self.dir, "calls.txt")) as f:
            calls = f.read().splitlines()
        # The output closed once the dump was back, then the input.
        self.assertIn("midiOutClose -> 0", calls)
        self.assertEqual(calls[-1], "midiInClose -> 0")


def main():
    global EXE, STANDIN, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--standin", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    EXE, STANDIN, VERSION = os.path.abspath(args.exe), os.path.abspath(args.standin), args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
