#!/usr/bin/env bash
# Installs what this machine lacks, builds every configuration and runs every suite:
# unit, platform, engine and end-to-end tests on Linux; the unit and platform tests again under
# AddressSanitizer + UBSan and the threaded ones under ThreadSanitizer; a short run of each fuzz
# target; the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

echo "== Linux build: unit, platform, engine, assets and end-to-end tests"
cmake --preset linux
cmake --build --preset linux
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
