#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, for one of two sets:
#
#   setup.sh run    building and running Vellara (scripts/run.sh)
#   setup.sh test   that and everything the tests need (scripts/test.sh; the
#                   default)
#
# The apt packages are listed in packages-run.txt and packages-test.txt, the
# npm packages by folder below. Quick when everything is in place already.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
set_name=${1:-test}
case "$set_name" in
  run) lists=(packages-run.txt) ;;
  test) lists=(packages-run.txt packages-test.txt) ;;
  *) echo "usage: setup.sh [run|test]" >&2; exit 2 ;;
esac

mapfile -t wanted < <(for list in "${lists[@]}"; do grep -v '^#' "$root/scripts/$list"; done | sed '/^$/d')
missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
# Node and npm may come from outside Debian's packages; a working pair is enough.
if command -v node >/dev/null && command -v npm >/dev/null; then
  missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
fi
read -r -a missing <<< "${missing[*]:-}"
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=(); [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci wipes node_modules, so it runs only when the lock file changed.
npm_install() {
  local dir=$1
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.vellara-lock.sha"
  local sum; sum=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error) || return 1
    echo "$sum" > "$stamp"
  fi
}

# Debian 12's own Node.js (18) is older than the interface's build tools need:
# then npm fetches the pinned Node.js build and npm of tools/node from the npm
# registry into tools/node/node_modules, and node_env.sh puts them first on
# PATH for every script. Once there, it is kept up to date with its lock file.
. "$root/scripts/node_env.sh"
if [ -d "$root/tools/node/node_modules" ] || ! node_is_recent; then
  node_is_recent || echo "Node.js $(node --version 2>/dev/null || echo missing) is too old for the build: using the project's own (tools/node)"
  npm_install "$root/tools/node"
  . "$root/scripts/node_env.sh"
  node_is_recent || { echo "setup: tools/node did not give a usable Node.js"; exit 1; }
fi

# The packages' installs wait mostly on the registry: they run side by side,
# each one's output printed whole. One that fails there (a name lookup that
# timed out, two installs meeting in npm's cache) is made again alone.
installs=$(mktemp -d)
trap 'rm -rf "$installs"' EXIT
pids=()
# Running needs the interface's build tools and the stand-ins'; the tests
# add the style tools (the root folder) and the real-program suite's driver.
packages=("$root/web" "$root/standins/service" "$root/standins/editor")
if [ "$set_name" = test ]; then packages+=("$root" "$root/tests/e2e"); fi
for i in "${!packages[@]}"; do
  npm_install "${packages[$i]}" > "$installs/$i.log" 2>&1 &
  pids[i]=$!
done
again=()
for i in "${!packages[@]}"; do
  wait "${pids[$i]}" || again+=("${packages[$i]}")
  cat "$installs/$i.log"
done
for dir in "${again[@]}"; do
  echo "setup: installing $dir again, alone"
  npm_install "$dir" || { echo "setup: npm ci failed in $dir"; exit 1; }
done
