#!/usr/bin/env python3
"""kolbex-map draft against kolbex-diff --series of the same dumps: a bank in one message, in
records of 32 bytes each with its own checksum, of 128 KB, 512 KB and 1 MB; and series of
six dumps of 16 KB and 64 KB in which every third position moves, thousands of fields. Both
timed as whole processes, the fastest of several runs. Prints tables; asserts nothing.
Usage: map_bench.py KOLBEX-MAP KOLBEX-DIFF"""

import os
import random
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from map_e2e import bank_in_one_message  # noqa: E402
from timing import best  # noqa: E402

draft, diff = sys.argv[1], sys.argv[2]


def rising_series(folder, length):
    """Six dumps of `length` data bytes behind F0 7D 10 01 20: every third position moves
    from dump to dump by a step of its own, the others stay."""
    rng = random.Random(3)
    start = [rng.randrange(128) for _ in range(length)]
    step = [rng.randrange(1, 20) for _ in range(length)]
    for k in range(6):
        data = [(start[i] + (k * step[i] if i % 3 == 0 else 0)) % 128 for i in range(length)]
        with open(os.path.join(folder, "%04d.syx" % (k + 1)), "wb") as f:
            f.write(bytes([0xF0, 0x7D, 0x10, 0x01, 0x20] + data + [0xF7]))


def row(name, dumps):
    ours = best([draft, "draft", "--offset", "5", dumps], 5)
    series = best([diff, "--series", "--offset", "5", dumps], 5)
    print("%-36s %10.2f %18.2f" % (name, ours, series))


print("%-36s %10s %18s" % ("a bank in one message", "draft (s)", "diff --series (s)"))
with tempfile.TemporaryDirectory() as folder:
    for kb in (128, 512, 1024):
        bank = os.path.join(folder, "bank-%d.syx" % kb)
        with open(bank, "wb") as f:
            f.write(bank_in_one_message(kb * 1024 // 32))
        row("%d KB, %d records" % (kb, kb * 1024 // 32), bank)
print()
print("%-36s %10s %18s" % ("six dumps, every third byte moving", "draft (s)",
                            "diff --series (s)"))
for kb in (16, 64):
    with tempfile.TemporaryDirectory() as folder:
        rising_series(folder, kb * 1024)
        row("%d KB each" % kb, folder)
