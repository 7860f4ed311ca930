#!/usr/bin/env bash
# Configures (once) and builds the program and its tests into build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELLARA_BUILD_DIR:-$root/build}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLARA_FUZZ=ON "$@"
fi
cmake --build "$build" --parallel
