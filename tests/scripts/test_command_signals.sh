#!/usr/bin/env bash
# Checks that the test command, ended by SIGTERM, SIGINT or SIGHUP, ends every
# suite and step it started. A small command built as scripts/test.sh is
# (scripts/suites.sh: end_on_signals, a suite in a lane with its namespaces,
# a step it waits for) starts a suite and a step that would run for ever, and
# is sent the signal; no process of theirs may be left.
#
# Prints one line per case; fails when any case fails.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
# Every process a case learns of, killed at the end whatever the outcome.
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
# Limits that only end a hang.
limit=120

# The pids whose program name (argv[0]) starts with the marker.
marked() {
  local cmdline name
  for cmdline in /proc/[0-9]*/cmdline; do
    name=""
    { read -r -d '' name < "$cmdline"; } 2> /dev/null
    if [[ $name == "$1"* ]]; then
      cmdline=${cmdline#/proc/}
      echo "${cmdline%/cmdline}"
    fi
  done
}

# True while the process exists and is not a zombie.
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

signal_case() {
  local signal=$1 marker="vellara-check-$$-$1" tenths pids pid status
  mkdir -p "$work/$signal/logs"
  cat > "$work/$signal/command.sh" << EOF
#!/usr/bin/env bash
. "$root/scripts/suites.sh"
logs="$work/$signal/logs"
isolation_check > /dev/null
end_on_signals
lane "suite" bash -c 'exec -a $marker-suite sleep 100000' &
timed "step" bash -c 'exec -a $marker-step sleep 100000'
wait
EOF
  # As a program started from a terminal: a script's background job would
  # start with SIGINT ignored.
  env --default-signal=INT bash "$work/$signal/command.sh" > "$work/$signal/out" 2>&1 &
  local command=$!
  started+=("$command")
  tenths=$((limit * 10))
  until pids=$(marked "$marker"); [ "$(wc -w <<< "$pids")" -ge 2 ]; do
    if ((tenths-- <= 0)); then
      echo "FAIL: SIG$signal: the suite and the step did not start within $limit s: $(cat "$work/$signal/out")"
      failed=$((failed + 1))
      return
    fi
    sleep 0.1
  done
  # shellcheck disable=SC2206
  started+=($pids)
  kill -s "$signal" "$command"
  tenths=$((limit * 10))
  while alive "$command" && ((tenths-- > 0)); do sleep 0.1; done
  if alive "$command"; then
    echo "FAIL: SIG$signal: the test command still runs $limit s after the signal"
    failed=$((failed + 1))
    return
  fi
  wait "$command" 2> /dev/null
  status=$?
  local left=()
  for pid in $pids; do
    tenths=100
    while alive "$pid" && ((tenths-- > 0)); do sleep 0.1; done
    alive "$pid" && left+=("$(tr '\0' ' ' < "/proc/$pid/cmdline")")
  done
  if ((${#left[@]})); then
    echo "FAIL: SIG$signal: these still run after the test command ended: ${left[*]}"
    failed=$((failed + 1))
  elif [ "$status" -ne $((128 + $(kill -l "$signal"))) ]; then
    echo "FAIL: SIG$signal: the test command ended with status $status: $(cat "$work/$signal/out")"
    failed=$((failed + 1))
  else
    echo "ok: SIG$signal ends the test command, its suite in namespaces and the step it waited for"
  fi
}

for signal in TERM INT HUP; do signal_case "$signal"; done

if ((failed)); then
  echo "test_command_signals: $failed case(s) failed"
  exit 1
fi
echo "test_command_signals: every case passed"
