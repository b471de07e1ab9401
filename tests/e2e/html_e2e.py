#!/usr/bin/env python3
"""kolbex-diff --html in a real browser: the page, opened from file:// in headless Chromium,
shows what the text and --json reports hold, reads the selected byte several ways, runs
nothing that its data holds, and logs no error and no refused load."""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_common import wait_for  # noqa: E402
from report_model import dump  # noqa: E402

DIFF = EXAMPLES = SCREENSHOTS = None
CHANGED_RGB = [0xD8, 0x43, 0x15]  # a changed cell of the series grid


class Chromium:
    """Headless Chromium in a profile of its own, driven by Debian's chromedriver."""

    def __init__(self, width=1400, height=1000):
        self.profile = tempfile.mkdtemp(prefix="kolbex-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--user-data-dir=" + self.profile,
                         "--window-size=%d,%d" % (width, height), "--hide-scrollbars"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"),
                                           options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise

    def open(self, path):
        """Loads the page and waits until its script has drawn it; returns what the browser
        logged meanwhile."""
        self.driver.get("file://" + os.path.abspath(path))
        wait_for(lambda: self.driver.execute_script(
            "return document.documentElement.dataset.ready === '1'"), "the page", 60)
        return self.driver.get_log("browser")

    def run(self, script, *args):
        return self.driver.execute_script(script, *args)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kolbex-html-")
        cls.addClassCleanup(shutil.rmtree, cls.dir)
        for name in os.listdir(EXAMPLES):
            if name.endswith(".syx"):
                shutil.copy(os.path.join(EXAMPLES, name), cls.dir)
        cls.browser = Chromium()
        cls.addClassCleanup(cls.browser.quit)

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def diff(self, *args):
        done = subprocess.run([DIFF] + list(args), cwd=self.dir, capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=300)
        self.assertEqual((done.returncode, done.stderr), (0, b""), args)
        return done.stdout.decode()

    def page(self, name, *args):
        """The page of `args`, loaded, and the --json document of the same arguments."""
        out = os.path.join(self.dir, name)
        if os.path.exists(out):
            os.remove(out)
        self.assertEqual(self.diff("--html", out, *args), "Wrote the report to %s.\n" % out)
        self.assertClean(self.browser.open(out))
        return json.loads(self.diff("--json", *args))

    def assertClean(self, log):
        """Nothing refused by the policy, no failed load, no script error."""
        self.assertEqual([e for e in log if e["level"] != "INFO"], [])

    def pairs(self):
        """Per pair on the page: its heading, per dump the rows' text and every byte cell,
        and the difference list."""
        return self.browser.run("""
            return [...document.querySelectorAll('section.pair')].map(s => ({
              heading: s.querySelector('h2').textContent,
              dumps: [...s.querySelectorAll('.dump')].map(d => ({
                rows: [...d.querySelectorAll('.row')].map(r => r.textContent),
                cells: [...d.querySelectorAll('.cell.hex')].map(c => ({
                  text: c.textContent, changed: c.classList.contains('changed'),
                  bold: getComputedStyle(c).fontWeight,
                  outline: getComputedStyle(c).outlineStyle,
                  data: Object.assign({}, c.dataset)})),
                chars: [...d.querySelectorAll('.cell.char')].map(
                  c => c.classList.contains('changed'))})),
              differences: s.querySelector('.differences').textContent}));""")


class Pairs(PageTest):
    def test_page_shows_what_the_text_report_shows(self):
        # The README's example: heading, both dumps row for row and the lines after them.
        args = ["--offset", "5", "warm-pad.syx", "warm-pad-cutoff.syx"]
        self.page("readme.html", *args)
        text = self.diff("--color=never", *args)
        heading, first, second, rest = text.split("-" * 80 + "\n")
        [pair] = self.pairs()
        self.assertEqual(pair["heading"] + "\n", heading)
        self.assertEqual([d["rows"] for d in pair["dumps"]],
                         [first.splitlines(), second.splitlines()])
        self.assertEqual(pair["differences"] + "\n", rest)
        if SCREENSHOTS:
            self.browser.driver.save_screenshot(os.path.join(SCREENSHOTS, "pair.png"))

    def test_every_changed_cell_is_marked_with_its_values(self):
        a, b = self.read("bass.syx"), self.read("bass-edited.syx")
        with open(os.path.join(self.dir, "session.syx"), "wb") as f:
            f.write(a + b + a + a[:20] + b"\xf7")
        cases = [
            ("bass.html", ["--offset", "5", "bass.syx", "bass-edited.syx"]),
            # One file, in order; positions inside the header are negative; a message of
            # another length makes a note and no pair.
            ("session.html", ["--offset", "12", "session.syx"]),
            ("equal.html", ["bass.syx", "bass.syx", "bass-edited.syx"]),
        ]
        for name, args in cases:
            with self.subTest(args=args):
                doc = self.page(name, *args)
                shown = self.pairs()
                self.assertEqual(len(shown), len(doc["pairs"]))
                notes = self.browser.run(
                    "return [...document.querySelectorAll('.notes li')].map(l => l.textContent)")
                self.assertEqual(notes, doc["notes"])
                for pair, page in zip(doc["pairs"], shown):
                    self.check_pair(pair, page, doc["offset"])

    def check_pair(self, pair, page, offset):
        changes = {c["position"] + offset: c for c in pair["changes"]}
        for side, (hex_text, shown) in enumerate(zip(pair["hex"], page["dumps"])):
            self.assertEqual("".join(c["text"] for c in shown["cells"]), hex_text)
            self.assertEqual([i for i, c in enumerate(shown["cells"]) if c["changed"]],
                             sorted(changes))
            self.assertEqual([i for i, c in enumerate(shown["chars"]) if c], sorted(changes))
            for i, change in changes.items():
                cell = shown["cells"][i]
                self.assertEqual(cell["data"], {"position": str(change["position"]),
                                                "old": str(change["old"]),
                                                "new": str(change["new"])})
                self.assertEqual(int(cell["text"], 16), change["new" if side else "old"])
                # Not by colour alone.
                self.assertEqual((cell["bold"], cell["outline"]), ("700", "solid"))
        lines = ["Offset %04x: %02xh (%03d) | %02xh (%03d)"
                 % ((c["position"]) & 0xFFFFFFFF, c["old"], c["old"], c["new"], c["new"])
                 for c in pair["changes"]]
        lines.append("%d bytes are different." % len(lines) if lines
                     else "The messages are equal.")
        lines += [e["text"] for e in pair["explanations"]]
        self.assertEqual(page["differences"], "\n".join(lines))

    def test_keyboard_moves_the_inspector(self):
        self.page("keys.html", "--offset", "5", "warm-pad.syx", "warm-pad-cutoff.syx")
        body = self.browser.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)  # the first dump's first changed byte
        steps = [
            (None, "Offset 000a, byte 15 of the message",
             "Offset 000a: 40h (064) | 52h (082)", "No rule explains this byte.",
             [["unsigned", "64 (40h)", "82 (52h)"],
              ["signed around 40h", "0", "+18"],
              ["7 bits", "1000000", "1010010"],
              ["nibbles", "4h 0h", "5h 2h"],
              # Byte 14 is 20h, byte 16 is 10h.
              ["14-bit, byte before high", "4160 (1040h)", "4178 (1052h)"],
              ["14-bit, byte before low", "8224 (2020h)", "10528 (2920h)"],
              ["14-bit, byte after low", "8208 (2010h)", "10512 (2910h)"],
              ["14-bit, byte after high", "2112 (0840h)", "2130 (0852h)"]]),
            ("n", "Offset 0040, byte 69 of the message",
             "Offset 0040: 6bh (107) | 59h (089)",
             "Offset 0040 is the checksum: the 7-bit two's complement of the sum of "
             "0000...003f, in 2 dumps (kolbex-send --checksum=twos:0000-003f)",
             [["unsigned", "107 (6bh)", "89 (59h)"],
              ["signed around 40h", "+43", "+25"],
              ["7 bits", "1101011", "1011001"],
              ["nibbles", "6h bh", "5h 9h"],
              ["14-bit, byte before high", "107 (006bh)", "89 (0059h)"],
              ["14-bit, byte before low", "13696 (3580h)", "11392 (2c80h)"],
              # The byte after is the F7, which holds no 7-bit value.
              ["14-bit, byte after low", "-", "-"],
              ["14-bit, byte after high", "-", "-"]]),
            (Keys.ARROW_RIGHT, "Offset 0041, byte 70 of the message",
             "Offset 0041: f7h (247), unchanged", "",
             [["unsigned", "247 (f7h)", "247 (f7h)"],
              ["signed around 40h", "-", "-"],
              ["7 bits", "11110111", "11110111"],
              ["nibbles", "fh 7h", "fh 7h"],
              ["14-bit, byte before high", "-", "-"],
              ["14-bit, byte before low", "-", "-"],
              ["14-bit, byte after low", "-", "-"],
              ["14-bit, byte after high", "-", "-"]]),
            (Keys.ARROW_RIGHT, "Offset 0041, byte 70 of the message", None, None, None),
            (Keys.ARROW_UP, "Offset 0031, byte 54 of the message", None, None, None),
        ]
        for key, where, line, why, table in steps:
            with self.subTest(key=key, where=where):
                if key:
                    self.browser.driver.switch_to.active_element.send_keys(key)
                focused = self.browser.run("""
                    const c = document.activeElement, s = c.closest('section');
                    const all = [...c.closest('.dump').querySelectorAll('.cell.hex')];
                    return {index: all.indexOf(c), selected: c.classList.contains('selected'),
                      where: s.querySelector('.where').textContent,
                      line: s.querySelector('.values').textContent,
                      why: s.querySelector('.explanation').textContent,
                      table: [...s.querySelectorAll('.inspector tr')].slice(1).map(
                        r => [...r.children].map(x => x.textContent))};""")
                self.assertTrue(focused["selected"])
                self.assertEqual(focused["where"], where)
                if line is not None:
                    self.assertEqual((focused["line"], focused["why"], focused["table"]),
                                     (line, why, table))

    def test_long_dumps_are_built_as_they_come_into_view(self):
        before = bytes([0xF0] + [i % 0x6F for i in range(9998)] + [0xF7])
        after = bytearray(before)
        after[100], after[9000] = 0x7F, 0x7E
        with open(os.path.join(self.dir, "long-a.syx"), "wb") as f:
            f.write(before)
        with open(os.path.join(self.dir, "long-b.syx"), "wb") as f:
            f.write(after)
        doc = self.page("long.html", "long-a.syx", "long-b.syx")
        count = "return document.querySelectorAll('.dump[data-side=\"1\"] .cell.hex').length"
        self.assertEqual(self.browser.run(count), 4096)
        # A key that moves past what is built builds it.
        body = self.browser.driver.find_element(By.TAG_NAME, "body")
        body.send_keys(Keys.TAB)
        self.browser.driver.switch_to.active_element.send_keys("n")
        self.assertEqual(self.browser.run(
            "return document.activeElement.dataset.position"), "9000")
        self.browser.run("window.scrollTo(0, document.body.scrollHeight)")
        wait_for(lambda: self.browser.run(count) == 10000, "the whole dump")
        self.check_pair(doc["pairs"][0], self.pairs()[0], 0)

    def test_names_from_outside_are_text(self):
        hostile = ["<img src=x onerror=alert(1)>.syx", "a</script><!--b\u2028c.syx"]
        os.makedirs(os.path.join(self.dir, "a<"), exist_ok=True)
        for name in hostile:
            shutil.copy(os.path.join(self.dir, "bass.syx"), os.path.join(self.dir, name))
        self.page("hostile.html", hostile[0], "bass-edited.syx", hostile[1])
        with open(os.path.join(self.dir, "hostile.html"), encoding="utf-8") as f:
            html = f.read()
        # The data's </script> and the script's own; no markup and no line separator from
        # the names.
        self.assertEqual((html.count("</script>"), html.count("<img"), html.count("<!--b"),
                          html.count("\u2028")), (2, 0, 0, 0))
        headings = self.browser.run(
            "return [...document.querySelectorAll('h2')].map(h => h.textContent)")
        self.assertEqual(headings, [hostile[0] + " #1 and bass-edited.syx #1, 71 bytes:",
                                    "bass-edited.syx #1 and " + hostile[1] + " #1, 71 bytes:"])
        self.assertEqual(self.browser.run("return document.title"),
                         "kolbex-diff: " + ", ".join([hostile[0], "bass-edited.syx", hostile[1]]))
        self.assertEqual(self.browser.run("return document.querySelectorAll('img').length"), 0)
        with self.assertRaises(NoAlertPresentException):
            self.browser.driver.switch_to.alert.text

    def test_policy_lets_nothing_load(self):
        self.page("policy.html", "bass.syx", "bass-edited.syx")
        policy = self.browser.run("return document.querySelector("
                                  "'meta[http-equiv=\"Content-Security-Policy\"]').content")
        self.assertIn("default-src 'none'", policy)
        self.assertNotIn("unsafe", policy)
        # A load that the page's own script would try is refused, and the refusal logged.
        refused = self.browser.driver.execute_async_script("""
            const done = arguments[0];
            fetch(location.href).then(() => done('loaded'), () => done('refused'));""")
        self.assertEqual(refused, "refused")
        self.assertTrue(any("Content Security Policy" in e["message"]
                            for e in self.browser.driver.get_log("browser")))


class Series(PageTest):
    def grid_pixels(self, cells, grid=0):
        """The colour at the centre of each (dump, byte) cell of a grid, scrolled to it."""
        pixels = self.browser.run("""
            const section = document.querySelectorAll('section.series')[arguments[1]];
            const scroller = section.querySelector('.grid-scroll');
            const canvas = scroller.querySelector('canvas');
            const cw = Number(/cell (\\d+)/.exec(section.querySelector('.grid-tools span')
                                                 .textContent)[1]);
            const ch = Math.max(cw, 6), ctx = canvas.getContext('2d');
            return arguments[0].map(([r, c]) => {
              scroller.scrollLeft = Math.max(0, c * cw - 100);
              scroller.scrollTop = Math.max(0, r * ch - 50);
              scroller.dispatchEvent(new Event('scroll'));
              const x = 44 + c * cw - scroller.scrollLeft + Math.floor(cw / 2);
              const y = 18 + r * ch - scroller.scrollTop + Math.floor(ch / 2);
              return [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
            });""", cells, grid)
        # The browser's hint about our own reading back is no fault of the page.
        self.assertClean([e for e in self.browser.driver.get_log("browser")
                          if "willReadFrequently" not in e["message"]])
        return pixels

    def assertMarked(self, group, cells, grid=0):
        """Exactly the cells that differ from the dump before are drawn as changed."""
        dumps = [bytes.fromhex(d["hex"]) for d in group["dumps"]]
        marked = [rgb == CHANGED_RGB for rgb in self.grid_pixels(cells, grid)]
        self.assertEqual(marked, [r > 0 and dumps[r][c] != dumps[r - 1][c] for r, c in cells])
        self.assertIn(True, marked)

    def plots(self):
        """Each plot's title, scrolled into view, and what it shows: text, or whether the
        line is drawn once it is in view (every one is, without a script error)."""
        titles = self.browser.run("""
            return [...document.querySelectorAll('.plot')].map(p => {
              p.scrollIntoView();
              const texts = p.querySelector('.texts');
              return [p.querySelector('h3').textContent, texts && texts.textContent]; });""")
        def drawn():
            # A plot that threw stays blank: say why at once.
            self.assertEqual([e for e in self.browser.driver.get_log("browser")
                              if e["level"] == "SEVERE"], [])
            return self.browser.run("""
            return !document.querySelector('.plot .plot-area') &&
              [...document.querySelectorAll('.plot canvas')].every(c => {
              const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
              for (let i = 0; i < d.length; i += 4)
                if (d[i] === 0x15 && d[i + 1] === 0x65 && d[i + 2] === 0xc0) return true;
              return false; });""")
        wait_for(drawn, "the plots drawn")
        return titles

    def reading_after(self, keys):
        scroller = self.browser.driver.find_element(By.CSS_SELECTOR, ".grid-scroll")
        scroller.send_keys(keys)
        return self.browser.run("return document.querySelector('.grid-reading').textContent")

    def test_sweep_grid_plots_and_cursor(self):
        shutil.copytree(os.path.join(EXAMPLES, "sweep"), os.path.join(self.dir, "sweep"),
                        dirs_exist_ok=True)
        doc = self.page("sweep.html", "--series", "--offset", "5", "sweep")
        [group] = doc["groups"]
        self.assertMarked(group, [(r, c) for r in range(len(group["dumps"]))
                                  for c in range(group["length"])])
        self.assertEqual(self.plots(), [[c["text"], None] for c in group["claims"]])
        self.browser.run("document.querySelector('.grid-scroll').scrollTo(0, 0)")
        self.assertEqual(self.reading_after(Keys.ARROW_DOWN + Keys.ARROW_RIGHT * 15),
                         "Dump 2 (sweep/0002.syx #1), offset 000a: 20h (032), changed from "
                         "00h (000)\n000a rises with every dump")
        self.assertEqual(self.reading_after(Keys.ARROW_RIGHT),
                         "Dump 2 (sweep/0002.syx #1), offset 000b: 10h (016)")
        if SCREENSHOTS:
            self.browser.run("window.scrollTo(0, 0)")
            self.browser.driver.save_screenshot(os.path.join(SCREENSHOTS, "sweep.png"))

    def test_text_and_unexplained_positions(self):
        # A bank of named patches, with a value at 0014 that follows no rule.
        base = self.read("warm-pad.syx")
        names = ["Warm Pad", "Bass 1", "Strings", "Brass 2", "Lead 3", "Organ", "Bells", "Choir"]
        odd = [5, 90, 17, 64, 3, 77, 40, 12]
        files = []
        for k, name in enumerate(names):
            data = bytearray(base)
            data[5:15] = name.ljust(10).encode()
            data[16], data[25] = 0x10 + 9 * k, odd[k]
            data[-2] = (128 - sum(data[5:-2]) % 128) % 128
            files.append("named-%d.syx" % k)
            with open(os.path.join(self.dir, files[-1]), "wb") as f:
                f.write(data)
        doc = self.page("names.html", "--series", "--offset", "5", *files)
        [group] = doc["groups"]
        [text] = [c for c in group["claims"] if c["rule"] == "text"]
        self.assertEqual(group["unexplained"], [0x14])
        expected = [[text["text"], "\n".join("#%d %s" % (k + 1, v)
                                              for k, v in enumerate(text["values"]))]]
        expected += [[c["text"], None] for c in group["claims"] if c["rule"] != "text"]
        expected += [["Offset %04x: no rule explains it" % p, None] for p in group["unexplained"]]
        self.assertEqual(self.plots(), expected)

    def test_bank_of_128_large_dumps_stays_usable(self):
        write_bank(os.path.join(self.dir, "bank"))
        doc = self.page("bank.html", "--series", "--offset", "6", "bank")
        self.assertLess(os.path.getsize(os.path.join(self.dir, "bank.html")), 5 << 20)
        # Drawn as far as it is in view, however far it is scrolled.
        [group] = doc["groups"]
        self.assertEqual(len(group["dumps"]), 128)
        self.assertMarked(group, [(r, c) for r in (1, 64, 127)
                                  for c in (0, 7, 2000, 4101, 4102, 4103)])
        zoom = self.browser.run("""
            document.querySelectorAll('.grid-tools button')[1].click();
            return document.querySelector('.grid-tools span').textContent;""")
        self.assertEqual(zoom, "cell 5 px")
        self.assertMarked(group, [(127, c) for c in range(4090, 4104)])

    def test_series_longer_than_a_call_takes_arguments(self):
        # 200,000 short dumps, more values than a script may pass to one call; three bytes
        # change.
        count = 200000
        with open(os.path.join(self.dir, "many.syx"), "wb") as f:
            f.write(b"".join(bytes([0xF0, 0x7D, 0x01, k % 128, k // 128 % 128,
                                    k * 5 % 128 if k % 3 else 0, 0x10, 0xF7])
                             for k in range(count)))
        doc = self.page("many.html", "--series", "--offset", "3", "many.syx")
        [group] = doc["groups"]
        self.assertEqual((len(group["dumps"]), group["unexplained"]), (count, [0, 1, 2]))
        self.assertEqual(self.plots(), [["Offset %04x: no rule explains it" % p, None]
                                        for p in group["unexplained"]])

    def test_claims_on_unpacked_data_and_records_are_drawn(self):
        # The sweep's page with claims of the kinds whose places the document gives more
        # ways: on unpacked data, and on the records of a bank in one message, one of whose
        # positions never changes and so has no row.
        shutil.copytree(os.path.join(EXAMPLES, "sweep"), os.path.join(self.dir, "sweep"),
                        dirs_exist_ok=True)
        doc = self.page("sweep.html", "--series", "--offset", "5", "sweep")
        [group] = doc["groups"]
        name = {"rule": "text", "positions": [0x0a, 0x0c], "unpacked": [8, 9],
                "text": "0008 and 0009 of the unpacked data are a name",
                "values": ["ab", "cd", "ef", "gh", "ij"]}
        sums = {"rule": "checksum", "positions": [0x40, 0x30],
                "record": {"first": 0, "size": 0x30, "count": 2},
                "text": "0030 of each record is its checksum"}
        group["claims"] += [name, sums]
        path = os.path.join(self.dir, "sweep.html")
        with open(path, encoding="utf-8") as f:
            page = f.read()
        start = page.index('id="report-data">') + len('id="report-data">')
        data = json.dumps(doc).replace("<", "\\u003c").replace(">", "\\u003e")
        with open(path, "w", encoding="utf-8") as f:
            f.write(page[:start] + data + page[page.index("</script>", start):])
        self.assertClean(self.browser.open(path))
        expected = [[c["text"], None] for c in group["claims"][:-2]]
        expected += [[name["text"], "#1 ab\n#2 cd\n#3 ef\n#4 gh\n#5 ij"]]
        expected += [[sums["text"] + " (0040)", None]]
        self.assertEqual(self.plots(), expected)


def write_bank(directory, count=128, length=4104):
    """A bank of `count` dumps of `length` bytes in `directory`, as kolbex saves them: most
    bytes differ from one dump to the next."""
    os.makedirs(directory, exist_ok=True)
    for k in range(count):
        data = bytearray(((i * 7 + k * 13 + (i * k) % 5) & 0x7F) for i in range(length))
        data[0], data[-1] = 0xF0, 0xF7
        with open(os.path.join(directory, "%04d.syx" % (k + 1)), "wb") as f:
            f.write(data)


def main():
    global DIFF, EXAMPLES, SCREENSHOTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--diff", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--screenshots", help="where the README's screenshots are saved")
    args, rest = parser.parse_known_args()
    DIFF = os.path.abspath(args.diff)
    EXAMPLES = os.path.abspath(args.examples)
    if args.screenshots:
        SCREENSHOTS = os.path.abspath(args.screenshots)
        os.makedirs(SCREENSHOTS, exist_ok=True)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
