#!/usr/bin/env bash
# The picture figures of bench/run.sh alone (bench/app/pictures_bench.mjs):
# the same build, Xvfb and private network namespace. Arguments go to
# app_bench.mjs (--rounds N, --json FILE).
set -euo pipefail
exec "$(cd "$(dirname "$0")/../.." && pwd)/bench/run.sh" --only pictures "$@"
