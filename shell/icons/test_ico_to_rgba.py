#!/usr/bin/env python3
"""Tests for ico_to_rgba.py (and the checks check_icon.py makes on an .ico).

    python3 shell/icons/test_ico_to_rgba.py

The comparisons against ImageMagick need its `convert` on PATH (or in the
CONVERT environment variable) and are skipped, with a note, without it; the
compile check needs a C++17 compiler (CXX, else c++).
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True  # run from the source tree: leave no __pycache__ in it
sys.path.insert(0, HERE)

import ico_to_rgba  # noqa: E402

ICON = os.path.join(HERE, "icon.ico")
TOOL = os.path.join(HERE, "ico_to_rgba.py")
CHECKER = os.path.join(HERE, "check_icon.py")
CONVERT = os.environ.get("CONVERT") or shutil.which("convert")
CXX = shutil.which(os.environ.get("CXX", "c++"))
SIZES = (16, 24, 32, 48, 64, 128, 256)


# --- building test files ---------------------------------------------------


def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_row(kind, row, above, bpp):
    """Applies PNG filter `kind` to one row (the encoder's side)."""
    out = bytearray(len(row))
    for i, value in enumerate(row):
        a = row[i - bpp] if i >= bpp else 0
        b = above[i]
        c = above[i - bpp] if i >= bpp else 0
        predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
        out[i] = (value - predictor) & 0xFF
    return bytes(out)


def make_png(width, height, pixels=None, *, colour_type=6, depth=8, interlace=0, filters=(0,), tag=None):
    """A PNG whose rows use the given filter types in turn; `tag` replaces
    every row's filter type byte (with the data left unfiltered)."""
    channels = {2: 3, 6: 4}[colour_type]
    bpp = channels * depth // 8
    stride = width * bpp
    if pixels is None:
        pixels = bytes((7 * i) & 0xFF for i in range(height * stride))
    raw = bytearray()
    above = bytes(stride)
    for y in range(height):
        row = pixels[y * stride : (y + 1) * stride]
        kind = filters[y % len(filters)]
        if tag is None:
            raw += bytes([kind]) + filter_row(kind, row, above, bpp)
        else:
            raw += bytes([tag]) + row
        above = row
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def make_bmp_image(side):
    """The start of a BMP icon image (BITMAPINFOHEADER, no file header), as ICOs store them."""
    header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + bytes(side * side * 4 + side * ((side + 31) // 32) * 4)


def make_ico(images):
    """images: list of (blob, fields) where fields may override width, height,
    colours, reserved, planes, bits of the directory entry."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for blob, fields in images:
        side = fields.get("width", 16)
        entries += struct.pack(
            "<BBBBHHII",
            side % 256,
            fields.get("height", side) % 256,
            fields.get("colours", 0),
            fields.get("reserved", 0),
            fields.get("planes", 1),
            fields.get("bits", 32),
            len(blob),
            offset,
        )
        blobs += blob
        offset += len(blob)
    return head + entries + blobs


def read_ico(data):
    """The real icon split back into (blob, fields) pairs, so that tests can alter one field."""
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for index in range(count):
        w, h, colours, reserved, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        fields = {"width": w or 256, "height": h or 256, "colours": colours, "reserved": reserved,
                  "planes": planes, "bits": bits}
        images.append((data[offset : offset + size], fields))
    return images


def png_filter_types(blob):
    """The filter type byte of every row of an RGBA8 PNG."""
    width, height = struct.unpack_from(">II", blob, 16)
    idat = b"".join(payload for kind, payload in ico_to_rgba.png_chunks(blob) if kind == b"IDAT")
    raw = zlib.decompress(idat)
    return {raw[y * (width * 4 + 1)] for y in range(height)}


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, check=False)


def imagemagick_rgba(path):
    return subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout


def header_bytes(text):
    body = re.search(r"\{(.*)\}", text, re.S).group(1)
    return bytes(int(value, 16) for value in re.findall(r"0x([0-9a-f]{2})", body))


class Workdir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ico_to_rgba-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)


# --- decoding ----------------------------------------------------------------


class FilterDecodingTest(unittest.TestCase):
    """Every filter type, and rows that switch type, come back as the pixels that went in."""

    def test_each_filter_type_round_trips(self):
        rng = random.Random(20240601)
        width, height = 7, 6  # odd width: the "left" neighbour is 4 bytes back, not 1
        pixels = bytes(rng.randrange(256) for _ in range(width * height * 4))
        cases = {
            "none": (0,),
            "sub": (1,),
            "up": (2,),
            "average": (3,),
            "paeth": (4,),
            "mixed": (4, 3, 2, 1, 0, 4),
        }
        for name, filters in cases.items():
            with self.subTest(filter=name):
                blob = make_png(width, height, pixels, filters=filters)
                self.assertEqual(ico_to_rgba.decode_png_rgba8(blob), (width, height, pixels))

    def test_split_image_data(self):
        # Encoders may spread the compressed data over several IDAT chunks.
        pixels = bytes(range(256)) * 4
        whole = make_png(16, 16, pixels, filters=(1, 4))
        data = whole[33:]  # after signature + IHDR
        idat = data[8 : 8 + struct.unpack(">I", data[:4])[0]]
        split = whole[:33] + chunk(b"IDAT", idat[:10]) + chunk(b"IDAT", idat[10:]) + chunk(b"IEND", b"")
        self.assertEqual(ico_to_rgba.decode_png_rgba8(split)[2], pixels)


@unittest.skipUnless(CONVERT, "ImageMagick's convert is not installed")
class ImageMagickAgreementTest(Workdir):
    def test_first_image_of_the_icon_matches_imagemagick(self):
        with open(ICON, "rb") as f:
            ours = ico_to_rgba.first_icon_rgba(f.read())
        self.assertEqual(len(ours), 1024)
        self.assertEqual(ours, imagemagick_rgba(ICON + "[0]"))

    def test_pngs_written_by_imagemagick_decode_alike(self):
        # A non-square, semi-transparent picture, saved with libpng's adaptive
        # filtering and with filtering off: between them every row filter is used.
        variants = {"adaptive": [], "unfiltered": ["-quality", "71"]}
        seen = set()
        for name, options in variants.items():
            with self.subTest(variant=name):
                png = self.path(f"{name}.png")
                subprocess.run(
                    [CONVERT, ICON + "[6]", "-resize", "23x17!", "-strip", *options, "PNG32:" + png], check=True
                )
                with open(png, "rb") as f:
                    blob = f.read()
                seen |= png_filter_types(blob)
                width, height, pixels = ico_to_rgba.decode_png_rgba8(blob)
                self.assertEqual((width, height), (23, 17))
                self.assertEqual(pixels, imagemagick_rgba(png))
        self.assertEqual(seen, {0, 1, 2, 3, 4}, "these ImageMagick settings no longer produce every filter type")


# --- the command line --------------------------------------------------------


class HeaderTest(Workdir):
    def test_header_holds_the_first_image(self):
        out = self.path("gen/icon16.h")  # the folder does not exist yet
        result = run(TOOL, ICON, out, "kTestIcon")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="ascii") as f:
            text = f.read()
        self.assertIn("namespace tessarine {", text)
        self.assertIn("inline constexpr unsigned char kTestIcon[1024] = {", text)
        with open(ICON, "rb") as f:
            expected = ico_to_rgba.first_icon_rgba(f.read())
        self.assertEqual(header_bytes(text), expected)
        if CONVERT:
            self.assertEqual(header_bytes(text), imagemagick_rgba(ICON + "[0]"))

    @unittest.skipUnless(CXX, "no C++ compiler")
    def test_header_compiles_and_holds_the_bytes(self):
        header = self.path("icon16.h")
        self.assertEqual(run(TOOL, ICON, header, "kTestIcon").returncode, 0)
        source = self.write(
            "main.cpp",
            b'#include "icon16.h"\n#include <cstdio>\n'
            b"static_assert(sizeof(tessarine::kTestIcon) == 1024, \"16x16 RGBA\");\n"
            b"constexpr unsigned char kFirst = tessarine::kTestIcon[0];\n"
            b"int main() { return std::fwrite(tessarine::kTestIcon, 1, sizeof tessarine::kTestIcon, stdout) == 1024 ? 0 : 1; }\n",
        )
        program = self.path("dump")
        subprocess.run([CXX, "-std=c++17", "-Wall", "-Werror", "-Wno-unused-variable", source, "-o", program], check=True)
        printed = subprocess.run([program], capture_output=True, check=True).stdout
        with open(ICON, "rb") as f:
            self.assertEqual(printed, ico_to_rgba.first_icon_rgba(f.read()))


class BadInputTest(Workdir):
    def test_bad_inputs_fail_with_a_clear_message(self):
        good = make_png(16, 16)
        corrupt = bytearray(good)
        corrupt[45] ^= 0xFF  # inside the IDAT payload, so its CRC no longer matches
        past_end = make_ico([(good, {})])[:-10]
        cases = [
            ("first image is BMP", make_ico([(make_bmp_image(16), {})]), "not a PNG"),
            ("first image is 32x32", make_ico([(make_png(32, 32), {"width": 32})]), "first image is 32x32"),
            ("PNG larger than its entry", make_ico([(make_png(32, 32), {"width": 16})]), "first image's PNG is 32x32"),
            ("RGB without alpha", make_ico([(make_png(16, 16, colour_type=2), {})]), "colour type 2"),
            ("16 bits per sample", make_ico([(make_png(16, 16, depth=16), {})]), "bit depth 16"),
            ("interlaced", make_ico([(make_png(16, 16, interlace=1), {})]), "interlaced"),
            ("bad CRC", make_ico([(bytes(corrupt), {})]), "bad CRC"),
            ("unknown filter", make_ico([(make_png(16, 16, tag=7), {})]), "unknown filter type 7"),
            ("a PNG, not an ICO", good, "not an ICO"),
            ("image past the end", past_end, "runs past the end"),
            ("empty file", b"", "too short"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                source = self.write("bad.ico", data)
                out = self.path("out.h")
                result = run(TOOL, source, out, "kIcon")
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(out), "no header may be left behind")

    def test_usage_errors(self):
        cases = [
            ("not an identifier", [ICON, self.path("out.h"), "2icon"], "not a C++ identifier"),
            ("missing argument", [ICON, self.path("out.h")], "usage:"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                result = run(TOOL, *args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(self.path("out.h")))

    def test_missing_file(self):
        result = run(TOOL, self.path("nowhere.ico"), self.path("out.h"), "kIcon")
        self.assertEqual(result.returncode, 1)
        self.assertIn("nowhere.ico", result.stderr)


# --- check_icon.py -----------------------------------------------------------


class CheckIconTest(Workdir):
    def setUp(self):
        super().setUp()
        with open(ICON, "rb") as f:
            self.images = read_ico(f.read())

    def altered(self, index, **fields):
        images = [(blob, dict(f)) for blob, f in self.images]
        images[index][1].update(fields)
        return images

    def test_the_shipped_icon_passes(self):
        result = run(CHECKER, ICON)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_faults_are_reported(self):
        swapped = list(self.images)
        swapped[1], swapped[2] = swapped[2], swapped[1]
        bmp = list(self.images)
        bmp[3] = (make_bmp_image(48), bmp[3][1])
        rgb = list(self.images)
        rgb[0] = (make_png(16, 16, colour_type=2), rgb[0][1])
        cases = [
            ("last image missing", self.images[:-1], "holds 6 images; expected 7"),
            ("sizes out of order", swapped, "image 1: directory says 32x32; expected 24x24"),
            ("BMP image", bmp, "image 3: image is not a PNG"),
            ("RGB PNG", rgb, "image 0: PNG is bit depth 8, colour type 2"),
            ("two planes", self.altered(4, planes=2), "image 4: planes is 2; expected 1"),
            ("24 bits", self.altered(5, bits=24), "image 5: bits is 24; expected 32"),
            ("palette count", self.altered(2, colours=16), "image 2: colours is 16; expected 0"),
            ("entry disagrees with PNG", self.altered(6, width=255, height=255),
             "image 6: PNG is 256x256 but its directory entry says 255x255"),
        ]
        for name, images, message in cases:
            with self.subTest(name):
                result = run(CHECKER, self.write("bad.ico", make_ico(images)))
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
