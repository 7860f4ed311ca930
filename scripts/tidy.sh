#!/usr/bin/env bash
# clang-tidy over the C++ sources of src/ with the project's .clang-tidy, in
# parallel, from the build folder's compile database. Prints the findings and
# fails when there are any.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VELLARA_BUILD_DIR:-$root/build}
tidy=${VELLARA_CLANG_TIDY:-clang-tidy-16}

if ! command -v "$tidy" >/dev/null; then
  echo "tidy: $tidy is missing (apt-get install clang-tidy-16)"
  exit 1
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "tidy: no compile database in $build: build first (scripts/build.sh)"
  exit 1
fi

# Left out while they are being reworked: the shell, the application layer
# with the process entry, and the relay.
mapfile -t files < <(cd "$root" && find src -name '*.cpp' | sort |
  grep -v -E '^src/(shell|app)/|^src/main\.cpp$|^src/link/relay\.cpp$')

# The compile database is GCC's; clang 16 reads it with three corrections:
# it spells the standard c++2b; Asio 1.22 recognises clang's coroutines only
# by the old Coroutines TS macro, so its co_await support is switched on by
# hand; and libstdc++ 12 offers std::expected only when __cpp_concepts says
# 202002, which clang 16 does not claim although it has what <expected> needs.
extra=(--extra-arg=-std=c++2b --extra-arg=-DASIO_HAS_CO_AWAIT=1
       --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
       --extra-arg=-Wno-unknown-warning-option)

# A file whose own text and project headers are unchanged since it last
# passed is not checked again: the key hashes them (as the last build's
# dependency record lists them) with the check settings and the tool's
# version.
cache="$build/tidy-cache"
mkdir -p "$cache"
stamp=$({ "$tidy" --version; cat "$root/.clang-tidy"; echo "${extra[*]}"; } | sha256sum | cut -c1-64)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export tidy build out cache stamp root
check_one() {
  local file=$1; shift
  local log key="" deps
  log="$out/$(echo "$file" | tr / _).log"
  # The headers the last build saw, as ninja keeps them.
  deps=$(ninja -C "$build" -t deps "CMakeFiles/vellara_core.dir/$file.o" 2>/dev/null | sed -n 's/^    //p')
  if [ -n "$deps" ]; then
    key=$({ echo "$stamp"; echo "$deps" | grep "^$root/" | sort -u | xargs cat 2>/dev/null; } |
      sha256sum | cut -c1-64)
    [ -e "$cache/$key" ] && return 0
  fi
  if "$tidy" -p "$build" --quiet "$@" "$file" > "$log" 2>&1; then
    [ -n "$key" ] && touch "$cache/$key"
  else
    touch "$out/failed"
  fi
}
export -f check_one
printf '%s\n' "${files[@]}" | (cd "$root" && xargs -P "$(nproc)" -I{} bash -c 'check_one "$@"' _ {} "${extra[@]}")
cat "$out"/*.log 2>/dev/null | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true
if [ -e "$out/failed" ]; then
  echo "tidy: findings above"
  exit 1
fi
echo "tidy: clean (${#files[@]} files)"
