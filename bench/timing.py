"""Timing whole processes for the figures."""

import subprocess
import time


def best(command, runs):
    """The fastest of `runs` whole runs: what the program costs, less the machine's noise."""
    fastest = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        fastest = min(fastest, time.perf_counter() - start)
    return fastest
