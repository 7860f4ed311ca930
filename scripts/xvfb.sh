#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display of its own (1280 x 1024, 24 bits, or
# XVFB_SCREEN as Xvfb's -screen takes it, e.g. 2560x2048x24) and ends the
# server after it. Xvfb chooses a free display number and writes it
# to a pipe once it accepts clients (-displayfd), so nothing depends on a
# signal arriving at the right moment: xvfb-run waits for SIGUSR1 and hangs
# for ever when the server is ready before its shell starts waiting, which a
# loaded machine makes likely.
#
# Ended by SIGTERM, SIGINT or SIGHUP (a time limit, a parent's kill, Ctrl-C, a
# closed terminal), it passes the signal on to the command and every process
# the command started, ends the server, and then ends by the same signal.
#
# Limits, in seconds, that only end a hang (far above what a start needs on a
# busy machine): VELLARA_XVFB_LOCK_WAIT for another start of this user's to
# finish (then this one goes on without waiting), VELLARA_XVFB_START_WAIT for
# the server to give its display number (then it is ended and this fails).
set -u
[ $# -gt 0 ] || { echo "usage: xvfb.sh COMMAND [ARG...]" >&2; exit 2; }
lock_wait=${VELLARA_XVFB_LOCK_WAIT:-300}
start_wait=${VELLARA_XVFB_START_WAIT:-120}
# How long the command and the server get to end after a signal before they
# are killed.
grace=10

# The first process of a process namespace is its init, which the kernel
# shields from signals it has no handler for: run as a child of one that
# passes them on and waits. (Job control on for the start, so the child is
# not started with SIGINT ignored, as a script's background job is.)
if [ $$ -eq 1 ]; then
  set -m
  "$0" "$@" <&0 &
  child=$!
  set +m
  for signal in TERM INT HUP; do
    # shellcheck disable=SC2064
    trap "kill -s $signal $child 2>/dev/null" "$signal"
  done
  # A trapped signal ends the wait early: wait again while the child runs.
  while :; do
    wait "$child"
    status=$?
    kill -0 "$child" 2>/dev/null || exit "$status"
  done
fi

ready=$(mktemp -d)
server=""
command=""

# True while a process (or, for "-PGID", any process of a group) exists.
running() {
  kill -0 -- "$1" 2>/dev/null
}

# ends TARGET: waits up to the grace period for TARGET (a pid, or -PGID) to
# end, then kills it.
ends() {
  local target=$1 tenths=$((grace * 10))
  while running "$target" && ((tenths-- > 0)); do sleep 0.1; done
  running "$target" && kill -KILL -- "$target" 2>/dev/null
}

stop_server() {
  [ -n "$server" ] || return 0
  kill "$server" 2>/dev/null
  ends "$server"
  wait "$server" 2>/dev/null
  server=""
}
trap 'stop_server; rm -rf "$ready"' EXIT

on_signal() {
  local signal=$1
  trap '' TERM INT HUP
  if [ -n "$command" ]; then
    kill -s "$signal" -- "-$command" 2>/dev/null
    ends "-$command"
  fi
  # Whatever else this script started (a wait for the lock, say).
  # shellcheck disable=SC2046
  kill $(jobs -p) 2>/dev/null
  stop_server
  rm -rf "$ready"
  trap - EXIT "$signal"
  kill -s "$signal" $$
  exit $((128 + $(kill -l "$signal")))
}
for signal in TERM INT HUP; do
  # shellcheck disable=SC2064
  trap "on_signal $signal" "$signal"
done

# Servers of this user start one at a time. A server offers its display on
# an abstract socket, which only its network namespace sees, and on a socket
# file in /tmp/.X11-unix, which every namespace shares: a server in another
# network namespace finds the abstract name free, replaces the socket file and
# takes the same number; both then compile their keymap into one file named
# after that number, and one of them fails ("XKB: Failed to compile keymap").
# Another user's servers are safe: /tmp/.X11-unix is sticky, so a server
# cannot replace their socket files and chooses another number.
#
# The lock lies in /tmp, where the socket files are, in a folder of the user's
# alone named after the user's id on the machine (inside a user namespace,
# where this shell is root, the id it stands for), so every namespace of one
# user finds the same lock and no other user can hold it. It is held until
# the server has written its number; neither the server nor the command
# inherits it.
machine_uid() {
  local inside outside count
  while read -r inside outside count; do
    if ((EUID >= inside && EUID < inside + count)); then
      echo $((outside + EUID - inside))
      return
    fi
  done < /proc/self/uid_map
  echo "$EUID"
}
lock_dir=/tmp/.vellara-xvfb-$(machine_uid)
mkdir -m 0700 "$lock_dir" 2> /dev/null
if [ -d "$lock_dir" ] && [ ! -L "$lock_dir" ] && [ -O "$lock_dir" ] &&
  [ "$(stat -c %a "$lock_dir")" = 700 ] && exec 9>> "$lock_dir/start.lock"; then
  flock -w "$lock_wait" 9 &
  wait $! ||
    echo "xvfb.sh: another X server of this user is still starting after ${lock_wait} s ($lock_dir/start.lock): not waiting longer" >&2
else
  echo "xvfb.sh: $lock_dir is not a folder of this user's alone: starting without waiting for other X servers" >&2
fi

mkfifo "$ready/display"
# -noreset: by default the server resets itself whenever its last client
# leaves (between two test files, say), and a client that connects during
# the reset waits on it or is refused ("cannot open a display").
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3> "$ready/display" 2> "$ready/log" 9>&- &
server=$!
# Waits until the server writes its number; the text is empty when the server
# ends first (the pipe closes) or gave nothing in time.
number=""
read -r -t "$start_wait" number < "$ready/display"
exec 9>&-
if [ -z "$number" ]; then
  if running "$server"; then
    echo "xvfb.sh: Xvfb gave no display number within $start_wait s: ending it" >&2
  else
    echo "xvfb.sh: Xvfb did not start:" >&2
  fi
  stop_server
  cat "$ready/log" >&2
  exit 1
fi

# The command runs in a process group of its own (job control on for its
# start), so a signal reaches every process it started.
set -m
DISPLAY=":$number" "$@" <&0 &
command=$!
set +m
wait "$command"
status=$?
command=""
# What the server said (refused clients among it) helps to read a failure.
if [ "$status" -ne 0 ] && [ -s "$ready/log" ]; then
  echo "xvfb.sh: the X server's log:" >&2
  tail -n 50 "$ready/log" >&2
fi
exit "$status"
