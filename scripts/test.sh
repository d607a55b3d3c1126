#!/usr/bin/env bash
# Installs what this machine lacks, builds every configuration and both release archives, and runs
# every suite: unit, platform, engine and end-to-end tests on Linux; the unit and platform tests again under
# AddressSanitizer + UBSan and the threaded ones under ThreadSanitizer; a short run of each fuzz target;
# the Windows build and its release ZIP under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

echo "== Both builds and their release archives"
bash scripts/release.sh

echo "== Linux: unit, platform, engine, assets and end-to-end tests (the release archive's included)"
ctest --preset linux

echo "== AddressSanitizer + UBSan: unit and platform tests"
cmake --preset linux-asan
cmake --build --preset linux-asan
ctest --preset linux-asan

echo "== ThreadSanitizer: queue, reader, monitor and launch"
cmake --preset linux-tsan
cmake --build --preset linux-tsan
ctest --preset linux-tsan

echo "== libFuzzer: a short run of each core target and the navigation oracle"
cmake --preset fuzz
cmake --build --preset fuzz
ctest --preset fuzz

echo "== Windows build under Wine"
bash tests/windows/run-windows-suite.sh
