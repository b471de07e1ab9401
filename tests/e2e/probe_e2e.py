#!/usr/bin/env python3
"""End-to-end tests of kolbex-probe against the test synthesizer, on a private JACK server,
or with --alsa over the ALSA sequencer (inside the VM of tests/vm/kolbex-vm): what a sweep
finds is compared with the synthesizer's own table of its format."""

import argparse
import json
import os
import pty
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import Lines, Watcher, run, wait_for  # noqa: E402
from jack_e2e import JackServer, jack_connected  # noqa: E402

PROBE = SYNTH = VERSION = ROOT = MAP = KOLBEX = None
ALSA = False
# Short waits: the synthesizer answers within a cycle or two of the server.
QUICK = ["--settle", "5", "--timeout", "300", "--gap", "50"]


def jack_ports():
    done = subprocess.run(["jack_lsp"], capture_output=True, timeout=30)
    return done.stdout.decode().split("\n") if done.returncode == 0 else []


class Synth:
    """The test synthesizer, once its ports are listed."""

    def __init__(self, name, *options):
        self.name = name
        self.process = subprocess.Popen([SYNTH, "--name", name] + list(options),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = Lines(self.process.stdout)
        ready = self.lines.next(10)
        assert ready == "ready\n", ready
        self.ready_ports()

    def ports(self):
        """Its input's number in kolbex-probe's outputs, its output's in the inputs; None
        while the client of a kolbex-probe that ended is still on the server, as its ports
        would leave the lists between the listing and the run."""
        if not ALSA and any(re.match(r"kolbex(-\d+)?:", p) for p in jack_ports()):
            return None
        code, out, _ = run([PROBE])
        if code != 0:
            return None
        outs = re.findall(r"^(\d+): (.*)$", out.decode().split("MIDI input ports:")[0], re.M)
        ins = re.findall(r"^(\d+): (.*)$", out.decode().split("MIDI input ports:")[1], re.M)
        # "synth0:in" and "synth0-01:out" on JACK, "synth0:in 128:0" on ALSA.
        def named(port, kind):
            return re.match(r"^%s(-\d+)?:%s( \d+:\d+)?$" % (re.escape(self.name), kind), port)
        o = [n for n, p in outs if named(p, "in")]
        i = [n for n, p in ins if named(p, "out")]
        return (o[0], i[0]) if o and i else None

    def ready_ports(self):
        """ports(), once a listing has them: the numbers of that listing."""
        found = [None]

        def listed():
            found[0] = self.ports()
            return found[0] is not None
        wait_for(listed, "the synthesizer's ports")
        return found[0]

    def ask(self, command):
        self.process.stdin.write(command.encode() + b"\n")
        self.process.stdin.flush()
        return self.lines.next(10).split(" ", 1)[1].strip()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)
        self.process.stdin.close()
        self.process.stdout.close()
        self.process.stderr.close()


# How the synthesizer stores each encoding of its table, as kolbex-probe names it.
STORED = {"order": "order", "14bit": "14bit, high byte first",
          "nibbles": "nibbles, low nibble first"}


def table():
    code, out, _ = run([SYNTH, "--table"])
    assert code == 0
    return json.loads(out)


def whole_dump(data, length):
    return len(data) == length and data[0] == 0xF0 and data[-1] == 0xF7 and \
        all(b < 0x80 for b in data[1:-1])


class Probe(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = None
        if not ALSA:
            # In step: the server waits for every client each cycle (up to two seconds), as
            # a busy machine's late client would otherwise miss what a cycle brought it.
            cls.server = JackServer(period=256, name="kolbex-probe-test",
                                    options=("--sync", "--timeout", "2000"))
            wait_for(lambda: jack_ports() != [], "the JACK server")
        cls.table = table()
        cls.offset = cls.table["offset"]
        cls.request = cls.table["edit_request"]

    @classmethod
    def tearDownClass(cls):
        if cls.server is not None:
            cls.server.stop()

    def setUp(self):
        if not ALSA:
            # The clients of the test before gone: a synthesizer of the same name would find
            # their ports, and their going would renumber the lists.
            wait_for(lambda: all(p.startswith("system:") for p in jack_ports() if p),
                     "the server to itself")
        self.synths = []
        self.dir = tempfile.mkdtemp(prefix="kolbex-probe-")

    def tearDown(self):
        for s in self.synths:
            s.stop()
        shutil.rmtree(self.dir)

    def synth(self, *options):
        s = Synth("synth%d" % len(self.synths), *options)
        self.synths.append(s)
        return s

    def command(self, synth, *args):
        """kolbex-probe between us and `synth`, with the short waits."""
        out, into = synth.ready_ports()
        return [PROBE, out, into, "--request", self.request, "--offset", str(self.offset)] + \
            QUICK + list(args)

    def probe(self, synth, *args, timeout=60):
        return run(self.command(synth, *args), timeout=timeout)

    def assert_each_cc_as_the_table_has_it(self, synth, ranges):
        rows = {}
        mapped = {f["cc"]: f for f in self.table["fields"] if "cc" in f}
        for first, last in ranges:
            code, out, err = self.probe(synth, "--each-cc", "%d-%d" % (first, last))
            self.assertEqual((code, err), (0, b""), out)
            lines = out.decode().splitlines()
            self.assertEqual(lines[0].split(), ["controller", "positions", "encoding"])
            for line in lines[1:-1]:
                cc, positions, encoding = line.split(None, 2)
                rows.setdefault(cc, []).append((positions, encoding))
            some = sum(1 for cc in range(first, last + 1) if cc in mapped)
            self.assertEqual(lines[-1], "%d controller%s moved something, %d nothing"
                             % (some, "" if some == 1 else "s", last + 1 - first - some))
        swept = [cc for first, last in ranges for cc in range(first, last + 1)]
        self.assertEqual(sorted(rows), sorted("cc%d" % cc for cc in swept))
        for cc in swept:
            self.assertEqual(len(rows["cc%d" % cc]), 1)
            positions, encoding = rows["cc%d" % cc][0]
            with self.subTest(cc=cc):
                if cc not in mapped:
                    self.assertEqual((positions, encoding), ("-", "moves nothing"))
                    continue
                field = mapped[cc]
                at = ["%04x" % p for p in field["positions"]]
                # A value over two bytes: one row, both positions.
                self.assertEqual(positions, "...".join(at[:1] + at[1:][-1:]))
                if field["encoding"] == "bits":
                    self.assertTrue(encoding.startswith("bits %d-%d," % tuple(field["bits"])),
                                    encoding)
                else:
                    # The controller's 0-127 spread over the field's range.
                    self.assertEqual(encoding, "%s, rises with the value, step %d"
                                     % (STORED[field["encoding"]], (field["max"] + 1) // 128))

    def assert_sweeps_read_as_sent(self, synth, cases):
        """Each case: the change (and its options), the values, the field, its encoding."""
        for change, values, field, encoding in cases:
            with self.subTest(change=change[0], values=values):
                code, out, err = self.probe(synth, "--change", change[0], "--values", values,
                                            *change[1:])
                self.assertEqual((code, err), (0, b""))
                at = "...".join("%04x" % p for p in field["positions"])
                shown = "" if encoding == "order" else " (%s)" % encoding
                self.assertEqual(out.decode().splitlines()[-1],
                                 "%s moves %s%s: rises with the value, step 1"
                                 % (change[0], at, shown))

    def changes(self):
        """The NRPN of the fine tune, the parameter sysex of the detune, the cutoff's CC."""
        fields = {f["name"]: f for f in self.table["fields"]}
        tune, detune, cutoff = fields["fine tune"], fields["detune"], fields["cutoff"]
        nrpn = ["B0 63 %02X B0 62 %02X B0 06 VH B0 26 VL" % tuple(tune["nrpn"])]
        sysex = ["F0 7D 2A 10 30 %02X VH VL CS F7" % detune["parameter"],
                 "--checksum", "twos:0005-0007"]
        return (nrpn, tune), (sysex, detune), (["B0 %02X VV" % cutoff["cc"]], cutoff)

    def test_each_cc_finds_every_mapped_controller_as_the_table_has_it(self):
        self.assert_each_cc_as_the_table_has_it(self.synth(), [(5, 11), (64, 79), (92, 95)])

    def test_a_sweep_is_read_against_the_values_sent(self):
        (nrpn, tune), (sysex, detune), (cc, cutoff) = self.changes()
        self.assert_sweeps_read_as_sent(self.synth(), [
            (nrpn, "0-2000/100", tune, STORED["14bit"]),
            # Steps in which the low byte wraps unevenly.
            (nrpn, "0-16383/1500", tune, STORED["14bit"]),
            (nrpn, "0-16383/1001", tune, STORED["14bit"]),
            (nrpn, "0-16383/2000", tune, STORED["14bit"]),
            (sysex, "0-255/10", detune, STORED["nibbles"]),
            # Each value's two nibbles alike: no order can be told.
            (sysex, "0-255/17", detune, "nibbles, either nibble first"),
            # Three dumps, too few for the series rules alone.
            (cc, "0,64,100", cutoff, "order")])

    def test_a_device_that_misses_cycles_is_read_as_the_table_has_it(self):
        if ALSA:
            self.skipTest("the synthesizer drops cycles as a JACK client")
        # What every fourth cycle brings it is lost: changes, requests, an NRPN's four
        # messages (sent in one cycle, so lost together).
        synth = self.synth("--jack", "--lose-every", "4")
        self.assert_each_cc_as_the_table_has_it(synth, [(5, 11), (92, 95)])
        (nrpn, tune), (sysex, detune), (cc, cutoff) = self.changes()
        self.assert_sweeps_read_as_sent(synth, [(nrpn, "0-16383/1500", tune, STORED["14bit"]),
                                                (sysex, "0-255/10", detune, STORED["nibbles"])])
        self.assertGreater(int(synth.ask("lost")), 50)

    def test_one_controller_prints_the_series_and_its_answer(self):
        synth = self.synth()
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "0,32,64,96,127")
        self.assertEqual((code, err), (0, b""))
        text = out.decode()
        self.assertTrue(text.startswith("5 dumps of 32 bytes: value 0 #1, value 32 #1, value 64"
                                        " #1, value 96 #1, value\n    127 #1\n"), text)
        self.assertIn("  000a     00 20 40 60 7F\n", text)
        self.assertIn("(kolbex-send --checksum=twos:0000-0017)\n", text)
        self.assertTrue(text.endswith("B0 4A VV moves 000a: rises with the value, step 1\n"))

    def test_no_answer_is_asked_again_then_told_and_the_sweep_goes_on(self):
        # It answers the trial, then no more.
        synth = self.synth("--answer-every", "1000")
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "1,2,3")
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode(), "".join(
            "value %d: no answer in 300 ms, asked 4 times\n" % v for v in (1, 2, 3)) +
            "B0 4A VV: 0 answers, too few to tell what it moves\n")
        # The dump as found, then each value: four times to a device that has answered.
        self.assertEqual(synth.ask("requests"), "13")

    def test_a_silent_port_ends_the_run_after_the_trial(self):
        # Sent to one synthesizer, read from another that is asked nothing.
        asked, other = self.synth(), self.synth()
        out, _ = asked.ready_ports()
        _, into = other.ready_ports()
        for args in (["--change", "B0 4A VV", "--values", "0-127"], ["--each-cc", "1-119"]):
            with self.subTest(args=args[0]):
                command = [PROBE, out, into, "--request", self.request, "--timeout", "2000"]
                started = time.monotonic()
                code, stdout, err = run(command + args)
                took = time.monotonic() - started
                self.assertEqual((code, stdout), (1, b""))
                self.assertEqual(err.decode(), "kolbex-probe: no answer to the request in 2000 ms:"
                                 " check the request bytes, the ports (OUT %s to the device, IN %s"
                                 " from it) and the device ID in the request\n" % (out, into))
                self.assertLess(took, 4.0)
        # Each run: the request, once more after half the timeout, and no change at all.
        self.assertEqual(asked.ask("log"), ", ".join([self.request] * 4))

    def test_a_device_that_answers_every_second_request_is_read_whole(self):
        synth = self.synth("--answer-every", "2")
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "0-127/18")
        self.assertEqual((code, err), (0, b""))
        text = out.decode()
        self.assertNotIn("no answer", text)
        self.assertTrue(text.startswith("8 dumps of 32 bytes"), text)
        self.assertTrue(text.endswith("B0 4A VV moves 000a: rises with the value, step 1\n"))
        self.assertEqual(synth.ask("requests"), "17")  # the dump as found, then 8 values

    def test_an_answer_of_another_length_is_noted_and_left_out_of_the_series(self):
        synth = self.synth("--ack-every", "3")
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "0-127/18")
        self.assertEqual((code, err), (0, b""))
        lines = out.decode().splitlines()
        # Every third request: after the dump as found, values 18, 72 and 126.
        self.assertEqual(lines[:3], ["value %d: an answer of 6 bytes in 1 messages, not 32 in 1"
                                     % v for v in (18, 72, 126)])
        self.assertTrue(lines[3].startswith("5 dumps of 32 bytes: value 0 #1, value 36 #1, "
                                            "value 54 #1"), lines[3])
        self.assertIn("3 dumps of 6 bytes: value 18 #1, value 72 #1, value 126 #1", lines)
        self.assertEqual(lines[-1], "B0 4A VV moves 000a: rises with the value, step 1")

    def test_restore_leaves_the_device_as_found(self):
        # RtMidi's two clients, and a plain JACK client of one with its own process callback
        # that takes each event as a message: it reads our output a cycle after we wrote it.
        kinds = [("RtMidi", ())] + ([] if ALSA else [("a JACK client", ("--jack",))])
        for kind, options in kinds:
            with self.subTest(synth=kind):
                synth = self.synth(*options)
                found = synth.ask("state")
                code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "1,2,3")
                self.assertEqual((code, err), (0, b""))
                self.assertNotEqual(synth.ask("state"), found)  # a sweep changes the device
                changed = synth.ask("state")
                code, out, err = self.probe(synth, "--restore", "--change", "B0 47 VV",
                                            "--values", "1,2,3")
                self.assertEqual((code, err), (0, b""))
                self.assertTrue(out.decode().endswith("Restored the device as found (32 bytes).\n"))
                # The dump came last, whole in one message, and the device took it.
                self.assertEqual(synth.ask("log").split(", ")[-1], changed)
                self.assertEqual(synth.ask("state"), changed)

    def test_ctrl_c_keeps_the_files_whole_closes_the_ports_and_restores(self):
        for kind, options in [("RtMidi", ())] + ([] if ALSA else [("a JACK client", ("--jack",))]):
            with self.subTest(synth=kind):
                self.ctrl_c_keeps_the_files_whole_closes_the_ports_and_restores(*options)

    def ctrl_c_keeps_the_files_whole_closes_the_ports_and_restores(self, *options):
        synth = self.synth(*options)
        found = synth.ask("state")
        out, into = synth.ready_ports()
        saved = os.path.join(self.dir, "saved%d" % len(self.synths))
        os.mkdir(saved)
        with open(os.path.join(saved, "0007.syx"), "wb") as f:  # numbering goes on after it
            f.write(bytes([0xF0, 0x7D, 0xF7]))
        probe = subprocess.Popen(
            [PROBE, out, into, "--request", self.request, "--change", "B0 4A VV", "--values",
             "0-127", "--settle", "100", "--save", saved, "--restore"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            wait_for(lambda: len(os.listdir(saved)) >= 4, "three answers saved", 20)
            if not ALSA:
                # One client for the process: its input and its output side by side.
                ours = [p for p in jack_ports() if p.startswith("kolbex")]
                self.assertEqual(sorted(ours), ["kolbex:in", "kolbex:out"])
        finally:
            probe.send_signal(signal.SIGINT)
            stdout, stderr = probe.communicate(timeout=20)
        self.assertEqual(probe.returncode, 130)
        self.assertRegex(stderr.decode(), r"^kolbex-probe: stopped after \d+ of 128 values\n$")
        self.assertTrue(stdout.decode().endswith("Restored the device as found (32 bytes).\n"))
        names = sorted(n for n in os.listdir(saved) if n != "index.tsv")
        self.assertEqual(names, ["%04d.syx" % n for n in range(7, 7 + len(names))])
        # One line a file saved, whole, the value of each in order from 0.
        with open(os.path.join(saved, "index.tsv")) as f:
            self.assertEqual(f.read(), "".join("%s\tB0 4A VV\t%d\n" % (name, v)
                                               for v, name in enumerate(names[1:])))
        for name in names[1:]:
            with open(os.path.join(saved, name), "rb") as f:
                self.assertTrue(whole_dump(f.read(), self.table["length"]), name)
        if not ALSA:
            wait_for(lambda: not any(p.startswith("kolbex") for p in jack_ports()),
                     "ports closed")
        self.assertEqual(synth.ask("state"), found)

    def test_each_cc_sweeps_channel_mode_controllers_only_when_named_alone(self):
        synth = self.synth()
        for args, swept, told in [("118-127", [118, 119], True), ("121", [121], False),
                                  ("119-119", [119], False)]:
            with self.subTest(args=args):
                code, out, err = self.probe(synth, "--each-cc", args, "--values", "0,64")
                self.assertEqual((code, err), (0, b""))
                lines = out.decode().splitlines()
                if told:
                    self.assertEqual(lines.pop(0), "cc120 to cc127 left out: channel mode "
                                     "messages (name one alone to sweep it, as --each-cc 121)")
                self.assertEqual([line.split()[0] for line in lines[1:-1]],
                                 ["cc%d" % cc for cc in swept])
        # What the device was sent: the controllers named, no other.
        sent = {int(m.split()[1], 16) for m in synth.ask("log").split(", ")
                if m.startswith("B0 ")}
        self.assertEqual(sent, {118, 119, 121})

    def test_ctrl_c_in_each_cc_prints_the_table_so_far(self):
        synth = self.synth()
        out, into = synth.ready_ports()
        saved = os.path.join(self.dir, "saved")
        probe = subprocess.Popen(
            [PROBE, out, into, "--request", self.request, "--offset", str(self.offset),
             "--each-cc", "64-79", "--values", "0-127/18", "--settle", "50", "--save", saved],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            # Two controllers swept whole (eight values each), the third begun.
            wait_for(lambda: os.path.isdir(saved) and
                     sum(n.endswith(".syx") for n in os.listdir(saved)) >= 17,
                     "two controllers' answers saved", 30)
        finally:
            probe.send_signal(signal.SIGINT)
            stdout, stderr = probe.communicate(timeout=20)
        self.assertEqual(probe.returncode, 130)
        self.assertRegex(stderr.decode(), r"^kolbex-probe: stopped after \d+ of 128 values\n$")
        lines = stdout.decode().splitlines()
        self.assertEqual(lines[0].split(), ["controller", "positions", "encoding"])
        mapped = {f["cc"] for f in self.table["fields"] if "cc" in f}
        rows = [line.split()[0] for line in lines[1:-1]]
        done = sorted(set(rows), key=rows.index)
        self.assertGreaterEqual(len(done), 2)
        self.assertEqual(done, ["cc%d" % cc for cc in range(64, 64 + len(done))])
        some = sum(1 for cc in range(64, 64 + len(done)) if cc in mapped)
        self.assertEqual(lines[-1], "%d controller%s moved something, %d nothing"
                         % (some, "" if some == 1 else "s", len(done) - some))
        # The index names each file's change and value, controller by controller.
        with open(os.path.join(saved, "index.tsv")) as f:
            index = f.read().splitlines()
        names = sorted(n for n in os.listdir(saved) if n.endswith(".syx"))
        self.assertEqual([line.split("\t")[0] for line in index], names)
        self.assertEqual(index[:9], ["%04d.syx\tB0 %02X VV\t%d" % (n + 1, 64 + n // 8, n % 8 * 18)
                                     for n in range(9)])

    def field_text(self, change, at, encoding, most, name, values, seen):
        """A field as --map writes it, its evidence above it."""
        return ("# %s moves %s: rises with the value, step 1\n"
                "# values sent: %s\n# bytes seen: %s\n[[message.field]]\nname = \"%s\"\n"
                "at = \"%s\"\nencoding = \"%s\"\nrange = [0, %d]\nchange = \"%s\"\n"
                % (change, at, ", ".join(map(str, values)), ", ".join(seen), name,
                   at.split("...")[0], encoding, most, change))

    def test_map_is_drafted_then_updated_field_by_field_and_checks(self):
        synth = self.synth()
        path = os.path.join(self.dir, "m.toml")
        saved = os.path.join(self.dir, "saved")
        fields = {f["name"]: f for f in self.table["fields"]}
        # Not there yet: drafted from the answers, with the field.
        values = list(range(0, 128, 18))
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "0-127/18",
                                    "--map", path, "--save", saved)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode().splitlines()[-1], path + ": drafted, 1 field")
        with open(path) as f:
            first = f.read()
        self.assertIn('header = "F0 7D 2A 10 20 00"\nchecksum = "twos:0000-0017"\n', first)
        cutoff = self.field_text("B0 4A VV", "%04x" % fields["cutoff"]["positions"][0], "byte",
                                 127, "CC 74", values, ["%02X" % v for v in values])
        self.assertTrue(first.endswith("\n" + cutoff), first)
        # Another change: one field added, the map as it was kept byte for byte.
        tune = fields["fine tune"]
        nrpn = "B0 63 %02X B0 62 %02X B0 06 VH B0 26 VL" % tuple(tune["nrpn"])
        code, out, err = self.probe(synth, "--change", nrpn, "--values", "0-16383/1500",
                                    "--map", path, "--save", saved)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode().splitlines()[-1], path + ": 1 field added")
        with open(path) as f:
            second = f.read()
        values = list(range(0, 16384, 1500))
        at = "...".join("%04x" % p for p in tune["positions"])
        self.assertEqual(second, first + "\n" + self.field_text(
            nrpn, at, "14bit-high", 16383, "NRPN %02X %02X" % tuple(tune["nrpn"]), values,
            ["%02X %02X" % (v >> 7, v & 0x7F) for v in values]).replace(
                "moves %s: rises" % at, "moves %s (14bit, high byte first): rises" % at))
        code, out, err = run([MAP, "check", path, saved])
        self.assertEqual((code, err), (0, b""), out)
        # The same change again: its field is there, said and left alone.
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "0,64,127",
                                    "--map", path)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(out.decode().splitlines()[-2:], [
            path + ": CC 74: a field of that name is there, left alone",
            path + ": no field added, left as it was"])
        with open(path) as f:
            self.assertEqual(f.read(), second)

    def test_each_cc_writes_a_field_for_every_controller_that_moves(self):
        synth = self.synth()
        path = os.path.join(self.dir, "each.toml")
        saved = os.path.join(self.dir, "saved")
        code, out, err = self.probe(synth, "--each-cc", "68-79", "--map", path, "--save", saved)
        self.assertEqual((code, err), (0, b""), out)
        mapped = {f["cc"]: f for f in self.table["fields"]
                  if "cc" in f and 68 <= f["cc"] <= 79}
        self.assertEqual(out.decode().splitlines()[-1],
                         "%s: drafted, %d fields" % (path, len(mapped)))
        with open(path) as f:
            text = f.read()
        written = re.findall(r'name = "(CC \d+)"\nat = "([0-9a-f]{4})"\nencoding = "([^"]+)"\n'
                             r'(?:bits = "([^"]+)"\n)?range = \[0, (\d+)\]\nchange = "B0 ([0-9A-F]{2}) VV"\n',
                             text)
        stored = {"order": "byte", "nibbles": "nibbles-low", "bits": "bits"}
        self.assertEqual(sorted(written), sorted(
            ("CC %d" % cc, "%04x" % f["positions"][0], stored[f["encoding"]],
             "%d-%d" % tuple(f["bits"]) if "bits" in f else "",
             str(min(f["max"], 127)) if f["encoding"] != "bits" else str(f["max"]), "%02X" % cc)
            for cc, f in mapped.items()))
        code, out, err = run([MAP, "check", path, saved])
        self.assertEqual((code, err), (0, b""), out)

    def readme_section(self):
        """The README's kolbex-probe section and what follows it; its runs are on JACK."""
        if ALSA:
            self.skipTest("the README's run is on JACK")
        with open(os.path.join(ROOT, "README.md")) as f:
            return f.read().split("\n## kolbex-probe\n", 1)[1]

    def test_the_readme_probe_prints_what_the_readme_shows(self):
        section = self.readme_section()
        commands = [line[4:].split("  #")[0].strip() for line in section.split("\n\n")[1].splitlines()]
        self.assertEqual(commands[0], "build/tests/synth/kolbex-synth &")
        self.assertEqual(commands[1], "build/kolbex-probe")
        shown = section.split("and then the answer:\n\n", 1)[1].split("\n\n", 1)[0]
        expected = "".join(line[4:] + "\n" for line in shown.splitlines())
        # The synthesizer under its own name, alone on the server: ports 0 and 0.
        synth = Synth("kolbex-synth")
        self.synths.append(synth)
        # This build's programs, in place of build/'s.
        code, out, err = run([PROBE] + shlex.split(commands[1])[1:])
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.decode().endswith("MIDI output ports: 1\n00: kolbex-synth:in\n"
                                              "MIDI input ports: 1\n00: kolbex-synth-01:out\n"),
                        out)
        code, out, err = run([PROBE] + shlex.split(commands[2])[1:])
        self.assertEqual((code, out.decode(), err), (0, expected, b""))

    def test_the_probes_map_names_the_change_live_in_kolbex(self):
        if ALSA:
            self.skipTest("kolbex watches the synthesizer over JACK here")
        synth = self.synth()
        path = os.path.join(self.dir, "m.toml")
        code, out, err = self.probe(synth, "--change", "B0 4A VV", "--values", "0-127/18",
                                    "--map", path)
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(out.decode().splitlines()[-1], path + ": drafted, 1 field")
        # kolbex with that map on the synthesizer's output, while the probe sweeps again and
        # the synthesizer answers both.
        listing = run([KOLBEX])[1].decode()
        device = re.search(r"^(\d+): (%s(-\d+)?:out)$" % re.escape(synth.name), listing, re.M)
        watcher = Watcher([KOLBEX, str(int(device.group(1))), str(self.offset)],
                          env=dict(os.environ, KOLBEX_MAP=path))
        try:
            wait_for(lambda: jack_connected(device.group(2)), "kolbex to listen")
            code, listed, _ = run([PROBE])
            outs, ins = listed.decode().split("MIDI input ports:")
            into = re.search(r"^(\d+): %s:in$" % re.escape(synth.name), outs, re.M).group(1)
            back = re.search(r"^(\d+): %s$" % re.escape(device.group(2)), ins, re.M).group(1)
            code, out, err = run([PROBE, into, back, "--request", self.request, "--offset",
                                  str(self.offset), "--change", "B0 4A VV", "--values", "0,64"]
                                 + QUICK)
            self.assertEqual((code, err), (0, b""), out)
            deadline = time.monotonic() + 20
            while b"CC 74: 0 -> 64\n" not in watcher.text and time.monotonic() < deadline:
                watcher.read_until(len(watcher.text) + 1, deadline - time.monotonic())
        finally:
            _, text, err = watcher.interrupt()
            # Ended by Ctrl+C, its client is dropped by the server in its own time; the
            # server in step waits for it each cycle until then.
            wait_for(lambda: not any(p.startswith("kolbex:") for p in jack_ports()),
                     "the server to drop kolbex's client", 60)
        self.assertEqual(err, b"")
        # The dump as the first run left it (126), then at each value of the sweep.
        named = [line for line in text.decode().splitlines()
                 if line.startswith(("CC 74", "Not in the map", "Checksum"))]
        self.assertEqual(named, ["CC 74: 126 -> 0", "CC 74: 0 -> 64"], text.decode())

    def test_the_readme_map_is_written_as_the_readme_shows(self):
        section = self.readme_section()
        command = [line.strip() for line in section.splitlines()
                   if line.startswith("      build/kolbex-probe") and "--map" in line]
        self.assertEqual(len(command), 1)
        shown = section.split("and the map with:\n\n", 1)[1].split("\n\n", 1)[0]
        expected = "".join(line[6:] + "\n" for line in shown.splitlines())
        synth = Synth("kolbex-synth")
        self.synths.append(synth)
        code, out, err = run([PROBE] + shlex.split(command[0])[1:], cwd=self.dir)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.decode().endswith("\nsynth.toml: drafted, 1 field\n"), out)
        with open(os.path.join(self.dir, "synth.toml")) as f:
            self.assertTrue(f.read().endswith("\n" + expected))

    def test_progress_line_only_on_a_terminal(self):
        if ALSA:
            self.skipTest("the VM has no pseudo-terminals; the line is the same on JACK")
        synth = self.synth()
        arguments = ["--change", "B0 4A VV", "--values", "0,32,64,96"]
        command = self.command(synth, *arguments)
        # Standard error a terminal, standard output a pipe.
        master, slave = pty.openpty()
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=slave, timeout=60)
            os.close(slave)
            slave = None
            err = b""
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other side is closed: all is read
                    break
                if not chunk:
                    break
                err += chunk
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertEqual(done.returncode, 0)
        self.assertTrue(done.stdout.endswith(b"B0 4A VV moves 000a: rises with the value, step 1\n"))
        self.assertRegex(err.decode(), r"^\r\x1b\[Kvalue 0, 1 of 4, 0 s left"
                                       r"\r\x1b\[Kvalue 32, 2 of 4, \d+ s left"
                                       r"\r\x1b\[Kvalue 64, 3 of 4, \d+ s left"
                                       r"\r\x1b\[Kvalue 96, 4 of 4, \d+ s left\r\x1b\[K$")
        # Not a terminal: nothing on standard error.
        self.assertEqual(self.probe(synth, *arguments)[2], b"")

    def test_command_line(self):
        code, out, err = run([PROBE, "--help"])
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.decode().startswith("Usage: kolbex-probe [options] OUT IN"))
        self.assertNotIn("MIDI output ports", out.decode())
        self.assertEqual(run([PROBE, "--version"]),
                         (0, b"kolbex-probe %s\n" % VERSION.encode(), b""))
        r = ["--request", self.request]
        listing = run([PROBE])[1].decode()
        outputs = int(re.search(r"^MIDI output ports: (\d+)$", listing, re.M).group(1))
        for args, error in [
                (["0"], "give OUT and IN, the port numbers (kolbex-probe alone lists them)"),
                (["0", "0", "--change", "B0 4A VV"], "--request: the dump request is needed"),
                (["0", "0"] + r, "--change: the message that sets the value is needed (or --each-cc)"),
                (["0", "0"] + r + ["--change", "B0 4A VV", "--values", "0-300"],
                 "--values '0-300': not FIRST-LAST or FIRST-LAST/STEP (0 to 127)"),
                (["0", "0"] + r + ["--each-cc", "5-200"],
                 "--each-cc '5-200': not FIRST-LAST, controllers 0 to 127"),
                (["0", "0"] + r + ["--each-cc", "120-127"],
                 "--each-cc '120-127': 120 to 127 are channel mode messages, swept only when "
                 "named alone (--each-cc 121)"),
                (["99", "0"] + r + ["--change", "B0 4A VV"],
                 "no MIDI output port '99' (there are %d; run kolbex-probe alone to list them)"
                 % outputs),
                (["0", "0"] + r + ["--each-cc", "1-9", "--map", "m.toml", "--name", "Cutoff"],
                 "--each-cc names each field by its controller: no --name with it"),
                (["0", "0"] + r + ["--change", "B0 4A VV", "--name", "Cutoff"],
                 "--name names the field that --map writes: no --name without --map"),
                (["--settle", "x"], "--settle 'x': not 0 to 600000 ms"),
                (["--color=sometimes"], "--color 'sometimes': not auto, always or never"),
                (["--frobnicate"], "unknown option --frobnicate")]:
            with self.subTest(args=args):
                self.assertEqual(run([PROBE] + args), (1, b"", b"kolbex-probe: " +
                                                        error.encode() + b"\n"))


def main():
    global PROBE, SYNTH, VERSION, ROOT, ALSA, MAP, KOLBEX
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--synth", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--alsa", action="store_true")
    parser.add_argument("--map", help="kolbex-map (default: beside kolbex-probe)")
    args, rest = parser.parse_known_args()
    ALSA = args.alsa
    PROBE, SYNTH, VERSION = os.path.abspath(args.probe), os.path.abspath(args.synth), args.version
    ROOT = os.path.abspath(args.root)
    MAP = os.path.abspath(args.map or os.path.join(os.path.dirname(PROBE), "kolbex-map"))
    KOLBEX = os.path.join(os.path.dirname(PROBE), "kolbex")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
