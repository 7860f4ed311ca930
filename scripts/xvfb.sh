#!/usr/bin/env bash
# Runs a command on a fresh Xvfb display of its own (1280 x 1024, 24 bits, or
# XVFB_SCREEN as Xvfb's -screen takes it, e.g. 2560x2048x24) and ends the
# server after it. Xvfb chooses a free display number and writes it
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
#
# Servers start one at a time on the machine. A server in another process
# namespace holds a display lock whose process this one cannot see, so it
# takes the lock as stale and chooses the same number; both then compile
# their keymap into one file named after that number, and one of them fails
# ("XKB: Failed to compile keymap"). The lock is held until the server has
# written its number, and neither the server nor the command inherits it.
lock=/tmp/.vellara-xvfb-start.lock
if exec 9>> "$lock" 2> /dev/null; then
  chmod a+rw "$lock" 2> /dev/null
  flock 9
fi
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3> "$ready/display" 2> "$ready/log" 9>&- &
server=$!
# Blocks until the server writes its number, or gives an empty text when it
# ends first (the pipe closes).
read -r number < "$ready/display"
exec 9>&-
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
