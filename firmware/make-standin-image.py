#!/usr/bin/env python3
"""Writes the stand-in firmware image that kasetron embeds when no real image is given.

The lock's own firmware is not ours to ship, so the default build carries an image with the
real layout and figures (type bytes 08 E8, version 2, 14 blocks, 9376 bytes) and contents
made up here. Every block and every completion record is different from every other, so a
test that sees one on the wire can tell which it is:

  - block i starts with the ASCII text "BLOCK" and the two digits of i, then a SHA-256
    stream seeded with i;
  - completion record (page p, index r) is "R", p, r, then five bytes of SHA-256 over p, r;
  - the unused last 8 bytes of every page read "UNUSED" and the two digits of the page.

The output is the same on every run. Usage: make-standin-image.py [output path]
"""

import hashlib
import pathlib
import struct
import sys

TYPE_BYTES = b"\x08\xe8"
IMAGE_VERSION = 2
BLOCK_COUNT = 14
OPAQUE_HEADER = b"STAND-IN"
BLOCK_BYTES = 520
PAGE_BYTES = 520
PAGES = 4
RECORDS_PER_PAGE = 64
RECORD_BYTES = 8


def sha256_stream(seed: bytes, length: int) -> bytes:
    stream = b""
    counter = 0
    while len(stream) < length:
        stream += hashlib.sha256(seed + counter.to_bytes(4, "little")).digest()
        counter += 1
    return stream[:length]


def header() -> bytes:
    return TYPE_BYTES + struct.pack("<HHH", IMAGE_VERSION, BLOCK_COUNT, 0) + OPAQUE_HEADER


def block(index: int) -> bytes:
    label = b"BLOCK%02d" % index
    return label + sha256_stream(b"kasetron stand-in block %d" % index, BLOCK_BYTES - len(label))


def completion_record(page: int, index: int) -> bytes:
    digest = hashlib.sha256(b"kasetron stand-in record %d %d" % (page, index)).digest()
    return b"R" + bytes([page, index]) + digest[: RECORD_BYTES - 3]


def completion_page(page: int) -> bytes:
    records = b"".join(completion_record(page, index) for index in range(RECORDS_PER_PAGE))
    return records + b"UNUSED%02d" % page


def image() -> bytes:
    blocks = b"".join(block(index) for index in range(BLOCK_COUNT))
    table = b"".join(completion_page(page) for page in range(PAGES))
    result = header() + blocks + table
    assert len(result) == BLOCK_BYTES * BLOCK_COUNT + 2096
    return result


def main() -> None:
    default_path = pathlib.Path(__file__).with_name("standin-image.bin")
    output = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default_path
    contents = image()
    output.write_bytes(contents)
    print(f"{output}: {len(contents)} bytes")


if __name__ == "__main__":
    main()
