#!/usr/bin/env python3
"""End-to-end tests of the real kolbex binary against a private JACK server (dummy driver,
no realtime) and our sender's virtual output port."""

import argparse
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_model import Model, sysex  # noqa: E402

KOLBEX = SENDER = None
BANNER_PREFIX = b"KOLBEX v1.0 | "
USAGE = (
    "Usage: {0} [device-id] [data-offset to skip the sysex header]\n\n"
    "KOLBEX opens a MIDI In with the specified device ID and waits\n"
    "for incoming sysex transmissions. He compares the last with the\n"
    "penultimate transmission and prints out the changed bytes. This\n"
    "way you are able to easily analyze a SYSEX format of a musical\n"
    "device without public or complete specs.\n"
    "The data offset is subtracted from the offset of the difference,\n"
    "because most times you want to skip the SYSEX header.\n\n"
    "Use ANSICON first to enable coloured chars in the console.\n\n")


def announce(device, name):
    return ("Device %d (%s) opened. Waiting for sysex transmission. Press Ctrl+C to exit.\n"
            % (device, name))


class Lines:
    """Reads a pipe on a thread of its own, so waits can time out."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            self.queue.put(line)

    def next(self, timeout=10):
        return self.queue.get(timeout=timeout).decode()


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


def run(args, timeout=10):
    done = subprocess.run([KOLBEX] + args, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def split_banner(test, out):
    first, _, rest = out.partition(b"\n")
    test.assertTrue(first.startswith(BANNER_PREFIX), first)
    test.assertRegex(first.decode(), r" \| Build on [A-Z][a-z]{2} [ 123][0-9] \d{4} \d\d:\d\d:\d\d$")
    return rest.decode()


class Watcher:
    """A watching kolbex whose output is read as it comes."""

    def __init__(self, device, offset):
        self.process = subprocess.Popen([KOLBEX, str(device), str(offset)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.chunks = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        self.text = b""

    def _pump(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            self.chunks.put(chunk)
            if not chunk:
                return

    def read_until(self, size, timeout):
        deadline = time.monotonic() + timeout
        while len(self.text) < size:
            try:
                chunk = self.chunks.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if not chunk:
                break
            self.text += chunk
        return self.text

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=10)
        self.read_until(1 << 40, 2)
        err = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, self.text, err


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
            code, out, err = run([])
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
                code, out, err = run(args)
                self.assertEqual((code, err), (0, b""))
                self.assertEqual(split_banner(self, out), message)

    def test_unknown_device_waits_silently(self):
        watcher = Watcher(7, 0)
        time.sleep(1.5)
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        self.assertEqual(split_banner(self, out), announce(7, ""))

    def watch(self, offset, messages, pause=0.0):
        """Sends `messages` to a watching kolbex; returns its output after the banner."""
        model = Model(offset)
        expected = announce(0, "kolbex-sender:out")
        self.sender.command("wait-disconnected", "disconnected")  # from an earlier run
        watcher = Watcher(0, offset)
        self.sender.command("wait-connected", "connected")
        for m in messages:
            self.sender.send(m)
            expected += model.receive(m)
            if pause:
                self.sender.command("flush", "sent")
                time.sleep(pause)
        self.sender.command("flush", "sent")
        banner = len(b"KOLBEX v1.0 | Sysex change finder | Build on Mmm dd yyyy hh:mm:ss\n")
        watcher.read_until(banner + len(expected.encode()), 5 + len(messages))
        time.sleep(0.6)  # a poll more: nothing unexpected follows
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        return split_banner(self, out), expected

    def test_scripted_transmissions(self):
        messages = [
            sysex(10, 1),
            sysex(10, 1, {3: 0x55, 8: 0x00}),      # inside the header, and after it
            sysex(10, 1, {3: 0x55, 8: 0x00}),      # a repeat: equal
            sysex(1000, 2),                        # another length: reference dropped
            sysex(1000, 2),
            sysex(1000, 2, {500: 0x7F, 999 - 1: 0x00}),
            bytes([0xF0, 0x7D, 0x01, 0xF8, 0x02, 0xF7]),  # a clock byte inside
            sysex(16384, 3),
            sysex(16384, 3, {6: 0x11}),
            sysex(65536, 4),
            sysex(65536, 4, {0x1F3 + 6: 0x00, 65534: 0x7F}),
            sysex(70000, 5),                       # 65,536 bytes, then 4,464
        ]
        out, expected = self.watch(6, messages)
        self.assertEqual(out, expected)

    def test_burst_loses_nothing(self):
        messages = [sysex(64, 9, {20: i}) for i in range(40)]
        out, expected = self.watch(0, messages)
        self.assertEqual(out.count("Sysex data received: 64 bytes\n"), 40)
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
