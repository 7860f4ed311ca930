#!/usr/bin/env bash
# Checks how scripts/xvfb.sh ends: sent SIGTERM, SIGINT or SIGHUP it ends its
# X server, its command and what the command started, and ends by that
# signal; a start lock held by another start of the same user, or a server
# that never gives its display number, holds it only for a bounded time.
#
# usage: xvfb_signals.sh [XVFB_SH]   (default: the checkout's scripts/xvfb.sh)
# Needs Xvfb. Prints one line per case; fails when any case fails.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
xvfb=${1:-$root/scripts/xvfb.sh}
command -v Xvfb > /dev/null || { echo "xvfb_signals: Xvfb is missing (apt-get install xvfb)"; exit 1; }

work=$(mktemp -d)
# Every process a case starts or learns of, killed at the end whatever the
# outcome, so an xvfb.sh that leaves them running leaves nothing behind here.
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill -KILL "$pid" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
pass() { echo "ok: $*"; }

# True while the process exists and is not a zombie.
alive() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Limits that only end a hang: far above what a start or an end needs on a
# busy machine.
limit=120

# gone_within SECONDS PID: true when the process has ended within the time.
gone_within() {
  local tenths=$(($1 * 10))
  while alive "$2"; do
    ((tenths-- > 0)) || return 1
    sleep 0.1
  done
}

# file_within SECONDS FILE: true when the file exists and is not empty within
# the time.
file_within() {
  local tenths=$(($1 * 10))
  until [ -s "$2" ]; do
    ((tenths-- > 0)) || return 1
    sleep 0.1
  done
}

# start NAME COMMAND...: runs xvfb.sh with the command in the background, its
# output in $work/NAME.out, and sets $pid. It gets SIGINT as a program started
# from a terminal has it: a script's background job starts with it ignored.
start() {
  local name=$1
  shift
  env --default-signal=INT "$xvfb" "$@" > "$work/$name.out" 2>&1 &
  pid=$!
  started+=("$pid")
}

# status_of PID: waits for the ended child and prints its exit status.
status_of() {
  wait "$1" 2> /dev/null
  echo $?
}

# A command that records its own pid and the pid of a process it started,
# then waits for ever; `ignore` makes it ignore the signals.
long_command() {
  local dir=$1 ignore=${2:-}
  mkdir -p "$dir"
  printf '%s\n' "${ignore:+trap '' TERM INT HUP}" \
    "sleep 100000 & echo \$! > '$dir/child'" \
    "echo \$\$ > '$dir/command'" \
    "wait" > "$dir/command.sh"
  echo "$dir/command.sh"
}

# The pid of the X server xvfb.sh PID started: its child named Xvfb.
server_of() {
  local stat text state ppid
  for stat in /proc/[0-9]*/stat; do
    read -r text < "$stat" 2> /dev/null || continue
    [[ $text == *" (Xvfb) "* ]] || continue
    read -r state ppid _ <<< "${text##*) }"
    if [ "$ppid" = "$1" ] && [ "$state" != Z ]; then
      echo "${text%% *}"
      return
    fi
  done
}

# signal_case SIGNAL [ignore]: xvfb.sh running a long command is sent the
# signal; it, the server, the command and the command's child must end.
signal_case() {
  local signal=$1 ignore=${2:-} name dir script server status
  name="$signal${ignore:+-ignored}"
  dir="$work/$name"
  script=$(long_command "$dir" "$ignore")
  start "$name" sh "$script"
  if ! file_within "$limit" "$dir/command"; then
    fail "$name: the command did not start within $limit s: $(cat "$work/$name.out")"
    return
  fi
  server=$(server_of "$pid")
  started+=("$server" "$(cat "$dir/command")" "$(cat "$dir/child")")
  if [ -z "$server" ]; then
    fail "$name: xvfb.sh runs no Xvfb"
    return
  fi
  kill -s "$signal" "$pid"
  if ! gone_within "$limit" "$pid"; then
    fail "$name: xvfb.sh still runs $limit s after SIG$signal"
    return
  fi
  status=$(status_of "$pid")
  local left=()
  gone_within 10 "$server" || left+=("the X server")
  gone_within 10 "$(cat "$dir/command")" || left+=("the command")
  gone_within 10 "$(cat "$dir/child")" || left+=("the command's child")
  if ((${#left[@]})); then
    fail "$name: after SIG$signal these still run: ${left[*]}"
  elif [ "$status" -ne $((128 + $(kill -l "$signal"))) ]; then
    fail "$name: xvfb.sh ended with status $status, not by SIG$signal"
  else
    pass "$name: SIG$signal ends xvfb.sh, its X server, its command and the command's child"
  fi
}

# A command that ends by itself: its status is xvfb.sh's, the server ends.
ending_case() {
  local dir="$work/ends" status server
  mkdir -p "$dir"
  start ends sh -c "echo \$PPID > '$dir/parent'; until [ -e '$dir/go' ]; do sleep 0.1; done; exit 3"
  file_within "$limit" "$dir/parent" && server=$(server_of "$(cat "$dir/parent")")
  started+=("$server")
  touch "$dir/go"
  if ! gone_within "$limit" "$pid"; then
    fail "a command that ends: xvfb.sh still runs after $limit s"
    return
  fi
  status=$(status_of "$pid")
  if [ "$status" -ne 3 ]; then
    fail "a command that ends: status $status, not the command's 3: $(cat "$work/ends.out")"
  elif [ -z "$server" ]; then
    fail "a command that ends: xvfb.sh ran no Xvfb"
  elif ! gone_within 10 "$server"; then
    fail "a command that ends: its X server still runs"
  else
    pass "a command that ends: its status is xvfb.sh's and the server ends"
  fi
}

# An X server that hangs before it gives its display number: a stand-in
# named Xvfb that records its pid and waits for ever.
fake_bin="$work/fake-bin"
mkdir -p "$fake_bin"
cat > "$fake_bin/Xvfb" << EOF
#!/bin/sh
echo \$\$ > "$work/fake-server.\$PPID"
exec sleep 100000
EOF
chmod +x "$fake_bin/Xvfb"

# The server that never answers is ended after the start limit, and xvfb.sh
# fails saying so.
hung_server_case() {
  local status fake
  PATH="$fake_bin:$PATH" VELLARA_XVFB_START_WAIT=3 start hung true
  fake="$work/fake-server.$pid"
  file_within "$limit" "$fake" && started+=("$(cat "$fake")")
  if ! gone_within "$limit" "$pid"; then
    fail "a server that never answers: xvfb.sh still waits after $limit s (start limit 3 s)"
    return
  fi
  status=$(status_of "$pid")
  if [ "$status" -eq 0 ]; then
    fail "a server that never answers: xvfb.sh passed"
  elif ! grep -q "no display number" "$work/hung.out"; then
    fail "a server that never answers: xvfb.sh did not say why: $(cat "$work/hung.out")"
  elif [ -s "$fake" ] && ! gone_within 10 "$(cat "$fake")"; then
    fail "a server that never answers: it still runs"
  else
    pass "a server that never answers is ended after the start limit, and xvfb.sh fails saying so"
  fi
}

# Another start of this user's that holds the start lock (its server hangs)
# delays a start only for the lock limit.
held_lock_case() {
  local holder status fake
  PATH="$fake_bin:$PATH" VELLARA_XVFB_START_WAIT=100000 start holder true
  holder=$pid
  fake="$work/fake-server.$holder"
  if ! file_within "$limit" "$fake"; then
    fail "a held start lock: the holder did not start its server within $limit s: $(cat "$work/holder.out")"
    return
  fi
  started+=("$(cat "$fake")")
  VELLARA_XVFB_LOCK_WAIT=3 start waiter true
  if ! gone_within "$limit" "$pid"; then
    fail "a held start lock: a start still waits after $limit s (lock limit 3 s)"
  elif status=$(status_of "$pid") && [ "$status" -ne 0 ]; then
    fail "a held start lock: the waiting start failed ($status): $(cat "$work/waiter.out")"
  elif ! grep -q "still starting" "$work/waiter.out"; then
    fail "a held start lock: the waiting start did not say it went on: $(cat "$work/waiter.out")"
  else
    pass "a start lock held by a hung start delays another start only for the lock limit"
  fi
  kill -TERM "$holder"
  if ! gone_within "$limit" "$holder" || ! gone_within 10 "$(cat "$fake")"; then
    fail "a held start lock: the holder or its server still runs after SIGTERM"
  fi
}

ending_case
for signal in TERM INT HUP; do signal_case "$signal"; done
signal_case TERM ignore
hung_server_case
held_lock_case

if ((failed)); then
  echo "xvfb_signals: $failed case(s) failed"
  exit 1
fi
echo "xvfb_signals: every case passed"
