#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks to build and test Tessarine.
# Usage: scripts/install-deps.sh [run|test]   (default: test, which is everything)
set -euo pipefail

purpose=${1:-test}

build_packages=(
  cmake ninja-build g++ pkg-config python3
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev nlohmann-json3-dev
)
run_packages=(xvfb xauth imagemagick python3-xlib fonts-dejavu-core)
test_packages=(
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xdotool dbus-x11 at-spi2-core python3-pyatspi python3-gi gir1.2-gtk-3.0 gir1.2-webkit2-4.1
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64
  # Only suggested by wine64, but without it Wine cannot reserve the fixed addresses of a Windows
  # process before the host's libraries land there: about one process start in a thousand fails.
  wine64-preloader
  clang libclang-rt-14-dev
  # The exports opened and saved again by real spreadsheets (tests/spreadsheets): LibreOffice Calc
  # without its window, Gnumeric's ssconvert, and the locale sources the test compiles en_US and
  # de_DE from.
  libreoffice-calc-nogui gnumeric locales
)

wanted=("${build_packages[@]}" "${run_packages[@]}")
if [ "$purpose" = test ]; then
  wanted+=("${test_packages[@]}")
fi
# The build fetches the app folder's pinned Node.js runtime with `npm pack`; keep an npm that is already
# installed (it may be newer than Debian's).
command -v npm >/dev/null 2>&1 || wanted+=(npm)
# The end-to-end suite runs its fixture engine on the machine's own Node.js.
if [ "$purpose" = test ]; then
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q "${missing[@]}"
fi
