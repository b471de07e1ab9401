#!/usr/bin/env python3
"""End-to-end tests of the real kolbex binary against a private JACK server (dummy driver,
no realtime) and our sender's virtual output port."""

import argparse
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import BANNER_SIZE, USAGE, Lines, Watcher, announce, run, split_banner  # noqa
from report_model import BURST, SCRIPTED, SCRIPTED_OFFSET, expected_output  # noqa: E402

KOLBEX = SENDER = None


class Sender:
    def __init__(self, client):
        self.process = subprocess.Popen([SENDER, client], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = Lines(self.process.stdout)
        reply = self.lines.next()
        if reply != "ready\n":
            self.process.wait()
            self.process.stdin.close()
            self.process.stdout.close()
            raise RuntimeError("sender: " + reply)

    def command(self, text, reply=None, timeout=60):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()
        if reply is not None:
            got = self.lines.next(timeout)
            assert got == reply + "\n", got

    def send(self, *messages):
        for m in messages:
            self.command("send " + " ".join("%02X" % b for b in m))

    def max_event(self):
        self.command("max-event")
        return int(self.lines.next())

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class JackServer:
    def __init__(self):
        self.name = "kolbex-e2e-%d" % os.getpid()
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_START_SERVER"] = "1"
        self.process = subprocess.Popen(
            ["jackd", "--no-realtime", "-n", self.name, "-d", "dummy", "-r", "48000", "-p", "1024"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def sender(self, client):
        deadline = time.monotonic() + 10
        while True:
            try:
                return Sender(client)
            except RuntimeError:
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise
                time.sleep(0.1)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class JackEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = JackServer()
        cls.sender = cls.server.sender("kolbex-sender")

    @classmethod
    def tearDownClass(cls):
        cls.sender.close()
        cls.server.stop()

    def test_usage_road_lists_ports_escape_free(self):
        other = self.server.sender("evil\x1b[2J\x07synth")
        try:
            code, out, err = run([KOLBEX])
            self.assertEqual((code, err), (0, b""))
            self.assertEqual(split_banner(self, out), USAGE.format(KOLBEX) + (
                "Number of MIDI Input devices: 2\n"
                "00: kolbex-sender:out\n"
                "01: evil?[2J?synth:out\n"))
        finally:
            other.close()

    def test_argument_errors(self):
        for args, message in [(["x", "5"], "Invalid device number\n"),
                              (["x", "x"], "Invalid device number\n"),
                              (["0", "x"], "Invalid data offset\n")]:
            with self.subTest(args=args):
                code, out, err = run([KOLBEX] + args)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(split_banner(self, out), message)

    def test_unknown_device_waits_silently(self):
        watcher = Watcher([KOLBEX, "7", "0"])
        time.sleep(1.5)
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        self.assertEqual(split_banner(self, out), announce(7, ""))

    def watch(self, offset, messages):
        """Sends `messages` to a watching kolbex; returns its output after the banner."""
        expected = announce(0, "kolbex-sender:out") + expected_output(offset, messages)
        self.sender.command("wait-disconnected", "disconnected")  # from an earlier run
        watcher = Watcher([KOLBEX, "0", str(offset)])
        self.sender.command("wait-connected", "connected")
        self.sender.send(*messages)
        self.sender.command("flush", "sent")
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 5 + len(messages))
        time.sleep(0.6)  # a poll more: nothing unexpected follows
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        return split_banner(self, out), expected

    def test_scripted_transmissions(self):
        out, expected = self.watch(SCRIPTED_OFFSET, SCRIPTED)
        self.assertEqual(out, expected)

    def test_burst_loses_nothing(self):
        out, expected = self.watch(0, BURST)
        self.assertEqual(out.count("Sysex data received: 64 bytes\n"), len(BURST))
        self.assertEqual(out, expected)


def main():
    global KOLBEX, SENDER
    parser = argparse.ArgumentParser()
    parser.add_argument("--kolbex", required=True)
    parser.add_argument("--sender", required=True)
    args, rest = parser.parse_known_args()
    KOLBEX, SENDER = os.path.abspath(args.kolbex), os.path.abspath(args.sender)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
