#!/usr/bin/env bash
# Builds the app folder build/linux/app and opens the Tessarine workspace.
# With a display, the window opens there and this script waits until it is closed.
# Without one, it runs under Xvfb, saves a screenshot of the loaded workspace, prints its path,
# closes the window as a user would and reports the exit status.
# Arguments are passed to Tessarine (for example --setup).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
cmake --preset linux >/dev/null
cmake --build --preset linux

app=build/linux/app
if [ -n "${DISPLAY:-}" ] && /usr/bin/python3 -c 'from Xlib import display; display.Display()' 2>/dev/null; then
  exec "$app/Tessarine" "$@"
fi

screenshot=$PWD/build/linux/workspace.png
status_file=$app/engine/state/desktop-status.json
xvfb_log=$(mktemp)
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$xvfb_log.fd" >"$xvfb_log" 2>&1 &
xvfb_pid=$!
cleanup() { kill "$xvfb_pid" 2>/dev/null || true; rm -f "$xvfb_log" "$xvfb_log.fd"; }
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$xvfb_log.fd" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$xvfb_log.fd")"
echo "No display: running under Xvfb on $DISPLAY"

rm -f "$status_file"
"$app/Tessarine" "$@" &
shell_pid=$!

# The shell writes its window-loaded record once the engine's page has finished loading.
for _ in $(seq 600); do
  [ -s "$status_file" ] && break
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$status_file" ]; then
  wait "$shell_pid" && status=0 || status=$?
  echo "The workspace did not load (Tessarine exited with status $status); see $app/engine/state/desktop.log" >&2
  exit 1
fi
echo "Window loaded: $(cat "$status_file")"
sleep 2  # let the page paint its data
import -window root "$screenshot"
echo "Screenshot of the workspace: $screenshot"

/usr/bin/python3 scripts/close_window.py "$shell_pid"
wait "$shell_pid" && status=0 || status=$?
echo "Tessarine exited with status $status"
exit "$status"
