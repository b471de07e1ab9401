#!/usr/bin/env python3
"""End-to-end figures: the report against cmp -l plus xxd, the latency from the last byte
sent to the report, and the start-up time of the usage road. Prints a table; asserts nothing.
Usage: e2e_bench.py BUILD-DIR BENCH-BUILD-DIR"""

import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import jack_e2e  # noqa: E402
from e2e_common import Watcher  # noqa: E402
from jack_e2e import JackServer  # noqa: E402
from report_model import sysex  # noqa: E402

build, bench_build = sys.argv[1], sys.argv[2]
kolbex = os.path.join(build, "kolbex")
jack_e2e.SENDER = os.path.join(build, "tests", "jack_sysex_sender")


def timed(command, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, shell=isinstance(command, str), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


# The report, from the Google Benchmark figures, against the same comparison by cmp and xxd.
report = json.loads(subprocess.run(
    [os.path.join(bench_build, "bench", "report_benchmark"), "--benchmark_format=json"],
    capture_output=True, check=True).stdout)
report_ms = {b["name"]: b["real_time"] for b in report["benchmarks"]}
print("%-28s %12s %14s %8s" % ("65,536 bytes, changed", "kolbex (ms)", "cmp+xxd (ms)", "ratio"))
with tempfile.TemporaryDirectory() as scratch:
    before = bytes(i & 0x7F for i in range(65536))
    for name, step in (("every byte", 1), ("1 %", 100), ("none", 0)):
        after = bytes(b ^ 0x40 if step and i % step == 0 else b for i, b in enumerate(before))
        a, b = os.path.join(scratch, "a"), os.path.join(scratch, "b")
        open(a, "wb").write(before)
        open(b, "wb").write(after)
        shell_ms = 1000 * timed("cmp -l %s %s; xxd %s; xxd %s" % (a, b, a, b), 11)
        ours = report_ms["BM_FullReport/every:%d" % step]
        print("%-28s %12.2f %14.2f %8.2f" % (name, ours, shell_ms, shell_ms / ours))


server = JackServer(period=1024, name="kolbex-bench")  # a common setting: 21 ms at 48 kHz
try:
    senders = [server.sender("kolbex-sender")] + [server.sender("port-%d" % i) for i in range(3)]
    startup = timed([kolbex], 21)
    print("usage road with JACK (1,024-frame period) and 4 ports: %.1f ms (median of 21)" % (1000 * startup))

    sender = senders[0]
    watcher = Watcher([kolbex, "0", "0"])
    sender.command("wait-connected", "connected")
    latencies = []
    for i in range(100):
        # At a random moment of the watch loop's half-second pause, as a person would.
        time.sleep(random.uniform(0, 0.5))
        message = sysex(256, 7, {40: i % 128})
        sender.send(message)
        sender.command("flush", "sent")
        sent = time.perf_counter()
        marker = b"Copy 256 bytes into"
        while watcher.text.count(marker) <= i:
            watcher.read_until(len(watcher.text) + 1, 5)
        latencies.append(time.perf_counter() - sent)
    watcher.interrupt()
    print("latency, last byte sent to report, 100 transmissions: median %.0f ms, worst %.0f ms"
          % (1000 * statistics.median(latencies), 1000 * max(latencies)))

    # A kolbex stopped with Ctrl+C: how long the server keeps every program on it waiting;
    # and one started right after another: how soon it hears a synth that sends again and
    # again from the announcement on.
    jack_e2e.KOLBEX = kolbex
    idle = min(jack_e2e.answer_seconds() for _ in range(5))
    answers, announcements, startups = [], [], []
    for i in range(10):
        jack_e2e.interrupt_watching(sender)
        answers.append(jack_e2e.answer_seconds())
    for i in range(10):
        jack_e2e.interrupt_watching(sender)
        started = time.perf_counter()
        watcher = jack_e2e.announced_watcher("kolbex-sender:out")
        announced = time.perf_counter()
        announcements.append(announced - started)
        while b"Incoming" not in watcher.text:
            if time.perf_counter() - announced > 20:
                raise RuntimeError("no dump received")
            sender.send(sysex(64, 8, {10: i}))
            sender.command("flush", "sent")
            watcher.read_until(len(watcher.text) + 1, 0.01)
        startups.append(time.perf_counter() - started)
        watcher.interrupt()
    print("server's answer (jack_lsp) after Ctrl+C of a watching kolbex, 10 runs: median %.0f ms,"
          " worst %.0f ms (%.0f ms when nothing happens)"
          % (1000 * statistics.median(answers), 1000 * max(answers), 1000 * idle))
    print("a kolbex started right after another stopped, 10 runs: start to announcement median"
          " %.0f ms, worst %.0f ms; start to first dump median %.0f ms, worst %.0f ms"
          % (1000 * statistics.median(announcements), 1000 * max(announcements),
             1000 * statistics.median(startups), 1000 * max(startups)))
    for s in senders:
        s.close()
finally:
    server.stop()
