#!/usr/bin/env python3
"""Turns every image of an .ico into a C++ header of PNG files, for the Linux window's icon list.

    python3 ico_to_png_set.py <icon.ico> <out.h>

Every image must be a square PNG (as make-icon.sh writes them). The header defines
tessarine::kIconPngs, one {side, bytes} entry per image in the icon's order; the window layer decodes
them with GdkPixbuf and gives the window the whole list, so that the desktop picks the size it shows
instead of scaling up the 16-pixel image. ico_to_rgba.py parses the ICO.
"""

import os
import sys

from ico_to_rgba import IconError, parse_ico, png_header, write_header


def png_set(data):
    """(side, PNG bytes) for every image of the ICO, in file order."""
    images = []
    for entry in parse_ico(data):
        header = png_header(entry["data"])
        side = entry["width"]
        if (entry["width"], entry["height"]) != (side, side) or (header["width"], header["height"]) != (side, side):
            raise IconError(f"image {entry['index']}: {header['width']}x{header['height']} is not the square "
                            f"{entry['width']}x{entry['height']} the directory gives")
        images.append((side, entry["data"]))
    return images


def header_text(images, source_name):
    lines = [f"// Generated from {source_name} by ico_to_png_set.py. Do not edit.", "#pragma once", "",
             "#include <array>", "#include <span>", "", "namespace tessarine {", ""]
    for side, png in images:
        lines.append(f"inline constexpr unsigned char kIconPng{side}[{len(png)}] = {{")
        for at in range(0, len(png), 16):
            lines.append("    " + ", ".join(f"0x{b:02x}" for b in png[at : at + 16]) + ",")
        lines.append("};")
    lines += ["", "struct IconPng {", "    int side;", "    std::span<const unsigned char> png;", "};", "",
              f"inline constexpr std::array<IconPng, {len(images)}> kIconPngs = {{{{"]
    lines += [f"    {{{side}, kIconPng{side}}}," for side, _ in images]
    lines += ["}};", "", "}  // namespace tessarine", ""]
    return "\n".join(lines)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: ico_to_png_set.py <icon.ico> <out.h>\n")
        return 2
    source, target = argv[1:]
    try:
        with open(source, "rb") as f:
            images = png_set(f.read())
    except (OSError, IconError) as error:
        sys.stderr.write(f"ico_to_png_set: {source}: {error}\n")
        return 1
    write_header(target, header_text(images, os.path.basename(source)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
