#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: style gates, the C++
# unit and process tests with the bounded fuzz runs, the page tests, the
# stand-ins' own tests, and the real program under Xvfb driven through
# WebKitWebDriver, alone and beside the stand-in editor.
#
# Suites run side by side where they can: each in private network and process
# namespaces, so the fixed ports (9313, 8790) and the editor's process name of
# one never meet another suite's, another test run's or any other program on
# the machine. Each suite's output is printed whole when it ends. A suite
# that cannot run fails and says why. Ended by a signal, the command ends
# every suite and build it started.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELLARA_BUILD_DIR:-$root/build}
. "$root/scripts/suites.sh"
end_on_signals
"$root/scripts/setup.sh" test || exit 1
. "$root/scripts/node_env.sh"

logs="$build/test-logs"
rm -rf "$logs"
mkdir -p "$logs"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
started=$SECONDS
isolation_check

# Suites that need no C++ build start at once.
lane "page tests: units" bash -c "cd '$root/web' && npm run --silent test:unit" &
lane "page tests: flows" bash -c "cd '$root/web' && npm run --silent test:flows" &
# node --test suites run through node_test.sh, which fails one that ran no test.
node_test=("$root/scripts/node_test.sh")
lane "stand-in service" bash -c "cd '$root/standins/service' && ${node_test[*]@Q}" &
lane "stand-in editor" bash -c "cd '$root/standins/editor' && ${node_test[*]@Q} test/" &
# The test command's own scripts: xvfb.sh's ends, the set-up's two sets, and
# suites that cannot run.
lane "script checks" bash -c "status=0; for check in '$root'/tests/scripts/*.sh; do \"\$check\" || status=1; done; exit \$status" &

# The program first, so the suites that drive it start while the tests and
# fuzz targets build. The builds yield the processor to the suites already
# running: Vitest gives a starting worker a fixed minute to answer.
timed "build: program" nice -n 5 "$root/scripts/build.sh" --program || { wait; failure_tails; summary; exit 1; }
xvfb=("$root/scripts/xvfb.sh")
# The real-program suite is the longest: its files are dealt to four lanes
# that end near together (e2e_lanes.sh), each with its own namespaces and X
# server.
if [ -f "$root/tests/e2e/package.json" ]; then
  shard=0
  while read -r files; do
    shard=$((shard + 1))
    lane "program under Xvfb ($shard/4)" bash -c "cd '$root/tests/e2e' && VELLARA_BINARY='$build/vellara' \
      E2E_SCREENSHOTS='$build/screenshots' ${xvfb[*]@Q} ${node_test[*]@Q} --test-concurrency=1 $files" &
  done < <("$root/scripts/e2e_lanes.sh" 4)
else
  lane "program under Xvfb" bash -c "echo 'cannot run: tests/e2e/package.json is missing'; exit 1" &
fi
lane "program with the stand-in editor" bash -c "cd '$root/standins/editor' && VELLARA_BINARY='$build/vellara' \
  ${xvfb[*]@Q} ${node_test[*]@Q} --test-concurrency=1 backend-test/" &

timed "build: tests, fuzz targets, benchmarks" nice -n 5 "$root/scripts/build.sh" || { wait; failure_tails; summary; exit 1; }
# clang-tidy is the largest share of the work and waits for nothing: it
# yields the processor to the suites that drive windows.
lane "style" nice -n 10 "$root/scripts/lint.sh" &
lane "C++ unit and process tests" ctest --test-dir "$build" --no-tests=error --output-on-failure --timeout 300 -j "$(nproc)" &

wait
failure_tails
summary
echo "test command: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
all_passed
