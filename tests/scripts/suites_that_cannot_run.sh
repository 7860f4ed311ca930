#!/usr/bin/env bash
# Checks that a node --test suite that cannot run fails and says why, as the
# test command runs it (scripts/node_test.sh): one that finds no test file or
# skips every test, and the stand-in editor's program suite without the
# program or without a display.
#
# Prints one line per case; fails when any case fails.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/node_env.sh"
node_test=$root/scripts/node_test.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect NAME passes|fails TEXT DIR COMMAND...: runs the command in DIR; it
# must pass or fail as said, and its output must hold TEXT (when not empty).
expect() {
  local name=$1 outcome=$2 text=$3 dir=$4 status
  shift 4
  (cd "$dir" && "$@") > "$work/out" 2>&1 < /dev/null
  status=$?
  if [ "$outcome" = passes ] && [ "$status" -ne 0 ]; then
    echo "FAIL: $name: failed ($status)"
  elif [ "$outcome" = fails ] && [ "$status" -eq 0 ]; then
    echo "FAIL: $name: passed"
  elif [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; then
    echo "FAIL: $name: the output does not say \"$text\""
  else
    echo "ok: $name $outcome${text:+, saying \"$text\"}"
    return 0
  fi
  tail -n 30 "$work/out" | sed 's/^/    /'
  failed=$((failed + 1))
}

mkdir -p "$work/none" "$work/skipped" "$work/passing"
skipped="import { it } from 'node:test'
it('needs what is missing', { skip: 'it is missing' }, () => {})"
echo "$skipped" > "$work/skipped/a.test.mjs"
{
  echo "$skipped"
  echo "it('runs', () => {})"
} > "$work/passing/a.test.mjs"

expect "a suite with no test file" fails "no test passed" "$work/none" "$node_test" .
expect "a suite whose every test is skipped" fails "no test passed" "$work/skipped" "$node_test" .
expect "a suite where one test passes beside a skipped one" passes "" "$work/passing" "$node_test" .

editor=$root/standins/editor
expect "the stand-in editor's program suite without VELLARA_BINARY" fails "VELLARA_BINARY" "$editor" \
  env -u VELLARA_BINARY "$node_test" backend-test/
expect "the stand-in editor's program suite with a VELLARA_BINARY that names no file" fails "names no file" \
  "$editor" env VELLARA_BINARY="$work/missing" "$node_test" backend-test/
expect "the stand-in editor's program suite without a display" fails "DISPLAY is not set" "$editor" \
  env -u DISPLAY VELLARA_BINARY="$work/skipped/a.test.mjs" "$node_test" backend-test/

if ((failed)); then
  echo "suites_that_cannot_run: $failed case(s) failed"
  exit 1
fi
echo "suites_that_cannot_run: every case passed"
