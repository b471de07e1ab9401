#!/usr/bin/env python3
"""kolbex-diff on pairs, as whole processes, against the shell line a user would run instead
(cmp -l plus xxd), the fastest of several runs: one 65,536-byte message with every data byte
changed and with none; a ramp against itself half a turn on, every byte changed and read as
text every 128 bytes, at 64 KiB and at 256 KiB (the time grows as the length does); two
banks of 1 MiB. Prints tables; asserts nothing.
Usage: diff_bench.py KOLBEX-DIFF"""

import os
import random
import sys
import tempfile
from timing import best

diff = sys.argv[1]


def shell(a, b):
    return ["bash", "-c", "cmp -l %s %s; xxd %s; xxd %s" % (a, b, a, b)]


print("%-36s %14s %16s %8s" % ("kolbex-diff, one 65,536-byte message", "kolbex-diff (ms)",
                               "cmp+xxd (ms)", "ratio"))
rng = random.Random(7)
with tempfile.TemporaryDirectory() as scratch:
    a, b = os.path.join(scratch, "a.syx"), os.path.join(scratch, "b.syx")
    data = [rng.randrange(128) for _ in range(65534)]
    open(a, "wb").write(bytes([0xF0] + data + [0xF7]))
    for name, changed in (("every data byte changed", True), ("no byte changed", False)):
        other = [(x + 1) % 128 for x in data] if changed else data
        open(b, "wb").write(bytes([0xF0] + other + [0xF7]))
        ours = best([diff, "--color=always", a, b], 41)
        theirs = best(shell(a, b), 41)
        print("%-36s %14.2f %16.2f %8.3f" % (name, 1000 * ours, 1000 * theirs, ours / theirs))
    for size in (65536, 262144):
        for path, turn in ((a, 0), (b, 64)):
            open(path, "wb").write(bytes([0xF0] + [(i + turn) % 128 for i in range(size - 2)] +
                                         [0xF7]))
        ours = best([diff, "--color=always", a, b], 11)
        theirs = best(shell(a, b), 11)
        print("%-36s %14.2f %16.2f %8.3f" % ("a ramp, every byte changed, %d KiB" % (size // 1024),
                                             1000 * ours, 1000 * theirs, ours / theirs))
    # Two banks of 1 MiB each: 5,000 dumps of 210 bytes, every tenth edited.
    bank = []
    for i in range(5000):
        body = [0x7D, 0x10, 0x01, 0x20] + [rng.randrange(128) for _ in range(204)]
        bank.append(body)

    def write(path, dumps):
        with open(path, "wb") as f:
            for body in dumps:
                f.write(bytes([0xF0] + body + [(128 - sum(body[4:]) % 128) % 128, 0xF7]))
    edited = [list(body) for body in bank]
    for i in range(0, 5000, 10):
        edited[i][20] = (edited[i][20] + 1) % 128
    write(a, bank)
    write(b, edited)
    print("two banks of %.1f MiB (5,000 dumps each): %.0f ms" % (
        os.path.getsize(a) / 2**20, 1000 * best([diff, "--color=always", "--offset", "5", a, b], 5)))
