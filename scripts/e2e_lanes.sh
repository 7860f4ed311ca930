#!/usr/bin/env bash
# e2e_lanes.sh LANES: deals the real-program test files (tests/e2e/*.test.mjs)
# to LANES lanes and prints one line per lane, its file names separated by
# spaces. Longest first, each file goes to the lane with the least time dealt
# so far, so the lanes end near together; a file the table does not know
# counts as a minute, so a new file is never left out.
set -euo pipefail
lanes=${1:?usage: e2e_lanes.sh LANES}
folder=$(cd "$(dirname "$0")/../tests/e2e" && pwd)

# Seconds each file took in one run of the test command; only their order and
# rough size matter.
declare -A seconds=(
  [late_replies.test.mjs]=240 [hidpi.test.mjs]=170 [main_road.test.mjs]=95
  [journal.test.mjs]=90 [superseded_replies.test.mjs]=75 [draw_tools.test.mjs]=70
  [draw_modes.test.mjs]=65 [reloads.test.mjs]=90 [page_recovery.test.mjs]=60
  [relay_flood.test.mjs]=30 [draw_flux.test.mjs]=30 [chooser.test.mjs]=30
  [bridge_guard.test.mjs]=25 [shown_values.test.mjs]=25 [startup_frames.test.mjs]=22
  [startup.test.mjs]=20 [service_schedules.test.mjs]=12 [results.test.mjs]=8
  [pictures.test.mjs]=7 [signin.test.mjs]=5 [titlebar.test.mjs]=5 [x11.test.mjs]=1
)

declare -a dealt load
for ((lane = 0; lane < lanes; lane++)); do
  dealt[lane]=""
  load[lane]=0
done
while read -r weight name; do
  least=0
  for ((lane = 1; lane < lanes; lane++)); do
    ((load[lane] < load[least])) && least=$lane
  done
  dealt[least]+=" $name"
  load[least]=$((load[least] + weight))
done < <(
  for path in "$folder"/*.test.mjs; do
    name=${path##*/}
    echo "${seconds[$name]:-60} $name"
  done | sort -k1,1nr -k2,2
)

for ((lane = 0; lane < lanes; lane++)); do
  echo "${dealt[lane]# }"
done
