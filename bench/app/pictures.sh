#!/usr/bin/env bash
# Builds the program and runs the picture benchmarks (bench/app/pictures_bench.mjs)
# under Xvfb. The program binds 127.0.0.1:9313 and the stand-in service
# 127.0.0.1:8790, so the run gets private network and process namespaces when
# it may have them. Arguments go to pictures_bench.mjs (--rounds, --json).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${VELLARA_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  "$root/scripts/build.sh"
fi
cmake --build "$build" --target vellara

run=(env VELLARA_BINARY="$build/vellara"
  xvfb-run -a -s "-screen 0 1280x1024x24" node "$root/bench/app/pictures_bench.mjs" "$@")
if unshare -n -p -f --mount-proc true 2>/dev/null; then
  exec unshare -n -p -f --mount-proc bash -c 'ip link set lo up && exec "$@"' bench "${run[@]}"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn bash -c 'ip link set lo up && exec "$@"' bench "${run[@]}"
fi
echo "bench: no private network namespace; ports 9313 and 8790 must be free" >&2
exec "${run[@]}"
