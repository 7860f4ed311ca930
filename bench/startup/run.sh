#!/usr/bin/env bash
# Runs bench/startup/startup_compare.mjs under Xvfb in a private network
# namespace (the program binds 127.0.0.1:9313, the stand-in service :8790).
# With no --bin, compares the build's own program against the bare window.
#
#   bench/startup/run.sh [--runs N] [--bin LABEL=PATH ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/node_env.sh"
build=${VELLARA_BUILD_DIR:-$root/build}
cmake --build "$build" --target vellara bare_window first_paint_probe >/dev/null
args=("$@")
case " ${args[*]-} " in
  *" --bin "*) ;;
  *) args+=(--bin "program=$build/vellara") ;;
esac
run=(env VELLARA_BENCH_BIN="$build/bench"
  "$root/scripts/xvfb.sh" node "$root/bench/startup/startup_compare.mjs" "${args[@]}")
if unshare -n true 2>/dev/null; then
  exec unshare -n bash -c 'ip link set lo up && exec "$@"' bench "${run[@]}"
fi
echo "bench: no private network namespace; ports 9313 and 8790 must be free" >&2
exec "${run[@]}"
