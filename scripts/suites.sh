# Sourced by test.sh: running the test suites side by side, each in private
# namespaces, and reporting them. Expects $logs, a fresh folder of its own.

# The command prefix that gives a suite its own network, process and mount
# namespaces: as root directly, else inside a user namespace where the
# system allows one. Empty when neither works.
isolate=()
isolation_check() {
  local candidate
  # --kill-child: a suite's namespaces end with its unshare, which is how
  # end_all ends what is left of a suite.
  for candidate in "unshare --net --pid --fork --kill-child --mount-proc" \
    "unshare --user --map-root-user --net --pid --fork --kill-child --mount-proc"; do
    # shellcheck disable=SC2086
    if $candidate bash -c 'ip link set lo up' 2>/dev/null; then
      read -r -a isolate <<< "$candidate"
      return 0
    fi
  done
  echo "note: no private namespaces here: the suites run one after another and need ports 9313 and 8790 free"
}

slug() { printf '%s' "$1" | tr -c 'A-Za-z0-9' '-'; }

# Prints a finished suite's whole output as one block, never interleaved with
# another suite's.
report() {
  local name=$1 seconds=$2 status=$3 log=$4 outcome=passed
  ((status)) && outcome=failed
  (
    flock 9
    echo "=== $name: $outcome in $seconds s"
    cat "$log"
    echo
  ) 9> "$logs/.print"
}

# lane NAME COMMAND...: runs one suite in its own namespaces (without them,
# one suite at a time) and records its outcome. The namespace's first process
# is a shell that stays there as its init (the trailing exit keeps bash from
# replacing itself with the command): it reaps the processes orphaned inside,
# so no finished stand-in lingers in the suite's process list, and the
# command gets the signals an ordinary process gets.
lane() {
  local name=$1 id start status
  shift
  id=$(slug "$name")
  start=$SECONDS
  touch "$logs/$id.started"
  if ((${#isolate[@]})); then
    "${isolate[@]}" bash -c 'ip link set lo up && "$@"; exit $?' lane "$@" > "$logs/$id.log" 2>&1 < /dev/null
  else
    flock "$logs/.one-at-a-time" "$@" > "$logs/$id.log" 2>&1 < /dev/null
  fi
  status=$?
  echo "$status $((SECONDS - start)) $name" > "$logs/$id.status"
  report "$name" "$((SECONDS - start))" "$status" "$logs/$id.log"
  return "$status"
}

# timed NAME COMMAND...: a step the test command waits for, its output as it
# comes. (It runs as a job the shell waits for, so a signal's trap runs at
# once instead of after the step.)
timed() {
  local name=$1 id start status
  shift
  id=$(slug "$name")
  start=$SECONDS
  touch "$logs/$id.started"
  (flock 9; echo "=== $name") 9> "$logs/.print"
  "$@" &
  wait $!
  status=$?
  echo "$status $((SECONDS - start)) $name" > "$logs/$id.status"
  return "$status"
}

summary() {
  local started id status seconds name
  echo
  for started in "$logs"/*.started; do
    id=$(basename "$started" .started)
    if [ -f "$logs/$id.status" ]; then
      read -r status seconds name < "$logs/$id.status"
      printf '%-45s %-7s %5s s\n' "$name" "$( ((status)) && echo failed || echo passed)" "$seconds"
    else
      printf '%-45s %s\n' "$id" "did not end"
    fi
  done
}

# True when the suite `id` has not ended or ended with a failure.
suite_failed() {
  local status=1 rest
  [ -f "$logs/$1.status" ] && read -r status rest < "$logs/$1.status"
  ((status))
}

# The last lines of every failed suite's log, after the summary, where a
# reader of only the end of the output (a CI page) still finds why.
failure_tails() {
  local started id
  for started in "$logs"/*.started; do
    id=$(basename "$started" .started)
    if suite_failed "$id" && [ -f "$logs/$id.log" ]; then
      echo
      echo "--- the last lines of $id (the whole log is above)"
      tail -n 80 "$logs/$id.log"
    fi
  done
}

# True when every suite that started has ended and passed.
all_passed() {
  local started passed=0 failed=0
  for started in "$logs"/*.started; do
    if suite_failed "$(basename "$started" .started)"; then failed=$((failed + 1)); else passed=$((passed + 1)); fi
  done
  echo "suites: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# The processes a process started, and theirs, as the machine's /proc
# lists them (inside a suite's namespaces too).
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2> /dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# True while the process exists and is not a zombie.
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# end_all: ends every suite and step this shell started. Each process gets
# SIGTERM (xvfb.sh then ends its X server and its command); what is left
# after 10 s is killed, a suite's unshare taking its namespaces with it.
end_all() {
  local pids pid tenths=100
  pids=$(descendants $$)
  # shellcheck disable=SC2086
  kill -TERM $pids 2> /dev/null
  for pid in $pids; do
    while alive "$pid" && ((tenths-- > 0)); do sleep 0.1; done
  done
  # shellcheck disable=SC2046
  kill -KILL $(descendants $$) 2> /dev/null
}

# end_on_signals: a signal that ends the test command (TERM from a time limit
# or a parent, INT from Ctrl-C, HUP from a closed terminal) ends its suites
# and steps first. The suites run as background jobs, which start with SIGINT
# ignored: without this, Ctrl-C would leave them running.
end_on_signals() {
  local signal
  for signal in TERM INT HUP; do
    # shellcheck disable=SC2064
    trap "ended_by $signal" "$signal"
  done
}
ended_by() {
  trap '' TERM INT HUP
  echo "test command: ended by SIG$1: ending its suites and builds" >&2
  end_all
  exit $((128 + $(kill -l "$1")))
}
