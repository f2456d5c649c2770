#!/usr/bin/env bash
# Runs the demo console from a build folder (make demo: scripts/run-demo.sh build/dev).
# With a display ($DISPLAY or $WAYLAND_DISPLAY) the console opens its window;
# without one it plays the scripted session init,login,character,payinit,buy in the terminal.
# Further arguments go to orb-demo (for example --discovery URL or --env 0).
set -euo pipefail
build="${1:-build/dev}"
shift || true
demo="$build/demo/orb-demo"
if [ ! -x "$demo" ]; then
  echo "run-demo: $demo not found; build first (make build)" >&2
  exit 2
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$demo" "$@" || status=$?
  # 4: no window could be opened on this display; fall back to the terminal.
  [ "$status" -ne 4 ] && exit "$status"
  echo "run-demo: no window; running the scripted session instead" >&2
fi
exec "$demo" --script init,login,character,payinit,buy "$@"
