#!/usr/bin/env python3
"""End-to-end tests of the real kolbex binary against a private JACK server (dummy driver,
no realtime) and our sender's virtual output port."""

import argparse
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import (BANNER_SIZE, USAGE, Lines, Watcher, announce, assert_watched,  # noqa
                        run, split_banner, wait_for)
from report_model import BANK, SCRIPTED, SCRIPTED_OFFSET, expected_output, sysex  # noqa: E402
from e2e_common import as_saved, saved_files  # noqa: E402
from report_model import PATCH_MAP, SHORT_RULE, Model, patch, patch_kind, live_heading  # noqa: E402

KOLBEX = SENDER = SEND = EXAMPLES = SOAK = VERSION = None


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
    # A long period: instrumented builds keep up with the server's cycles. `options` go to
    # the server before its driver's.
    def __init__(self, period=4096, name="kolbex-test", options=()):
        # A fixed name: JACK keeps a slot for each server name (8 in all), and a server of
        # the same name takes over the slot of one that was killed. Two checkouts tested on
        # one machine at once give each its own prefix.
        self.name = os.environ.get("KOLBEX_JACK_PREFIX", "") + name
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_START_SERVER"] = "1"
        self.process = subprocess.Popen(
            ["jackd", "--no-realtime", "-n", self.name] + list(options)
            + ["-d", "dummy", "-r", "48000", "-p", str(period)],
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


class WithServer(unittest.TestCase):
    """A private server and our sender's port, for the whole class."""
    period = 4096

    @classmethod
    def setUpClass(cls):
        cls.server = JackServer(cls.period)
        cls.sender = cls.server.sender("kolbex-sender")

    @classmethod
    def tearDownClass(cls):
        cls.sender.close()
        cls.server.stop()


class JackEndToEnd(WithServer):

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
        watcher.read_until(BANNER_SIZE + len(announce(7, "")), 10)
        time.sleep(1.5)  # and nothing after it
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        self.assertEqual(split_banner(self, out), announce(7, ""))

    def watch(self, offset, messages, per_cycle=1):
        """Sends `messages`, `per_cycle` in each of the server's cycles, to a watching
        kolbex; checks its output after the banner."""
        expected = announce(0, "kolbex-sender:out") + expected_output(offset, messages)
        self.sender.command("wait-disconnected", "disconnected")  # from an earlier run
        watcher = Watcher([KOLBEX, "0", str(offset)])
        self.sender.command("wait-connected", "connected")
        self.sender.command("per-cycle %d" % per_cycle)
        self.sender.send(*messages)
        self.sender.command("flush", "sent")
        self.sender.command("per-cycle 1")
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 5 + len(messages))
        time.sleep(0.6)  # a poll more: nothing unexpected follows
        code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)

    def test_scripted_transmissions(self):
        self.watch(SCRIPTED_OFFSET, SCRIPTED)

    def test_bank_burst_loses_nothing(self):
        # Eight dumps in each cycle of the server (85 ms): 10.6 ms apart on average, and
        # handed to the program eight at a time.
        self.watch(0, BANK, per_cycle=8)


def jack_connected(port):
    lines = subprocess.run(["jack_lsp", "-c", port], capture_output=True).stdout.splitlines()
    return any(line.startswith(b" ") for line in lines)


def answer_seconds():
    """How long the server takes to answer a new client (jack_lsp): a server stalled by a
    client that ended badly keeps every program on it waiting."""
    start = time.monotonic()
    subprocess.run(["jack_lsp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30)
    return time.monotonic() - start


def interrupt_watching(sender):
    """Starts a kolbex watching the sender and presses Ctrl+C once it listens: its exit
    status and standard error."""
    watcher = Watcher([KOLBEX, "0", "0"])
    sender.command("wait-connected", "connected")
    code, _, err = watcher.interrupt()
    return code, err


def announced_watcher(port):
    """A kolbex watching device 0, once it has announced it."""
    watcher = Watcher([KOLBEX, "0", "0"])
    watcher.read_until(BANNER_SIZE + len(announce(0, port).encode()), 10)
    return watcher


class KolbexSend(WithServer):
    """The companion sender, against a private server."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = tempfile.mkdtemp(prefix="kolbex-send-")
        files = {"stray.syx": b"\xf0\x01\xf7\x41", "open.syx": b"\xf0\x01\x02",
                 "status.syx": b"\xf0\x01\x90\x40\xf7", "empty.syx": b""}
        for name, content in files.items():
            with open(os.path.join(cls.dir, name), "wb") as f:
                f.write(content)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)
        super().tearDownClass()

    def test_bad_input_is_refused_with_nothing_sent(self):
        good = os.path.join(EXAMPLES, "warm-pad.syx")
        cases = [
            (["3", good], "no MIDI output port '3' (there are 0; run kolbex-send alone to list them)"),
            (["x", good], "no MIDI output port 'x' (there are 0; run kolbex-send alone to list them)"),
            (["0", "missing.syx"], "missing.syx: cannot be read"),
            (["0", good, "stray.syx"], "stray.syx: at byte 3: not the start of a sysex message (0x41)"),
            (["0", "open.syx"], "open.syx: at byte 0: sysex message without its end (F7) (0xF0)"),
            (["0", "status.syx"], "status.syx: at byte 2: status byte inside a sysex message (0x90)"),
            (["0", "empty.syx"], "empty.syx: holds no sysex message"),
            (["--virtual", "v", good, "stray.syx"],
             "stray.syx: at byte 3: not the start of a sysex message (0x41)"),
            (["0", "F0", "7D", "G1", "F7"], "hex byte 2 ('G1'): not a hex byte"),
            (["0", "F0", "7D"], "hex bytes: at byte 0: sysex message without its end (F7) (0xF0)"),
            (["0"], "nothing to send: name .syx files or hex bytes"),
            (["--gap", "x", "0", "F0", "F7"], "--gap 'x': not 0 to 60000 ms"),
            (["--chunk", "0", "0", "F0", "F7"], "--chunk '0': not a byte count"),
            (["--virtual"], "--virtual needs a value"),
            (["--frobnicate"], "unknown option --frobnicate"),
            (["--color=sometimes", "0", good], "--color 'sometimes': not auto, always or never"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                code, out, err = run([SEND] + args, cwd=self.dir)
                self.assertEqual((code, out, err.decode()), (1, b"", "kolbex-send: " + error + "\n"))

    def test_help_and_version(self):
        code, out, err = run([SEND, "--help"])
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.decode().startswith("Usage: kolbex-send [options] PORT FILE.syx...\n"))
        self.assertNotIn("MIDI output ports", out.decode())
        self.assertEqual(run([SEND, "--version"]), (0, b"kolbex-send %s\n" % VERSION.encode(), b""))

    def test_usage_lists_output_ports(self):
        watcher = Watcher([KOLBEX, "0", "0"])  # its input port is an output for kolbex-send
        try:
            wait_for(lambda: jack_connected("kolbex-sender:out"))
            code, out, err = run([SEND])
            self.assertEqual((code, err), (0, b""))
            self.assertTrue(out.decode().startswith("Usage: kolbex-send [options] PORT FILE.syx...\n"))
            self.assertTrue(out.decode().endswith("MIDI output ports: 1\n00: kolbex:in\n"), out)
        finally:
            watcher.interrupt()

    def replay(self, name, args, paths, offset):
        """Sends the files through kolbex-send's virtual port `name` into a watching kolbex:
        kolbex-send's standard output, and the report after the announcement, checked."""
        send = subprocess.Popen([SEND, "--virtual", name] + args + paths, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            listing = lambda: run([KOLBEX])[1].decode()  # noqa: E731
            wait_for(lambda: "kolbex-send:%s\n" % name in listing())
            device = device_of("kolbex-send:" + name)
            messages = []
            for path in paths:
                with open(path, "rb") as f:
                    messages.append(f.read())
            expected = announce(device, "kolbex-send:" + name) + expected_output(offset, messages)
            watcher = Watcher([KOLBEX, str(device), str(offset)])
            wait_for(lambda: jack_connected("kolbex-send:" + name))
            send.stdin.write(b"\n")
            send.stdin.flush()
            out, err = send.communicate(timeout=60)
            self.assertEqual((send.returncode, err), (0, b""))
            sent = ["Sent message %d of %d (%d bytes).\n" % (i + 1, len(messages), len(m))
                    for i, m in enumerate(messages)]
            self.assertEqual(out.decode(), "Virtual port %s is open.\n"
                             "Press Enter once the receiver is listening.\n" % name + "".join(sent))
            watcher.read_until(BANNER_SIZE + len(expected.encode()), 20)
            code, out, err = watcher.interrupt()
            self.assertEqual((code, err), (-signal.SIGINT, b""))
            assert_watched(self, split_banner(self, out), expected)
            return expected
        finally:
            if send.poll() is None:
                send.kill()
                send.communicate()

    def test_virtual_port_replays_example_dumps_into_kolbex(self):
        dumps = [os.path.join(EXAMPLES, name) for name in ("warm-pad.syx", "warm-pad-cutoff.syx")]
        expected = self.replay("e2e", [], dumps, 5)
        self.assertIn("Offset 000a: 40h (064) | 52h (082)\n", expected)

    def test_long_messages_reach_kolbex_whole(self):
        # RtMidi's JACK output drops a message of 16,380 bytes or more without a word; a
        # --chunk as large is no smaller. kolbex reports the 70,000 bytes in two pieces: its
        # buffers hold 65,536.
        for args, sizes in [([], [16379, 16380, 70000]), (["--chunk", "16380"], [40000])]:
            with self.subTest(args=args, sizes=sizes):
                paths = []
                for size in sizes:
                    paths.append(os.path.join(self.dir, "long-%d.syx" % size))
                    with open(paths[-1], "wb") as f:
                        f.write(sysex(size, 1, {10: size % 128}))
                expected = self.replay("long", args, paths, 0)
                if 70000 in sizes:
                    self.assertIn("Sysex data received: 65536 bytes", expected)
                    self.assertIn("Sysex data received: 4464 bytes", expected)


class SaveEndToEnd(WithServer):
    """KOLBEX_SAVE: every reported transmission also kept as a file."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kolbex-save-")
        self.save = os.path.join(self.dir, "new", "dumps")  # made with its parent

    def tearDown(self):
        shutil.rmtree(self.dir)

    def watch_saving(self, offset, messages, first=1, per_cycle=1, program=None, env=()):
        """As JackEndToEnd.watch, saving into self.save; also checks the files."""
        expected = announce(0, "kolbex-sender:out") + expected_output(offset, messages)
        files = saved_files(self.save) + as_saved(messages, first)
        self.sender.command("wait-disconnected", "disconnected")
        watcher = Watcher([program or KOLBEX, "0", str(offset)],
                          env=dict(os.environ, KOLBEX_SAVE=self.save, **dict(env)))
        self.sender.command("wait-connected", "connected")
        self.sender.command("per-cycle %d" % per_cycle)
        started = time.monotonic()
        self.sender.send(*messages)
        self.sender.command("flush", "sent")
        self.sender.command("per-cycle 1")
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 5 + len(messages))
        reported = time.monotonic() - started
        try:
            wait_for(lambda: saved_files(self.save) == files, "the saved files", 60)
            print("saving: %d dumps reported in %.1f s, all saved in %.1f s"
                  % (len(messages), reported, time.monotonic() - started), file=sys.stderr)
            time.sleep(0.6)  # a poll more: nothing unexpected follows
        finally:
            code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)

    def test_scripted_transmissions_saved_and_diffed_as_reported(self):
        # The 70,000-byte message is reported in two pieces and saved as one file.
        self.watch_saving(SCRIPTED_OFFSET, SCRIPTED)
        self.assertEqual(saved_files(self.save)[-1], ("0012.syx", SCRIPTED[-1]))
        # kolbex-diff prints what kolbex with a map prints live, without the Incoming and
        # receipt lines: each dump against the last one of its length.
        live = expected_output(SCRIPTED_OFFSET, SCRIPTED, kind=len).splitlines(keepends=True)
        expected = "".join(line for line in live if line != SHORT_RULE and not line.startswith(
            ("Incoming: ", "Sysex data received: ")))
        code, out, err = run([os.path.join(os.path.dirname(KOLBEX), "kolbex-diff"),
                              "--offset", str(SCRIPTED_OFFSET), "--color=always", self.save])
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode(), expected)

    def test_bank_burst_on_a_slow_disk_numbers_on_and_loses_nothing(self):
        self.watch_saving(0, BANK, per_cycle=8)
        # Four banks, eight dumps in each of the server's cycles (10.6 ms apart), while
        # every file waits 20 ms at each of its two flushes: saving lags, receiving does not.
        banks = [sysex(200, 9, {20: i % 128, 21: i // 128}) for i in range(256)]
        slow = os.path.join(os.path.dirname(SOAK), "kolbex_slow_disk")
        self.watch_saving(0, banks, first=len(BANK) + 1, per_cycle=8, program=slow,
                          env={"KOLBEX_TEST_FSYNC_MS": "20"})

    def test_two_runs_saving_into_one_directory_on_a_slow_disk(self):
        # Both number from the same listing and get the same dump at once; each flush takes a
        # second, so each finds the other's under way. Both keep it, under names of their own.
        dump = sysex(64, 6)
        slow = os.path.join(os.path.dirname(SOAK), "kolbex_slow_disk")
        env = dict(os.environ, KOLBEX_SAVE=self.save, KOLBEX_TEST_FSYNC_MS="1000")
        expected = announce(0, "kolbex-sender:out") + expected_output(0, [dump])
        self.sender.command("wait-disconnected", "disconnected")
        watchers = [Watcher([slow, "0", "0"], env=env) for _ in range(2)]
        try:
            wait_for(lambda: subprocess.run(["jack_lsp", "-c", "kolbex-sender:out"],
                                            capture_output=True).stdout.count(b"\n   ") == 2,
                     "both runs connected")
            self.sender.send(dump)
            self.sender.command("flush", "sent")
            wait_for(lambda: saved_files(self.save) == as_saved([dump, dump]) or any(
                b"Could not save" in w.read_until(len(w.text) + 1, 0.01) for w in watchers),
                "both dumps saved", 30)
        finally:
            results = [w.interrupt() for w in watchers]
        for code, out, err in results:
            self.assertEqual((code, err), (-signal.SIGINT, b""))
            assert_watched(self, split_banner(self, out), expected)
        self.assertEqual(saved_files(self.save), as_saved([dump, dump]))

    def test_kill_in_the_middle_of_a_long_message(self):
        first = sysex(64, 3)
        self.sender.command("wait-disconnected", "disconnected")
        process = subprocess.Popen([KOLBEX, "0", "0"], env=dict(os.environ, KOLBEX_SAVE=self.save),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        self.sender.command("wait-connected", "connected")
        self.sender.send(first)
        self.sender.command("flush", "sent")
        wait_for(lambda: saved_files(self.save) == as_saved([first]), "the first file")
        # 2,048 bytes a cycle: the 65,536-byte message takes about 2.7 s to arrive.
        self.sender.command("piece 2048")
        self.sender.send(sysex(65536, 4))
        time.sleep(1.0)
        process.kill()
        process.wait(timeout=10)
        err = process.stderr.read()
        process.stderr.close()
        self.sender.command("flush", "sent")
        self.sender.command("piece 0")
        self.assertEqual(err, b"")
        self.assertEqual(saved_files(self.save), as_saved([first]))

    def test_directory_that_cannot_be_made(self):
        blocker = os.path.join(self.dir, "file")
        with open(blocker, "wb"):
            pass
        self.sender.command("wait-disconnected", "disconnected")
        code, out, err = run([KOLBEX, "0", "0"],
                             env=dict(os.environ, KOLBEX_SAVE=os.path.join(blocker, "dumps")))
        self.assertEqual((code, err), (1, b""))
        self.assertEqual(split_banner(self, out),
                         "Cannot save dumps in %s/dumps: Not a directory\n" % blocker)
        self.assertFalse(jack_connected("kolbex-sender:out"))


class LiveMap(WithServer):
    """KOLBEX_MAP: each message compared with the last one of its kind, and named."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kolbex-live-map-")
        self.map = os.path.join(self.dir, "patch.toml")
        with open(self.map, "w") as f:
            f.write(PATCH_MAP)
        self.save = os.path.join(self.dir, "dumps")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_patch_sent_twice_names_its_one_change_in_its_message(self):
        messages = patch() + patch(cutoff3=80)
        expected = announce(0, "kolbex-sender:out") + expected_output(
            4, messages, kind=patch_kind,
            heading=live_heading, names=lambda a, b: "Cutoff: 64 -> 80\n" if a != b else "")
        self.sender.command("wait-disconnected", "disconnected")
        watcher = Watcher([KOLBEX, "0", "4"],
                          env=dict(os.environ, KOLBEX_MAP=self.map, KOLBEX_SAVE=self.save))
        try:
            self.sender.command("wait-connected", "connected")
            self.sender.send(*messages)
            self.sender.command("flush", "sent")
            watcher.read_until(BANNER_SIZE + len(expected.encode()), 20)
            wait_for(lambda: saved_files(self.save) == as_saved(messages), "the saved files", 30)
            time.sleep(0.6)  # a poll more: nothing unexpected follows
        finally:
            code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)
        self.assertEqual(out.count(b"Offset "), 1)
        self.assertIn("Message 4 and message 9, 50 bytes:\n", expected)
        # kolbex-diff on the saved files pairs them alike, the position named in its line.
        files = lambda a, b, n: "%s/%04d.syx #1 and %s/%04d.syx #1, %d bytes:\n" % (  # noqa: E731
            self.save, a, self.save, b, n)
        model = Model(4, kind=patch_kind, heading=files)
        diffed = "".join(model.accept(m) for m in messages).replace(
            "Offset 0003: ", "Offset 0003 (Cutoff): ")
        code, out, err = run([os.path.join(os.path.dirname(KOLBEX), "kolbex-diff"), "--map",
                              self.map, "--color=always", self.save])
        self.assertEqual((code, err), (0, b""))
        lines = out.decode().splitlines(keepends=True)
        self.assertEqual("".join(l for l in lines if not l.startswith("Offset 0003 is ")), diffed)
        self.assertEqual(out.count(b"Offset 0003 (Cutoff): 40h (064) | 50h (080)\n"), 1)

    def test_a_map_that_does_not_read_ends_the_start(self):
        bad = os.path.join(self.dir, "bad.toml")
        missing = os.path.join(self.dir, "missing.toml")
        cases = [(missing, None, missing + ": cannot be read"),
                 (bad, "format = 2\n", bad + ":1: format 2 is not 1, which this version reads"),
                 (bad, "format = 1\ncolour = 1\n", bad + ":2: unknown key 'colour' in the map")]
        self.sender.command("wait-disconnected", "disconnected")
        for path, text, reason in cases:
            with self.subTest(reason=reason):
                if text is not None:
                    with open(path, "w") as f:
                        f.write(text)
                code, out, err = run([KOLBEX, "0", "0"], env=dict(
                    os.environ, KOLBEX_MAP=path, KOLBEX_SAVE=self.save))
                self.assertEqual((code, err), (1, b""))
                self.assertEqual(split_banner(self, out), "Cannot use the map: %s\n" % reason)
                self.assertFalse(os.path.exists(self.save))
                self.assertFalse(jack_connected("kolbex-sender:out"))


class JackClients:
    """Asks the server which clients of a name are open, through a client of the test's own."""

    def __init__(self):
        self.jack = ctypes.CDLL("libjack.so.0")
        self.jack.jack_client_open.restype = ctypes.c_void_p
        self.jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
        self.jack.jack_get_uuid_for_client_name.restype = ctypes.c_void_p
        self.jack.jack_get_uuid_for_client_name.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.jack.jack_free.argtypes = [ctypes.c_void_p]
        self.jack.jack_client_close.argtypes = [ctypes.c_void_p]
        self.client = self.jack.jack_client_open(b"kolbex-test-counter", 1, None)  # no start
        assert self.client, "no JACK server"

    def count(self, name):
        """Clients called `name`, and the server's renamings of more of them (name-01...)."""
        found = 0
        for candidate in [name] + ["%s-%02d" % (name, i) for i in range(1, 10)]:
            uuid = self.jack.jack_get_uuid_for_client_name(self.client, candidate.encode())
            if uuid:
                found += 1
                self.jack.jack_free(uuid)
        return found

    def close(self):
        self.jack.jack_client_close(self.client)


class KolbexSendEdits(WithServer):
    """A dump edited and its checksum made to hold again, sent to kolbex or written."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dir = tempfile.mkdtemp(prefix="kolbex-send-edits-")
        with open(os.path.join(EXAMPLES, "warm-pad.syx"), "rb") as f:
            cls.warm = f.read()
        with open(os.path.join(EXAMPLES, "bass.syx"), "rb") as f:
            cls.bass = f.read()
        with open(os.path.join(cls.dir, "two.syx"), "wb") as f:
            f.write(cls.warm + cls.bass)
        shutil.copy(os.path.join(EXAMPLES, "warm-pad.syx"), cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)
        super().tearDownClass()

    def setUp(self):
        for name in os.listdir(self.dir):
            if name not in ("two.syx", "warm-pad.syx"):
                os.remove(os.path.join(self.dir, name))

    def listing(self):
        return sorted(os.listdir(self.dir))

    @staticmethod
    def with_cutoff(dump, value):
        """The example dump with position 000a (offset 5) at `value`, the checksum redone."""
        edited = bytearray(dump)
        edited[15] = value
        edited[69] = (128 - sum(edited[5:69]) % 128) % 128
        return bytes(edited)

    def test_edited_dump_reaches_kolbex_with_only_the_edit_and_the_checksum_changed(self):
        watcher = Watcher([KOLBEX, "0", "5"])
        try:
            wait_for(lambda: jack_connected("kolbex-sender:out"))
            warm = os.path.join(EXAMPLES, "warm-pad.syx")
            for args in ([], ["--offset", "5", "--set", "000a=7Fh", "--checksum=twos:0000-003f"]):
                code, out, err = run([SEND] + args + ["0", warm])
                self.assertEqual((code, out, err), (0, b"Sent message 1 of 1 (71 bytes).\n", b""))
            expected = announce(0, "kolbex-sender:out") + expected_output(
                5, [self.warm, self.with_cutoff(self.warm, 0x7F)])
            watcher.read_until(BANNER_SIZE + len(expected.encode()), 10)
        finally:
            code, out, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)
        self.assertIn("Offset 000a: 40h (064) | 7fh (127)\n"
                      "Offset 0040: 6bh (107) | 2ch (044)\n2 bytes are different.\n", expected)

    def test_message_k_is_edited_and_the_others_written_unchanged(self):
        code, out, err = run([SEND, "--message", "2", "--offset=5", "--set", "000d=7,0010=20h",
                              "--checksum", "twos:0000-003f", "--output", "out.syx", "two.syx"],
                             cwd=self.dir)
        self.assertEqual((code, out, err), (0, b"Wrote 2 messages to out.syx.\n", b""))
        bass = bytearray(self.bass)
        bass[18], bass[21] = 7, 0x20
        bass[69] = (128 - sum(bass[5:69]) % 128) % 128
        with open(os.path.join(self.dir, "out.syx"), "rb") as f:
            self.assertEqual(f.read(), self.warm + bytes(bass))
        self.assertEqual(self.listing(), ["out.syx", "two.syx", "warm-pad.syx"])

    def test_output_replaces_a_file_only_with_force(self):
        args = [SEND, "--offset", "5", "--set", "000a=1", "--checksum", "twos:0000-003f",
                "--output", "out.syx", "warm-pad.syx"]
        self.assertEqual(run(args, cwd=self.dir), (0, b"Wrote 1 message to out.syx.\n", b""))
        self.assertEqual(run(args, cwd=self.dir), (
            1, b"", b"kolbex-send: out.syx: exists already (--force replaces it)\n"))
        args[4] = "000a=2"
        self.assertEqual(run(args + ["--force"], cwd=self.dir),
                         (0, b"Wrote 1 message to out.syx.\n", b""))
        with open(os.path.join(self.dir, "out.syx"), "rb") as f:
            self.assertEqual(f.read()[15], 2)
        self.assertEqual(self.listing(), ["out.syx", "two.syx", "warm-pad.syx"])

    def test_refusals_send_and_write_nothing(self):
        watcher = Watcher([KOLBEX, "0", "5"])  # an output port that a wrong send would reach
        try:
            wait_for(lambda: jack_connected("kolbex-sender:out"))
            rules = "twos, sum, ones, sum-a5, xor, sum14-high, sum14-low"
            cases = [
                (["--set", "000a=80h", "0", "warm-pad.syx"],
                 "--set 000a=80h: 80h is not a data byte (00h to 7Fh)"),
                (["--offset", "5", "--set", "0042=1", "0", "warm-pad.syx"],
                 "--set 0042=1: position 0042 is outside the message (fffffffb to 0041)"),
                (["--offset", "5", "--set", "fffffffb=1", "0", "warm-pad.syx"],
                 "--set fffffffb=1: position fffffffb is the message's F0"),
                (["--offset", "5", "--set", "0041=1", "0", "warm-pad.syx"],
                 "--set 0041=1: position 0041 is the message's F7"),
                (["--set", "10", "0", "warm-pad.syx"],
                 "--set '10': not POS=VALUE (POS in hex as the report prints it, VALUE as 52h "
                 "or 82)"),
                (["--set", "000a=1", "0", "two.syx"],
                 "the input holds 2 messages: pick the one to edit with --message K"),
                (["--set", "000a=1", "--message", "3", "0", "two.syx"],
                 "--message 3: the input holds 2 messages"),
                (["--message", "0", "0", "two.syx"],
                 "--message '0': not a message number (from 1)"),
                (["--message", "1", "0", "two.syx"],
                 "--message picks the message to edit: give --set or --checksum with it"),
                (["--checksum", "twos", "0", "warm-pad.syx"],
                 "--checksum 'twos': not RULE:FIRST-LAST[@POS] (RULE one of %s)" % rules),
                (["--checksum", "crc:0000-003f", "0", "warm-pad.syx"],
                 "--checksum crc:0000-003f: no rule crc (%s)" % rules),
                (["--offset", "5", "--checksum", "sum:0000-003f", "0", "warm-pad.syx"],
                 "--checksum sum:0000-003f: the rule does not hold on the file as it is (the "
                 "range or rule is wrong, or the file was already edited; --force computes it "
                 "afresh)"),
                (["--offset", "5", "--checksum", "twos:0000-003e", "0", "warm-pad.syx"],
                 "--checksum twos:0000-003e: the range must end at 003f, right before the "
                 "checksum, which goes right before the F7 (or where @POS puts it)"),
                (["--offset", "5", "--checksum", "twos:fffffffb-003f", "0", "warm-pad.syx"],
                 "--checksum twos:fffffffb-003f: the range must start in the message's data "
                 "(fffffffc to 003f)"),
                (["--offset", "5", "--set", "0040=1", "--checksum", "twos:0000-003f", "0",
                  "warm-pad.syx"],
                 "--set 0040=1: position 0040 is the checksum, which --checksum computes"),
                (["--offset", "x", "0", "warm-pad.syx"], "--offset 'x': not 0 to 65535"),
                (["--set"], "--set needs a value"),
                (["--output", "out.syx", "--virtual", "v", "warm-pad.syx"],
                 "--output writes a file: no --virtual with it"),
                (["--output", "out.syx"], "nothing to send: name .syx files or hex bytes"),
                (["--output", "missing/out.syx", "warm-pad.syx"],
                 "missing/out.syx: cannot be written (No such file or directory)"),
            ]
            for args, error in cases:
                with self.subTest(args=args):
                    code, out, err = run([SEND] + args, cwd=self.dir)
                    self.assertEqual((code, out, err.decode()),
                                     (1, b"", "kolbex-send: " + error + "\n"))
                    self.assertEqual(self.listing(), ["two.syx", "warm-pad.syx"])
        finally:
            code, out, err = watcher.interrupt()
        self.assertEqual(split_banner(self, out), announce(0, "kolbex-sender:out"))


class KolbexSendClients(WithServer):
    """A process that ends on a signal holding several JACK clients stalls the server for
    each extra one: kolbex-send lists, sends and offers its virtual port through one."""
    # Short cycles: a client's arrival and departure take one each, so that jack_lsp answers
    # in a few tens of milliseconds when the server does not stall.
    period = 1024

    def test_one_client_and_a_server_that_answers_after_ctrl_c(self):
        clients = JackClients()
        watcher = Watcher([KOLBEX, "0", "0"])  # its input is kolbex-send's output port 0
        try:
            wait_for(lambda: jack_connected("kolbex-sender:out"))
            for args, prompt in [
                    (["--wait", "0"], b"Press Enter to send message 1 of 1 (3 bytes).\n"),
                    (["--virtual", "one"], b"Press Enter once the receiver is listening.\n")]:
                with self.subTest(args=args):
                    send = subprocess.Popen([SEND] + args + ["F0", "01", "F7"],
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    try:
                        got = b""
                        while not got.endswith(prompt):
                            ready, _, _ = select.select([send.stdout], [], [], 30)
                            self.assertTrue(ready, "no prompt in 30 s: %r" % got)
                            chunk = send.stdout.read1(4096)
                            self.assertTrue(chunk, got)
                            got += chunk
                        # Listed, opened and waiting: one client all along.
                        self.assertEqual(clients.count("kolbex-send"), 1)
                        send.send_signal(signal.SIGINT)
                        send.wait(timeout=10)
                        started = time.monotonic()
                        done = subprocess.run(["jack_lsp"], capture_output=True, timeout=10)
                        took = time.monotonic() - started
                    finally:
                        if send.poll() is None:
                            send.kill()
                            send.wait()
                        send.stdin.close()
                        send.stdout.close()
                        send.stderr.close()
                    print("jack_lsp after Ctrl+C of kolbex-send %s: %.3f s"
                          % (" ".join(args), took), file=sys.stderr)
                    self.assertEqual(done.returncode, 0)
                    self.assertLess(took, 0.2)
                    wait_for(lambda: clients.count("kolbex-send") == 0, "the client to go")
        finally:
            watcher.interrupt()
            clients.close()


def device_of(port):
    """The port's number in kolbex's list."""
    listing = run([KOLBEX])[1].decode()
    return next(int(line[:2]) for line in listing.splitlines() if line.endswith(": " + port))


def cpu_seconds(pid):
    """CPU time of all the process's threads, from the scheduler's nanosecond counts: the
    tick-sampled utime and stime over-charge a thread that wakes every 10 ms, in step with
    the tick, by whole ticks."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as schedstat:
            total += int(schedstat.read().split()[0])
    return total / 1e9


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


class Faults(unittest.TestCase):
    """What a musician does to a running kolbex: unplug, restart the server, Ctrl+C."""

    def setUp(self):
        self.server = JackServer()

    def tearDown(self):
        if self.server.process.poll() is None:
            self.server.stop()

    def test_port_that_goes_away_is_opened_again_when_it_returns(self):
        # Back after a while, or at once, between two looks of the watch.
        for pause in (1.5, 0):
            with self.subTest(pause=pause):
                sender = self.server.sender("kolbex-flaky")
                first, second = sysex(20, 1), sysex(20, 1, {10: 0x7F})
                expected = announce(0, "kolbex-flaky:out") + expected_output(0, [first, second])
                watcher = Watcher([KOLBEX, "0", "0"])
                try:
                    sender.command("wait-connected", "connected")
                    sender.send(first)
                    sender.command("flush", "sent")
                    watcher.read_until(BANNER_SIZE + len(expected_output(0, [first]).encode()), 5)
                    sender.close()  # the port goes away
                    time.sleep(pause)
                    sender = self.server.sender("kolbex-flaky")  # and comes back under its name
                    sender.command("wait-connected", "connected", timeout=10)
                    sender.send(second)
                    sender.command("flush", "sent")
                    watcher.read_until(BANNER_SIZE + len(expected.encode()), 5)
                finally:
                    code, out, err = watcher.interrupt()
                    sender.close()
                self.assertEqual((code, err), (-signal.SIGINT, b""))
                assert_watched(self, split_banner(self, out), expected)

    def test_connection_undone_by_the_user_stays_undone(self):
        sender = self.server.sender("kolbex-sender")
        watcher = Watcher([KOLBEX, "0", "0"])
        try:
            sender.command("wait-connected", "connected")
            # kolbex's port, as the server named its client.
            lines = subprocess.run(["jack_lsp", "-c", "kolbex-sender:out"],
                                   capture_output=True).stdout.decode().splitlines()
            ours = [line.strip() for line in lines if line.startswith(" ")]
            self.assertEqual(len(ours), 1, lines)
            subprocess.run(["jack_disconnect", "kolbex-sender:out", ours[0]], check=True)
            sender.command("wait-disconnected", "disconnected")
            # Another client comes and goes: its port is not the source's.
            self.server.sender("kolbex-other").close()
            wait_for(lambda: b"kolbex-other:out" not in subprocess.run(
                ["jack_lsp"], capture_output=True).stdout, "the other client to go")
            time.sleep(2.5)  # more than two looks of the watch
            self.assertFalse(jack_connected("kolbex-sender:out"))
            # The source itself going away and coming back is connected again.
            sender.close()
            sender = self.server.sender("kolbex-sender")
            sender.command("wait-connected", "connected", timeout=10)
        finally:
            code, _, err = watcher.interrupt()
            sender.close()
        self.assertEqual((code, err), (-signal.SIGINT, b""))

    def test_server_killed_and_restarted(self):
        # The dump after the restart is compared with the one before it.
        first, second = sysex(30, 2), sysex(30, 2, {12: 0x01})
        expected = announce(0, "kolbex-sender:out") + expected_output(0, [first, second])
        sender = self.server.sender("kolbex-sender")
        watcher = Watcher([KOLBEX, "0", "0"])
        sender.command("wait-connected", "connected")
        sender.send(first)
        sender.command("flush", "sent")
        watcher.read_until(BANNER_SIZE + len(expected_output(0, [first]).encode()), 5)
        self.server.process.kill()
        self.server.process.wait()
        sender.process.kill()
        sender.process.wait(timeout=10)
        sender.process.stdin.close()
        sender.process.stdout.close()
        self.server = JackServer()
        sender = self.server.sender("kolbex-sender")
        sender.command("wait-connected", "connected", timeout=15)
        self.assertIsNone(watcher.process.poll(), "kolbex ended with the server")
        sender.send(second)
        sender.command("flush", "sent")
        watcher.read_until(BANNER_SIZE + len(expected.encode()), 5)
        code, out, err = watcher.interrupt()
        sender.close()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, out), expected)

    def test_interrupt_during_a_reception_leaves_complete_output(self):
        sender = self.server.sender("kolbex-sender")
        first = sysex(64, 3)
        path = os.path.join(tempfile.mkdtemp(prefix="kolbex-sigint-"), "out.txt")
        with open(path, "wb") as out:
            process = subprocess.Popen([KOLBEX, "0", "0"], stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.PIPE)
        sender.command("wait-connected", "connected")
        sender.send(first)
        sender.command("flush", "sent")
        time.sleep(1.0)
        # A large dump, a piece a cycle: it is still arriving when Ctrl+C comes.
        sender.command("piece 256")
        sender.send(sysex(65536, 4))
        time.sleep(1.0)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=10)
        err = process.stderr.read()
        process.stderr.close()
        sender.close()
        with open(path, "rb") as f:
            text = f.read()
        shutil.rmtree(os.path.dirname(path))
        self.assertEqual((process.returncode, err), (-signal.SIGINT, b""))
        self.assertEqual(split_banner(self, text),
                         announce(0, "kolbex-sender:out") + expected_output(0, [first]))


class StopAndStart(unittest.TestCase):
    """Ctrl+C, and kolbex started again at once, on a server of a common setting (1,024
    frames, 21 ms), where a new client is answered within a few cycles."""

    def setUp(self):
        self.server = JackServer(period=1024)

    def tearDown(self):
        if self.server.process.poll() is None:
            self.server.stop()

    def test_interrupt_leaves_the_server_answering(self):
        # A process ended by a signal while it holds several clients stalls the server about
        # half a second for each one beyond the first, and every program on it drops out.
        sender = self.server.sender("kolbex-sender")
        self.addCleanup(sender.close)
        for _ in range(5):
            self.assertEqual(interrupt_watching(sender), (-signal.SIGINT, b""))
            self.assertLess(answer_seconds(), 0.2)

    def test_kolbex_started_right_after_another_hears_at_once(self):
        dump = sysex(40, 6)
        expected = announce(0, "kolbex-sender:out") + expected_output(0, [dump])
        for restart in (False, True):
            with self.subTest(server_restarted=restart):
                sender = self.server.sender("kolbex-sender")
                self.assertEqual(interrupt_watching(sender), (-signal.SIGINT, b""))
                if restart:
                    sender.close()
                    self.server.stop()
                    self.server = JackServer(period=1024)
                    sender = self.server.sender("kolbex-sender")
                started = time.monotonic()
                watcher = announced_watcher("kolbex-sender:out")
                announced_after = time.monotonic() - started
                time.sleep(0.3)  # a synth that answers a dump request at once
                sender.send(dump)
                sender.command("flush", "sent")
                watcher.read_until(BANNER_SIZE + len(expected.encode()), 5)
                code, out, err = watcher.interrupt()
                sender.close()
                self.assertEqual((code, err), (-signal.SIGINT, b""))
                assert_watched(self, split_banner(self, out), expected)
                # Nor did it wait for a stalled server before its announcement.
                self.assertLess(announced_after, 0.5)


class Load(WithServer):
    """A long evening: many transmissions, and long idle stretches."""

    def test_idle_program_uses_almost_no_cpu(self):
        watcher = Watcher([KOLBEX, "0", "0"])
        self.sender.command("wait-connected", "connected")
        time.sleep(1)
        before = cpu_seconds(watcher.process.pid)
        time.sleep(10)
        used = cpu_seconds(watcher.process.pid) - before
        watcher.interrupt()
        print("idle: %.4f s of CPU in 10 s (%.3f %% of one core)" % (used, used * 10), file=sys.stderr)
        # The capture thread wakes every 10 ms by design: 0.3 to 0.55 % of a core on this
        # kind of machine, depending on what a wake-up costs there. A busy loop, or a poll
        # ten times as often, is far above this bound.
        self.assertLess(used, 0.1)

    def test_long_run_reports_every_transmission_in_flat_memory(self):
        count = 10000
        self.sender.command("wait-disconnected", "disconnected")
        soak = subprocess.Popen([SOAK, "0", str(count)], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.sender.command("wait-connected", "connected")
        self.sender.command("per-cycle 40")
        # Each one changes one byte of the one before, so every report holds one change.
        # Sent from a thread of its own: the program's output is read meanwhile, or it
        # would stall on a full pipe and lose what finds no header.
        sending = threading.Thread(target=lambda: [
            self.sender.send(sysex(64, 5, {10 + i % 50: (i // 50) % 128})) for i in range(count)])
        sending.start()
        watchdog = threading.Timer(120, soak.kill)  # a loss ends the run instead of hanging
        watchdog.start()
        receipts, rss_after_100, rss_at_end, line_count = 0, None, None, 0
        changes = 0
        for line in iter(soak.stdout.readline, b""):
            line_count += 1
            if line.startswith(b"Sysex data received: 64 bytes"):
                receipts += 1
                if receipts == 100:
                    rss_after_100 = resident_kib(soak.pid)
                if receipts == count:
                    rss_at_end = resident_kib(soak.pid)
                    soak.stdin.close()
            elif line.endswith(b"bytes are different.\n") or line == b"Buffers are equal.\n":
                changes += 1
        soak.wait(timeout=60)
        watchdog.cancel()
        sending.join()
        err = soak.stderr.read()
        soak.stdout.close()
        soak.stderr.close()
        self.sender.command("per-cycle 1")
        self.assertEqual((soak.returncode, err), (0, b""))
        self.assertEqual(receipts, count)
        self.assertEqual(changes, count - 1)  # the first is the reference
        print("long run: %d transmissions, resident %d KiB after 100, %d KiB after %d"
              % (count, rss_after_100, rss_at_end, count), file=sys.stderr)
        self.assertLess(abs(rss_at_end - rss_after_100), 1024)


def main():
    global KOLBEX, SENDER, SEND, EXAMPLES, SOAK, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--kolbex", required=True)
    parser.add_argument("--sender", required=True)
    parser.add_argument("--send", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--soak", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    VERSION = args.version
    KOLBEX, SENDER = os.path.abspath(args.kolbex), os.path.abspath(args.sender)
    SEND, EXAMPLES = os.path.abspath(args.send), os.path.abspath(args.examples)
    SOAK = os.path.abspath(args.soak)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
