#!/usr/bin/env bash
# Runs `node --test` with the given arguments, and fails when no test passed:
# node --test exits 0 with "# tests 0" when it finds no test file, and with
# every test skipped when a suite finds what it needs missing, so a suite that
# did not run would count as passed. Its report is printed as node prints it
# (spec on a terminal, TAP otherwise); a TAP copy is read for the counts.
set -u
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
shown=tap
[ -t 1 ] && shown=spec
node --test --test-reporter="$shown" --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$summary" "$@"
status=$?
count() { sed -n "s/^# $1 \([0-9]*\)$/\1/p" "$summary" | tail -n 1; }
if [ "$status" -eq 0 ] && [ "$(count pass)" -eq 0 ] 2> /dev/null; then
  echo "node_test.sh: no test passed (tests $(count tests), skipped $(count skipped)): the suite did not run" >&2
  exit 1
fi
exit "$status"
