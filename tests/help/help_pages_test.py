#!/usr/bin/env python3
"""packaging/help-pages.py: what it makes of Markdown pages, and what it refuses.

Run by ctest with KASETRON_HELP_SCRIPT and KASETRON_CMARK_GFM in the environment.
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.environ["KASETRON_HELP_SCRIPT"]
CMARK = os.environ["KASETRON_CMARK_GFM"]


def make(pages):
    """Runs the script on the pages {name: Markdown}; its exit code, its stderr and the pages
    it wrote {name: HTML}."""
    with tempfile.TemporaryDirectory() as folder:
        source = pathlib.Path(folder, "docs")
        output = pathlib.Path(folder, "out")
        source.mkdir()
        for name, text in pages.items():
            (source / name).write_text(text, encoding="utf-8")
        run = subprocess.run([sys.executable, SCRIPT, "--cmark", CMARK, "--version", "9.8.7",
                              "--output-dir", str(output)] + [str(source / name) for name in pages],
                             capture_output=True, text=True, encoding="utf-8")
        made = {page.name: page.read_text(encoding="utf-8") for page in output.glob("*")} if output.exists() else {}
        return run.returncode, run.stderr, made


class Rendering(unittest.TestCase):
    def test_headings_get_githubs_ids(self):
        rc, err, made = make({"a.md": "# Gdy Zamek odpowiadał, a akcja się nie udała\n\n## Port poza COM1–COM32\n\n"
                                      "## Opcje\n\n## Opcje\n\n## `kasetron-cli doctor` i `ports`\n"})
        self.assertEqual(rc, 0, err)
        for heading in ['<h1 id="gdy-zamek-odpowiadał-a-akcja-się-nie-udała">', '<h2 id="port-poza-com1com32">',
                        '<h2 id="opcje">', '<h2 id="opcje-1">', '<h2 id="kasetron-cli-doctor-i-ports">']:
            self.assertIn(heading, made["a.html"])

    # GitHub's tables: a pipe escaped in a cell is a pipe, also inside code.
    def test_an_escaped_pipe_in_a_table_cell_is_a_pipe(self):
        rc, err, made = make({"a.md": "# A\n\n| Co | Jak |\n|---|---|\n| latency | `echo 1 \\| sudo tee` |\n"})
        self.assertEqual(rc, 0, err)
        self.assertIn("<td><code>echo 1 | sudo tee</code></td>", made["a.html"])

    def test_links_between_pages_lead_to_their_html(self):
        rc, err, made = make({"a.md": "# A\n\n[tam](b.md#źródła), [tu](#a), [sieć](https://example.com/x.md)\n",
                              "b.md": "# B\n\n## Źródła\n\n[z powrotem](a.md)\n"})
        self.assertEqual(rc, 0, err)
        self.assertIn('<a href="b.html#%C5%BAr%C3%B3d%C5%82a">tam</a>', made["a.html"])
        self.assertIn('<a href="#a">tu</a>', made["a.html"])
        self.assertIn('<a href="https://example.com/x.md">sieć</a>', made["a.html"])
        self.assertIn('<a href="a.html">z powrotem</a>', made["b.html"])

    def test_a_page_is_polish_utf8_titled_by_its_heading_with_the_version(self):
        rc, err, made = make({"a.md": "# Instrukcja & co dalej\n\nTekst.\n"})
        self.assertEqual(rc, 0, err)
        page = made["a.html"]
        self.assertTrue(page.startswith('<!DOCTYPE html>\n<html lang="pl">\n<head>\n<meta charset="utf-8">'))
        self.assertIn("<title>Instrukcja &amp; co dalej</title>", page)
        self.assertIn("<p>Kasetron 9.8.7</p>", page)


class Refusals(unittest.TestCase):
    CASES = [
        ("a link to a page not made", {"a.md": "# A\n\n[porty](ports.md)\n"},
         "a.md: a link to ports.md, which is not one of the help pages (a.md, ok.md)"),
        ("an anchor no heading has", {"a.md": "# A\n\n[x](b.md#brak)\n", "b.md": "# B\n"},
         "a.md: a link to b.md#brak, but b.md has no heading with the id brak"),
        ("an anchor of its own page", {"a.md": "# A\n\n[x](#brak)\n"},
         "a.md: a link to #brak, but a.md has no heading with the id brak"),
        ("raw HTML", {"a.md": "# A\n\n<b>gruby</b>\n"}, "a.md: raw HTML"),
        ("an image", {"a.md": "# A\n\n![okno](okno.png)\n"}, "a.md: an image"),
        ("no title", {"a.md": "Tekst.\n\n## Dalej\n"}, "a.md: the page does not begin with a heading of level 1"),
    ]

    def test_each_fault_stops_the_run_and_names_it(self):
        for name, pages, message in self.CASES:
            with self.subTest(name):
                rc, err, made = make(pages | {"ok.md": "# Dobra strona\n"})
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)
                self.assertEqual(made, {}, "a refused run writes no page")


if __name__ == "__main__":
    unittest.main()
