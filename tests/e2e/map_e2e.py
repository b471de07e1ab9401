#!/usr/bin/env python3
"""End-to-end tests of kolbex-map: the loop of the README (draft from a sweep and a bank,
names filled in, check, decode, the Kaitai export parsed by the real Kaitai tools, the
Markdown export), a map with a field of every encoding, the refusals, and output onto a full
disk, of every companion. Also run against the Windows build under Wine (--wine), where line
ends are CRLF."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ready_wine  # noqa: E402

MAP = DIFF = SEND = PROBE = ROOT = KAITAI = None
WINE = False
SKIP = 77


def readme_command(command):
    """`command` as the README shows it, on a line of its own in a code block."""
    with open(os.path.join(ROOT, "README.md")) as f:
        lines = [line.split("  #")[0].strip() for line in f if line.startswith("    ")]
    assert command in lines, command
    return command


def messages(data):
    out, i = [], 0
    while i < len(data):
        j = data.index(0xF7, i)
        out.append(data[i:j + 1])
        i = j + 1
    return out


def twos(data):
    return (128 - sum(data) % 128) % 128


class MapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-map-")
        shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(cls.dir, "examples"))
        cls.env = dict(os.environ, WINEDEBUG="-all")
        cls.env.pop("NO_COLOR", None)
        if WINE:
            ready_wine(cls.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def run_tool(self, exe, args):
        command = (["wine", exe] if WINE else [exe]) + list(args)
        done = subprocess.run(command, cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, env=self.env, timeout=120)
        out, err = done.stdout.decode(), done.stderr.decode()
        if WINE:
            out, err = out.replace("\r\n", "\n"), err.replace("\r\n", "\n")
        return done.returncode, out, err

    def run_map(self, *args):
        return self.run_tool(MAP, args)

    def readme(self, command):
        """Runs a README command as written, its build/ program being the one under test."""
        words = readme_command(command).split()
        exe = {"build/kolbex-map": MAP, "build/kolbex-diff": DIFF, "build/kolbex-send": SEND}
        return self.run_tool(exe[words[0]], words[1:])

    def ok(self, result):
        code, out, err = result
        self.assertEqual((code, err), (0, ""), out)
        return out

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def kaitai(self, ksy, dumps):
        """The values the .ksy's parser reads from each message of `dumps`, by field name."""
        if shutil.which("node") is None or not os.path.isdir(os.path.join(KAITAI, "node_modules")):
            self.skipTest("no Kaitai compiler (scripts/setup installs it)")
        files = []
        for d in dumps:
            with open(self.path(d), "rb") as f:
                for m in messages(f.read()):
                    files.append(self.write("message-%d.bin" % len(files), m))
        done = subprocess.run(["node", os.path.join(KAITAI, "parse.js"), self.path(ksy)]
                              + [self.path(f) for f in files], capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return json.loads(done.stdout)


class Loop(MapTest):
    """The README's loop, step by step, on the example synth."""

    def test_loop(self):
        self.ok(self.readme("build/kolbex-map draft --offset 5 --output synth.toml examples/sweep"))
        drafted = self.read("synth.toml")
        self.assertIn("# 000a rises with every dump; 5 dumps\n"
                      "[[message.field]]\nname = \"unnamed_000a\"\nat = \"000a\"\n"
                      "encoding = \"byte\"\n", drafted)
        self.assertIn('checksum = "twos:0000-003f"\n', drafted)
        # Never over a file without --force.
        code, out, err = self.run_map("draft", "--offset", "5", "--output", "synth.toml",
                                      "examples/sweep")
        self.assertEqual((code, out, err), (1, "", "kolbex-map: synth.toml: exists already "
                                                   "(--force replaces it)\n"))
        self.assertEqual(self.read("synth.toml"), drafted)

        out = self.ok(self.readme("build/kolbex-map draft --update synth.toml examples/bank.syx"))
        self.assertEqual(out, "synth.toml: 1 added\n")
        updated = self.read("synth.toml")
        self.assertTrue(updated.startswith(drafted), "the lines before are kept")
        self.assertIn("[[message.field]]\nname = \"unnamed_0000\"\nat = \"0000\"\n"
                      "encoding = \"text\"\nlength = 10\n", updated)

        # The names, as the user writes them in an editor, and a comment of their own.
        named = updated.replace('"unnamed_000a"', '"Cutoff"  # the filter knob') \
                       .replace('"unnamed_0000"', '"Name"')
        self.write("synth.toml", named)
        out = self.ok(self.run_map("draft", "--update", "synth.toml", "examples/bank.syx",
                                   "examples/sweep"))
        self.assertEqual(out, "synth.toml: 0 added\n")
        self.assertEqual(self.read("synth.toml"), named, "names and comments stay")

        out = self.ok(self.readme("build/kolbex-map check synth.toml examples/sweep examples/bank.syx"))
        self.assertEqual(out, "13 dumps, 0 faults\nChanging, in no field of message_71: "
                              "000b 000c 000d 000e 000f 0010 0011 0012 0013 0014 0015\n")

        out = self.ok(self.readme("build/kolbex-map decode synth.toml examples/sweep"))
        self.assertIn("Cutoff  0             32            64            96            127\n",
                      out)
        self.assertIn('Name    "Warm Pad  "  "Warm Pad  "', out)
        self.assertTrue(all(len(line) <= 80 for line in out.splitlines()), out)

        # kolbex-diff names the changes by the map, and marks what it does not cover.
        out = self.ok(self.readme("build/kolbex-diff --offset 5 --map synth.toml "
                                  "examples/bass.syx examples/bass-edited.syx"))
        self.assertIn("Offset 0005 (Name): 31h (049) | 32h (050)\n"
                      "Offset 000d (not in the map): 00h (000) | 02h (002)\n"
                      "Offset 0010 (not in the map): 08h (008) | 10h (016)\n"
                      "Offset 0040 (checksum): 0ah (010) | 7fh (127)\n"
                      "4 bytes are different.\n", out)
        out = self.ok(self.run_tool(DIFF, ["--series", "--offset", "5", "--map", "synth.toml",
                                           "examples/sweep", "examples/bank.syx"]))
        self.assertIn("\n0000...0009 (Name) is text: ", out)
        self.assertTrue(out.endswith("Not in the map: 000b 000c 000d 000e 000f 0010 0011 0012 "
                                     "0013 0014 0015\n"), out)
        doc = json.loads(self.ok(self.run_tool(DIFF, ["--json", "--offset", "5", "--map",
                                                      "synth.toml", "examples/warm-pad.syx",
                                                      "examples/warm-pad-cutoff.syx"])))
        self.assertEqual([c["field"] for c in doc["pairs"][0]["changes"]], ["Cutoff", "checksum"])
        # The page carries the same names for its difference lines and tips.
        self.ok(self.run_tool(DIFF, ["--html", "pair.html", "--map", "synth.toml",
                                     "examples/warm-pad.syx", "examples/warm-pad-cutoff.syx"]))
        self.assertIn('"field":"Cutoff"', self.read("pair.html"))

        # kolbex-send sets the cutoff by name, with the map's checksum; kolbex-diff reads it
        # back as the one change beside the checksum.
        self.ok(self.readme("build/kolbex-send --map synth.toml --set Cutoff=100 "
                            "--output cutoff-100.syx examples/warm-pad.syx"))
        out = self.ok(self.run_tool(DIFF, ["--offset", "5", "--map", "synth.toml",
                                           "examples/warm-pad.syx", "cutoff-100.syx"]))
        self.assertIn("Offset 000a (Cutoff): 40h (064) | 64h (100)\n"
                      "Offset 0040 (checksum): 6bh (107) | 47h (071)\n2 bytes are different.\n"
                      "Offset 0040 is the checksum: the 7-bit two's complement of the sum of "
                      "0000...003f, in 2 dumps (kolbex-send --checksum=twos:0000-003f)\n", out)
        out = self.ok(self.run_map("check", "synth.toml", "cutoff-100.syx"))
        self.assertEqual(out, "1 dump, 0 faults\n")

        # The Kaitai parser reads what decode reads, dump for dump.
        self.ok(self.readme("build/kolbex-map export --ksy synth.toml --output synth.ksy"))
        decoded = json.loads(self.ok(self.run_map("decode", "--json", "synth.toml",
                                                  "examples/bank.syx")))
        parsed = self.kaitai("synth.ksy", ["examples/bank.syx"])
        self.assertEqual([p["fields"] for p in parsed], [d["fields"] for d in decoded["dumps"]])
        self.assertEqual(parsed[2]["fields"], {"Name": "Glass Bell", "Cutoff": 64})

        markdown = self.ok(self.run_map("export", "--markdown", "synth.toml"))
        with open(os.path.join(ROOT, "tests", "e2e", "golden", "synth.md")) as f:
            self.assertEqual(markdown, f.read())

    def test_example_map_is_published_as_its_document(self):
        out = self.ok(self.readme("build/kolbex-map export --markdown examples/maps/example-synth.toml"))
        with open(os.path.join(ROOT, "examples", "maps", "example-synth.md")) as f:
            self.assertEqual(out, f.read())
        out = self.ok(self.run_map("check", "examples/maps/example-synth.toml", "examples/sweep",
                                   "examples/bank.syx", "examples/warm-pad.syx",
                                   "examples/bass-edited.syx"))
        self.assertEqual(out, "15 dumps, 0 faults\n")
        self.ok(self.run_map("export", "--ksy", "--output", "example.ksy",
                             "examples/maps/example-synth.toml"))
        decoded = json.loads(self.ok(self.run_map("decode", "--json",
                                                  "examples/maps/example-synth.toml",
                                                  "examples/bank.syx")))
        parsed = self.kaitai("example.ksy", ["examples/bank.syx"])
        self.assertEqual([p["fields"] for p in parsed], [d["fields"] for d in decoded["dumps"]])

    def test_the_map_by_hand_is_true_of_the_dump_it_names(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        block = readme.split("\nA map by hand", 1)[1].split("\n\n", 1)[1]
        block = block.split("\n\n## ", 1)[0]
        self.assertIn("`examples/my-synth.syx`", readme.split("\nA map by hand", 1)[1][:300])
        self.write("by-hand.toml", "".join(line[4:] + "\n" for line in block.splitlines()))
        self.assertEqual(self.ok(self.run_map("check", "by-hand.toml", "examples/my-synth.syx")),
                         "1 dump, 0 faults\n")
        decoded = json.loads(self.ok(self.run_map("decode", "--json", "by-hand.toml",
                                                  "examples/my-synth.syx")))
        self.assertEqual(decoded["dumps"][0]["fields"],
                         {"Name": "My Patch  ", "Cutoff": 100, "Wave": 1, "Tempo": 120,
                          "Level": 90, "Depth": 200})
        # The example synth's dumps are another model's: none is taken for this one.
        code, out, _ = self.run_map("check", "by-hand.toml", "examples/bank.syx")
        self.assertEqual((code, out.count("matches no message type")), (1, 8))


# A map with one field of every encoding, over a message built here: 3 header bytes, then
# data. Packed data at 0020-0037 (three groups of eight), records at 0040 (3 of 4 bytes).
EVERY = """format = 1
device = "Every Encoding"
offset = 3

[[message]]
name = "all"
length = {length}
header = "F0 7D ??"
checksum = "sum:0000-{last:04x}"
packing = {{ range = "0020-0037", layout = "top-bits-first" }}
records = {{ first = "0040", size = 4, count = 3 }}

[[message.field]]
name = "Patch Name"
at = "0000"
encoding = "text"
length = 6

[[message.field]]
name = "Wave"
at = "0006"
encoding = "bits"
bits = "0-1"
rest = 0x40
values = {{ 0 = "Saw", 1 = "Square", 2 = "Triangle" }}

[[message.field]]
name = "Octave"
at = "0006"
encoding = "bits"
bits = "2-4"
range = [0, 4]

[[message.field]]
name = "Tempo"
at = "0007"
encoding = "14bit-high"
unit = "bpm"

[[message.field]]
name = "Fine"
at = "0009"
encoding = "14bit-low"

[[message.field]]
name = "Level"
at = "000b"
encoding = "nibbles-low"

[[message.field]]
name = "Pan"
at = "000d"
encoding = "nibbles-high"

[[message.field]]
name = "Depth"
unpacked = "0003"
encoding = "byte"

[[message.field]]
name = "Span"
unpacked = "0008"
encoding = "14bit-high"

[[message.field]]
name = "Step"
record = "0001"
encoding = "byte"
"""


def every_message(device=0x10):
    data = bytearray(0x4C + 1)  # the data, the checksum's byte last
    data[0:6] = b"Lead 1"
    data[6] = 0x40 | (3 << 2) | 2         # rest 40h, octave 3, wave 2
    data[7:9] = bytes([120 >> 7, 120 & 0x7F])          # tempo 120, high first
    data[9:11] = bytes([1000 & 0x7F, 1000 >> 7])       # fine 1000, low first
    data[0x0B:0x0D] = bytes([0xA5 & 0x0F, 0xA5 >> 4])  # level A5h, low nibble first
    data[0x0D:0x0F] = bytes([0x3C >> 4, 0x3C & 0x0F])  # pan 3Ch, high nibble first
    unpacked = bytearray(21)
    unpacked[3] = 0xC8
    unpacked[8:10] = bytes([0x81, 0x7F])  # span 81h * 256 + 7Fh
    for g in range(3):
        seven = unpacked[g * 7:g * 7 + 7]
        top = sum(((b >> 7) & 1) << j for j, b in enumerate(seven))
        data[0x20 + g * 8:0x28 + g * 8] = bytes([top] + [b & 0x7F for b in seven])
    for r, step in enumerate((5, 6, 7)):
        data[0x40 + r * 4 + 1] = step
    data[-1] = sum(data[:-1]) % 128
    return bytes([0xF0, 0x7D, device]) + bytes(data) + bytes([0xF7])


EVERY_VALUES = {"Patch Name": "Lead 1", "Wave": 2, "Octave": 3, "Tempo": 120, "Fine": 1000,
                "Level": 0xA5, "Pan": 0x3C, "Depth": 0xC8, "Span": 0x81 * 256 + 0x7F,
                "Step[1]": 5, "Step[2]": 6, "Step[3]": 7}


class EveryEncoding(MapTest):
    def setUp(self):
        m = every_message()
        self.write("every.toml", EVERY.format(length=len(m), last=len(m) - 6))
        self.write("every.syx", m + every_message(0x11))

    def test_decode_and_check(self):
        doc = json.loads(self.ok(self.run_map("decode", "--json", "every.toml", "every.syx")))
        self.assertEqual([d["fields"] for d in doc["dumps"]], [EVERY_VALUES] * 2)
        self.assertEqual(doc["dumps"][0]["names"], {"Wave": "Triangle"})
        self.assertEqual(doc["dumps"][0]["checksum"], True)
        out = self.ok(self.run_map("decode", "every.toml", "every.syx"))
        self.assertIn("Wave        Triangle (2)  Triangle (2)\n", out)
        self.assertIn("Tempo       120 bpm       120 bpm\n", out)
        self.assertEqual(self.ok(self.run_map("check", "every.toml", "every.syx")),
                         "2 dumps, 0 faults\n")

    def test_kaitai_reads_every_encoding(self):
        self.ok(self.run_map("export", "--ksy", "--output", "every.ksy", "every.toml"))
        parsed = self.kaitai("every.ksy", ["every.syx"])
        self.assertEqual([p["fields"] for p in parsed], [EVERY_VALUES] * 2)

    def test_check_names_each_fault(self):
        m = bytearray(every_message())
        m[3 + 6] = 0x00 | (5 << 2)  # octave 5, out of range; the rest bits cleared
        m[3 + 1] = 0x07               # a bell in the name
        self.write("bad.syx", bytes(m) + bytes([0xF0, 0x7D, 0x10, 0x01, 0xF7]))
        code, out, err = self.run_map("check", "every.toml", "bad.syx")
        self.assertEqual((code, err), (1, ""))
        self.assertEqual(out, "bad.syx #2: matches no message type of the map (5 bytes; "
                              "nearest: all, of 81 bytes)\n"
                              "bad.syx #1: checksum: sum:0000-004b does not hold\n"
                              "bad.syx #1: Patch Name: \"L?ad 1\" is not printable text\n"
                              "bad.syx #1: Octave: 5 is outside 0 to 4\n"
                              "bad.syx #1: Wave: the bits outside its fields are 00h, not 40h\n"
                              "2 dumps, 5 faults\n")


class SendByName(MapTest):
    """kolbex-send --map: every encoding set by name, and the refusals naming the field."""

    def setUp(self):
        m = every_message()
        self.write("every.toml", EVERY.format(length=len(m), last=len(m) - 6))
        self.write("every.syx", m)

    def test_every_encoding_round_trips(self):
        sets = {"Patch Name": "Pad 2", "Wave": "Square", "Octave": "4", "Tempo": "200",
                "Fine": "3000", "Level": "5Ah", "Pan": "255", "Depth": "7", "Span": "65000",
                "Step[2]": "99"}
        self.ok(self.run_tool(SEND, ["--map", "every.toml", "--set",
                                     ",".join("%s=%s" % kv for kv in sets.items()),
                                     "--output", "edited.syx", "every.syx"]))
        doc = json.loads(self.ok(self.run_map("decode", "--json", "every.toml", "edited.syx")))
        expected = dict(EVERY_VALUES, **{"Patch Name": "Pad 2 ", "Wave": 1, "Octave": 4,
                                         "Tempo": 200, "Fine": 3000, "Level": 0x5A, "Pan": 255,
                                         "Depth": 7, "Span": 65000, "Step[2]": 99})
        self.assertEqual(doc["dumps"][0]["fields"], expected)
        self.assertEqual(doc["dumps"][0]["checksum"], True)
        # kolbex-diff names each byte by its field, with a value's decoded sides where it is
        # more than the byte.
        out = self.ok(self.run_tool(DIFF, ["--map", "every.toml", "every.syx", "edited.syx"]))
        self.assertIn("Offset 0007 (Tempo: 120 bpm | 200 bpm): 00h (000) | 01h (001)\n"
                      "Offset 0008 (Tempo: 120 bpm | 200 bpm): 78h (120) | 48h (072)\n", out)
        # Wave and Octave share the byte, and both moved.
        self.assertIn("Offset 0006 (Wave: Triangle (2) | Square (1); Octave: 3 | 4): "
                      "4eh (078) | 51h (081)\n", out)
        doc = json.loads(self.ok(self.run_tool(DIFF, ["--json", "--map", "every.toml",
                                                      "every.syx", "edited.syx"])))
        self.assertIn({"position": 8, "old": 120, "new": 72, "field": "Tempo"},
                      doc["pairs"][0]["changes"])
        # Only the fields' bytes and the checksum moved: the rest bits of Wave's byte stayed.
        self.assertEqual(self.ok(self.run_map("check", "every.toml", "edited.syx")),
                         "1 dump, 0 faults\n")

    def test_each_edit_is_made_on_the_one_before(self):
        # Data bytes (index from 0000) the edits leave; the checksum is then the sum again.
        cases = [
            # Wave and Octave share 0006 (4Eh): the second --set keeps the first's bits.
            (["--map", "every.toml", "--set", "Wave=Square", "--set", "Octave=1"], {6: 0x45}),
            (["--map", "every.toml", "--set", "0006=00h,Wave=Square"], {6: 0x01}),
            # 0020 holds Depth's top bit: the position clears it, the field sets it again.
            (["--map", "every.toml", "--set", "0020=00h", "--set", "Depth=200"],
             {0x20: 0x00 | 1 << 3}),
            # The map's unpacked field keeps its top bit under --packed.
            (["--map", "every.toml", "--packed=0020-0037", "--set", "Depth=150"], {0x24: 0x16}),
            # A top-bit byte set, then a value whose top bit goes into it.
            (["--offset", "3", "--packed=0020-0037", "--set", "0020=04h,0021=85h",
              "--checksum=sum:0000-004b"], {0x20: 0x05, 0x21: 0x05}),
        ]
        m = every_message()
        for n, (args, changes) in enumerate(cases):
            with self.subTest(args=args):
                out = "edited-%d.syx" % n
                self.assertEqual(self.ok(self.run_tool(SEND, args + ["--output", out,
                                                                     "every.syx"])),
                                 "Wrote 1 message to %s.\n" % out)
                expected = bytearray(m)
                for i, value in changes.items():
                    expected[3 + i] = value
                expected[-2] = sum(expected[3:-2]) % 128
                with open(self.path(out), "rb") as f:
                    self.assertEqual(f.read().hex(" "), expected.hex(" "))

    def test_refusals_name_the_field(self):
        listed = " (kolbex-map decode MAP FILE.syx lists the fields)"
        cases = [("Cutof=1", "--set Cutof=1: no field 'Cutof' in the map's all" + listed),
                 ("Octave=5", "--set Octave=5: Octave: 5 is outside its range, 0 to 4"),
                 ("Wave=Sine", "--set Wave=Sine: Wave: 'Sine' is not a number or a name of its "
                               "values (Saw, Square, Triangle)"),
                 ("Wave=4", "--set Wave=4: Wave: 4 does not fit its encoding (bits, 0 to 3)"),
                 ("Patch Name=Far too long", "--set Patch Name=Far too long: Patch Name: 'Far "
                                             "too long' is longer than its 6 characters"),
                 ("Step[4]=1", "--set Step[4]=1: no field 'Step[4]' in the map's all; did you "
                               "mean Step[1] to Step[3]?" + listed),
                 ("step[2]=1", "--set step[2]=1: no field 'step[2]' in the map's all; did you "
                               "mean Step[2]?" + listed)]
        for edit, message in cases:
            with self.subTest(edit=edit):
                code, out, err = self.run_tool(SEND, ["--map", "every.toml", "--set", edit,
                                                      "--output", "x.syx", "every.syx"])
                self.assertEqual((code, out, err), (1, "", "kolbex-send: " + message + "\n"))
                self.assertFalse(os.path.exists(self.path("x.syx")))


# Two unpacked bytes at the start of a packed group, offset 5: their top bits are bits 0 and
# 1 of the group's first byte, 0000. Records behind them, for a long message's map.
PACKED = """format = 1
offset = 5

[[message]]
name = "patch"
length = {length}
header = "F0 7D ?? 01 20"
packing = {{ range = "0000-0007" }}
records = {{ first = "0010", size = 1, count = {count} }}

[[message.field]]
name = "Attack"
unpacked = "0000"

[[message.field]]
name = "Decay"
unpacked = "0001"

[[message.field]]
name = "Step"
record = "0000"
"""


def packed_message(top, decay):
    data = bytearray(0x12)
    data[0:3] = bytes([top, 0x05, decay])
    return b"\xF0\x7D\x10\x01\x20" + bytes(data) + b"\xF7"


class PackedTopBits(MapTest):
    def test_diff_names_the_field_whose_top_bit_moved(self):
        self.write("packed.toml", PACKED.format(length=24, count=2))
        self.write("before.syx", packed_message(0x00, 0x10))
        self.write("after.syx", packed_message(0x02, 0x10))  # Decay 10h -> 90h
        out = self.ok(self.run_tool(DIFF, ["--map", "packed.toml", "before.syx", "after.syx"]))
        self.assertIn("\nOffset 0000 (Decay: 16 | 144): 00h (000) | 02h (002)\n"
                      "1 bytes are different.\n", out)
        doc = json.loads(self.ok(self.run_tool(DIFF, ["--json", "--map", "packed.toml",
                                                      "before.syx", "after.syx"])))
        self.assertEqual(doc["pairs"][0]["changes"],
                         [{"position": 0, "old": 0, "new": 2, "field": "Decay"}])


class LongMessages(MapTest):
    """A map's length beyond any message is refused at once; up to it, nothing is kept per
    byte of a length no dump has."""

    def setUp(self):
        self.write("before.syx", packed_message(0x00, 0x10))
        self.write("after.syx", packed_message(0x02, 0x10))
        self.write("small.toml", PACKED.format(length=24, count=2))

    def commands(self, name):
        return [(MAP, ["check", name, "before.syx"]),
                (MAP, ["decode", name, "before.syx"]),
                (DIFF, ["--map", name, "before.syx", "after.syx"]),
                (SEND, ["--map", name, "--set", "Decay=1", "--output", "sent.syx",
                        "before.syx"])]

    def run_peak(self, exe, args):
        """run_tool's result and the run's peak resident memory in bytes; None under Wine."""
        if WINE:
            return self.run_tool(exe, args) + (None,)
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            with subprocess.Popen([exe] + args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=err, env=self.env) as run:
                _, status, usage = os.wait4(run.pid, 0)
                run.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            err.seek(0)
            return run.returncode, out.read().decode(), err.read().decode(), \
                usage.ru_maxrss * 1024

    def test_a_length_no_message_has_is_refused(self):
        for length in (100000000, 1073741824, 16777217):
            self.write("long.toml", PACKED.format(length=length, count=2))
            why = ("long.toml:6: patch: length %d is not that of a sysex message "
                   "(3 to 16777216)" % length)
            for exe, args in self.commands("long.toml"):
                with self.subTest(length=length, args=args):
                    code, out, err, _ = self.run_peak(exe, args)
                    name = os.path.basename(exe).replace(".exe", "")
                    where = "--map " if exe == SEND else ""
                    self.assertEqual((code, out, err), (1, "", "%s: %s%s\n" % (name, where, why)))
        self.assertFalse(os.path.exists(self.path("sent.syx")))

    def test_the_longest_costs_no_more_than_a_short_one(self):
        # 16 MiB of records, none read: a byte kept per position would be 16 MiB more.
        self.write("longest.toml", PACKED.format(length=16777216, count=16777216 - 0x17))
        # The dumps are of no type of it: check and decode exit 1, kolbex-send names the type.
        ends = [(1, ""), (1, ""), (0, ""),
                (1, "kolbex-send: --set Decay=1: the message matches no message type of the map "
                    "(24 bytes; nearest: patch, of 16777216 bytes)\n")]
        for (exe, small), (_, longest), end in zip(self.commands("small.toml"),
                                                   self.commands("longest.toml"), ends):
            with self.subTest(args=longest):
                _, _, _, base = self.run_peak(exe, small)
                code, out, err, used = self.run_peak(exe, longest)
                self.assertEqual((code, err), end)
                if used is not None:
                    self.assertLess(used, base + 8 * 2**20)


class ReadmeMap(MapTest):
    def test_the_readme_map_reads(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        start = readme.index('    format = 1\n    device = "My Synth"')
        lines = []
        for line in readme[start:].splitlines():
            if line and not line.startswith("    "):
                break
            lines.append(line[4:])
        self.write("readme.toml", "\n".join(lines).strip() + "\n")
        out = self.ok(self.run_map("export", "--markdown", "readme.toml"))
        for row in ("| 0000 | 10 | Name | text |", "| 000a | 1 | Cutoff | byte | 0-127 |",
                    "| 000b | 1 | Wave | bits 0-1 |  | 0 = Saw, 1 = Square, 2 = Triangle |",
                    "| 000c | 2 | Tempo | 14-bit, high byte first | bpm |",
                    "| 000e | 2 | Level | nibbles, low first |",
                    "| unpacked 0003 | 1 | Depth | byte |"):
            self.assertIn(row, out)


class Refusals(MapTest):
    def test_bad_maps_name_the_line(self):
        cases = [
            ("format = 1\ncolour = 2\n", "bad.toml:2: unknown key 'colour' in the map"),
            ("format = 1\n[[message]]\nname = \"a\"\nlength = 10\nheader = \"F0\"\n"
             "[[message.field]]\nname = \"x\"\nat = \"0010\"\n",
             "bad.toml:6: x: position 0010 and its 1 bytes lie outside the message"),
            ("format = 1\nformat = 2\n", "bad.toml:2: Error while parsing key-value pair: cannot redefine existing integer "
             "'format'"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                self.write("bad.toml", text)
                code, out, err = self.run_map("export", "--markdown", "bad.toml")
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(err.splitlines(), ["kolbex-map: " + message])

    def test_check_reads_a_fields_change_as_kolbex_probe_does(self):
        self.write("dump.syx", bytes([0xF0, 0x7D, 0x01, 0x10, 0xF7]))
        head = ("format = 1\n[[message]]\nname = \"a\"\nlength = 5\nheader = \"F0 7D\"\n"
                "[[message.field]]\nname = \"x\"\nat = \"0002\"\n")
        for change in ('change = "B0 4A VV"\n',
                       'change = "F0 7D 10 VV CS F7"\nchange_checksum = "twos:0003-0003"\n'):
            with self.subTest(change=change):
                self.write("m.toml", head + change)
                self.assertEqual(self.ok(self.run_map("check", "m.toml", "dump.syx")),
                                 "1 dump, 0 faults\n")
        for change, message in [
                ('change = "B0 4A"\n',
                 "m.toml:9: x: change 'B0 4A': no place for the value (VV, or VH and VL)"),
                ('change = "F0 7D 10 VV CS F7"\n',
                 "m.toml:9: x: change 'F0 7D 10 VV CS F7': CS needs change_checksum "
                 "RULE:FIRST-LAST for it")]:
            with self.subTest(change=change):
                self.write("m.toml", head + change)
                self.assertEqual(self.run_map("check", "m.toml", "dump.syx"),
                                 (1, "", "kolbex-map: " + message + "\n"))

    def test_arguments(self):
        for args in (["decode", "missing.toml", "examples/sweep"], ["frobnicate"],
                     ["export", "examples/maps/example-synth.toml"],
                     ["check", "examples/maps/example-synth.toml", "missing.syx"]):
            with self.subTest(args=args):
                code, out, err = self.run_map(*args)
                self.assertEqual((code, out), (1, ""))
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith("kolbex-map: "), err)

    def test_faults_in_red_when_asked(self):
        m = bytearray(every_message())
        m[3 + 6] = 5 << 2
        self.write("red.toml", EVERY.format(length=len(m), last=len(m) - 6))
        self.write("red.syx", bytes(m))
        fault = "red.syx #1: checksum: sum:0000-004b does not hold"
        no_color = dict(self.env, NO_COLOR="1")
        for args, env, marked in ((["--color=always"], self.env, True),
                                  (["--color=always"], no_color, True),
                                  ([], self.env, False),  # auto: a pipe is no terminal
                                  (["--color=never"], self.env, False)):
            with self.subTest(args=args, env=env is no_color):
                done = subprocess.run(([] if not WINE else ["wine"]) + [MAP] + args +
                                      ["check", "red.toml", "red.syx"], cwd=self.dir, env=env,
                                      capture_output=True, timeout=60)
                out = done.stdout.decode().replace("\r\n", "\n")
                self.assertEqual(done.returncode, 1)
                first = out.splitlines()[0]
                self.assertEqual(first, "\x1b[31m" + fault + "\x1b[0m" if marked else fault)
        code, out, err = self.run_map("--color=sometimes", "check", "red.toml", "red.syx")
        self.assertEqual((code, out, len(err.splitlines())), (1, "", 1))

    def test_help_and_version(self):
        self.assertEqual(self.ok(self.run_map("--version")).strip(), "kolbex-map " + VERSION)
        for sub in ("draft", "decode", "check", "export"):
            with self.subTest(sub=sub):
                self.assertIn("Usage: kolbex-map " + sub, self.ok(self.run_map(sub, "--help")))



def bank_in_one_message(records):
    """A bank of `records` records of 32 bytes in one message, offset 5: a name at 0014 of
    each, and its own two's complement checksum at its end."""
    names = [b"Glass Bel", b"Soft Pad ", b"Warm Bass", b"Brass Hit"]
    data = []
    for r in range(records):
        record = [(7 * j + 3) % 100 for j in range(31)]
        record[20:30] = list(names[r % 4] + bytes([65 + r % 26]))
        data += record + [twos(record)]
    return bytes([0xF0, 0x7D, 0x10, 0x01, 0x20] + data + [0xF7])


class Output(MapTest):
    def test_a_failed_write_fails(self):
        # Onto a full disk, far more than one piece of output and less; every companion
        # ends its output in the same way.
        if WINE:
            self.skipTest("Windows has no /dev/full")
        self.write("bank.syx", bank_in_one_message(1000))
        self.ok(self.run_map("draft", "--offset", "5", "--output", "bank.toml", "bank.syx"))
        self.write("full.toml", self.ok(self.run_map("draft", "--offset", "5", "examples/sweep")))
        cannot = b"kolbex-map: cannot write the output\n"
        runs = [
            ([MAP, "draft", "--offset", "5", "bank.syx"], cannot),
            ([MAP, "draft", "--update", "full.toml", "examples/bank.syx"], cannot),
            ([MAP, "decode", "--json", "bank.toml", "bank.syx"], cannot),
            ([MAP, "decode", "full.toml", "examples/sweep"], cannot),
            ([MAP, "check", "full.toml", "examples/sweep"],
             b"kolbex-map: cannot write the report\n"),
            ([MAP, "export", "--markdown", "full.toml"], cannot),
            ([MAP, "export", "--ksy", "full.toml"], cannot),
            ([MAP, "draft", "--help"], cannot),
            ([MAP, "--version"], cannot),
            ([DIFF, "--help"], b"kolbex-diff: cannot write the output\n"),
            ([SEND, "--version"], b"kolbex-send: cannot write the output\n"),
            ([SEND, "--output", "copy.syx", "examples/bass.syx"],
             b"kolbex-send: cannot write the output\n"),
        ]
        if PROBE:
            runs += [([PROBE, "--version"], b"kolbex-probe: cannot write the output\n"),
                     ([PROBE, "--help"], b"kolbex-probe: cannot write the output\n")]
        for command, err in runs:
            with self.subTest(command[1:]), open("/dev/full", "wb") as full:
                done = subprocess.run(command, cwd=self.dir, stdout=full, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, env=self.env, timeout=120)
                self.assertEqual((done.returncode, done.stderr), (1, err))

    def test_update_counts_what_it_adds(self):
        drafted = self.ok(self.run_map("draft", "--offset", "5", "examples/sweep"))
        line = 'checksum = "twos:0000-003f"\n'
        self.assertIn(line, drafted)
        self.write("count.toml", drafted.replace(line, ""))
        out = self.ok(self.run_map("draft", "--update", "count.toml", "examples/sweep"))
        self.assertEqual(out, "count.toml: 1 added\n")
        self.assertIn(line, self.read("count.toml"))
        out = self.ok(self.run_map("draft", "--update", "count.toml", "examples/sweep"))
        self.assertEqual(out, "count.toml: 0 added\n")


VERSION = None

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True)
    parser.add_argument("--diff")
    parser.add_argument("--send")
    parser.add_argument("--probe")
    parser.add_argument("--root", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--wine", action="store_true")
    args, rest = parser.parse_known_args()
    absolute = lambda p: p and os.path.abspath(p)
    MAP, DIFF, SEND, PROBE, ROOT = (absolute(p) for p in (args.map, args.diff, args.send,
                                                          args.probe, args.root))
    WINE, VERSION = args.wine, args.version
    KAITAI = os.path.join(ROOT, "tests", "kaitai")
    unittest.main(argv=[sys.argv[0]] + rest)
