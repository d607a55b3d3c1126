#!/usr/bin/env python3
"""Checks that an .ico has the layout the shells rely on.

    python3 check_icon.py <icon.ico>

Exactly seven images, 16, 24, 32, 48, 64, 128 and 256 px in that order, each
with one plane, colour count 0 and 32 bits per pixel in its directory entry,
and each stored as a PNG of the same size, 8-bit RGBA, that decodes cleanly.
Every problem found is printed; the exit status is 1 if there was any.
"""

import os
import sys

sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ico_to_rgba import IconError, decode_png_rgba8, parse_ico, png_header  # noqa: E402

EXPECTED_SIZES = (16, 24, 32, 48, 64, 128, 256)


def problems(data):
    """Every way the ICO bytes differ from the expected layout, as messages."""
    try:
        entries = parse_ico(data)
    except IconError as error:
        return [str(error)]
    found = []
    sizes = tuple(entry["width"] for entry in entries)
    if len(entries) != len(EXPECTED_SIZES):
        found.append(f"ICO holds {len(entries)} images; expected {len(EXPECTED_SIZES)}")
    for entry, size in zip(entries, EXPECTED_SIZES):
        where = f"image {entry['index']}"
        if (entry["width"], entry["height"]) != (size, size):
            found.append(f"{where}: directory says {entry['width']}x{entry['height']}; expected {size}x{size}")
        for field, wanted in (("planes", 1), ("bits", 32), ("colours", 0), ("reserved", 0)):
            if entry[field] != wanted:
                found.append(f"{where}: {field} is {entry[field]}; expected {wanted}")
        try:
            header = png_header(entry["data"])
            if (header["width"], header["height"]) != (entry["width"], entry["height"]):
                found.append(
                    f"{where}: PNG is {header['width']}x{header['height']} but its directory entry says "
                    f"{entry['width']}x{entry['height']}"
                )
            decode_png_rgba8(entry["data"])
        except IconError as error:
            found.append(f"{where}: {error}")
    if sizes != EXPECTED_SIZES and len(entries) == len(EXPECTED_SIZES):
        found.append(f"image sizes are {list(sizes)}; expected {list(EXPECTED_SIZES)}")
    return found


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_icon.py <icon.ico>\n")
        return 2
    path = argv[1]
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        sys.stderr.write(f"check_icon: {error}\n")
        return 1
    found = problems(data)
    for message in found:
        sys.stderr.write(f"check_icon: {path}: {message}\n")
    if found:
        return 1
    print(f"check_icon: {path}: {len(EXPECTED_SIZES)} PNG RGBA images, {', '.join(map(str, EXPECTED_SIZES))} px")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
