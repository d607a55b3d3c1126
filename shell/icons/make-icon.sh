#!/bin/sh
# Regenerates icon.ico from icon.svg.
#
#   shell/icons/make-icon.sh [output.ico]      (default: icon.ico next to this script)
#
# Needs ImageMagick's convert (set CONVERT to use another binary) and python3.
# The result holds seven images, 16, 24, 32, 48, 64, 128 and 256 px, in that
# order, each an 8-bit RGBA PNG. ImageMagick's own ICO writer stores everything
# below 256 px as BMP, so convert only draws the PNGs and the ICO container is
# put together by the few lines of Python at the end.
# The output is byte-for-byte reproducible with the same ImageMagick version:
# the PNGs carry no timestamps, text or other ancillary chunks.
set -eu

here=$(CDPATH='' cd -- "$(dirname -- "$0")" && pwd)
svg=$here/icon.svg
out=${1:-$here/icon.ico}
convert=${CONVERT:-convert}
sizes="16 24 32 48 64 128 256"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM

# Draw once at 4x the largest size, then scale down; this gives the small sizes
# smoother edges than drawing them directly. "MSVG:" picks ImageMagick's own
# renderer, so the pixels do not change when an rsvg delegate is installed.
"$convert" -background none -density 384 "MSVG:$svg" -resize 1024x1024 "$work/master.miff"

pngs=""
for size in $sizes; do
  png=$work/icon-$size.png
  # The Mitchell filter's small negative lobes leave a trace of alpha, with
  # an arbitrary colour, in the corners that should be empty: the -fx clears
  # any alpha that would round to 0 anyway, and -alpha background then gives
  # every fully transparent pixel the tile colour, so a naive (not
  # premultiplied) rescale by a window manager draws no light fringe.
  # PNG32: forces colour type 6 (RGBA) at 8 bits per sample even for an image
  # that happens to be opaque; -strip and exclude-chunks drop the date, time
  # and text chunks that would make every run differ.
  "$convert" "$work/master.miff" -filter Mitchell -resize "${size}x${size}!" \
    -channel A -fx 'u < 0.5/255 ? 0 : u' +channel \
    -background '#101621' -alpha background \
    -strip +set date:create +set date:modify -define png:exclude-chunks=all \
    "PNG32:$png"
  pngs="$pngs $png"
done

# shellcheck disable=SC2086  # $pngs is a list of paths without spaces (mktemp)
python3 - "$work/icon.ico" $pngs <<'PY'
import struct
import sys

out, pngs = sys.argv[1], sys.argv[2:]
blobs = []
for path in pngs:
    with open(path, "rb") as f:
        blob = f.read()
    if blob[:8] != b"\x89PNG\r\n\x1a\n" or blob[12:16] != b"IHDR":
        sys.exit(f"make-icon: {path} is not a PNG")
    width, height, depth, colour_type = struct.unpack(">IIBB", blob[16:26])
    if (depth, colour_type) != (8, 6):
        sys.exit(f"make-icon: {path} is not 8-bit RGBA (depth {depth}, colour type {colour_type})")
    if width != height or not 1 <= width <= 256:
        sys.exit(f"make-icon: {path} is {width}x{height}")
    blobs.append((width, blob))

# ICONDIR: reserved 0, type 1 (icon), image count; then one 16-byte
# ICONDIRENTRY per image, then the PNG data in the same order.
head = struct.pack("<HHH", 0, 1, len(blobs))
offset = len(head) + 16 * len(blobs)
entries = b""
for width, blob in blobs:
    side = width % 256  # 256 is written as 0
    entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset)
    offset += len(blob)
with open(out, "wb") as f:
    f.write(head + entries + b"".join(blob for _, blob in blobs))
PY

mv -f "$work/icon.ico" "$out"
echo "wrote $out"
