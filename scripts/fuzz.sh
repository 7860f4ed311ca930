#!/usr/bin/env bash
# Long runs of the two libFuzzer targets (the socket's request reader and the
# journal's reader); the test command runs each for 20 s only. Builds them
# with clang into build/fuzz-long and runs both side by side.
#   scripts/fuzz.sh [SECONDS]   (default 1800 each)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
work=${VELLARA_BUILD_DIR:-$root/build}/fuzz-long
cmake -S "$root/fuzz" -B "$work" -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELLARA_FUZZ_SECONDS="$seconds" > /dev/null
cmake --build "$work"
ctest --test-dir "$work" --output-on-failure --parallel 2
