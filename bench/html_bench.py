#!/usr/bin/env python3
"""The --html page's figures in headless Chromium: for a series of 128 dumps of 4,104 bytes,
the page's size and the time from navigation start to the drawn grid; for pairs, to the
page drawn as far as it is in view. Prints a table;
asserts nothing. Usage: html_bench.py BUILD-DIR"""

import os
import statistics
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from html_e2e import Chromium, write_bank  # noqa: E402

diff = os.path.join(sys.argv[1], "kolbex-diff")
examples = os.path.join(here, "..", "examples")
RUNS = 7

with tempfile.TemporaryDirectory() as scratch:
    write_bank(os.path.join(scratch, "bank"))
    # One message of kolbex's largest size, 1 % of its bytes changed.
    long = [bytes([0xF0] + [(i * 31 + step) % 128 for i in range(65534)] + [0xF7])
            for step in (0, 1)]
    long[1] = bytes(b if i % 100 else long[1][i] for i, b in enumerate(long[0]))
    for k, data in enumerate(long):
        with open(os.path.join(scratch, "long%d.syx" % k), "wb") as f:
            f.write(data)
    pages = [("series, 128 x 4,104 bytes", ["--series", "--offset", "6",
                                            os.path.join(scratch, "bank")]),
             ("pair, 71 bytes (README)", ["--offset", "5",
                                          os.path.join(examples, "warm-pad.syx"),
                                          os.path.join(examples, "warm-pad-cutoff.syx")]),
             ("pair, 65,536 bytes", [os.path.join(scratch, "long0.syx"),
                                     os.path.join(scratch, "long1.syx")])]
    browser = Chromium()
    try:
        print("%-28s %12s %16s %16s" % ("page", "size (KB)", "drawn (ms)", "ready (ms)"))
        for k, (name, args) in enumerate(pages):
            path = os.path.join(scratch, "page%d.html" % k)
            subprocess.run([diff, "--html", path] + args, check=True)
            drawn, ready = [], []
            for _ in range(RUNS):
                browser.open(path)
                # From navigation start: to the grid (series) or to the whole page.
                marks = browser.run("""
                    const grid = performance.getEntriesByName('kolbex-grid-drawn')[0];
                    const nav = performance.getEntriesByType('navigation')[0];
                    return [grid ? grid.startTime : null, nav.domContentLoadedEventEnd];""")
                drawn.append(marks[0] if marks[0] is not None else marks[1])
                ready.append(marks[1])
            print("%-28s %12.0f %16.0f %16.0f" % (name, os.path.getsize(path) / 1024,
                                                  statistics.median(drawn),
                                                  statistics.median(ready)))
    finally:
        browser.quit()
print("(medians of %d loads; target for the series: under 1,000 ms and 5,120 KB)" % RUNS)
