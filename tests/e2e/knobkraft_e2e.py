#!/usr/bin/env python3
"""End-to-end tests of kolbex-map export --knobkraft: each generated module imported by
python3 and run through knobkraft_harness, the librarian's calls in its order, on four
devices: the example synth of examples/, a patch of two messages addressed as Roland's
are, a bank of packed messages, and a bank in one message. What the module reads must be
what kolbex-map decode reads, and what it writes must pass kolbex-map check."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import knobkraft_harness as harness  # noqa: E402

MAP = ROOT = None

# Two messages a patch, each with a 4-byte address after the command 12h; the checksum covers
# the address and the data. Programs at 10 PP 00 00, the edit buffer at 03 00 00 00.
ROLAND = """format = 1
offset = 9

[device]
name = "Two-Part Synth"
identity-request = "F0 7E 7F 06 01 F7"
identity-reply = "F0 7E 1{channel} 06 02 41 6A 02 ?? ?? ?? ?? ?? F7"
detect-wait = 300
edit-buffer = ["temp common", "temp tone"]
edit-buffer-request = "F0 41 1{channel} 6A 11 03 00 00 00 00 00 00 18 65 F7"
program = ["common", "tone"]
channel = "fffffff9"
program-number = "fffffffd"
banks = { count = 1, size = 64 }

[[message]]
name = "temp common"
length = 27
header = "F0 41 ?? 6A 12 03 00 00 00"
checksum = "twos:fffffffc-000f"

[[message.field]]
name = "Name"
at = "0000"
encoding = "text"
length = 12

[[message.field]]
name = "Level"
at = "000c"

[[message]]
name = "temp tone"
length = 19
header = "F0 41 ?? 6A 12 03 00 10 00"
checksum = "twos:fffffffc-0007"

[[message.field]]
name = "Wave"
at = "0000"

[[message]]
name = "common"
length = 27
header = "F0 41 ?? 6A 12 10 ?? 00 00"
checksum = "twos:fffffffc-000f"

[[message.field]]
name = "Name"
at = "0000"
encoding = "text"
length = 12

[[message.field]]
name = "Level"
at = "000c"

[[message]]
name = "tone"
length = 19
header = "F0 41 ?? 6A 12 10 ?? 10 00"
checksum = "twos:fffffffc-0007"

[[message.field]]
name = "Wave"
at = "0000"
"""


def twos(data):
    return (128 - sum(data) % 128) % 128


def roland(address, data):
    body = bytes(address) + bytes(data)
    return bytes([0xF0, 0x41, 0x10, 0x6A, 0x12]) + body + bytes([twos(body), 0xF7])


def roland_patch(name, level, wave, program=None):
    common = name.ljust(12).encode() + bytes([level, 0, 0, 0])
    tone = bytes([wave] + [0] * 7)
    where = [0x03, 0x00] if program is None else [0x10, program]
    return roland(where + [0x00, 0x00], common) + roland(where + [0x10, 0x00], tone)


# A patch's 21 bytes packed into 24, its name and a cutoff of 8 bits in them, then an XOR
# checksum of the packed bytes. A bank is four messages of command 12h, each a patch.
PACKED = """format = 1
offset = 5

[device]
name = "Packed Synth"
detect = false
edit-buffer = "edit"
program = "program"
program-request = "F0 01 {channel} 05 {program} F7"
bank = "bank patch"
channel = "fffffffd"
program-number = "ffffffff"
banks = { count = 2, size = 4 }
""" + "".join("""
[[message]]
name = "%s"
length = 31
header = "%s"
checksum = "xor:0000-0017"
packing = { range = "0000-0017" }

[[message.field]]
name = "Name"
unpacked = "0000"
encoding = "text"
length = 8

[[message.field]]
name = "Cutoff"
unpacked = "0008"
""" % t for t in (("edit", "F0 01 ?? 03 00"), ("program", "F0 01 ?? 02 ??"),
                  ("bank patch", "F0 01 ?? 12 ??")))


def pack(data):
    out = bytearray()
    for g in range(0, len(data), 7):
        seven = data[g:g + 7]
        out.append(sum(((b >> 7) & 1) << j for j, b in enumerate(seven)))
        out += bytes(b & 0x7F for b in seven)
    return bytes(out)


def packed_patch(command, number, name, cutoff):
    data = bytearray(21)
    data[0:8] = name.ljust(8).encode()
    data[8] = cutoff
    packed = pack(bytes(data))
    xor = 0
    for b in packed:
        xor ^= b
    return bytes([0xF0, 0x01, 0x21, command, number]) + packed + bytes([xor & 0x7F, 0xF7])


# Four records of 16 bytes in one message, a 14-bit sum after them; a patch alone is the
# record after a 5-byte header, then a two's complement checksum.
RECORDS = """format = 1
offset = 5

[device]
name = "Bank Synth"
identity-request = "F0 7E {channel} 06 01 F7"
identity-reply = "F0 7E {channel} 06 02 7D 05 ?? ?? F7"
program = "single"
program-request = "F0 7D {channel} 05 01 {program} F7"
bank = "bank"
channel = "fffffffd"
program-number = "ffffffff"
banks = { count = 1, size = 4 }

[[message]]
name = "single"
length = 23
header = "F0 7D ?? 05 ??"
checksum = "twos:0000-000f"

[[message.field]]
name = "Name"
at = "0000"
encoding = "text"
length = 8

[[message.field]]
name = "Cutoff"
at = "0008"

[[message]]
name = "bank"
length = 72
header = "F0 7D ?? 06 00"
checksum = "sum14-high:0000-003f"
records = { first = "0000", size = 16, count = 4 }

[[message.field]]
name = "Name"
record = "0000"
encoding = "text"
length = 8

[[message.field]]
name = "Cutoff"
record = "0008"
"""


def records_bank(names):
    data = bytearray()
    for k, name in enumerate(names):
        record = bytearray(16)
        # The third name ends at a 00h, what follows it left as the device left it.
        record[0:8] = name.encode().ljust(8, b"\0") if k == 2 else name.ljust(8).encode()
        record[8] = 0x10 * (k + 1)
        data += record
    total = sum(data)
    return bytes([0xF0, 0x7D, 0x05, 0x06, 0x00]) + bytes(data) + \
        bytes([(total >> 7) & 0x7F, total & 0x7F, 0xF7])


def public(module):
    return sorted(n for n in dir(module)
                  if not n.startswith("_") and callable(getattr(module, n))
                  and not isinstance(getattr(module, n), type(os)))


DETECTION = ["channelIfValidDeviceResponse", "createDeviceDetectMessage"]
NAMES = ["calculateFingerprint", "nameFromDump", "renamePatch"]

# Per device: the map, the sample, the functions its module must have, the name each patch
# is renamed to, and the first patch's kind.
DEVICES = {
    "example": dict(
        map="examples/maps/example-synth.toml", sample="examples/bank.syx",
        functions=DETECTION + NAMES + ["convertToEditBuffer", "createEditBufferRequest",
                                       "deviceDetectWaitMilliseconds", "isEditBufferDump",
                                       "make_test_data", "name"],
        new_name="Renamed", kind="edit buffer"),
    "roland": dict(
        map="roland.toml", sample="roland.syx",
        functions=DETECTION + NAMES + [
            "convertToEditBuffer", "convertToProgramDump", "createEditBufferRequest",
            "deviceDetectWaitMilliseconds", "isEditBufferDump", "isSingleProgramDump",
            "make_test_data", "name", "needsChannelSpecificDetection", "numberFromDump",
            "numberOfBanks", "numberOfPatchesPerBank"],
        new_name="A Longer Name Than Fits", kind="program"),
    "packed": dict(
        map="packed.toml", sample="packed.syx",
        functions=DETECTION + NAMES + [
            "convertToEditBuffer", "convertToProgramDump", "createProgramDumpRequest",
            "deviceDetectWaitMilliseconds", "extractPatchesFromAllBankMessages",
            "isBankDumpFinished", "isEditBufferDump", "isPartOfBankDump",
            "isSingleProgramDump", "make_test_data", "name", "numberFromDump",
            "numberOfBanks", "numberOfPatchesPerBank"],
        new_name="Bright", kind="bank"),
    "records": dict(
        map="records.toml", sample="records.syx",
        functions=DETECTION + NAMES + [
            "convertToProgramDump", "createProgramDumpRequest", "extractPatchesFromBank",
            "isBankDumpFinished", "isPartOfBankDump", "isSingleProgramDump",
            "make_test_data", "name", "needsChannelSpecificDetection", "numberFromDump",
            "numberOfBanks", "numberOfPatchesPerBank"],
        new_name="Pad", kind="bank"),
}


class KnobkraftTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-knobkraft-")
        shutil.copytree(os.path.join(ROOT, "examples"), os.path.join(cls.dir, "examples"))
        files = {"roland.toml": ROLAND, "packed.toml": PACKED, "records.toml": RECORDS,
                 "roland.syx": roland_patch("Piano 1", 100, 3, program=0)
                 + roland_patch("Organ", 90, 5, program=5),
                 "packed.syx": b"".join(packed_patch(0x12, k, n, c) for k, (n, c) in
                                        enumerate([("Sub", 200), ("Keys", 30), ("Reed", 129),
                                                   ("Brass", 255)])),
                 "records.syx": records_bank(["Lead A", "Bass B", "Pad", "Bell D"])}
        for name, data in files.items():
            with open(os.path.join(cls.dir, name), "wb" if isinstance(data, bytes) else "w") as f:
                f.write(data)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def run_map(self, *args):
        done = subprocess.run([MAP] + list(args), cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=120)
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def ok(self, result):
        code, out, err = result
        self.assertEqual((code, err), (0, ""), out)
        return out

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write_syx(self, name, patches):
        with open(self.path(name), "wb") as f:
            f.write(bytes(b for p in patches for b in p))
        return name

    def decode(self, mapfile, syx):
        return json.loads(self.ok(self.run_map("decode", "--json", mapfile, syx)))["dumps"]

    def export(self, device):
        """The device's module, written beside its sample as the librarian would find them,
        and imported."""
        d = DEVICES[device]
        folder = self.path("adaptations-" + device)
        os.makedirs(folder, exist_ok=True)
        shutil.copy(self.path(d["sample"]), folder)
        module = os.path.join(folder, device + ".py")
        self.ok(self.run_map("export", "--knobkraft", d["map"], "--test-data", d["sample"],
                             "--output", module, "--force"))
        return harness.load(module, device), module

    def messages(self, syx):
        with open(self.path(syx), "rb") as f:
            return harness.split(list(f.read()))

    @staticmethod
    def decoded_names(dumps):
        """The names decode reads, a bank's records one by one."""
        out = []
        for d in dumps:
            fields = d["fields"]
            out += [fields["Name"]] if "Name" in fields else []
            k = 1
            while "Name[%d]" % k in fields:
                out.append(fields["Name[%d]" % k])
                k += 1
        return out

    def test_every_function_agrees_with_decode_and_check(self):
        for device, d in DEVICES.items():
            with self.subTest(device=device):
                module, _ = self.export(device)
                self.assertEqual(public(module), sorted(d["functions"]))
                patches = harness.sort(module, self.messages(d["sample"]))
                self.assertEqual(patches[0][0], d["kind"])
                rows = harness.names(module, patches, d["new_name"])
                decoded = self.decode(d["map"], d["sample"])
                self.assertEqual([r["name"] for r in rows], self.decoded_names(decoded))
                self.assertTrue(all(r["same"] for r in rows), "renamed to its own name")
                self.assertTrue(all(r["fingerprint kept"] for r in rows), "fingerprint")

                # The renamed patches hold to the map, and decode reads the new name.
                renamed = self.write_syx(device + "-renamed.syx", [r["renamed"] for r in rows])
                self.assertEqual(self.ok(self.run_map("check", d["map"], renamed)).splitlines()[0],
                                 "%d dumps, 0 faults" % len(self.messages(renamed)))
                after = self.decode(d["map"], renamed)
                self.assertEqual(self.decoded_names(after), [r["name after"] for r in rows])
                # Nothing but the name moved, not even a bit that shares a byte with it.
                before = self.decode(d["map"], self.write_syx(device + "-patches.syx",
                                                              [r["patch"] for r in rows]))
                unnamed = [{k: v for k, v in x["fields"].items() if k != "Name"}
                           for x in before]
                self.assertEqual([{k: v for k, v in x["fields"].items() if k != "Name"}
                                  for x in after], unnamed)
                fits = len(decoded[0]["fields"].get("Name", decoded[0]["fields"].get("Name[1]")))
                self.assertEqual(rows[0]["name after"], d["new_name"][:fits].ljust(fits))

                # The test data names the sample and expects what the harness found.
                data = module.make_test_data()
                self.assertTrue(os.path.isfile(data.sysex), data.sysex)
                self.assertEqual(data.expected_patch_count, len(rows))
                self.assertEqual([p["name"] for p in data.patches], [r["name"] for r in rows])
                self.assertEqual([p["number"] for p in data.patches],
                                 [r.get("number") for r in rows])

    def test_numbers_and_conversions(self):
        cases = [
            # device, the numbers of the sample's patches, a program number to convert to
            ("roland", [0, 5], 9),
            ("packed", [0, 1, 2, 3], 7),
            ("records", [0, 1, 2, 3], 2),
        ]
        for device, numbers, number in cases:
            with self.subTest(device=device):
                d = DEVICES[device]
                module, _ = self.export(device)
                patches = harness.sort(module, self.messages(d["sample"]))
                self.assertEqual([module.numberFromDump(p) for _, p in patches], numbers)
                converted = []
                for _, p in patches:
                    program = module.convertToProgramDump(6, p, number)
                    self.assertTrue(module.isSingleProgramDump(program))
                    self.assertEqual(module.numberFromDump(program), number)
                    self.assertEqual(module.nameFromDump(program), module.nameFromDump(p))
                    converted.append(program)
                    if hasattr(module, "convertToEditBuffer"):
                        edit = module.convertToEditBuffer(6, p)
                        self.assertTrue(module.isEditBufferDump(edit))
                        self.assertFalse(module.isSingleProgramDump(edit))
                        converted.append(edit)
                syx = self.write_syx(device + "-converted.syx", converted)
                self.assertEqual(self.ok(self.run_map("check", d["map"], syx)).splitlines()[0],
                                 "%d dumps, 0 faults" % len(self.messages(syx)))
                # The channel goes in the channel byte's low bits.
                channel = {"roland": 2, "packed": 2, "records": 2}[device]
                self.assertTrue(all(m[channel] & 0x0F == 6 for m in self.messages(syx)))

    def test_a_bank_splits_into_its_records(self):
        for device, bank_type, patch_type in (("records", "bank", "single"),
                                              ("packed", "bank patch", "program")):
            with self.subTest(device=device):
                d = DEVICES[device]
                module, _ = self.export(device)
                patches = harness.sort(module, self.messages(d["sample"]))
                syx = self.write_syx(device + "-split.syx", [p for _, p in patches])
                split = self.decode(d["map"], syx)
                self.assertEqual({s["type"] for s in split}, {patch_type})
                bank = self.decode(d["map"], d["sample"])
                self.assertEqual({b["type"] for b in bank}, {bank_type})
                if device == "records":
                    whole = bank[0]["fields"]
                    expected = [{"Name": whole["Name[%d]" % k], "Cutoff": whole["Cutoff[%d]" % k]}
                                for k in range(1, 5)]
                else:
                    expected = [b["fields"] for b in bank]
                self.assertEqual([s["fields"] for s in split], expected)
                self.assertTrue(all(s["checksum"] for s in split))
                # Not finished until the bank is whole.
                self.assertFalse(module.isBankDumpFinished(self.messages(d["sample"])[:-1])
                                 if device == "packed" else module.isBankDumpFinished([]))

    def test_detection(self):
        def device(channel, reply):
            # Answers a request on its channel, or sent to all (7F), with `reply`.
            return lambda request: reply if request[2] in (channel, 0x7F) else None

        roland_reply = [0xF0, 0x7E, 0x13, 0x06, 0x02, 0x41, 0x6A, 0x02, 0, 0, 0, 1, 0, 0xF7]
        records_reply = [0xF0, 0x7E, 0x05, 0x06, 0x02, 0x7D, 0x05, 0x01, 0x00, 0xF7]
        cases = [
            ("example", device(0, roland_reply), "skipped"),
            ("packed", device(0, roland_reply), "skipped"),
            ("roland", device(0x7F, roland_reply), 3),
            # Another maker's reply is no answer.
            ("roland", device(0x7F, roland_reply[:5] + [0x43] + roland_reply[6:]), None),
            ("records", device(5, records_reply), 5),
            ("records", device(5, records_reply[:-2] + [0xF7]), None),
        ]
        for name, answering, found in cases:
            with self.subTest(device=name, found=found):
                module, _ = self.export(name)
                self.assertEqual(harness.detect(module, answering), found)
        module, _ = self.export("roland")
        self.assertEqual(module.createDeviceDetectMessage(4), [0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7])
        self.assertEqual(module.deviceDetectWaitMilliseconds(), 300)
        self.assertEqual(module.createEditBufferRequest(4)[:3], [0xF0, 0x41, 0x14])
        module, _ = self.export("records")
        self.assertEqual(module.createProgramDumpRequest(9, 130),
                         [0xF0, 0x7D, 0x09, 0x05, 0x01, 0x02, 0xF7])
        self.assertEqual(module.name(), "Bank Synth")

    def test_what_each_device_says_of_itself(self):
        reply = [0xF0, 0x7E, 0x00, 0x06, 0x02, 0x7D, 0x05, 0x01, 0x00, 0xF7]
        cases = [
            ("example", "name", (), "Example Synth"),
            ("example", "createDeviceDetectMessage", (3,), []),
            ("example", "channelIfValidDeviceResponse", (reply,), -1),
            ("example", "deviceDetectWaitMilliseconds", (), -1),
            ("example", "createEditBufferRequest", (11,), [0xF0, 0x7D, 0x1B, 0x01, 0x10, 0xF7]),
            ("roland", "name", (), "Two-Part Synth"),
            ("roland", "needsChannelSpecificDetection", (), False),
            ("roland", "numberOfBanks", (), 1),
            ("roland", "numberOfPatchesPerBank", (), 64),
            ("packed", "createDeviceDetectMessage", (0,), []),
            ("packed", "createProgramDumpRequest", (1, 3), [0xF0, 0x01, 0x01, 0x05, 0x03, 0xF7]),
            ("packed", "numberOfBanks", (), 2),
            ("packed", "numberOfPatchesPerBank", (), 4),
            ("records", "createDeviceDetectMessage", (7,), [0xF0, 0x7E, 0x07, 0x06, 0x01, 0xF7]),
            ("records", "needsChannelSpecificDetection", (), True),
            ("records", "channelIfValidDeviceResponse", (reply[:2] + [0x0C] + reply[3:],), 12),
            ("records", "numberOfPatchesPerBank", (), 4),
        ]
        modules = {}
        for device, function, args, expected in cases:
            with self.subTest(device=device, function=function):
                if device not in modules:
                    modules[device] = self.export(device)[0]
                self.assertEqual(getattr(modules[device], function)(*args), expected)

    def test_what_is_left_out_says_why(self):
        _, path = self.export("roland")
        with open(path) as f:
            text = f.read()
        self.assertIn("#   createProgramDumpRequest: the device table gives no "
                      "program-request\n", text)
        # Without a sample, nothing whose tests need values to expect.
        self.ok(self.run_map("export", "--knobkraft", "roland.toml", "--output", "bare.py"))
        module = harness.load(self.path("bare.py"), "bare")
        for f in ("nameFromDump", "renamePatch", "numberFromDump", "make_test_data"):
            self.assertFalse(hasattr(module, f), f)
        with open(self.path("bare.py")) as f:
            self.assertIn("#   nameFromDump, renamePatch:\n#     no --test-data to give the names "
                          "its tests expect\n", f.read())
        # A map without a device table still exports: detection skipped, and no dumps.
        with open(self.path("examples/maps/example-synth.toml")) as f:
            text = f.read()
        start, end = text.index("[device]"), text.index("[[message]]")
        with open(self.path("bare.toml"), "w") as f:
            f.write(text[:start] + text[end:].replace("offset = 5", "offset = 5"))
        self.ok(self.run_map("export", "--knobkraft", "bare.toml", "--output", "bare2.py"))
        module = harness.load(self.path("bare2.py"), "bare2")
        self.assertEqual(public(module), sorted(DETECTION + ["deviceDetectWaitMilliseconds",
                                                             "name"]))
        self.assertEqual(harness.detect(module, lambda request: None), "skipped")
        self.assertEqual(module.name(), "Device")

    def test_the_readme_road(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        shown = [line.strip() for line in readme.splitlines() if line.startswith("    ")]
        # The table the README shows is the example map's own.
        table = readme.split("\n### Into a librarian", 1)[1].split("    [device]\n", 1)[1]
        table = "[device]\n" + "".join(
            line[4:] + "\n" for line in table.split("\n\n", 1)[0].splitlines())
        with open(self.path("examples/maps/example-synth.toml")) as f:
            self.assertIn(table, f.read())
        for command in ("build/kolbex-map check examples/maps/example-synth.toml "
                        "examples/bank.syx",
                        "build/kolbex-map export --knobkraft examples/maps/example-synth.toml "
                        "--test-data examples/bank.syx --output example_synth.py"):
            self.assertIn(command, shown)
            self.ok(self.run_map(*command.split()[1:]))
        # Copied with its sample into a folder of adaptations, as the README says.
        folder = self.path("readme-adaptations")
        os.makedirs(folder)
        shutil.copy(self.path("example_synth.py"), folder)
        shutil.copy(self.path("examples", "bank.syx"), folder)
        module = harness.load(os.path.join(folder, "example_synth.py"), "example_synth")
        data = module.make_test_data()
        with open(data.sysex, "rb") as f:
            patches = harness.sort(module, harness.split(list(f.read())))
        self.assertEqual(len(patches), data.expected_patch_count)
        self.assertEqual([module.nameFromDump(p) for _, p in patches],
                         [p["name"] for p in data.patches])
        with open(self.path("example_synth.py")) as f:
            text = f.read()
        self.assertIn("#   isSingleProgramDump, convertToProgramDump, createProgramDumpRequest:\n"
                      "#     the device table names no program type\n", text)

    def test_any_device_name_makes_a_module(self):
        # Quotes, a backslash and a letter outside ASCII, as TOML writes them.
        with open(self.path("odd.toml"), "w") as f:
            f.write(RECORDS.replace('name = "Bank Synth"', r'name = "Odd \"\"\" \\ Nam\u00e9"'))
        self.ok(self.run_map("export", "--knobkraft", "odd.toml", "--output", "odd.py"))
        self.assertEqual(harness.load(self.path("odd.py"), "odd").name(), 'Odd """ \\ Nam\u00e9')

    def test_written_whole_or_not_at_all(self):
        self.ok(self.run_map("export", "--knobkraft", "records.toml", "--output", "once.py"))
        with open(self.path("once.py")) as f:
            first = f.read()
        code, out, err = self.run_map("export", "--knobkraft", "packed.toml", "--output",
                                      "once.py")
        self.assertEqual((code, out, err), (1, "", "kolbex-map: once.py: exists already "
                                                   "(--force replaces it)\n"))
        with open(self.path("once.py")) as f:
            self.assertEqual(f.read(), first)
        self.ok(self.run_map("export", "--knobkraft", "packed.toml", "--output", "once.py",
                             "--force"))
        code, out, err = self.run_map("export", "--knobkraft", "records.toml", "--test-data",
                                      "missing.syx", "--output", "twice.py")
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("kolbex-map: missing.syx: "), err)
        self.assertFalse(os.path.exists(self.path("twice.py")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True)
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    MAP, ROOT = os.path.abspath(args.map), os.path.abspath(args.root)
    unittest.main(argv=[sys.argv[0]] + rest)
