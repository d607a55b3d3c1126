#!/usr/bin/env bash
# Builds the two release archives, each the whole app folder a user needs and nothing of the build:
#   build/windows/Tessarine-<version>-windows-x64.zip
#   build/linux/Tessarine-<version>-linux-x64.tar.gz
# <version> is the project version in CMakeLists.txt. Installs what this machine lacks first, like
# scripts/test.sh; the Node.js runtimes come from the npm registry once and are cached in build/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

for preset in linux windows; do
  echo "== Release archive: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  cmake --build --preset "$preset" --target release_archive
done
ls -l build/windows/Tessarine-*-windows-x64.zip build/linux/Tessarine-*-linux-x64.tar.gz
