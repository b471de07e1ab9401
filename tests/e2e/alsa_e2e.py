#!/usr/bin/env python3
"""End-to-end tests of the real kolbex binary over the ALSA sequencer. Run inside the VM of
tests/vm/kolbex-vm: sysex is written to a virtual raw MIDI device in 256-byte pieces a few
milliseconds apart, as a USB or DIN interface delivers it, and reaches kolbex through the
kernel's raw MIDI -> sequencer path."""

import argparse
import glob
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (BANNER_SIZE, USAGE, Watcher, announce, as_saved,  # noqa: E402
                        assert_watched, run, saved_files, split_banner, wait_for)
from report_model import (BANK, BANK_GAP, SCRIPTED, SCRIPTED_OFFSET, expected_output,  # noqa: E402
                          sysex)

KOLBEX = SEND = None
DEVICE_ID = 1
# As the sequencer names its ports, shortened to 31 characters.
PORTS = ["Midi Through Port-0 14:0",
         "Virtua..DI 0-0:VirMIDI 0-0 16:0",
         "Virtua..DI 0-1:VirMIDI 0-1 17:0",
         "Virtua..DI 0-2:VirMIDI 0-2 18:0",
         "Virtua..DI 0-3:VirMIDI 0-3 19:0"]
DRIVER = "/sys/bus/platform/drivers/snd_virmidi/"
PIECE = 256
PIECE_GAP = 0.003


def raw_device():
    """VirMIDI 0-0's raw MIDI device (the only one: the dummy card has none), or None."""
    found = glob.glob("/dev/snd/midiC*D0")
    return found[0] if found else None


def write_paced(messages, gap=0.0):
    """Each message in pieces, then `gap` seconds before the next."""
    with open(raw_device(), "wb", buffering=0) as raw:
        for m in messages:
            for start in range(0, len(m), PIECE):
                raw.write(m[start:start + PIECE])
                time.sleep(PIECE_GAP)
            time.sleep(gap)


def virmidi_client():
    """The sequencer client number of VirMIDI 0-0 now, or None while it is not there."""
    with open("/proc/asound/seq/clients") as clients:
        match = re.search(r'^Client +(\d+) : "Virtual Raw MIDI 0-0"', clients.read(), re.M)
    return int(match.group(1)) if match else None


def wait_subscribed(timeout=20):
    """Until kolbex's input port is connected from VirMIDI 0-0, and a moment more: it
    subscribes when it opens the device, and starts it and queues its buffers right after,
    which on a busy emulated machine takes some tens of milliseconds. What comes before is
    dropped, as the platform drops it."""
    wait_for(lambda: connected_from(virmidi_client()), "kolbex's subscription to VirMIDI 0-0",
             timeout)
    time.sleep(0.5)


def unplug():
    """As a USB device is unplugged: the virtual MIDI card goes away with its ports."""
    with open(DRIVER + "unbind", "w") as unbind:
        unbind.write("snd_virmidi.0")


def plug_in():
    if raw_device() is not None:
        return
    with open(DRIVER + "bind", "w") as bind:
        bind.write("snd_virmidi.0")
    deadline = time.monotonic() + 10
    while raw_device() is None and time.monotonic() < deadline:
        time.sleep(0.05)


def connected_from(client):
    """Whether some port is connected from port 0 of sequencer client `client` (or None)."""
    if client is None:
        return False
    with open("/proc/asound/seq/clients") as clients:
        return "Connected From: %d:0" % client in clients.read()


class VirtualPort:
    """kolbex-send's virtual sequencer port, sending one message each time it is told."""

    def __init__(self, name, messages):
        self.file = tempfile.NamedTemporaryFile(suffix=".syx")
        self.file.write(b"".join(messages))
        self.file.flush()
        self.process = subprocess.Popen([SEND, "--virtual", name, "--wait", "--gap", "0",
                                         self.file.name], stdin=subprocess.PIPE,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.name = name
        wait_for(lambda: self.client() is not None, "the virtual port", 20)

    def client(self):
        with open("/proc/asound/seq/clients") as clients:
            text = clients.read()
        for match in re.finditer(r'^Client +(\d+) : "kolbex-send".*\n  Port +0 : "(.*)"', text, re.M):
            if match.group(2) == self.name:
                return int(match.group(1))
        return None

    def send_next(self):
        self.process.stdin.write(b"\n")
        self.process.stdin.flush()

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.file.close()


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

    def test_device_unplugged_and_plugged_in_again(self):
        # The dump cut off by the unplug is dropped; the next whole one is compared with the
        # one before the unplug.
        first, second = sysex(300, 4), sysex(300, 4, {7: 0x00, 250: 0x01})
        expected = announce(DEVICE_ID, PORTS[DEVICE_ID]) + expected_output(5, [first, second])
        watcher = Watcher([KOLBEX, str(DEVICE_ID), "5"])
        try:
            wait_subscribed()
            write_paced([first])
            watcher.read_until(BANNER_SIZE + len(expected_output(5, [first]).encode()), 20)
            with open(raw_device(), "wb", buffering=0) as raw:
                raw.write(second[:150])
            time.sleep(0.2)
            unplug()
            time.sleep(2.5)  # the program looks for its port once a second
            self.assertIsNone(virmidi_client())
            plug_in()
            wait_subscribed()
            write_paced([second])
            watcher.read_until(BANNER_SIZE + len(expected.encode()), 20)
            time.sleep(0.6)
        finally:
            plug_in()
            code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)

    def test_port_back_under_another_client_number(self):
        # A program's port (or a USB device's) may come back under another client number,
        # its name unchanged: here the number it had is taken meanwhile, and the port is back
        # before kolbex's next look for it, which would have found it gone.
        first, second = sysex(40, 1), sysex(40, 1, {20: 0x00})
        sender = VirtualPort("e2e", [first])
        listing = run([KOLBEX])[1].decode()
        line = next(l for l in listing.splitlines() if "kolbex-send:e2e" in l)
        device, name = int(line[:2]), line[4:]
        self.assertEqual(name, "kolbex-send:e2e %d:0" % sender.client())
        expected = announce(device, name) + expected_output(0, [first, second])
        watcher = Watcher([KOLBEX, str(device), "0"])
        others = []
        try:
            wait_for(lambda: connected_from(sender.client()), "kolbex's subscription", 20)
            before = sender.client()
            sender.send_next()
            watcher.read_until(BANNER_SIZE + len(expected_output(0, [first]).encode()), 20)
            sender.close()
            others.append(VirtualPort("other", [first]))  # takes the freed number
            sender = VirtualPort("e2e", [second])
            self.assertNotEqual(sender.client(), before)
            wait_for(lambda: connected_from(sender.client()), "kolbex's new subscription", 20)
            sender.send_next()
            watcher.read_until(BANNER_SIZE + len(expected.encode()), 20)
            time.sleep(0.6)
        finally:
            code, out, err = watcher.interrupt()
            sender.close()
            for other in others:
                other.close()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)

    def test_device_gone_between_the_listing_and_the_open(self):
        code, out, _ = run([KOLBEX])
        self.assertIn("%02d: %s\n" % (DEVICE_ID, PORTS[DEVICE_ID]), out.decode())
        unplug()
        try:
            watcher = Watcher([KOLBEX, str(DEVICE_ID), "5"])
            watcher.read_until(BANNER_SIZE + len(announce(DEVICE_ID, "")), 20)
            time.sleep(1.5)  # and nothing after it
            code, out, err = watcher.interrupt()
        finally:
            plug_in()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        self.assertEqual(split_banner(self, out), announce(DEVICE_ID, ""))


class FullDisk(unittest.TestCase):
    """Saving into a small tmpfs of the test's own, which fills up."""

    def setUp(self):
        self.mount = tempfile.mkdtemp(prefix="kolbex-full-")
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.mount], check=True)

    def tearDown(self):
        subprocess.run(["umount", self.mount], check=True)
        os.rmdir(self.mount)

    def test_one_line_per_dump_lost_and_saving_resumes(self):
        # Three dumps of five pages each fill the sixteen pages; the fourth and fifth find no
        # room. Once the first is removed there is room for the sixth.
        dumps = [sysex(20000 + i, i) for i in range(6)]
        failures = "".join("Could not save %s/%04d.syx: No space left on device\n"
                           % (self.mount, n) for n in (4, 5))
        expected = announce(DEVICE_ID, PORTS[DEVICE_ID]) + expected_output(0, dumps)
        watcher = Watcher([KOLBEX, str(DEVICE_ID), "0"], env=dict(os.environ, KOLBEX_SAVE=self.mount))
        try:
            wait_subscribed()
            write_paced(dumps[:5])
            before = announce(DEVICE_ID, PORTS[DEVICE_ID]) + expected_output(0, dumps[:5])
            watcher.read_until(BANNER_SIZE + len(before) + len(failures), 60)
            os.remove(os.path.join(self.mount, "0001.syx"))
            write_paced(dumps[5:])
            wait_for(lambda: os.path.exists(os.path.join(self.mount, "0006.syx")), "0006.syx", 20)
            watcher.read_until(BANNER_SIZE + len(expected) + len(failures), 20)
            time.sleep(0.6)  # a poll more: nothing unexpected follows
        finally:
            code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        lines = split_banner(self, out).splitlines(keepends=True)
        self.assertEqual("".join(l for l in lines if l.startswith("Could not save ")), failures)
        assert_watched(self, "".join(l for l in lines if not l.startswith("Could not save ")),
                       expected)
        self.assertEqual(saved_files(self.mount),
                         [f for f in as_saved(dumps) if f[0] in ("0002.syx", "0003.syx", "0006.syx")])


def main():
    global KOLBEX, SEND
    parser = argparse.ArgumentParser()
    parser.add_argument("--kolbex", required=True)
    parser.add_argument("--send", required=True)
    args, rest = parser.parse_known_args()
    KOLBEX, SEND = os.path.abspath(args.kolbex), os.path.abspath(args.send)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
