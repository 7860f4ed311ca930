#!/usr/bin/env bash
# The include graph of src/ points downward only: each folder includes its
# own headers and those of the folders listed for it, never one above it.
# Prints every include that breaks the rule and fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root/src"

# folder: the folders of ours it may include besides its own. "*" = any but app.
declare -A allowed=(
  [platform]=""
  [json]=""
  [archive]="platform"
  [http]="platform json"
  [journal]="platform json"
  [link]="platform json http archive build_info"
  [updater]="platform json http archive build_info"
  [shell]="platform json updater"
  [commands]="*"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS=: read -r file _ include; do
    target=${include#*\"}
    target=${target%%/*}
    [ "$target" = "$folder" ] && continue
    if [ "${allowed[$folder]}" = "*" ]; then
      [ "$target" != app ] && continue
    elif [[ " ${allowed[$folder]} " == *" $target "* ]]; then
      continue
    fi
    echo "src/$file: $folder/ must not include $target/ (${include})"
    status=1
  done < <(grep -rn --include='*.cpp' --include='*.hpp' --include='*.in' -E '^#include "[a-z_]+/' "$folder" \
             | sed -E 's/^([^:]+):([0-9]+):/\1:\2:/')
done
exit $status
