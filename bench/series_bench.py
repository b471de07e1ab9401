#!/usr/bin/env python3
"""kolbex-diff --series over a bank series, 128 and 1,024 saved dumps of 4,104 bytes (a
32-voice bank dump) each differing from the one before in a few positions, against a shell
loop of cmp -l over the consecutive pairs. Both timed as whole processes, the fastest of
several runs. Then the peak memory of --series, --series --json and --series --html over a
bank of 20 MB whose every position changes, against its size. Prints tables; asserts
nothing.
Usage: series_bench.py KOLBEX-DIFF"""

import os
import random
import subprocess
import sys
import tempfile
from timing import best

diff = sys.argv[1]


def bank_series(folder, count, rng):
    """NNNN.syx files: F0 7D 10 01 20, 4,097 data bytes, the two's complement checksum, F7."""
    data = [rng.randrange(128) for _ in range(4097)]
    for number in range(1, count + 1):
        for _ in range(rng.randrange(1, 5)):
            data[rng.randrange(len(data))] = rng.randrange(128)
        checksum = (128 - sum(data) % 128) % 128
        with open(os.path.join(folder, "%04d.syx" % number), "wb") as f:
            f.write(bytes([0xF0, 0x7D, 0x10, 0x01, 0x20] + data + [checksum, 0xF7]))


print("%-28s %16s %14s %8s" % ("4,104-byte dumps, a series", "kolbex-diff (ms)", "cmp -l (ms)",
                                "ratio"))
rng = random.Random(18)
for count in (128, 1024):
    with tempfile.TemporaryDirectory() as folder:
        bank_series(folder, count, rng)
        ours = best([diff, "--series", "--offset", "5", folder], 11)
        loop = ("cd %s && for i in $(seq 1 %d); do cmp -l $(printf '%%04d.syx %%04d.syx' $i "
                "$((i + 1))); done" % (folder, count - 1))
        theirs = best(["bash", "-c", loop], 3 if count > 128 else 5)
        print("%-28s %16.1f %14.1f %8.3f" % ("%d files" % count, 1000 * ours, 1000 * theirs,
                                             ours / theirs))


def changing_bank(path, count, length=4104):
    """`count` dumps of random data: every position changes. Made a dump at a time, so that
    this process stays small (a child's peak counts its parent's too)."""
    rng = random.Random(24)
    with open(path, "wb") as f:
        for _ in range(count):
            data = bytearray(b & 0x7F for b in rng.randbytes(length))
            data[:5] = b"\xF0\x7D\x10\x01\x20"
            data[-1] = 0xF7
            f.write(data)
    return count * length


def peak(command):
    """The peak resident memory of one run, in bytes."""
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as run:
        _, _, usage = os.wait4(run.pid, 0)
        run.returncode = 0
    return usage.ru_maxrss * 1024


print()
print("%-40s %12s %10s" % ("20 MB bank, every position changing", "peak (MB)", "x size"))
with tempfile.TemporaryDirectory() as folder:
    bank = os.path.join(folder, "bank.syx")
    size = changing_bank(bank, 4873)
    page = os.path.join(folder, "bank.html")
    for name, report in (("--series", []), ("--series --json", ["--json"]),
                         ("--series --html", ["--html", page, "--force"])):
        used = peak([diff, "--series", "--offset", "5"] + report + [bank])
        print("%-40s %12.0f %10.1f" % (name, used / 1e6, used / size))
