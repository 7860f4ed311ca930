#!/usr/bin/env bash
# Installs what is missing, builds and runs Vellara with its stand-ins: the
# remote service and download server on 127.0.0.1:8790 and a stand-in editor
# with a demo document open. Without a display the program runs under Xvfb
# for a few seconds and leaves a screenshot in build/screenshots/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" run
. "$root/scripts/node_env.sh"
"$root/scripts/build.sh" --program
build=${VELLARA_BUILD_DIR:-$root/build}
app="$build/vellara"

# The stand-ins live as long as this script.
data="$build/standin-data"
export VELLARA_EDITOR_STATE="$build/editor-state"
mkdir -p "$data/ps" "$VELLARA_EDITOR_STATE"
node "$root/standins/editor/pack-extension.mjs" "$data/ps" >/dev/null
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
node "$root/standins/service/server.mjs" --port 8790 --data "$data" & pids+=($!)
"$root/standins/editor/Photoshop.app" --open --demo & pids+=($!)
echo "The stand-in editor's path, for the interface's editor-path dialog: $root/standins/editor/Photoshop.app"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$app"
  exit
fi

shots="$build/screenshots"
mkdir -p "$shots"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
"$root/scripts/xvfb.sh" bash -c '
  "$1" & pid=$!
  sleep "${VELLARA_RUN_SECONDS:-6}"
  import -window root "$2/run.png" && echo "Screenshot: $2/run.png"
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
' _ "$app" "$shots"
