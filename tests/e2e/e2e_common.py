"""What the end-to-end suites share: the program's fixed texts, and running the real
binary with its output read as it comes."""

import os
import queue
import signal
import subprocess
import tempfile
import threading
import time

from report_model import by_thread

BANNER_PREFIX = b"KOLBEX v1.0 | "
USAGE = (
    "Usage: {0} [device-id] [data-offset to skip the sysex header]\n\n"
    "KOLBEX opens a MIDI In with the specified device ID and waits\n"
    "for incoming sysex transmissions. He compares the last with the\n"
    "penultimate transmission and prints out the changed bytes. This\n"
    "way you are able to easily analyze a SYSEX format of a musical\n"
    "device without public or complete specs.\n"
    "The data offset is subtracted from the offset of the difference,\n"
    "because most times you want to skip the SYSEX header.\n\n"
    "Use ANSICON first to enable coloured chars in the console.\n\n")


def ready_wine(env, standin=False):
    """Readies `env` for Wine and Wine for it: a prefix of our own unless one is given, kept
    between runs as making one takes seconds; no Mono or Gecko prompts, no desktop entries;
    with `standin`, our winmm before Wine's."""
    env.setdefault("WINEPREFIX", os.path.join(tempfile.gettempdir(),
                                              "kolbex-wine-%d" % os.getuid()))
    env.update(WINEDEBUG="-all", WINEDLLOVERRIDES=("winmm=n,b;" if standin else "")
               + "mscoree=d;mshtml=d;winemenubuilder.exe=d")
    subprocess.run(["wineboot", "--init"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return env

def announce(device, name):
    return ("Device %d (%s) opened. Waiting for sysex transmission. Press Ctrl+C to exit.\n"
            % (device, name))


class Lines:
    """Reads a pipe on a thread of its own, so waits can time out."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        threading.Thread(target=self._pump, args=(stream,), daemon=True).start()

    def _pump(self, stream):
        for line in iter(stream.readline, b""):
            self.queue.put(line)

    def next(self, timeout=10):
        return self.queue.get(timeout=timeout).decode()


# The banner's length: its build stamp has a fixed width.
BANNER_SIZE = len("KOLBEX v1.0 | Sysex change finder | Build on Mmm dd yyyy hh:mm:ss\n")


def run(command, timeout=60, **options):
    """Runs a road that returns: its exit status, standard output and standard error."""
    done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=timeout, **options)
    return done.returncode, done.stdout, done.stderr


def wait_for(condition, what="the condition", timeout=10):
    """Polls `condition` until it holds; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def assert_watched(test, got, expected):
    """A watching run's text against the model's: the main thread's lines byte for byte,
    the callback's lines byte for byte and in order, each before its receipt line."""
    test.assertEqual(by_thread(got), by_thread(expected))


def split_banner(test, out, newline="\n"):
    """Checks the banner line, build stamp included, and returns the text after it."""
    text = out.decode()
    first, _, rest = text.partition(newline)
    test.assertTrue(first.startswith(BANNER_PREFIX.decode()), first)
    test.assertRegex(first, r" \| Build on [A-Z][a-z]{2} [ 123][0-9] \d{4} \d\d:\d\d:\d\d$")
    return rest


class Watcher:
    """A watching kolbex whose output is read as it comes."""

    def __init__(self, command, **options):
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        **options)
        self.chunks = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        self.text = b""

    def _pump(self):
        while True:
            chunk = os.read(self.process.stdout.fileno(), 1 << 16)
            self.chunks.put(chunk)
            if not chunk:
                return

    def read_until(self, size, timeout):
        deadline = time.monotonic() + timeout
        while len(self.text) < size:
            try:
                chunk = self.chunks.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if not chunk:
                break
            self.text += chunk
        return self.text

    def interrupt(self):
        """Ctrl+C: returns the exit status, all of standard output and standard error."""
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=20)
        self.read_until(1 << 40, 2)
        err = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, self.text, err


def saved_files(directory):
    """Every name in `directory`, in order, with its bytes."""
    names = sorted(os.listdir(directory)) if os.path.isdir(directory) else []
    files = []
    for name in names:
        try:
            with open(os.path.join(directory, name), "rb") as f:
                files.append((name, f.read()))
        except FileNotFoundError:  # a temporary file, renamed meanwhile
            pass
    return files


def as_saved(messages, first=1):
    """The files that saving `messages` makes: real-time bytes left out, one file each."""
    return [("%04d.syx" % (first + i), bytes(b for b in m if b < 0xF8))
            for i, m in enumerate(messages)]
