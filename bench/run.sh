#!/usr/bin/env bash
# Builds the program and the benchmarks' floor (bench/bare_window,
# bench/first_paint), then runs the program benchmarks (bench/app) under Xvfb.
# The program binds 127.0.0.1:9313 and the stand-in service 127.0.0.1:8790, so
# the run gets a private network namespace when it may have one.
# Arguments go to bench/app/app_bench.mjs (--runs, --posts, --only, --json).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node_env.sh"
build=${VELLARA_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  "$root/scripts/build.sh"
fi
cmake --build "$build" --target vellara vellara_resources bare_window first_paint_probe
command -v curl >/dev/null || { echo "bench: curl is needed for the download floor" >&2; exit 1; }

run=(env VELLARA_BINARY="$build/vellara" VELLARA_BENCH_BIN="$build/bench"
  "$root/scripts/xvfb.sh" node "$root/bench/app/app_bench.mjs" "$@")
if unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' bench "${run[@]}"
elif unshare -rn true 2>/dev/null; then
  exec unshare -rn bash -c 'ip link set lo up && exec "$@"' bench "${run[@]}"
fi
echo "bench: no private network namespace; ports 9313 and 8790 must be free" >&2
exec "${run[@]}"
