#!/usr/bin/env python3
"""Renders kasetron's icon, kasetron.svg, into the PNG files and the Windows icon beside it.

The PNGs and kasetron.ico are committed, so that a build or a package needs no SVG renderer;
run this after changing the drawing and commit what it wrote:

  - kasetron-N.png for the desktop's hicolor sizes (16, 32, 48, 64, 128 and 256 pixels);
  - kasetron.ico with the sizes Windows asks a program for (16, 32, 48, 256), each stored as
    a PNG, which every Windows since Vista reads.

Needs rsvg-convert (Debian: apt-get install librsvg2-bin). Usage: make-icons.py
"""

import pathlib
import struct
import subprocess

ICON_DIR = pathlib.Path(__file__).resolve().parent
DRAWING = ICON_DIR / "kasetron.svg"
DESKTOP_SIZES = (16, 32, 48, 64, 128, 256)
WINDOWS_SIZES = (16, 32, 48, 256)

ICO_TYPE_ICON = 1
ICO_HEADER = struct.Struct("<HHH")
ICO_ENTRY = struct.Struct("<BBBBHHII")
ICO_COLOUR_PLANES = 1
ICO_BITS_PER_PIXEL = 32


def png_path(size: int) -> pathlib.Path:
    return ICON_DIR / f"kasetron-{size}.png"


def render(size: int) -> None:
    subprocess.run(
        ["rsvg-convert", "--width", str(size), "--height", str(size),
         "--output", str(png_path(size)), str(DRAWING)],
        check=True)


def ico_dimension(size: int) -> int:
    # The directory holds a size in one byte; 0 stands for 256.
    return 0 if size == 256 else size


def windows_icon(images: dict[int, bytes]) -> bytes:
    header = ICO_HEADER.pack(0, ICO_TYPE_ICON, len(images))
    offset = ICO_HEADER.size + ICO_ENTRY.size * len(images)
    entries = b""
    for size, png in images.items():
        entries += ICO_ENTRY.pack(ico_dimension(size), ico_dimension(size), 0, 0,
                                  ICO_COLOUR_PLANES, ICO_BITS_PER_PIXEL, len(png), offset)
        offset += len(png)
    return header + entries + b"".join(images.values())


def main() -> None:
    for size in DESKTOP_SIZES:
        render(size)
    images = {size: png_path(size).read_bytes() for size in WINDOWS_SIZES}
    (ICON_DIR / "kasetron.ico").write_bytes(windows_icon(images))


if __name__ == "__main__":
    main()
