#!/usr/bin/env bash
# Builds the program and the message-path benchmark with its two floors, then
# runs it under Xvfb in a private network namespace (the program binds the
# fixed port 9313). The program's folders go to a temporary folder. Arguments
# go to message_path_bench (--rounds N, --posts N, --seconds S).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/node_env.sh"
build=${VELLARA_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  "$root/scripts/build.sh"
fi
cmake --build "$build" --target vellara message_path_bench plain_server bare_relay

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/data"
run=(env HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_DATA_HOME="$scratch/data" APP_DEBUG=1
  WEBKIT_DISABLE_DMABUF_RENDERER=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
  "$root/scripts/xvfb.sh"
  "$build/bench/message_path_bench" --program "$build/vellara" --plain "$build/bench/plain_server"
  --bare "$build/bench/bare_relay" "$@")
if unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && "$@"' bench "${run[@]}"
elif unshare -rn true 2>/dev/null; then
  unshare -rn bash -c 'ip link set lo up && "$@"' bench "${run[@]}"
else
  echo "bench: no private network namespace; port 9313 must be free" >&2
  "${run[@]}"
fi
