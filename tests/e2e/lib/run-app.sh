#!/bin/sh
# WebKitWebDriver starts this script in place of the application (the
# `binary` of the session), so the harness learns what the driver cannot tell
# it: the application's process id, to end it if the driver leaves it behind,
# and its exit status. The driver passes its own arguments and environment
# (WEBKIT_INSPECTOR_SERVER among them) through to the application unchanged.
set -u
"$VELLARA_E2E_APP" "$@" &
app=$!
echo "$app" > "$VELLARA_E2E_STATUS_DIR/app.pid"
wait "$app"
status=$?
# Written to a temporary name first so a reader never sees a half-written file.
echo "$status" > "$VELLARA_E2E_STATUS_DIR/exit-status.tmp"
mv "$VELLARA_E2E_STATUS_DIR/exit-status.tmp" "$VELLARA_E2E_STATUS_DIR/exit-status"
exit "$status"
