#!/usr/bin/env python3
"""Turns the first image of an .ico into a C++ header of raw RGBA pixels.

    python3 ico_to_rgba.py <icon.ico> <out.h> <symbol>

The first image must be a 16x16 PNG, 8-bit RGBA. The header defines
tessarine::<symbol> as 16 * 16 * 4 bytes, rows top to bottom, R G B A per
pixel, which is what the Linux shell hands to GTK as the default window icon.

The PNG decoder below is hand-written on purpose: the build must not depend on
an image library, and only one form of PNG is needed (colour type 6, bit depth
8, not interlaced). It undoes all five filter types, since any encoder may pick
any of them row by row. check_icon.py shares the ICO and PNG parsing.
"""

import os
import re
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
ICON_SIDE = 16
RGBA_BYTES = ICON_SIDE * ICON_SIDE * 4


class IconError(Exception):
    """The input is not the icon this tool expects; the text says why."""


def parse_ico(data):
    """Reads the ICONDIR and its entries.

    Returns one dict per image, in file order, with the raw directory fields
    and the image bytes. Sizes stored as 0 are reported as 256.
    """
    if len(data) < 6:
        raise IconError("file is too short to be an ICO (no ICONDIR)")
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise IconError(f"not an ICO file (ICONDIR reserved={reserved}, type={kind}; expected 0 and 1)")
    if count == 0:
        raise IconError("ICO holds no images")
    if len(data) < 6 + 16 * count:
        raise IconError(f"ICO directory of {count} entries is cut short")
    entries = []
    for index in range(count):
        width, height, colours, reserved, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index
        )
        if offset + size > len(data):
            raise IconError(
                f"image {index}: data at offset {offset}, {size} bytes, runs past the end of the file ({len(data)} bytes)"
            )
        entries.append(
            {
                "index": index,
                "width": width or 256,
                "height": height or 256,
                "colours": colours,
                "reserved": reserved,
                "planes": planes,
                "bits": bits,
                "data": data[offset : offset + size],
            }
        )
    return entries


def png_chunks(blob):
    """Yields (type, payload) for each chunk, checking lengths and CRCs."""
    if blob[:8] != PNG_SIGNATURE:
        raise IconError("image is not a PNG (no PNG signature; an ICO may also hold BMP images)")
    pos = 8
    while pos < len(blob):
        if pos + 8 > len(blob):
            raise IconError("PNG is cut short inside a chunk header")
        length, kind = struct.unpack_from(">I4s", blob, pos)
        end = pos + 8 + length
        if end + 4 > len(blob):
            raise IconError(f"PNG chunk {kind!r} is cut short")
        payload = blob[pos + 8 : end]
        (crc,) = struct.unpack_from(">I", blob, end)
        if zlib.crc32(kind + payload) != crc:
            raise IconError(f"PNG chunk {kind.decode('latin-1')} has a bad CRC")
        yield kind, payload
        if kind == b"IEND":
            return
        pos = end + 4
    raise IconError("PNG has no IEND chunk")


def png_header(blob):
    """Returns the IHDR fields of a PNG: width, height, depth, colour type, interlace."""
    if blob[:8] != PNG_SIGNATURE:
        raise IconError("image is not a PNG (no PNG signature; an ICO may also hold BMP images)")
    if len(blob) < 33 or blob[12:16] != b"IHDR":
        raise IconError("PNG does not start with an IHDR chunk")
    width, height, depth, colour_type, _, _, interlace = struct.unpack_from(">IIBBBBB", blob, 16)
    return {"width": width, "height": height, "depth": depth, "colour_type": colour_type, "interlace": interlace}


def decode_png_rgba8(blob):
    """Decodes a non-interlaced 8-bit RGBA PNG. Returns (width, height, pixels)."""
    header = None
    compressed = bytearray()
    for kind, payload in png_chunks(blob):
        if kind == b"IHDR":
            if len(payload) != 13:
                raise IconError("PNG IHDR has the wrong length")
            width, height, depth, colour_type, compression, filtering, interlace = struct.unpack(">IIBBBBB", payload)
            if (depth, colour_type) != (8, 6):
                raise IconError(
                    f"PNG is bit depth {depth}, colour type {colour_type}; only 8-bit RGBA (colour type 6) is supported"
                )
            if compression != 0 or filtering != 0:
                raise IconError("PNG uses an unknown compression or filter method")
            if interlace != 0:
                raise IconError("PNG is interlaced; only non-interlaced images are supported")
            header = (width, height)
        elif kind == b"IDAT":
            compressed += payload
    if header is None:
        raise IconError("PNG has no IHDR chunk")
    width, height = header
    try:
        raw = zlib.decompress(bytes(compressed))
    except zlib.error as error:
        raise IconError(f"PNG image data does not inflate: {error}") from None

    bpp = 4  # bytes per pixel, also the distance to the "left" byte
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise IconError(f"PNG image data is {len(raw)} bytes; {width}x{height} RGBA needs {height * (stride + 1)}")

    pixels = bytearray(height * stride)
    previous = bytearray(stride)  # the row above the first one counts as zeros
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1 : start + 1 + stride])
        if kind == 0:  # None
            pass
        elif kind == 1:  # Sub
            for i in range(bpp, stride):
                row[i] = (row[i] + row[i - bpp]) & 0xFF
        elif kind == 2:  # Up
            for i in range(stride):
                row[i] = (row[i] + previous[i]) & 0xFF
        elif kind == 3:  # Average
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:  # Paeth
            for i in range(stride):
                a = row[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                if pa <= pb and pa <= pc:
                    predictor = a
                elif pb <= pc:
                    predictor = b
                else:
                    predictor = c
                row[i] = (row[i] + predictor) & 0xFF
        else:
            raise IconError(f"PNG row {y} has unknown filter type {kind}")
        pixels[y * stride : (y + 1) * stride] = row
        previous = row
    return width, height, bytes(pixels)


def first_icon_rgba(data):
    """The 1024 RGBA bytes of the first image of an ICO, which must be 16x16 PNG RGBA8."""
    entries = parse_ico(data)
    first = entries[0]
    if (first["width"], first["height"]) != (ICON_SIDE, ICON_SIDE):
        raise IconError(f"first image is {first['width']}x{first['height']}; expected {ICON_SIDE}x{ICON_SIDE}")
    header = png_header(first["data"])
    if (header["width"], header["height"]) != (ICON_SIDE, ICON_SIDE):
        raise IconError(
            f"first image's PNG is {header['width']}x{header['height']}; expected {ICON_SIDE}x{ICON_SIDE}"
        )
    width, height, pixels = decode_png_rgba8(first["data"])
    assert (width, height) == (ICON_SIDE, ICON_SIDE) and len(pixels) == RGBA_BYTES
    return pixels


def header_text(pixels, symbol, source_name):
    lines = [
        f"// Generated from {source_name} by ico_to_rgba.py. Do not edit.",
        "#pragma once",
        "",
        "namespace tessarine {",
        "",
        f"// {ICON_SIDE}x{ICON_SIDE} pixels, 8-bit RGBA, rows top to bottom.",
        f"inline constexpr unsigned char {symbol}[{len(pixels)}] = {{",
    ]
    for at in range(0, len(pixels), 16):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in pixels[at : at + 16]) + ",")
    lines += ["};", "", "}  // namespace tessarine", ""]
    return "\n".join(lines)


def main(argv):
    if len(argv) != 4:
        sys.stderr.write("usage: ico_to_rgba.py <icon.ico> <out.h> <symbol>\n")
        return 2
    source, target, symbol = argv[1:]
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", symbol):
        sys.stderr.write(f"ico_to_rgba: '{symbol}' is not a C++ identifier\n")
        return 2
    try:
        with open(source, "rb") as f:
            data = f.read()
        pixels = first_icon_rgba(data)
    except (OSError, IconError) as error:
        sys.stderr.write(f"ico_to_rgba: {source}: {error}\n")
        return 1
    write_header(target, header_text(pixels, symbol, os.path.basename(source)))
    return 0


def write_header(target, text):
    """Writes a generated header whole or not at all, so that a failed run leaves no half file."""
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    partial = target + ".tmp"
    with open(partial, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(partial, target)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
