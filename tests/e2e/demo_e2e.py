#!/usr/bin/env python3
"""The README's demo, run as the README gives it: it must show the report, end by itself
soon after, also when interrupted with Ctrl+C, and leave no process of its own behind."""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import announce, assert_watched, split_banner  # noqa: E402
from report_model import expected_output  # noqa: E402

ROOT = None


def session_processes(sid):
    """The processes still alive in session `sid`."""
    alive = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            alive.append(int(entry))
    return alive


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


class Demo(unittest.TestCase):
    def start(self, *args):
        # A session of its own, as a terminal gives a command, so that every process it
        # starts can be found afterwards.
        return subprocess.Popen(["scripts/demo"] + list(args), cwd=ROOT, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)

    def assert_nothing_left(self, demo):
        deadline = time.monotonic() + 5
        while session_processes(demo.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(session_processes(demo.pid), [])

    def check_report(self, out, first, second):
        text = out.decode()
        match = re.search(r"^\$ kolbex (\d+) 5 .*\n", text, re.M)
        self.assertIsNotNone(match, text)
        device = int(match.group(1))
        expected = announce(device, "kolbex-send:demo") + expected_output(5, [read(first),
                                                                              read(second)])
        assert_watched(self, split_banner(self, text[match.end():].encode()), expected)

    def test_demo_ends_by_itself(self):
        for args in [(), ("examples/bass.syx", "examples/bass-edited.syx")]:
            with self.subTest(args=args):
                started = time.monotonic()
                demo = self.start(*args)
                try:
                    out, err = demo.communicate(timeout=60)
                finally:
                    if demo.poll() is None:
                        os.killpg(demo.pid, signal.SIGKILL)
                        demo.communicate()
                print("demo %s: %.1f s" % (" ".join(args) or "(examples)",
                                           time.monotonic() - started), file=sys.stderr)
                self.assertEqual((demo.returncode, err), (0, b""))
                self.check_report(out, *(args or ("examples/warm-pad.syx",
                                                  "examples/warm-pad-cutoff.syx")))
                self.assert_nothing_left(demo)

    def test_ctrl_c_stops_everything(self):
        demo = self.start()
        try:
            # Ctrl+C once kolbex watches: the terminal signals the whole process group.
            deadline = time.monotonic() + 60
            seen = b""
            while b"$ kolbex" not in seen and time.monotonic() < deadline:
                seen += os.read(demo.stdout.fileno(), 4096)
            self.assertIn(b"$ kolbex", seen)
            os.killpg(demo.pid, signal.SIGINT)
            demo.communicate(timeout=20)
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.communicate()
        self.assertNotEqual(demo.returncode, 0)
        self.assert_nothing_left(demo)


class ReadmeExamples(unittest.TestCase):
    def test_kolbex_diff_example_prints_what_the_readme_shows(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        command = "build/kolbex-diff --offset 5 examples/bass.syx examples/bass-edited.syx"
        self.assertIn("    " + command + "\n", readme)
        shown = readme.split("    Offset 0005: 31h (049)", 1)[1].split("\n\n", 1)[0]
        shown = "    Offset 0005: 31h (049)" + shown
        expected = "".join(line[4:] + "\n" for line in shown.splitlines())
        done = subprocess.run(command.split(), cwd=ROOT, capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.decode().startswith(
            "examples/bass.syx #1 and examples/bass-edited.syx #1, 71 bytes:\n"))
        self.assertTrue(done.stdout.decode().endswith(expected), done.stdout.decode())


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    ROOT = os.path.abspath(args.root)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
