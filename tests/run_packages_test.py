#!/usr/bin/env python3
"""The run command's packages are enough: every file that a build without the tests reads
(headers, libraries, pkg-config and CMake package files, the tools) and every library that
the programs load belongs to a package that `scripts/setup run` installs, to one that those
depend on, or to one that every Debian system has. And the run command installs nothing
that only the tests need: no emulator, no Wine, no second compiler.
Usage: run_packages_test.py --root SOURCE-DIR --build SCRATCH-DIR"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = BUILD = None


def lines(command, **options):
    return subprocess.run(command, capture_output=True, text=True, check=True,
                          **options).stdout.splitlines()


def setup_list(use):
    return lines([os.path.join(ROOT, "scripts", "setup"), use, "--list"])


def closure(packages):
    """The packages and everything they depend on (Depends and Pre-Depends; no
    recommendations, which the run command does not install)."""
    names = lines(["apt-cache", "depends", "--recurse", "--installed", "--no-recommends",
                   "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                   "--no-enhances"] + packages)
    return {name.split(":")[0] for name in names if name and not name.startswith((" ", "<"))}


def on_every_system():
    """Debian's essential and required packages, which even a minimal system has."""
    found = []
    for line in lines(["dpkg-query", "-W", "-f", "${Package} ${Essential} ${Priority}\n"]):
        name, essential, priority = (line.split() + ["", ""])[:3]
        if essential == "yes" or priority == "required":
            found.append(name)
    return closure(found)


def owners(paths):
    """The packages of each file, found under its own name or, on a merged /usr, the other;
    and the files of no package."""
    candidates = {}
    for path in set(paths):
        names = [path, os.path.realpath(path)]
        names += [name[len("/usr"):] for name in names if name.startswith("/usr/")]
        candidates[path] = names
    listed = {}
    everything = sorted({name for names in candidates.values() for name in names})
    output = subprocess.run(["dpkg", "-S"] + everything, capture_output=True, text=True).stdout
    for line in output.splitlines():
        if ": " in line and not line.startswith("diversion "):
            packages, path = line.rsplit(": ", 1)
            listed[path] = {p.strip().split(":")[0] for p in packages.split(",")}
    found, unowned = {}, []
    for path, names in sorted(candidates.items()):
        owned = [listed[name] for name in names if name in listed]
        if owned:
            found[path] = owned[0]
        else:
            unowned.append(path)
    return found, unowned


def outside_the_project(path):
    path = os.path.realpath(path)
    return path.startswith("/") and not any(path.startswith(os.path.realpath(d) + "/")
                                            for d in (ROOT, BUILD))


class RunPackages(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # A build as scripts/kolbex makes it, with the linker naming every file it reads.
        shutil.rmtree(BUILD, ignore_errors=True)
        configure = lines(["cmake", "-S", ROOT, "-B", BUILD, "-DKOLBEX_TESTS=OFF",
                           "-DCMAKE_EXE_LINKER_FLAGS=-Wl,--trace"])
        built = lines(["cmake", "--build", BUILD, "-j", "4"])
        cls.read = set()
        for line in configure + built:
            cls.read.update(re.findall(r"(?<![\w.-])(/[^\s():;'\"]+)", line))
        for depfile in glob.glob(os.path.join(BUILD, "**", "*.o.d"), recursive=True):
            with open(depfile) as f:
                cls.read.update(word for word in f.read().replace("\\\n", " ").split()
                                if not word.endswith(":"))
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            cache = dict(re.findall(r"^([\w-]+):[A-Z]+=(.*)$", f.read(), re.M))
        for key in ("CMAKE_COMMAND", "CMAKE_CXX_COMPILER", "CMAKE_MAKE_PROGRAM",
                    "PKG_CONFIG_EXECUTABLE", "CMAKE_AR", "CMAKE_RANLIB", "CMAKE_LINKER"):
            cls.read.add(cache[key])
        for key, value in cache.items():
            if key.endswith("_DIR") and os.path.isdir(value):
                cls.read.update(glob.glob(os.path.join(value, "*")))  # a CMake package
        modules = set()
        for cmake in glob.glob(os.path.join(ROOT, "CMakeLists.txt")) + glob.glob(
                os.path.join(ROOT, "*", "CMakeLists.txt")):
            with open(cmake) as f:
                modules.update(re.findall(r"pkg_check_modules\(\w+ REQUIRED (?:IMPORTED_TARGET )?"
                                          r"([\w.-]+)\)", f.read()))
        done = set()
        while modules - done:
            module = (modules - done).pop()
            done.add(module)
            cls.read.update(lines(["pkg-config", "--path", module]))
            modules.update(line.split()[0] for line in lines(
                ["pkg-config", "--print-requires", "--print-requires-private", module]))
        cls.programs = [os.path.join(BUILD, name) for name in ("kolbex", "kolbex-send",
                                                              "kolbex-diff")]
        for program in cls.programs:
            ldd = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
            cls.read.update(re.findall(r"(/\S+) \(0x", ldd))
        cls.read = {path for path in cls.read if os.path.isfile(path) and outside_the_project(path)}
        cls.everywhere = on_every_system()

    def assert_installed_by(self, use, paths):
        allowed = closure(setup_list(use)) | self.everywhere
        found, unowned = owners(paths)
        self.assertEqual(unowned, [], "files of no package")
        missing = {}  # each package left out, with one of its files
        for path, packages in sorted(found.items()):
            if not packages & allowed:
                missing.setdefault(", ".join(sorted(packages)), path)
        self.assertEqual(missing, {}, "packages that `scripts/setup %s` leaves out" % use)

    def test_the_build_and_the_programs_need_only_the_run_packages(self):
        for program in self.programs:
            self.assertTrue(os.access(program, os.X_OK), program)
        self.assertGreater(len(self.read), 100)  # headers, libraries and tools were all seen
        self.assert_installed_by("run", self.read)

    def test_the_demo_adds_only_the_jack_server(self):
        tools = [shutil.which(tool) for tool in ("jackd", "jack_lsp")]
        self.assert_installed_by("demo", tools)
        self.assertEqual(set(setup_list("demo")) - set(setup_list("run")), {"jackd2"})

    def test_the_run_command_installs_nothing_only_the_tests_need(self):
        test_only = set(setup_list("test")) - set(setup_list("run"))
        names = {name.split(":")[0] for name in test_only}
        self.assertEqual(closure(setup_list("run")) & names, set())
        for tool in ("wine", "qemu-system-x86", "clang-14", "g++-mingw-w64-i686", "jackd2"):
            self.assertIn(tool, names)


def main():
    global ROOT, BUILD
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    args, rest = parser.parse_known_args()
    ROOT, BUILD = os.path.abspath(args.root), os.path.abspath(args.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
