#!/usr/bin/env python3
"""The packages that scripts/package makes: the Debian package installs working programs and
their man pages and removes without a trace; the Windows zip holds the program and its texts
with Windows line ends. Installing needs root, and a machine without kolbex installed."""

import argparse
import os
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import USAGE, run, split_banner  # noqa: E402

DEB = ZIP = VERSION = None
FILES = ["/usr/bin/kolbex", "/usr/bin/kolbex-send", "/usr/bin/kolbex-diff", "/usr/bin/kolbex-map",
         "/usr/bin/kolbex-probe", "/usr/share/man/man1/kolbex.1",
         "/usr/share/man/man1/kolbex-send.1", "/usr/share/man/man1/kolbex-diff.1",
         "/usr/share/man/man1/kolbex-map.1", "/usr/share/man/man1/kolbex-probe.1",
         "/usr/share/man/man5/kolbex-map.5", "/usr/share/doc/kolbex/copyright"]


def installed():
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "kolbex"],
                            capture_output=True, text=True).stdout
    return status.startswith("install ok")


class DebianPackage(unittest.TestCase):
    def test_contents_and_fields(self):
        listing = subprocess.run(["dpkg-deb", "-c", DEB], capture_output=True, text=True,
                                 check=True).stdout
        paths = {line.split()[-1].lstrip(".") for line in listing.splitlines()}
        self.assertTrue(set(FILES) <= paths, listing)
        fields = subprocess.run(["dpkg-deb", "-f", DEB, "Package", "Version", "Depends"],
                                capture_output=True, text=True, check=True).stdout
        self.assertIn("Package: kolbex\n", fields)
        self.assertIn("Version: %s\n" % VERSION, fields)
        # Found by dpkg-shlibdeps from the programs themselves.
        for library in ("librtmidi", "libstdc++6", "libc6"):
            self.assertIn(library, fields)

    @unittest.skipUnless(os.geteuid() == 0, "installing a package needs root")
    def test_installs_runs_and_removes_cleanly(self):
        if installed():
            self.skipTest("a kolbex package is installed already; leaving it alone")
        subprocess.run(["dpkg", "-i", DEB], capture_output=True, check=True)
        try:
            for path in FILES:
                self.assertTrue(os.path.exists(path), path)
            with open("/usr/share/doc/kolbex/copyright") as copyright:
                self.assertIn("License: MIT", copyright.read())
            code, out, err = run(["/usr/bin/kolbex"], env=dict(os.environ, PATH="/usr/bin:/bin"))
            self.assertEqual((code, err), (0, b""))
            self.assertTrue(split_banner(self, out).startswith(USAGE.format("/usr/bin/kolbex")))
            for program in ("kolbex-send", "kolbex-diff", "kolbex-map", "kolbex-probe"):
                self.assertEqual(run(["/usr/bin/" + program, "--version"]),
                                 (0, ("%s %s\n" % (program, VERSION)).encode(), b""))
        finally:
            subprocess.run(["dpkg", "-r", "kolbex"], capture_output=True, check=True)
        self.assertFalse(installed())
        self.assertEqual([p for p in FILES + ["/usr/share/doc/kolbex"] if os.path.exists(p)], [])


class WindowsZip(unittest.TestCase):
    def test_program_and_texts(self):
        top = "kolbex-%s-win32/" % VERSION
        with zipfile.ZipFile(ZIP) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             [top + "LICENSE.txt", top + "README.txt", top + "kolbex-diff.exe",
                              top + "kolbex-map.exe", top + "kolbex-probe.exe",
                              top + "kolbex-send.exe", top + "kolbex.exe"])
            for program in ("kolbex.exe", "kolbex-diff.exe", "kolbex-map.exe", "kolbex-probe.exe",
                            "kolbex-send.exe"):
                exe = archive.read(top + program)
                # A PE file for 32-bit x86 (machine 0x14c).
                self.assertEqual(exe[:2], b"MZ")
                pe = int.from_bytes(exe[0x3C:0x40], "little")
                self.assertEqual(exe[pe:pe + 6], b"PE\0\0\x4c\x01")
            for text in ("README.txt", "LICENSE.txt"):
                content = archive.read(top + text)
                self.assertGreater(content.count(b"\r\n"), 10, text)
                self.assertEqual(content.count(b"\n"), content.count(b"\r\n"), text)


def main():
    global DEB, ZIP, VERSION
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--version", required=True)
    args, rest = parser.parse_known_args()
    DEB, ZIP, VERSION = os.path.abspath(args.deb), os.path.abspath(args.zip), args.version
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
