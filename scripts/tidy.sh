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
mapfile -t files < <(cd "$root" && find src -name '*.cpp' | LC_ALL=C sort |
  grep -v -E '^src/(shell|app)/|^src/main\.cpp$|^src/link/relay\.cpp$')

# The compile database is GCC's; clang 16 reads it with three corrections:
# it spells the standard c++2b; Asio 1.22 recognises clang's coroutines only
# by the old Coroutines TS macro, so its co_await support is switched on by
# hand; and libstdc++ 12 offers std::expected only when __cpp_concepts says
# 202002, which clang 16 does not claim although it has what <expected> needs.
extra=(--extra-arg=-std=c++2b --extra-arg=-DASIO_HAS_CO_AWAIT=1
       --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
       --extra-arg=-Wno-unknown-warning-option)

# A file is checked again only when something that decides its findings
# changed since it last passed. The key of a file hashes the tool's version,
# .clang-tidy and the extra arguments, the file's compile command, the text of
# every project file it includes (as the last build's dependency record lists
# them) and the path and size of every system or generated header it includes;
# paths are taken relative to the checkout and the build folder, so a key is
# the same on every machine. The keys of the files that passed are kept in
# .clang-tidy-passed, committed with the sources: a fresh checkout checks only
# what changed since the last run that passed and recorded them.
record="$root/.clang-tidy-passed"
stamp=$({ "$tidy" --version; cat "$root/.clang-tidy"; echo "${extra[*]}"; } | sha256sum | cut -c1-64)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
mkdir -p "$out/keys"
touch "$record"
export tidy build out stamp root record
file_key() {
  local file=$1 deps
  # A compiler cache with a base folder (ccache's base_dir) records the
  # dependencies under the checkout relative to the build folder: they are
  # made absolute again, so the key is the same with or without it.
  deps=$(ninja -C "$build" -t deps "CMakeFiles/vellara_core.dir/$file.o" 2>/dev/null | sed -n 's/^    //p' |
    sed "s|^\([^/]\)|$build/\1|" | xargs -r realpath -s -m -- | LC_ALL=C sort -u)
  [ -n "$deps" ] || return 1
  {
    echo "$stamp"
    grep -F -B1 "\"file\": \"$root/$file\"" "$build/compile_commands.json" | head -n 1
    echo "$deps" | grep "^$root/" | grep -v "^$build/" | xargs -r sha256sum
    echo "$deps" | grep -v "^$root/" | xargs -r stat -c '%n %s'
    echo "$deps" | grep "^$build/" | xargs -r stat -c '%n %s'
  } | sed "s|$build/|@build/|g; s|$root/|@root/|g" | sha256sum | cut -c1-64
}
check_one() {
  local file=$1; shift
  local name key=""
  name=$(echo "$file" | tr / _)
  if key=$(file_key "$file") && grep -qxF "$key $file" "$record"; then
    echo "$key $file" > "$out/keys/$name"
    return 0
  fi
  touch "$out/keys/$name.checked"
  if "$tidy" -p "$build" --quiet "$@" "$file" > "$out/$name.log" 2>&1; then
    [ -n "$key" ] && echo "$key $file" > "$out/keys/$name"
  else
    touch "$out/failed"
  fi
}
export -f file_key check_one
printf '%s\n' "${files[@]}" | (cd "$root" && xargs -P "$(nproc)" -I{} bash -c 'check_one "$@"' _ {} "${extra[@]}")
cat "$out"/*.log 2>/dev/null | grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' || true

# The record lists exactly the files that pass now; it is rewritten only when
# that changed, so a run that checked nothing leaves the checkout untouched.
# Keys and the record sort bytewise: a locale's order would change both.
cat "$out"/keys/* 2>/dev/null | LC_ALL=C sort -k2 > "$out/record"
cmp -s "$out/record" "$record" || cp "$out/record" "$record"
checked=$(find "$out/keys" -name '*.checked' | wc -l)
if [ -e "$out/failed" ]; then
  echo "tidy: findings above"
  exit 1
fi
echo "tidy: clean (${#files[@]} files, $checked checked, the rest unchanged since they passed)"
