#!/usr/bin/env python3
"""Checks the help pages in a folder as a browser will open them there:

    check-help-pages.py FOLDER PAGE.html...

Each PAGE must be in FOLDER, UTF-8, Polish (lang="pl"), say its charset, and be self-contained:
no script, nothing fetched (no src, no stylesheet link, no @import or url() in its CSS). Every
link that stays on the disk leads to a file in FOLDER and, with a #fragment, to an element with
that id. Run on the build's pages and on each package's installed folder. Prints what is wrong
and exits 1, or exits 0 silently.
"""

import html.parser
import pathlib
import re
import sys
import urllib.parse

EXTERNAL_SCHEMES = ("http://", "https://", "mailto:")
FETCHING_ATTRIBUTES = {"src", "srcset", "poster", "data", "background"}


class PageReader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.ids = set()
        self.links = []
        self.problems = []
        self.lang = None
        self.charset = None
        self.style = []
        self.in_style = False

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if "id" in attributes:
            self.ids.add(attributes["id"])
        if tag == "html":
            self.lang = attributes.get("lang")
        if tag == "meta" and "charset" in attributes:
            self.charset = attributes["charset"].lower()
        if tag in ("script", "iframe", "object", "embed", "link", "img"):
            self.problems.append(f"a <{tag}> element")
        for name in FETCHING_ATTRIBUTES & attributes.keys():
            self.problems.append(f"<{tag} {name}=…>, which fetches")
        if any(name.startswith("on") for name in attributes):
            self.problems.append(f"<{tag}> with an event handler (script)")
        if tag == "a" and "href" in attributes:
            self.links.append(attributes["href"])
        self.in_style = tag == "style"

    def handle_endtag(self, tag):
        if tag == "style":
            self.in_style = False

    def handle_data(self, data):
        if self.in_style:
            self.style.append(data)


def read(page):
    reader = PageReader()
    try:
        reader.feed(page.read_text(encoding="utf-8"))
    except UnicodeDecodeError as error:
        reader.problems.append(f"not UTF-8 ({error})")
    return reader


def main():
    folder = pathlib.Path(sys.argv[1])
    names = sys.argv[2:]
    pages = {name: read(folder / name) for name in names if (folder / name).is_file()}
    problems = [f"{name}: not in {folder}" for name in names if name not in pages]
    for name, page in pages.items():
        problems += [f"{name}: {problem}" for problem in page.problems]
        if page.lang != "pl":
            problems.append(f'{name}: <html lang="{page.lang}">, not "pl"')
        if page.charset != "utf-8":
            problems.append(f"{name}: its charset is {page.charset}, not utf-8")
        if re.search(r"@import|url\(", "".join(page.style)):
            problems.append(f"{name}: its CSS fetches (@import or url())")
        for href in page.links:
            if href.startswith(EXTERNAL_SCHEMES):
                continue
            target, _, fragment = urllib.parse.unquote(href).partition("#")
            target = target or name
            if not (folder / target).is_file():
                problems.append(f"{name}: a link to {href}, but {folder / target} is not there")
            elif fragment and fragment not in (pages[target].ids if target in pages else read(folder / target).ids):
                problems.append(f"{name}: a link to {href}, but {target} has no id {fragment}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
