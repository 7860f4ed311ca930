#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit and
# process tests, the page tests, and the real program under Xvfb driven
# through WebKitWebDriver.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELLARA_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh" || exit 1
"$root/scripts/build.sh" || exit 1

passed=0; failed=0; failures=()
suite() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$name"); fi
}

export WEBKIT_DISABLE_DMABUF_RENDERER=1
suite "style" "$root/scripts/lint.sh"
suite "C++ unit and process tests" ctest --test-dir "$build" --output-on-failure --timeout 300 -j "$(nproc)"
suite "page tests" bash -c "cd '$root/web' && npm test --silent"
suite "stand-in service" bash -c "cd '$root/standins/service' && node --test"
suite "stand-in editor" bash -c "cd '$root/standins/editor' && npm test --silent"
if [ -f "$root/tests/e2e/package.json" ]; then
  suite "program under Xvfb" bash -c "cd '$root/tests/e2e' && VELLARA_BINARY='$build/vellara' \
    E2E_SCREENSHOTS='$build/screenshots' xvfb-run -a -s '-screen 0 1280x1024x24' node --test --test-concurrency=1"
fi
# The real program beside the stand-in editor; it binds port 9313 like the
# suite above, so it runs after it.
suite "program with the stand-in editor" bash -c "cd '$root/standins/editor' && VELLARA_BINARY='$build/vellara' \
  xvfb-run -a -s '-screen 0 1280x1024x24' node --test --test-concurrency=1 backend-test/"

echo
[ ${#failures[@]} -eq 0 ] || echo "failed suites: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
