#!/usr/bin/env python3
"""The companions' command lines, through the real binaries: one --help layout that lists
what each man page lists, --version, the same refusals, and errors that say the fix."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROGRAMS = {}  # name: binary
ROOT = VERSION = None
COMMANDS = ("draft", "decode", "check", "export")  # kolbex-map's


def run(program, *args, cwd=None, env=None):
    done = subprocess.run([PROGRAMS[program]] + list(args), cwd=cwd, capture_output=True,
                          stdin=subprocess.DEVNULL, env=env, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


def troff_text(line):
    """A man page's macro line as it reads: the alternating font macros join their words,
    .B and .I put spaces between them."""
    macro, _, rest = line.partition(" ")
    words = re.findall(r'"([^"]*)"|(\S+)', rest)
    words = [quoted if quoted or not bare else bare for quoted, bare in words]
    text = (" " if macro in (".B", ".I") else "").join(words)
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-").replace("\\e", "\\")
    return " ".join(text.split())


def man_options(program):
    """Each option of the man page's OPTIONS section, by name: its tag, lower case."""
    with open(os.path.join(ROOT, "man", program + ".1")) as f:
        lines = f.read().split("\n.SH OPTIONS\n", 1)[1].split("\n.SH ", 1)[0].splitlines()
    tags = [troff_text(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"]
    return {re.match(r"--[a-z-]+", tag).group(0): tag.lower() for tag in tags}


def help_texts(program):
    """--help of the program, and of each of kolbex-map's commands."""
    texts = [run(program, "--help")]
    if program == "kolbex-map":
        texts += [run(program, command, "--help") for command in COMMANDS]
    return texts


def help_options(text):
    """The options --help lists, by name: the name and value as it shows them."""
    options = {}
    for line in text.split("\nOptions:\n", 1)[-1].splitlines():
        if line.startswith("  --"):
            label = line[2:].split("  ")[0]
            options[label.split("=")[0].split(" ")[0]] = label.lower()
    return options


class Companions(unittest.TestCase):
    def test_help_lists_the_options_of_the_man_page(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                listed = {}
                for code, out, err in help_texts(program):
                    self.assertEqual((code, err), (0, ""))
                    for name, label in help_options(out).items():
                        self.assertEqual(listed.setdefault(name, label), label, name)
                self.assertEqual(listed, man_options(program))

    def test_one_help_layout(self):
        # The usage first, the options' texts in one column, 80 columns at most, --help
        # and the program's --version last.
        for program in PROGRAMS:
            for number, (code, out, err) in enumerate(help_texts(program)):
                with self.subTest(program=program, command=number):
                    lines = out.splitlines()
                    self.assertTrue(lines[0].startswith("Usage: " + program + " "), lines[0])
                    self.assertEqual([line for line in lines if len(line) > 80], [])
                    self.assertIn("\nOptions:\n", out)
                    options = out.split("\nOptions:\n", 1)[1].splitlines()
                    for line in options:
                        # The text from column 24, beside a name or below a longer one.
                        beside = (line.startswith("  --") and line[22:24] == "  "
                                  and line[24:25].strip() != "")
                        below = re.match(r"^ {24}\S|^  --\S+( \S+)?$", line) is not None
                        self.assertTrue(beside or below, line)
                    last = ["--help", "--version"] if number == 0 else ["--help"]
                    self.assertEqual([line.split()[0] for line in options
                                      if line.startswith("  --")][-len(last):], last)

    def test_version_and_refusals_alike(self):
        args = {"kolbex-map": ["check", "m.toml", "x.syx"]}
        for program in PROGRAMS:
            rest = args.get(program, ["x.syx"])
            cases = [
                (["--version"], 0, program + " " + VERSION + "\n", ""),
                (["--color=sometimes"] + rest, 1, "",
                 program + ": --color 'sometimes': not auto, always or never\n"),
                (["--frobnicate"] + rest, 1, "", program + ": unknown option --frobnicate\n"),
                (["-x"] + rest, 1, "", program + ": unknown option -x\n"),
            ]
            for argv, code, out, err in cases:
                with self.subTest(program=program, args=argv):
                    self.assertEqual(run(program, *argv), (code, out, err))

    def test_a_value_missing_or_given_to_a_flag(self):
        cases = [("kolbex-diff", ["--offset"], "--offset needs a value"),
                 ("kolbex-diff", ["--json=yes", "x.syx"], "--json takes no value"),
                 ("kolbex-send", ["--set"], "--set needs a value"),
                 ("kolbex-probe", ["--request"], "--request needs a value"),
                 ("kolbex-map", ["draft", "--offset"], "--offset needs a value"),
                 ("kolbex-map", ["frobnicate"], "no command 'frobnicate': give draft, decode, "
                                                "check or export (kolbex-map --help tells how)")]
        for program, argv, err in cases:
            with self.subTest(program=program, args=argv):
                self.assertEqual(run(program, *argv), (1, "", program + ": " + err + "\n"))


# A map of the example synth's patch with a text field and a field of named values.
MAP = """format = 1
offset = 5

[[message]]
name = "patch"
length = 71
header = "F0 7D ?? 01 20"
checksum = "twos:0000-003f"

[[message.field]]
name = "Name"
at = "0000"
encoding = "text"
length = 10

[[message.field]]
name = "Cutoff"
at = "000a"

[[message.field]]
name = "Wave"
at = "000b"
encoding = "bits"
bits = "0-1"
values = { 0 = "Saw", 1 = "Square", 2 = "Triangle" }
"""


class ErrorsThatSayTheFix(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-command-line-")
        for name in ("warm-pad.syx", "warm-pad-cutoff.syx"):
            shutil.copy(os.path.join(ROOT, "examples", name), cls.dir)
        with open(os.path.join(cls.dir, "warm-pad.syx"), "rb") as f:
            cls.warm = f.read()
        cls.write("m.toml", MAP.encode())
        # Another model's dump (01h is 02h), and one cut to 12 bytes.
        cls.write("other.syx", cls.warm[:3] + b"\x02" + cls.warm[4:])
        cls.write("short.syx", cls.warm[:11] + b"\xf7")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    @classmethod
    def write(cls, name, data):
        with open(os.path.join(cls.dir, name), "wb") as f:
            f.write(data)

    def edited(self, name, cutoff):
        """The example dump with its name and cutoff set, the checksum made to hold."""
        dump = bytearray(self.warm)
        dump[5:15] = name.ljust(10).encode()
        dump[15] = cutoff
        dump[69] = (128 - sum(dump[5:69]) % 128) % 128
        return bytes(dump)

    def test_each_refusal_says_the_fix(self):
        send = ["--map", "m.toml", "--output", "out.syx", "warm-pad.syx"]
        nearest = "71 bytes; nearest: patch, whose header byte 3 is 01h, not 02h"
        cases = [
            ("kolbex-send", ["--set", "cutoff=100"] + send, 1, "",
             "--set cutoff=100: no field 'cutoff' in the map's patch; did you mean Cutoff? "
             "(kolbex-map decode MAP FILE.syx lists the fields)\n"),
            ("kolbex-send", ["--set", "Cutof=100"] + send, 1, "",
             "--set Cutof=100: no field 'Cutof' in the map's patch; did you mean Cutoff? "
             "(kolbex-map decode MAP FILE.syx lists the fields)\n"),
            ("kolbex-send", ["--set", "Wave=Sqare"] + send, 1, "",
             "--set Wave=Sqare: Wave: 'Sqare' is not a number or a name of its values (Saw, "
             "Square, Triangle)\n"),
            ("kolbex-send", ["--set", "Name=Hi, there"] + send, 0,
             "Wrote 1 message to out.syx.\n", ""),
            ("kolbex-send", ["--set", "000a=7F", "--offset", "5", "--output", "out.syx",
                             "warm-pad.syx"], 1, "",
             "--set 000a=7F: '7F' is not a value: hex is written 7Fh or 0x7F, decimal 127\n"),
            ("kolbex-send", ["--set", "Cutoff=7F"] + send, 1, "",
             "--set Cutoff=7F: Cutoff: '7F' is not a number: hex is written 7Fh or 0x7F, "
             "decimal 127\n"),
            ("kolbex-send", ["--map", "m.toml", "--set", "Cutoff=1", "--output", "out.syx",
                             "other.syx"], 1, "",
             "--set Cutoff=1: the message matches no message type of the map (%s)\n" % nearest),
            ("kolbex-map", ["check", "m.toml", "other.syx"], 1,
             "other.syx #1: matches no message type of the map (%s)\n1 dump, 1 fault\n"
             % nearest, ""),
            ("kolbex-map", ["decode", "m.toml", "short.syx"], 1,
             "short.syx #1: matches no message type of the map (12 bytes; nearest: patch, of "
             "71 bytes)\n", ""),
            ("kolbex-diff", ["--offset", "500", "warm-pad.syx", "warm-pad-cutoff.syx"], 1, "",
             "--offset 500: past the end of every message (the longest is 71 bytes)\n"),
            ("kolbex-send", ["--offset", "5", "--set", "000a=7Fh", "--output", "out.syx",
                             "warm-pad.syx"], 0, "Wrote 1 message to out.syx.\n",
             "no checksum was updated (the dump keeps its old one): give --checksum "
             "RULE:FIRST-LAST as kolbex-diff prints it, or --map MAP\n"),
            ("kolbex-diff", ["--html", "page.html", "warm-pad.syx", "warm-pad-cutoff.syx"], 0,
             "Wrote the report to page.html.\n", ""),
            ("kolbex-map", ["draft", "--offset", "5", "--output", "draft.toml", "warm-pad.syx",
                            "warm-pad-cutoff.syx"], 0, "Wrote the map to draft.toml.\n", ""),
            ("kolbex-map", ["export", "--ksy", "m.toml", "--output", "m.ksy"], 0,
             "Wrote the Kaitai Struct description to m.ksy.\n", ""),
        ]
        for program, argv, code, out, err in cases:
            with self.subTest(args=argv):
                for name in ("out.syx", "page.html", "draft.toml", "m.ksy"):
                    if os.path.exists(os.path.join(self.dir, name)):
                        os.remove(os.path.join(self.dir, name))
                self.assertEqual(run(program, *argv, cwd=self.dir),
                                 (code, out, program + ": " + err if err else ""))
                written = os.path.join(self.dir, "out.syx")
                self.assertEqual(os.path.exists(written), program == "kolbex-send" and code == 0)

    def test_a_text_value_takes_its_commas(self):
        # What follows a comma in a text field's value stays in it unless it is an edit of
        # its own: a list of edits goes on as before.
        cases = [(["--set", "Name=Hi, there"], "Hi, there", 0x40),
                 (["--set", "Cutoff=100,Name=a,x=y,"], "a,x=y,", 100),
                 (["--set", "Name=Pad,Cutoff=5"], "Pad", 5),
                 (["--set", "Name=Pad,000a=6"], "Pad", 6),
                 (["--set", "Name=Pad", "--set", "Cutoff=0x20"], "Pad", 0x20)]
        for sets, name, cutoff in cases:
            with self.subTest(sets=sets):
                self.assertEqual(run("kolbex-send", "--map", "m.toml", "--force", "--output",
                                     "out.syx", *sets, "warm-pad.syx", cwd=self.dir),
                                 (0, "Wrote 1 message to out.syx.\n", ""))
                with open(os.path.join(self.dir, "out.syx"), "rb") as f:
                    self.assertEqual(f.read(), self.edited(name, cutoff))


def main():
    global ROOT, VERSION
    parser = argparse.ArgumentParser()
    for program in ("diff", "send", "map", "probe"):
        parser.add_argument("--" + program, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    for program in ("diff", "send", "map", "probe"):
        PROGRAMS["kolbex-" + program] = os.path.abspath(getattr(args, program))
    ROOT, VERSION = os.path.abspath(args.root), args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
