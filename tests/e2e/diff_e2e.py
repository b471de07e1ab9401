#!/usr/bin/env python3
"""End-to-end tests of kolbex-diff: the real binary on files, byte for byte. Also run against
the Windows build under Wine (--wine), where line ends are CRLF."""

import argparse
import json
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import ready_wine  # noqa: E402
from report_model import GREEN, RESET, SCRIPTED, Model, sysex  # noqa: E402
from report_model import report as model_report  # noqa: E402

DIFF = EXAMPLES = None
WINE = False
EXPLANATION = re.compile(r"^Offset [0-9a-f]+ is ", re.M)


def report(a, b, offset, color=True):
    """What kolbex prints for one comparison, highlighted or not."""
    text = model_report(a, b, offset)
    return text if color else text.replace(GREEN, "").replace(RESET, "")


class DiffTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-diff-")
        cls.env = dict(os.environ, WINEDEBUG="-all")
        cls.env.pop("NO_COLOR", None)
        if WINE:
            ready_wine(cls.env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def file(self, name, *messages, between=b""):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(between.join(messages))
        return name

    def run_diff(self, *args, env=None):
        command = (["wine", DIFF] if WINE else [DIFF]) + list(args)
        done = subprocess.run(command, cwd=self.dir, capture_output=True, stdin=subprocess.DEVNULL,
                              env=env or self.env, timeout=120)
        out = done.stdout.decode()
        if WINE:
            self.assertEqual(out.count("\n"), out.count("\r\n"), "line ends")
            out = out.replace("\r\n", "\n")
        return done.returncode, out, done.stderr.decode()

    def assertDiff(self, args, expected, env=None):
        code, out, err = self.run_diff(*args, env=env)
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, expected)


class Pairing(DiffTest):
    def test_headings_and_reports(self):
        a1, a2 = sysex(20, 1), sysex(30, 2)
        b1, b2 = sysex(20, 1, {9: 0x00}), sysex(30, 2)
        self.file("a.syx", a1, a2)
        self.file("b.syx", b1, b2)
        self.file("c.syx", b1)
        self.file("d.syx", sysex(21, 1))
        cases = [
            (["--color=never", "--offset", "4", "a.syx", "b.syx"],
             "a.syx #1 and b.syx #1, 20 bytes:\n" + report(a1, b1, 4, color=False)
             + "a.syx #2 and b.syx #2, 30 bytes:\nThe messages are equal.\n"),
            # Message counts and lengths that differ are said, and the rest goes on.
            (["--color=always", "a.syx", "c.syx", "d.syx"],
             "a.syx holds 2 messages, c.syx 1: only the first 1 are compared\n"
             "a.syx #1 and c.syx #1, 20 bytes:\n" + report(a1, b1, 0)
             + "c.syx #1 and d.syx #1: not compared, 20 and 21 bytes long\n"),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertDiff(args, expected)

    def test_one_file_reads_as_kolbex_reports(self):
        # Stray bytes between messages and a clock byte inside one, as a recorder saves. Each
        # is compared with the last of its length, as kolbex with a map of no type for them.
        self.file("session.syx", *SCRIPTED, between=b"\x41\xfe")
        model = Model(6, kind=len)
        expected = "".join(model.accept(piece) for m in SCRIPTED
                           for piece in split(bytes(b for b in m if b < 0xF8)))
        code, out, err = self.run_diff("--color=always", "--offset=6", "session.syx")
        self.assertEqual((code, err), (0, ""))
        # Its lines less the explanations are kolbex's, less its Incoming and receipt lines.
        lines = out.splitlines(keepends=True)
        self.assertEqual("".join(l for l in lines if not EXPLANATION.match(l)), expected)

    def test_a_patch_of_several_lengths_pairs_each_with_the_last_of_its_length(self):
        # A common block and four tones, each of another length, sent twice with one change:
        # saved as kolbex saves them, and as one file. Pairs that are not neighbours are headed.
        first = [sysex(n, n) for n in (30, 40, 50, 60, 70)]
        second = first[:3] + [sysex(60, 60, {9: 0x00})] + first[4:]
        os.makedirs(os.path.join(self.dir, "saved"), exist_ok=True)
        for number, m in enumerate(first + second, 1):
            self.file(os.path.join("saved", "%04d.syx" % number), m)
        self.file("patch.syx", *(first + second))
        sep = "\\" if WINE else "/"
        for path, name in [("saved", lambda k: "saved%s%04d.syx #1" % (sep, k)),
                           ("patch.syx", lambda k: "patch.syx #%d" % k)]:
            with self.subTest(path=path):
                model = Model(5, kind=len, heading=lambda a, b, n: "%s and %s, %d bytes:\n" % (
                    name(a), name(b), n))
                expected = "".join(model.accept(m) for m in first + second)
                code, out, err = self.run_diff("--color=always", "--offset=5", path)
                self.assertEqual((code, err), (0, ""))
                lines = out.splitlines(keepends=True)
                self.assertEqual("".join(l for l in lines if not EXPLANATION.match(l)), expected)
                self.assertEqual(out.count("Offset 0004: "), 1)
        code, out, err = self.run_diff("--json", "patch.syx")
        doc = json.loads(out)
        self.assertEqual([p["messages"] for p in doc["pairs"]], [[k, k + 5] for k in range(1, 6)])
        self.assertEqual(doc["notes"], ["message %d (%d bytes) is the first of its kind: compared "
                                        "with none" % (k, 20 + 10 * k) for k in range(2, 6)])

    def test_examples_explain_their_checksum(self):
        for first, second in [("warm-pad.syx", "warm-pad-cutoff.syx"), ("bass.syx", "bass-edited.syx")]:
            with self.subTest(first=first):
                shutil.copy(os.path.join(EXAMPLES, first), self.dir)
                shutil.copy(os.path.join(EXAMPLES, second), self.dir)
                code, out, err = self.run_diff(first, second, "--offset", "5")
                self.assertEqual((code, err), (0, ""))
                self.assertTrue(out.endswith(
                    "Offset 0040 is the checksum: the 7-bit two's complement of the sum of "
                    "0000...003f, in 2 dumps (kolbex-send --checksum=twos:0000-003f)\n"), out)

    def test_json(self):
        before = sysex(40, 3)
        after = sysex(40, 3, {7: 0x00, 20: 0x7F})
        self.file("j1.syx", before)
        self.file("j2.syx", after, sysex(12))
        code, out, err = self.run_diff("--json", "--offset", "5", "j1.syx", "j2.syx")
        self.assertEqual((code, err), (0, ""))
        self.assertNotIn("\x1b", out)
        doc = json.loads(out)
        self.assertEqual(doc["files"], ["j1.syx", "j2.syx"])
        self.assertEqual(doc["offset"], 5)
        self.assertEqual(doc["notes"], ["j1.syx holds 1 messages, j2.syx 2: only the first 1 are compared"])
        [pair] = doc["pairs"]
        self.assertEqual((pair["files"], pair["messages"], pair["length"]),
                         (["j1.syx", "j2.syx"], [1, 1], 40))
        self.assertEqual(pair["hex"], [before.hex().upper(), after.hex().upper()])
        self.assertEqual(pair["changes"], [{"position": 2, "old": before[7], "new": 0},
                                           {"position": 15, "old": before[20], "new": 0x7F}])
        self.assertEqual(pair["explanations"], [])

    def test_a_pair_takes_work_in_proportion_to_its_length(self):
        # A pair whose every byte changed, a ramp against itself half a turn on, at two
        # lengths: the instructions kolbex-diff runs (callgrind counts them, whatever else
        # the machine does) grow four times with four times the bytes, and sixteen times
        # were they to grow with the square. At most eight, between the two.
        valgrind = shutil.which("valgrind")
        if WINE or valgrind is None:
            self.skipTest("valgrind counts the Linux build's instructions")
        with open(DIFF, "rb") as f:
            if re.search(rb"__[at]san_init", f.read()):
                self.skipTest("valgrind cannot run a sanitizer's build")
        counts = []
        for size in (16384, 65536):
            for name, turn in (("ramp-a.syx", 0), ("ramp-b.syx", 64)):
                ramp = [(i + turn) % 128 for i in range(size - 2)]
                self.file(name, bytes([0xF0] + ramp + [0xF7]))
            done = subprocess.run([valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                   DIFF, "ramp-a.syx", "ramp-b.syx"], cwd=self.dir,
                                  capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            counts.append(int(re.search(rb"Collected : (\d+)", done.stderr).group(1)))
        self.assertLessEqual(counts[1] / counts[0], 8, counts)


def split(message):
    return [message[i:i + 65536] for i in range(0, len(message), 65536)]


class Colour(DiffTest):
    def test_when_to_colour(self):
        a, b = sysex(20, 1), sysex(20, 1, {9: 0x00})
        self.file("x.syx", a)
        self.file("y.syx", b)
        plain = "x.syx #1 and y.syx #1, 20 bytes:\n" + report(a, b, 0, color=False)
        green = "x.syx #1 and y.syx #1, 20 bytes:\n" + report(a, b, 0)
        no_color = dict(self.env, NO_COLOR="1")
        cases = [([], self.env, plain),  # auto: a pipe is no terminal
                 (["--color=auto"], self.env, plain),
                 (["--color=never"], self.env, plain),
                 (["--color=always"], self.env, green),
                 (["--color=always"], no_color, green),  # asked for in so many words
                 (["--color"], no_color, plain)]
        for args, env, expected in cases:
            with self.subTest(args=args, no_color="NO_COLOR" in env):
                self.assertDiff(args + ["x.syx", "y.syx"], expected, env=env)

    def test_auto_colours_a_terminal(self):
        if WINE:
            self.skipTest("Wine's console here is no terminal")
        a, b = sysex(20, 1), sysex(20, 1, {9: 0x00})
        self.file("x.syx", a)
        self.file("y.syx", b)
        for env, coloured in [(self.env, True), (dict(self.env, NO_COLOR="1"), False)]:
            with self.subTest(coloured=coloured):
                pid, fd = pty.fork()
                if pid == 0:
                    os.chdir(self.dir)
                    os.execve(DIFF, [DIFF, "x.syx", "y.syx"], env)
                text = b""
                while True:
                    try:
                        chunk = os.read(fd, 65536)
                    except OSError:
                        break
                    if not chunk:
                        break
                    text += chunk
                os.waitpid(pid, 0)
                self.assertEqual(b"\x1b[32m" in text, coloured)


class HtmlFile(DiffTest):
    """The page's file: whole or not at all, and never over a file that is there."""

    def listing(self):
        return sorted(os.listdir(self.dir))

    def test_written_whole_from_the_json_document(self):
        self.file("h1.syx", sysex(30, 2))
        self.file("h2.syx", sysex(30, 2, {7: 0x00}))
        before = self.listing()
        self.assertEqual(self.run_diff("--html", "page.html", "--offset", "3", "h1.syx", "h2.syx"),
                         (0, "Wrote the report to page.html.\n", ""))
        self.assertEqual(self.listing(), sorted(before + ["page.html"]))
        with open(os.path.join(self.dir, "page.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertTrue(page.startswith("<!DOCTYPE html>\n"))
        data = page.split('<script type="application/json" id="report-data">')[1]
        code, out, err = self.run_diff("--json", "--offset", "3", "h1.syx", "h2.syx")
        self.assertEqual(json.loads(data.split("</script>")[0]), json.loads(out))
        if not WINE:
            mask = os.umask(0)
            os.umask(mask)
            self.assertEqual(os.stat(os.path.join(self.dir, "page.html")).st_mode & 0o777,
                             0o666 & ~mask)

    def test_an_existing_file_is_replaced_only_when_asked(self):
        self.file("h3.syx", sysex(30, 2))
        self.file("mine.html", b"mine")
        before = self.listing()
        code, out, err = self.run_diff("--html", "mine.html", "h3.syx")
        self.assertEqual((code, out, err.replace("\r\n", "\n")),
                         (1, "", "kolbex-diff: mine.html: exists already (--force replaces it)\n"))
        self.assertEqual(self.listing(), before)
        with open(os.path.join(self.dir, "mine.html"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertEqual(self.run_diff("--force", "--html=mine.html", "h3.syx"),
                         (0, "Wrote the report to mine.html.\n", ""))
        self.assertEqual(self.listing(), before)
        with open(os.path.join(self.dir, "mine.html"), "rb") as f:
            self.assertTrue(f.read().startswith(b"<!DOCTYPE html>"))

    def test_faults(self):
        self.file("h4.syx", sysex(30, 2))
        before = self.listing()
        code, out, err = self.run_diff("--html", "nowhere/page.html", "h4.syx")
        self.assertEqual((code, out), (1, ""))
        self.assertTrue(err.startswith("kolbex-diff: nowhere/page.html: cannot be written ("), err)
        self.assertEqual(err.count("\n"), 1)
        for args, error in [(["--html"], "--html needs a value"),
                            (["--html=", "h4.syx"], "--html needs a file name"),
                            (["--html", "p.html", "--json", "h4.syx"],
                             "--html and --json: one report at a time")]:
            with self.subTest(args=args):
                code, out, err = self.run_diff(*args)
                self.assertEqual((code, out, err.replace("\r\n", "\n")),
                                 (1, "", "kolbex-diff: " + error + "\n"))
        self.assertEqual(self.listing(), before)


class Errors(DiffTest):
    def test_one_line_with_the_file_and_the_byte(self):
        self.file("good.syx", sysex(10))
        self.file("open.syx", b"\xf0\x01\x02")
        self.file("status.syx", b"\x00\xf0\x01\x90\x40\xf7")
        self.file("none.syx", b"\x01\x02\x03")
        self.file("empty.syx")
        os.makedirs(os.path.join(self.dir, "folder.syx"), exist_ok=True)
        cases = [
            # Only a file with no whole message is refused.
            (["good.syx", "open.syx"], "open.syx: holds no whole sysex message: the one at byte 0 is cut short"),
            (["status.syx"], "status.syx: holds no whole sysex message: the one at byte 1 is cut short"),
            (["none.syx"], "none.syx: holds no sysex message"),
            (["empty.syx"], "empty.syx: holds no sysex message"),
            (["missing.syx"], "missing.syx: cannot be read"),
            (["folder.syx"], "folder.syx: holds no saved dump (0001.syx, ...)"),
            ([], "no files to compare (kolbex-diff --help tells how)"),
            (["--offset", "x", "good.syx"], "--offset 'x': not a whole number"),
            (["--offset"], "--offset needs a value"),
            (["--color=sometimes", "good.syx"], "--color 'sometimes': not auto, always or never"),
            (["--frobnicate", "good.syx"], "unknown option --frobnicate"),
        ]
        for args, error in cases:
            with self.subTest(args=args):
                code, out, err = self.run_diff(*args)
                self.assertEqual((code, out, err.replace("\r\n", "\n")),
                                 (1, "", "kolbex-diff: " + error + "\n"))

    def test_a_cut_file_is_read_less_its_cut_messages(self):
        # A transfer cut twice: a note-on ends one message before its F7, the last has none.
        first, second = sysex(10, 1), sysex(10, 1, {4: 0x30})
        self.file("cut.syx", first, b"\xf0\x01\x02\x90\x40", second, b"\xf0\x05\x06")
        self.file("whole.syx", first, second)
        notes = ["cut.syx: the message at byte 10 is cut short (90h at byte 13 ends it before "
                 "its F7): left out",
                 "cut.syx: the message at byte 25 is cut short (it has no F7): left out"]
        code, out, err = self.run_diff("cut.syx")
        self.assertEqual((code, err), (0, ""))
        _, whole, _ = self.run_diff("whole.syx")
        self.assertEqual(out, "".join(n + "\n" for n in notes) + whole)
        code, out, err = self.run_diff("--series", "cut.syx")
        self.assertEqual((code, err), (0, ""))
        self.assertEqual(out, "2 dumps of 10 bytes: cut.syx #1-2\n"
                              "Not explained:\n"
                              "  0004     05 30\n"
                              "1 positions change; explained: none; unexplained: 1\n"
                              "cut.syx: the message at byte 10 is cut short (90h at byte 13 ends "
                              "it before its\n    F7): left out\n" + notes[1] + "\n")
        for args in (["--json", "cut.syx"], ["--json", "--series", "cut.syx"]):
            with self.subTest(args=args):
                code, out, err = self.run_diff(*args)
                self.assertEqual((code, err), (0, ""))
                self.assertEqual(json.loads(out)["notes"], notes)

    def test_help_and_version(self):
        code, out, err = self.run_diff("--help")
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.startswith("Usage: kolbex-diff [options] FILE.syx...|DIR\n"))
        code, out, err = self.run_diff("--version")
        self.assertEqual((code, out, err), (0, "kolbex-diff %s\n" % VERSION, ""))


SWEEP_REPORT = """5 dumps of 71 bytes: sweep{0}0001.syx #1, sweep{0}0002.syx #1, sweep{0}0003.syx #1,
    sweep{0}0004.syx #1, sweep{0}0005.syx #1
000a rises with every dump
  000a     00 {1}20{2} {1}40{2} {1}60{2} {1}7F{2}
0040 is the checksum: the 7-bit two's complement of the sum of 0000...003f, in 5
    dumps (kolbex-send --checksum=twos:0000-003f)
  0040     2B {1}0B{2} {1}6B{2} {1}4B{2} {1}2C{2}
2 positions change; explained: order 1, checksum 1; unexplained: 0
"""


class Series(DiffTest):
    def setUp(self):
        shutil.rmtree(os.path.join(self.dir, "sweep"), ignore_errors=True)
        shutil.copytree(os.path.join(EXAMPLES, "sweep"), os.path.join(self.dir, "sweep"))
        self.sep = "\\" if WINE else "/"

    def test_sweep_reports_the_cutoff_and_the_checksum(self):
        cases = [(["--color=never"], "", ""), (["--color=always"], GREEN, RESET)]
        for args, on, off in cases:
            with self.subTest(args=args):
                self.assertDiff(["--series", "--offset", "5"] + args + ["sweep"],
                                SWEEP_REPORT.format(self.sep, on, off))

    def test_readme_command_prints_what_the_readme_shows(self):
        if WINE:
            self.skipTest("the README's command is the Linux build's")
        command = "build/kolbex-diff --series --offset 5 examples/sweep"
        with open(os.path.join(EXAMPLES, "..", "README.md")) as f:
            readme = f.read()
        self.assertIn("    " + command + "\n", readme)
        shown = readme.split("    " + command + "\n", 1)[1].split("\n\n", 2)[1]
        expected = "".join(line[4:] + "\n" for line in shown.splitlines())
        done = subprocess.run([DIFF] + command.split()[1:], cwd=os.path.join(EXAMPLES, ".."),
                              capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(done.stdout.decode(), expected)

    def test_json_gives_the_whole_table(self):
        self.file("short.syx", sysex(12))
        code, out, err = self.run_diff("--series", "--json", "--offset", "5", "sweep", "short.syx")
        self.assertEqual((code, err), (0, ""))
        doc = json.loads(out)
        self.assertEqual((doc["files"], doc["offset"]), (["sweep", "short.syx"], 5))
        self.assertEqual(doc["notes"],
                         ["short.syx #1: the only dump of 12 bytes, compared with none"])
        [group] = doc["groups"]
        self.assertEqual(group["length"], 71)
        for number, dump in enumerate(group["dumps"], 1):
            name = "sweep%s%04d.syx" % (self.sep, number)
            with open(os.path.join(EXAMPLES, "sweep", "%04d.syx" % number), "rb") as f:
                self.assertEqual(dump, {"file": name, "message": 1, "hex": f.read().hex().upper()})
        self.assertEqual(group["rows"], [{"position": 10, "values": [0, 32, 64, 96, 127]},
                                         {"position": 64, "values": [43, 11, 107, 75, 44]}])
        self.assertEqual([(c["rule"], c["positions"], c.get("values")) for c in group["claims"]],
                         [("order", [10], [0, 32, 64, 96, 127]), ("checksum", [64], None)])
        self.assertEqual(group["claims"][0]["text"], "000a rises with every dump")
        self.assertEqual(group["unexplained"], [])
        self.assertEqual(group["summary"]["changing"], 2)
        self.assertEqual(group["summary"]["explained"]["order"], 1)

    def test_a_file_of_many_messages_and_a_long_series(self):
        # 20 dumps in one file: each row goes on below after 16 values.
        dumps = [sysex(24, 1, {8: 5 * k}) for k in range(20)]
        self.file("bank.syx", *dumps)
        self.assertDiff(["--series", "--offset", "5", "bank.syx"],
                        "20 dumps of 24 bytes: bank.syx #1-20\n"
                        "0003 rises with every dump, in steps of 05h\n"
                        "  0003     " + " ".join("%02X" % (5 * k) for k in range(16)) + "\n"
                        "           " + " ".join("%02X" % (5 * k) for k in range(16, 20)) + "\n"
                        "1 positions change; explained: order 1; unexplained: 0\n")

    def test_a_report_that_cannot_be_written_fails(self):
        # Reports far larger than one piece of output, onto a full disk.
        if WINE:
            self.skipTest("Windows has no /dev/full")
        self.file("large.syx", *[sysex(400, k) for k in range(300)])
        for args in (["--series"], ["--series", "--json"], ["--json"], []):
            with self.subTest(args), open("/dev/full", "wb") as full:
                done = subprocess.run([DIFF] + args + ["large.syx"], cwd=self.dir, stdout=full,
                                      stderr=subprocess.PIPE, timeout=120)
                self.assertEqual((done.returncode, done.stderr),
                                 (1, b"kolbex-diff: cannot write the report\n"))

    def test_help_names_the_option(self):
        code, out, err = self.run_diff("--help")
        self.assertIn("  --series ", out)


def main():
    global DIFF, EXAMPLES, WINE, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--diff", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--wine", action="store_true")
    args, rest = parser.parse_known_args()
    DIFF, EXAMPLES = os.path.abspath(args.diff), os.path.abspath(args.examples)
    WINE, VERSION = args.wine, args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
