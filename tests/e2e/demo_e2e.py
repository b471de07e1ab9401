#!/usr/bin/env python3
"""The README's commands, run as the README gives them. The demo must show the report, end
by itself soon after, also when interrupted with Ctrl+C, and leave no process of its own
behind; the others must do what the README says of them."""

import argparse
import os
import json
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import jack_e2e  # noqa: E402
from e2e_common import (BANNER_SIZE, USAGE, Watcher, announce, assert_watched,  # noqa: E402
                        split_banner, wait_for)
from jack_e2e import JackServer  # noqa: E402
from report_model import expected_output, sysex  # noqa: E402
from report_model import GREEN, RESET, SHORT_RULE  # noqa: E402

ROOT = None


def session_processes(sid):
    """The processes still alive in session `sid`."""
    alive = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[3]) == sid and fields[0] != "Z":
            alive.append(int(entry))
    return alive


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


class Demo(unittest.TestCase):
    def start(self, *args):
        # A session of its own, as a terminal gives a command, so that every process it
        # starts can be found afterwards.
        return subprocess.Popen(["scripts/demo"] + list(args), cwd=ROOT, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)

    def assert_nothing_left(self, demo):
        # At once: the demo ends only after every process it started has ended.
        self.assertEqual(session_processes(demo.pid), [])

    def check_report(self, out, first, second):
        text, _, act_two = out.decode().partition("\n$ kolbex-probe ")
        act_two, _, act_three = act_two.partition("\n$ KOLBEX_MAP=synth.toml kolbex ")
        self.check_probe(act_two)
        self.check_live_names(act_three)
        match = re.search(r"^\$ kolbex (\d+) 5 .*\n", text, re.M)
        self.assertIsNotNone(match, text)
        device = int(match.group(1))
        expected = announce(device, "kolbex-send:demo") + expected_output(5, [read(first),
                                                                              read(second)])
        assert_watched(self, split_banner(self, text[match.end():].encode()), expected)

    def check_probe(self, text):
        """The second act: three controllers of the test synthesizer, as its table has them."""
        synth = os.path.join(ROOT, "build", "tests", "synth", "kolbex-synth")
        fields = json.loads(subprocess.run([synth, "--table"], capture_output=True,
                                           check=True).stdout)["fields"]
        at = {f["cc"]: "%04x" % f["positions"][0] for f in fields if "cc" in f}
        command, _, table = text.partition("\n")
        self.assertRegex(command, r"^\d+ \d+ --request 'F0 7D 2A 10 10 F7' --offset 6 "
                                  r"--each-cc 73-75 --map synth.toml$")
        self.assertEqual(table.splitlines(), [
            "controller  positions                encoding",
            "cc73        %-24s order, rises with the value, step 1" % at[73],
            "cc74        %-24s order, rises with the value, step 1" % at[74],
            "cc75        -                        moves nothing",
            "2 controllers moved something, 1 nothing",
            "synth.toml: drafted, 2 fields"])

    def check_live_names(self, text):
        """The third act: kolbex with the probe's map, while the probe sweeps cc74 again from
        where the second act left it, at 126."""
        self.assertRegex(text.partition("\n")[0], r"^\d+ 6$")
        self.assertRegex(text, r"\n\$ kolbex-probe \d+ \d+ --request 'F0 7D 2A 10 10 F7' "
                               r"--offset 6 --change 'B0 4A VV' --values 32,96\n")
        self.assertEqual([line for line in text.splitlines() if line.startswith("CC 7")],
                         ["CC 74: 126 -> 32", "CC 74: 32 -> 96"], text)

    def test_demo_ends_by_itself(self):
        # Also with dumps larger than JACK takes in one piece from kolbex-send.
        scratch = tempfile.mkdtemp(prefix="kolbex-demo-")
        self.addCleanup(shutil.rmtree, scratch)
        big = []
        for name, value in (("big-a.syx", 1), ("big-b.syx", 2)):
            big.append(os.path.join(scratch, name))
            with open(big[-1], "wb") as f:
                f.write(sysex(20000, 3, {100: value}))
        for args in [(), ("examples/bass.syx", "examples/bass-edited.syx"), tuple(big)]:
            with self.subTest(args=args):
                started = time.monotonic()
                demo = self.start(*args)
                try:
                    out, err = demo.communicate(timeout=60)
                finally:
                    if demo.poll() is None:
                        os.killpg(demo.pid, signal.SIGKILL)
                        demo.communicate()
                print("demo %s: %.1f s" % (" ".join(args) or "(examples)",
                                           time.monotonic() - started), file=sys.stderr)
                self.assertEqual((demo.returncode, err), (0, b""))
                self.check_report(out, *(args or ("examples/warm-pad.syx",
                                                  "examples/warm-pad-cutoff.syx")))
                self.assert_nothing_left(demo)

    def test_ctrl_c_stops_everything(self):
        demo = self.start()
        try:
            # Ctrl+C once kolbex watches: the terminal signals the whole process group.
            deadline = time.monotonic() + 60
            seen = b""
            while b"$ kolbex" not in seen and time.monotonic() < deadline:
                seen += os.read(demo.stdout.fileno(), 4096)
            self.assertIn(b"$ kolbex", seen)
            os.killpg(demo.pid, signal.SIGINT)
            demo.communicate(timeout=20)
        finally:
            if demo.poll() is None:
                os.killpg(demo.pid, signal.SIGKILL)
                demo.communicate()
        self.assertNotEqual(demo.returncode, 0)
        self.assert_nothing_left(demo)


def readme_command(command):
    """`command` as the README shows it, on a line of its own in a code block (a comment may
    follow it)."""
    with open(os.path.join(ROOT, "README.md")) as f:
        lines = [line.split("  #")[0].strip() for line in f if line.startswith("    ")]
    assert command in lines, command
    return command.split()


class ReadmeCommands(unittest.TestCase):
    """The commands that need a MIDI port get one from a private JACK server."""

    @classmethod
    def setUpClass(cls):
        saved = os.environ.get("JACK_DEFAULT_SERVER")
        cls.server = JackServer(name="kolbex-readme")
        cls.restore = saved
        try:
            cls.senders = [cls.server.sender("synth-a"), cls.server.sender("synth-b")]
        except BaseException:
            # No tearDownClass follows a failed setUpClass: the server is stopped here.
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        for sender in cls.senders:
            sender.close()
        cls.server.stop()
        if cls.restore is None:
            os.environ.pop("JACK_DEFAULT_SERVER", None)
        else:
            os.environ["JACK_DEFAULT_SERVER"] = cls.restore

    def test_scripts_kolbex_lists_and_watches(self):
        # "scripts/kolbex [device-id] [data-offset]": without them, the usage and the list.
        readme_command("scripts/kolbex [device-id] [data-offset]")
        done = subprocess.run(["scripts/kolbex"], cwd=ROOT, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=600)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual(split_banner(self, done.stdout), USAGE.format("scripts/../build/kolbex")
                         + "Number of MIDI Input devices: 2\n00: synth-a:out\n01: synth-b:out\n")
        watcher = Watcher(readme_command("scripts/kolbex 1 6"), cwd=ROOT)
        expected = announce(1, "synth-b:out")
        watcher.read_until(BANNER_SIZE + len(expected), 60)
        code, out, err = watcher.interrupt()  # Ctrl+C, as the README says
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        self.assertEqual(split_banner(self, out), expected)

    def test_kolbex_send_lists_and_sends_a_dump_request(self):
        # Two watching kolbex give kolbex-send two output ports.
        watchers = [Watcher([os.path.join(ROOT, "build", "kolbex"), str(i), "0"]) for i in (0, 1)]
        try:
            wait_for(lambda: b"01: " in subprocess.run(
                readme_command("build/kolbex-send"), cwd=ROOT, capture_output=True).stdout,
                "two output ports", 20)
            for command, size in [
                    ("build/kolbex-send 1 F0 43 20 7F 1C 00 F7", 7),
                    ("build/kolbex-send --offset 5 --set 000a=7Fh --checksum=twos:0000-003f 1 "
                     "examples/warm-pad.syx", 71)]:
                done = subprocess.run(readme_command(command), cwd=ROOT, capture_output=True,
                                      stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"Sent message 1 of 1 (%d bytes).\n" % size, b""))
        finally:
            for watcher in watchers:
                watcher.interrupt()

    def guess_watched(self, command, edited, **kinds):
        """The README's dump twice on its virtual port, the second `edited`, into a kolbex run
        as `command`; checks its output against the model's (`kinds` as Model takes them) and
        returns it."""
        send = subprocess.Popen(readme_command(
            "build/kolbex-send --virtual try --wait --message 2 --offset 5 --set 000a=7Fh "
            "--checksum=twos:0000-003f examples/warm-pad.syx examples/warm-pad.syx"),
            cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        watcher = None
        try:
            kolbex = os.path.join(ROOT, "build", "kolbex")
            wait_for(lambda: b"\n02: kolbex-send:try\n" in subprocess.run(
                [kolbex], capture_output=True).stdout, "the virtual port", 20)
            # Variables before the program, as a shell takes them.
            words = readme_command(command)
            env = dict(os.environ, **dict(w.split("=", 1) for w in words if "=" in w))
            watcher = Watcher([w for w in words if "=" not in w], cwd=ROOT, env=env)
            wait_for(lambda: jack_e2e.jack_connected("kolbex-send:try"), "kolbex to listen")
            send.stdin.write(b"\n\n")
            send.stdin.flush()
            out, err = send.communicate(timeout=20)
            self.assertEqual((send.returncode, err), (0, b""))
            expected = announce(2, "kolbex-send:try") + expected_output(
                5, [read("examples/warm-pad.syx"), edited], **kinds)
            watcher.read_until(BANNER_SIZE + len(expected.encode()), 20)
        finally:
            if send.poll() is None:
                send.kill()
                send.communicate()
            if watcher is not None:
                code, got, err = watcher.interrupt()
        self.assertEqual((code, err), (-signal.SIGINT, b""))
        assert_watched(self, split_banner(self, got), expected)
        return expected

    def test_the_map_names_the_guess_live(self):
        edited = bytearray(read("examples/warm-pad.syx"))
        edited[15] = 0x7F
        edited[69] = (128 - sum(edited[5:69]) % 128) % 128
        self.guess_watched("KOLBEX_MAP=examples/maps/example-synth.toml build/kolbex 2 5",
                           bytes(edited), kind=lambda m: (len(m), m[:5]),
                           names=lambda a, b: "Cutoff: 64 -> 127\n" if a != b else "")
        with open(os.path.join(ROOT, "README.md")) as f:
            self.assertIn("    2 bytes are different.\n    Cutoff: 64 -> 127\n", f.read())

    def test_a_guess_tried_on_the_device_the_whole_loop(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        edited = bytearray(read("examples/warm-pad.syx"))
        edited[15] = 0x7F  # position 000a of offset 5
        edited[69] = (128 - sum(edited[5:69]) % 128) % 128
        # The checksum option, from kolbex-diff's report.
        done = subprocess.run(readme_command(
            "build/kolbex-diff --offset 5 examples/warm-pad.syx examples/warm-pad-cutoff.syx"),
            cwd=ROOT, capture_output=True, timeout=60)
        shown = readme.split("\nends with\n\n    ", 1)[1].split("\n", 1)[0]
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.decode().endswith(shown + "\n"), done.stdout)
        self.assertTrue(shown.endswith("(kolbex-send --checksum=twos:0000-003f)"))
        # The dump twice on a virtual port, the second edited, into kolbex.
        expected = self.guess_watched("build/kolbex 2 5", bytes(edited))
        report = readme.split("`kolbex` reports the edit, and the checksum that moved with it:\n\n",
                              1)[1].split("\n\n", 1)[0]
        self.assertIn("".join(line[4:] + "\n" for line in report.splitlines()), expected)
        # Written to a file instead.
        path = os.path.join(ROOT, "warm-pad-7f.syx")
        try:
            done = subprocess.run(readme_command(
                "build/kolbex-send --offset 5 --set 000a=7Fh --checksum=twos:0000-003f "
                "--output warm-pad-7f.syx examples/warm-pad.syx"), cwd=ROOT, capture_output=True,
                timeout=30)
            self.assertEqual((done.returncode, done.stdout, done.stderr),
                             (0, b"Wrote 1 message to warm-pad-7f.syx.\n", b""))
            self.assertEqual(read("warm-pad-7f.syx"), bytes(edited))
        finally:
            if os.path.exists(path):
                os.remove(path)

    def test_windows_cross_build(self):
        first = ("cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/i686-w64-mingw32.cmake"
                 " -DCMAKE_BUILD_TYPE=Release -DKOLBEX_TESTS=OFF")
        with open(os.path.join(ROOT, "README.md")) as f:
            self.assertIn(first.replace(" -DCMAKE_BUILD_TYPE", " \\\n          -DCMAKE_BUILD_TYPE"),
                          f.read())
        for command in (first.split(), readme_command("cmake --build build-windows")):
            done = subprocess.run(command, cwd=ROOT, capture_output=True, timeout=600)
            self.assertEqual(done.returncode, 0, done.stdout.decode()[-2000:])
        with open(os.path.join(ROOT, "build-windows", "kolbex.exe"), "rb") as exe:
            image = exe.read()
        pe = int.from_bytes(image[0x3C:0x40], "little")
        self.assertEqual(image[pe:pe + 6], b"PE\0\0\x4c\x01")  # 32-bit x86


    def test_kolbex_diff_example_prints_what_the_readme_shows(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        command = "build/kolbex-diff --offset 5 examples/bass.syx examples/bass-edited.syx"
        readme_command(command)
        shown = readme.split("    Offset 0005: 31h (049)", 1)[1].split("\n\n", 1)[0]
        shown = "    Offset 0005: 31h (049)" + shown
        expected = "".join(line[4:] + "\n" for line in shown.splitlines())
        done = subprocess.run(command.split(), cwd=ROOT, capture_output=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertTrue(done.stdout.decode().startswith(
            "examples/bass.syx #1 and examples/bass-edited.syx #1, 71 bytes:\n"))
        self.assertTrue(done.stdout.decode().endswith(expected), done.stdout.decode())

    def test_keeping_every_dump(self):
        # The worked example as a user types it, in a shell, with a home of the test's own.
        home = tempfile.mkdtemp(prefix="kolbex-readme-home-")
        env = dict(os.environ, HOME=home)
        saved = os.path.join(home, "dumps", "pad")
        dumps = [read("examples/warm-pad.syx"), read("examples/bass.syx"),
                 read("examples/warm-pad-cutoff.syx")]
        try:
            line = "KOLBEX_SAVE=~/dumps/pad build/kolbex 1 5"
            readme_command(line)
            self.senders[1].command("wait-disconnected", "disconnected")
            watcher = Watcher(["bash", "-c", line], cwd=ROOT, env=env)
            expected = announce(1, "synth-b:out") + expected_output(5, dumps)
            try:
                self.senders[1].command("wait-connected", "connected")
                self.senders[1].send(*dumps)
                self.senders[1].command("flush", "sent")
                watcher.read_until(BANNER_SIZE + len(expected), 20)
                wait_for(lambda: sorted(os.listdir(saved)) == ["0001.syx", "0002.syx", "0003.syx"],
                         "the saved dumps")
            finally:
                code, out, err = watcher.interrupt()
            self.assertEqual((code, err), (-signal.SIGINT, b""))
            assert_watched(self, split_banner(self, out), expected)

            line = "build/kolbex-diff --offset 5 ~/dumps/pad/0001.syx ~/dumps/pad/0003.syx"
            readme_command(line)
            done = subprocess.run(line, shell=True, cwd=ROOT, env=env, capture_output=True)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            text = done.stdout.decode()
            self.assertTrue(text.startswith("%s/0001.syx #1 and %s/0003.syx #1, 71 bytes:\n"
                                            % (saved, saved)), text)
            self.assertIn("Offset 000a: 40h (064) | 52h (082)\n", text)
            self.assertIn("\n2 bytes are different.\n", text)

            # The directory: what kolbex printed live, without the Incoming and receipt lines,
            # and after each report what kolbex-diff explains.
            line = "build/kolbex-diff --offset 5 ~/dumps/pad"
            readme_command(line)
            done = subprocess.run(line, shell=True, cwd=ROOT, env=env, capture_output=True)
            self.assertEqual((done.returncode, done.stderr), (0, b""))
            lines = done.stdout.decode().splitlines(keepends=True)
            live = expected_output(5, dumps).replace(GREEN, "").replace(RESET, "")
            self.assertEqual("".join(l for l in lines if " is the " not in l), "".join(
                l for l in live.splitlines(keepends=True) if l != SHORT_RULE
                and not l.startswith(("Incoming: ", "Sysex data received: "))))
            self.assertEqual([l for l in lines if " is the " in l], 2 * [
                "Offset 0040 is the checksum: the 7-bit two's complement of the sum of "
                "0000...003f, in 3 dumps (kolbex-send --checksum=twos:0000-003f)\n"])
        finally:
            shutil.rmtree(home)

    def test_kolbex_diff_writes_the_pages_the_readme_shows(self):
        # In a directory of their own, where build/ and examples/ are the repository's.
        for command in ["build/kolbex-diff --html out.html --offset 5 examples/warm-pad.syx "
                        "examples/warm-pad-cutoff.syx",
                        "build/kolbex-diff --series --html sweep.html --offset 5 examples/sweep"]:
            with self.subTest(command=command), tempfile.TemporaryDirectory() as scratch:
                for name in ("build", "examples"):
                    os.symlink(os.path.join(ROOT, name), os.path.join(scratch, name))
                args = readme_command(command)
                done = subprocess.run(args, cwd=scratch, capture_output=True, timeout=60)
                page = args[args.index("--html") + 1]
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"Wrote the report to %s.\n" % page.encode(), b""))
                with open(os.path.join(scratch, page), encoding="utf-8") as f:
                    data = f.read().split('id="report-data">')[1].split("</script>")[0]
                args[args.index("--html"):args.index("--html") + 2] = ["--json"]
                report = subprocess.run(args, cwd=scratch, capture_output=True, timeout=60)
                self.assertEqual(json.loads(data), json.loads(report.stdout))


def main():
    global ROOT
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    args, rest = parser.parse_known_args()
    ROOT = os.path.abspath(args.root)
    jack_e2e.SENDER = os.path.join(ROOT, "build", "tests", "jack_sysex_sender")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
