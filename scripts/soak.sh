#!/usr/bin/env bash
# Soak (not part of the test command): text-to-image runs back to back
# through the real program and both stand-ins with faults mixed in, then a
# report (tools/soak/soak.mjs). Builds first. The program binds
# 127.0.0.1:9313 and the stand-in service 127.0.0.1:8790, and tells whether
# the editor runs from the process list, so the run gets private network and
# process namespaces when it may have them: another editor (a stand-in of
# another test run) must not count as the soak's own.
# Arguments go to tools/soak/soak.mjs (--runs N, default 100).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node_env.sh"
build=${VELLARA_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"

soak=(node "$root/tools/soak/soak.mjs" "$@")
# The namespaces hold the soak, the program and the stand-ins; Xvfb stays
# outside (clients reach it through its socket file). bash stays the first
# process of the process namespace, reaping what the driver leaves behind.
# shellcheck disable=SC2016 # "$@" expands in the inner bash, not here
inside='ip link set lo up && "$@"; status=$?; exit $status'
for flags in -npf -rnpf; do
  if unshare "$flags" --mount-proc true 2>/dev/null; then
    exec env VELLARA_BINARY="$build/vellara" "$root/scripts/xvfb.sh" \
      unshare "$flags" --mount-proc bash -c "$inside" soak "${soak[@]}"
  fi
done
echo "soak: no private namespaces; ports 9313 and 8790 must be free and no other editor open" >&2
exec env VELLARA_BINARY="$build/vellara" "$root/scripts/xvfb.sh" "${soak[@]}"
