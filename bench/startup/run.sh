#!/usr/bin/env bash
# The start-up benchmark: builds build/linux/app (Tessarine) and the floor program, then runs
# bench.py, which prints the table. Extra arguments go to bench.py (for example --rounds 15, or
# --baseline <app folder of another build> for a before/after in the same run).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash scripts/install-deps.sh test >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux --target Tessarine tessarine_startup_floor >/dev/null

exec /usr/bin/python3 bench/startup/bench.py --floor build/linux/bench/startup/floor --app build/linux/app "$@"
