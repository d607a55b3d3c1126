#!/usr/bin/env python3
"""Checks bootstrap/index.html byte for byte.

    python3 bootstrap/check_bootstrap.py [path/to/index.html]

The page is what the shell shows before the workspace is up, and its exact
bytes matter: UTF-8 without a BOM, one line feed before </body>, none at the
end, and the ellipsis as the single character U+2026. Editors like to "fix"
each of these, so this runs as a test. On a mismatch it prints where the
bytes part ways and a line diff, and exits 1.
"""

import difflib
import os
import sys

EXPECTED = (
    b'<!DOCTYPE html><html lang="en"><head><meta charset="utf-8"><title>Tessarine</title></head>'
    b'<body style="background:#101621;color:#f3c56a;font:18px system-ui;padding:50px">'
    b"<h1>Tessarine</h1><p>Starting your local crafting workspace\xe2\x80\xa6</p>\n"
    b"</body></html>"
)


def describe(actual, expected=EXPECTED):
    """Human-readable account of how `actual` differs from `expected` (empty if it does not)."""
    if actual == expected:
        return []
    notes = []
    if actual.startswith(b"\xef\xbb\xbf"):
        notes.append("file starts with a UTF-8 byte order mark")
    if actual.endswith(b"\n") and not expected.endswith(b"\n"):
        notes.append("file ends with a line feed; it must end right after </html>")
    if b"\r" in actual:
        notes.append("file contains carriage returns (CRLF line ends)")
    if b"\xe2\x80\xa6" not in actual and b"..." in actual:
        notes.append("the ellipsis is three dots; it must be U+2026 (bytes e2 80 a6)")
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b), min(len(actual), len(expected)))
    notes.append(f"length {len(actual)} bytes, expected {len(expected)}; first difference at byte {at}")
    notes.append(f"  expected: {expected[max(0, at - 20) : at + 20]!r}")
    notes.append(f"  actual:   {actual[max(0, at - 20) : at + 20]!r}")
    expected_lines = [repr(line) for line in expected.splitlines(keepends=True)]
    actual_lines = [repr(line) for line in actual.splitlines(keepends=True)]
    notes.extend(difflib.unified_diff(expected_lines, actual_lines, "expected", "actual", lineterm=""))
    return notes


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: check_bootstrap.py [index.html]\n")
        return 2
    path = argv[1] if len(argv) == 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "index.html")
    try:
        with open(path, "rb") as f:
            actual = f.read()
    except OSError as error:
        sys.stderr.write(f"check_bootstrap: {error}\n")
        return 1
    notes = describe(actual)
    if notes:
        sys.stderr.write(f"check_bootstrap: {path} does not hold the expected bytes\n")
        for note in notes:
            sys.stderr.write(note + "\n")
        return 1
    print(f"check_bootstrap: {path}: {len(actual)} bytes, as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
