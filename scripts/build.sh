#!/usr/bin/env bash
# Configures (once) and builds into build/: everything (the program, its
# tests, the fuzz targets and the benchmarks), or with --program only what
# running the program needs (the executable and the editor scripts beside it).
# Further arguments go to the first configure (-DCMAKE_CXX_COMPILER_LAUNCHER=
# -DCMAKE_C_COMPILER_LAUNCHER= keeps ccache out).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node_env.sh"
build=${VELLARA_BUILD_DIR:-$root/build}
targets=()
if [ "${1:-}" = "--program" ]; then
  shift
  targets=(--target vellara vellara_resources)
fi
if [ ! -f "$build/build.ninja" ]; then
  # Compiles through ccache where the machine has it and this user may write
  # to its cache (a cache shared by root refuses other users, and ccache then
  # fails the compile instead of running the compiler): a build folder made
  # again, or a second clone, then takes what an earlier build compiled.
  launcher=()
  probe=$(mktemp -d)
  echo 'int main() { return 0; }' > "$probe/probe.cpp"
  if command -v ccache >/dev/null && ccache c++ -c "$probe/probe.cpp" -o "$probe/probe.o" >/dev/null 2>&1; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  rm -rf "$probe"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLARA_FUZZ=ON "${launcher[@]}" "$@"
fi
cmake --build "$build" --parallel "${targets[@]}"
