#!/usr/bin/env python3
"""Makes the help pages: Markdown pages of docs/ as self-contained HTML, for a browser.

    help-pages.py --cmark CMARK-GFM --version 3.2.0 --output-dir DIR PAGE.md...

Each PAGE.md becomes DIR/PAGE.html. cmark-gfm renders the Markdown as GitHub renders the same
file in the tree (tables, escaped pipes in them, autolinks), so what a technician reads in the
package is what a developer reads in the repository. This script only dresses the result:

- one HTML5 page per source, UTF-8, lang="pl", its CSS inline, no script and nothing fetched;
- its headings get GitHub's ids, so that a link to a section works in the tree and here alike;
- a link to another page of this run leads to that page's HTML.

It refuses (exit 1, naming the page and the link) what would break in the installed folder or
fetch anything: a link to a page not made here, an anchor no heading has, raw HTML (which
cmark-gfm leaves out), an image. The same sources give the same bytes.
"""

import argparse
import html
import pathlib
import re
import subprocess
import sys
import urllib.parse

# The pages may link out (a browser leaves the page for those); nothing else leaves it.
EXTERNAL_SCHEMES = ("http://", "https://", "mailto:")

STYLE = """\
body { font-family: "Segoe UI", "Liberation Sans", Arial, sans-serif; line-height: 1.45;
       max-width: 62em; margin: 1em auto; padding: 0 1em; color: #1a1a1a; background: #fff; }
h1, h2, h3, h4 { line-height: 1.2; }
h1 { border-bottom: 2px solid #1a4f8b; padding-bottom: 0.2em; }
h2 { border-bottom: 1px solid #c8c8c8; padding-bottom: 0.1em; margin-top: 1.8em; }
a { color: #1a4f8b; }
code, pre { font-family: Consolas, "Liberation Mono", "Courier New", monospace; font-size: 0.92em; }
code { background: #f0f0f0; padding: 0 0.2em; }
pre { background: #f0f0f0; padding: 0.6em 0.8em; overflow-x: auto; }
pre code { background: none; padding: 0; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #b8b8b8; padding: 0.3em 0.5em; vertical-align: top; text-align: left; }
th { background: #e6edf5; }
footer { margin-top: 3em; border-top: 1px solid #c8c8c8; color: #555; font-size: 0.9em; }
@media print {
  body { max-width: none; margin: 0; }
  a { color: inherit; }
  pre, tr, h2, h3 { page-break-inside: avoid; }
  h2, h3 { page-break-after: avoid; }
}
"""

PAGE = """\
<!DOCTYPE html>
<html lang="pl">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title}</title>
<style>
{style}</style>
</head>
<body>
{body}<footer>
<p>Kasetron {version}</p>
</footer>
</body>
</html>
"""

HEADING = re.compile(r"<h([1-6])[^>]*>(.*?)</h\1>", re.DOTALL)
LINK = re.compile(r'<a href="([^"]*)"')
TAG = re.compile(r"<[^>]+>")


class PageError(Exception):
    pass


def github_slug(text, taken):
    """The id GitHub gives a heading: its text in lower case, everything but letters, digits,
    '_', '-' and spaces left out, spaces made '-'; a repeated one numbered -1, -2, …"""
    slug = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
    count = taken.get(slug, 0)
    taken[slug] = count + 1
    return slug if count == 0 else f"{slug}-{count}"


def render(cmark, source):
    result = subprocess.run(
        [cmark, "--validate-utf8", "--table-prefer-style-attributes",
         "-e", "table", "-e", "autolink", "--to", "html", str(source)],
        check=True, capture_output=True, text=True, encoding="utf-8")
    return result.stdout


def with_heading_ids(body):
    """The body with an id on every heading, and the ids in their order."""
    taken = {}
    ids = []

    def add_id(match):
        level, inner = match.group(1), match.group(2)
        slug = github_slug(html.unescape(TAG.sub("", inner)), taken)
        ids.append(slug)
        return f'<h{level} id="{slug}">{inner}</h{level}>'

    return HEADING.sub(add_id, body), ids


def title_of(body, source):
    match = HEADING.search(body)
    if match is None or match.group(1) != "1":
        raise PageError(f"{source.name}: the page does not begin with a heading of level 1 (#), its title")
    return TAG.sub("", match.group(2))


def check_self_contained(body, source):
    if "<!-- raw HTML omitted -->" in body:
        raise PageError(f"{source.name}: raw HTML, which the page would lose; write it in Markdown")
    if "<img" in body:
        raise PageError(f"{source.name}: an image, which would be fetched from beside the page")


def relink(body, source, pages, ids):
    """Links to the other pages lead to their HTML; every link must lead somewhere."""

    def target(match):
        href = html.unescape(match.group(1))
        if href.startswith(EXTERNAL_SCHEMES):
            return match.group(0)
        name, _, anchor = href.partition("#")
        page = name or source.name
        if page not in pages:
            raise PageError(f"{source.name}: a link to {href}, which is not one of the help pages ({', '.join(sorted(pages))})")
        if anchor and urllib.parse.unquote(anchor) not in ids[page]:
            raise PageError(f"{source.name}: a link to {href}, but {page} has no heading with the id {anchor}")
        html_name = pathlib.Path(page).with_suffix(".html").name if name else ""
        return '<a href="' + html.escape(html_name + ("#" + anchor if anchor else "")) + '"'

    return LINK.sub(target, body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cmark", required=True, help="the cmark-gfm program")
    parser.add_argument("--version", required=True, help="the programs' version, for the pages' footer")
    parser.add_argument("--output-dir", required=True, type=pathlib.Path)
    parser.add_argument("sources", nargs="+", type=pathlib.Path)
    args = parser.parse_args()

    rendered = {}
    ids = {}
    for source in args.sources:
        body, ids[source.name] = with_heading_ids(render(args.cmark, source))
        check_self_contained(body, source)
        rendered[source] = body
    # Every page is checked before any is written: a refused run leaves no page made from it.
    pages = {source.with_suffix(".html").name:
             PAGE.format(title=title_of(body, source), style=STYLE, version=html.escape(args.version),
                         body=relink(body, source, ids.keys(), ids))
             for source, body in rendered.items()}
    args.output_dir.mkdir(parents=True, exist_ok=True)
    for name, page in pages.items():
        with open(args.output_dir / name, "w", encoding="utf-8", newline="\n") as out:
            out.write(page)


if __name__ == "__main__":
    try:
        main()
    except PageError as error:
        print(f"help-pages.py: {error}", file=sys.stderr)
        sys.exit(1)
    except subprocess.CalledProcessError as error:
        print(f"help-pages.py: {error.cmd[0]} failed: {error.stderr.strip()}", file=sys.stderr)
        sys.exit(1)
