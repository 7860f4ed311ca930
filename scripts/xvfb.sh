#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display of its own (1280 x 1024, 24 bits) and
# ends the server after it. Xvfb chooses a free display number and writes it
# to a pipe once it accepts clients (-displayfd), so nothing depends on a
# signal arriving at the right moment: xvfb-run waits for SIGUSR1 and hangs
# for ever when the server is ready before its shell starts waiting, which a
# loaded machine makes likely.
set -u
[ $# -gt 0 ] || { echo "usage: xvfb.sh COMMAND [ARG...]" >&2; exit 2; }
# The first process of a process namespace is its init, which the kernel
# shields from signals it has no handler for: run as a child of one that
# only waits.
if [ $$ -eq 1 ]; then "$0" "$@"; exit $?; fi
ready=$(mktemp -d)
trap 'rm -rf "$ready"' EXIT
mkfifo "$ready/display"
# -noreset: by default the server resets itself whenever its last client
# leaves (between two test files, say), and a client that connects during
# the reset waits on it or is refused ("cannot open a display").
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3> "$ready/display" 2> "$ready/log" &
server=$!
# Blocks until the server writes its number, or gives an empty text when it
# ends first (the pipe closes).
read -r number < "$ready/display"
if [ -z "$number" ]; then
  echo "xvfb.sh: Xvfb did not start:" >&2
  cat "$ready/log" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
# What the server said (refused clients among it) helps to read a failure.
if [ "$status" -ne 0 ] && [ -s "$ready/log" ]; then
  echo "xvfb.sh: the X server's log:" >&2
  tail -n 50 "$ready/log" >&2
fi
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
