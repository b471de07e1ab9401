#!/usr/bin/env python3
"""kolbex-probe's sweep time against its wire time: the test synthesizer at MIDI's 3,125
bytes a second (--din) on a private JACK server, swept over a controller with the edit
buffer's and the bank's dump. The wire time is the sum of every byte's transfer (change,
request, answer) and the settle times; then a whole CC table, --each-cc 1-119. Prints a
table; asserts nothing.
Usage: probe_bench.py BUILD-DIR"""

import json
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
from e2e_common import Lines, wait_for  # noqa: E402
from jack_e2e import JackServer  # noqa: E402

build = sys.argv[1]
probe = os.path.join(build, "kolbex-probe")
synth_program = os.path.join(build, "tests", "synth", "kolbex-synth")
WIRE = 3125.0

table = json.loads(subprocess.run([synth_program, "--table"], capture_output=True,
                                  check=True).stdout)
# A short period: the server's cycles, not the wire, would otherwise set part of the pace.
server = JackServer(period=64, name="kolbex-probe-bench")
synth = None
try:
    wait_for(lambda: subprocess.run(["jack_lsp"], capture_output=True).returncode == 0,
             "the JACK server")
    synth = subprocess.Popen([synth_program, "--din"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
    assert Lines(synth.stdout).next(10) == "ready\n"

    def ports():
        out = subprocess.run([probe], capture_output=True).stdout.decode()
        outs, ins = out.split("MIDI input ports:")
        o = re.findall(r"^(\d+): kolbex-synth:in$", outs, re.M)
        i = re.findall(r"^(\d+): kolbex-synth.*:out$", ins, re.M)
        return (o[0], i[0]) if o and i else None

    wait_for(lambda: ports() is not None, "the synthesizer's ports")
    out, into = ports()
    print("%-34s %8s %10s %10s %7s" % ("sweep at wire speed", "values", "wire (s)", "sweep (s)",
                                       "ratio"))
    length = table["length"]

    def run(request, values, settle):
        start = time.monotonic()
        done = subprocess.run([probe, out, into, "--request", request, "--change", "B0 4A VV",
                               "--values", values, "--settle", str(settle),
                               "--offset", str(table["offset"])],
                              capture_output=True, timeout=120)
        assert done.returncode == 0 and b"no answer" not in done.stdout, done
        return time.monotonic() - start

    for name, request, answer, settle in [
            ("edit buffer (32 bytes), settle 20", table["edit_request"], length, 20),
            ("edit buffer (32 bytes), settle 0", table["edit_request"], length, 0),
            ("bank (8 x 32 bytes), settle 20", table["bank_request"], length * 8, 20)]:
        # The sweep alone: a run of 34 values less one of 2, so that the start (opening the
        # ports) and the end (the report) cancel out; best of three.
        per_value = (3 + len(request.split()) + answer) / WIRE + settle / 1000
        took = min(run(request, "0-99/3", settle) - run(request, "0,1", settle)
                   for _ in range(3))
        wire = 32 * per_value
        print("%-34s %8d %10.3f %10.3f %7.2f" % (name, 32, wire, took, took / wire))

    # A whole CC table at the default 8 values: a controller that moves nothing is asked
    # twice at each value, so the wire here counts one exchange a value and the ratio shows
    # what the second asking costs too.
    start = time.monotonic()
    done = subprocess.run([probe, out, into, "--request", table["edit_request"], "--each-cc",
                           "1-119", "--offset", str(table["offset"])],
                          capture_output=True, timeout=1200)
    took = time.monotonic() - start
    assert done.returncode == 0, done
    exchanges = 119 * 8 + 1
    wire = exchanges * ((3 + len(table["edit_request"].split()) + length) / WIRE + 0.02)
    print("%-34s %8d %10.3f %10.3f %7.2f" % ("--each-cc 1-119, settle 20", 119 * 8, wire, took,
                                             took / wire))
finally:
    if synth is not None:
        synth.terminate()
        synth.wait(timeout=10)
    server.stop()
