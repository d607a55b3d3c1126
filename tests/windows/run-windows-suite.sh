#!/usr/bin/env bash
# Builds the Windows preset (mingw-w64 cross build) and its release ZIP, and runs the Windows suite under Wine.
#   tests/windows/run-windows-suite.sh [--case NAME ...] [--keep]
# Closes with "N passed, N failed"; the exit status is non-zero on any failure.
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$repo" || exit 1

for tool in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-windres /usr/lib/wine/wine64 Xvfb xdotool /usr/bin/python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool: run scripts/install-deps.sh" >&2
    echo "0 passed, 1 failed"
    exit 1
  fi
done

if ! cmake --preset windows >/dev/null || ! cmake --build --preset windows ||
   ! cmake --build --preset windows --target release_archive; then
  echo "FAIL build: the Windows preset or its release ZIP did not build" >&2
  echo "0 passed, 1 failed"
  exit 1
fi

exec /usr/bin/python3 "$repo/tests/windows/wine_suite.py" --build-dir "$repo/build/windows" "$@"
