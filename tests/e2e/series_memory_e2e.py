#!/usr/bin/env python3
"""kolbex-diff --series over a bank whose every position changes: the --json document and the
--html page are written as they go, so each needs no more memory than four times the bank's
size, as the text report, beyond what the program needs for a small series."""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import unittest

DIFF = None
LENGTH = 4104  # a 32-voice bank dump
SEVEN_BITS = bytes(b & 0x7F for b in range(256))


def write_bank(path, count, seed=24):
    """`count` dumps of random data behind a header: every position changes. Made a dump at
    a time, so that this process stays small (a child's peak counts its parent's too)."""
    rng = random.Random(seed)
    with open(path, "wb") as f:
        for _ in range(count):
            data = bytearray(rng.randbytes(LENGTH).translate(SEVEN_BITS))
            data[:5] = b"\xF0\x7D\x10\x01\x20"
            data[-1] = 0xF7
            f.write(data)
    return count * LENGTH


def peak(*args):
    """The peak resident memory of one run, in bytes: the program's, or this process's when
    it was started, whichever is more."""
    with subprocess.Popen([DIFF] + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as run:
        _, status, usage = os.wait4(run.pid, 0)
        run.returncode = os.waitstatus_to_exitcode(status)
    if run.returncode != 0:
        raise AssertionError("%s: exit status %d" % (args, run.returncode))
    return usage.ru_maxrss * 1024


class SeriesMemory(unittest.TestCase):
    def test_json_and_page_within_four_times_the_bank(self):
        with tempfile.TemporaryDirectory() as folder:
            small = os.path.join(folder, "small.syx")
            large = os.path.join(folder, "large.syx")
            write_bank(small, 4)
            size = write_bank(large, 2000)
            for report in (["--json"], ["--html", os.path.join(folder, "bank.html")]):
                with self.subTest(report[0]):
                    base = peak("--series", "--offset", "5", *report, small)
                    if report[0] == "--html":
                        os.remove(report[1])
                    used = peak("--series", "--offset", "5", *report, large)
                    print("%s: %.1f MB for a bank of %.1f MB, %.1f MB for 4 dumps"
                          % (report[0], used / 1e6, size / 1e6, base / 1e6))
                    self.assertLessEqual(used, base + 4 * size)
            page = os.path.getsize(os.path.join(folder, "bank.html"))
            self.assertGreater(page, 4 * size)  # the page is larger than the memory it took


def main():
    global DIFF
    parser = argparse.ArgumentParser()
    parser.add_argument("--diff", required=True)
    args, rest = parser.parse_known_args()
    DIFF = os.path.abspath(args.diff)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
