#!/usr/bin/env python3
"""kolbex-map draft of a bank in one message, in records of 32 bytes each with its own
checksum, of 128 KB, 512 KB and 1 MB, against kolbex-diff --series of the same file. Both timed
as whole processes, the fastest of several runs. Prints a table; asserts nothing.
Usage: map_bench.py KOLBEX-MAP KOLBEX-DIFF"""

import os
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from map_e2e import bank_in_one_message  # noqa: E402
from timing import best  # noqa: E402

draft, diff = sys.argv[1], sys.argv[2]

print("%-32s %12s %20s" % ("a bank in one message", "draft (s)", "diff --series (s)"))
with tempfile.TemporaryDirectory() as folder:
    for kb in (128, 512, 1024):
        bank = os.path.join(folder, "bank-%d.syx" % kb)
        with open(bank, "wb") as f:
            f.write(bank_in_one_message(kb * 1024 // 32))
        ours = best([draft, "draft", "--offset", "5", bank], 5)
        series = best([diff, "--series", "--offset", "5", bank], 5)
        print("%-32s %12.2f %20.2f" % ("%d KB, %d records" % (kb, kb * 1024 // 32), ours,
                                      series))
