#!/usr/bin/env bash
# Installs what is missing, builds and runs Vellara. Without a display the
# program runs under Xvfb for a few seconds and leaves a screenshot in
# build/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
app="${VELLARA_BUILD_DIR:-$root/build}/vellara"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app"
fi

shots="${VELLARA_BUILD_DIR:-$root/build}/screenshots"
mkdir -p "$shots"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  "$1" & pid=$!
  sleep "${VELLARA_RUN_SECONDS:-6}"
  import -window root "$2/run.png" && echo "Screenshot: $2/run.png"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
' _ "$app" "$shots"
