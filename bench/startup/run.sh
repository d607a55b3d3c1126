#!/usr/bin/env bash
# The start-up benchmark: builds build/linux/app (Tessarine) and the floor program, then runs
# bench.py, which prints the table. Extra arguments go to bench.py (for example --rounds 15).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-deps.sh test >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux --target Tessarine >/dev/null

floor=build/linux/bench/startup/floor
mkdir -p "$(dirname "$floor")"
# shellcheck disable=SC2046  # pkg-config's flags are meant to split
cc -O2 -Wall -Wextra -Werror -o "$floor" bench/startup/floor.c $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

exec /usr/bin/python3 bench/startup/bench.py --floor "$floor" --app build/linux/app "$@"
