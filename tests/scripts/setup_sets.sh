#!/usr/bin/env bash
# Checks which apt packages scripts/setup.sh installs for each set: `run`
# (building and running, what scripts/run.sh asks for) leaves out the tests'
# tools, `test` (the test command's) installs those too. setup.sh runs from a
# copy of scripts/ with no npm folders beside it, on a machine where stand-ins
# of dpkg-query and apt-get find every package missing and record what they
# are asked to install; nothing is installed.
#
# Prints one line per case; fails when any case fails.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

mkdir -p "$work/checkout/scripts" "$work/bin"
cp "$root"/scripts/setup.sh "$root"/scripts/node_env.sh "$root"/scripts/packages*.txt "$work/checkout/scripts/"
printf '#!/bin/sh\nexit 1\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\n[ "$1" = install ] && printf "%%s\\n" "$@" >> "%s/installed"\nexit 0\n' "$work" > "$work/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$work/bin/sudo"
chmod +x "$work/bin/"*

# installed_by SET: the packages `setup.sh SET` asks apt-get to install.
installed_by() {
  rm -f "$work/installed"
  PATH="$work/bin:$PATH" "$work/checkout/scripts/setup.sh" "$1" > "$work/out.$1" 2>&1 ||
    echo "setup.sh $1 failed: $(cat "$work/out.$1")" >&2
  grep -v -e "^install$" -e "^-" "$work/installed" 2> /dev/null | LC_ALL=C sort
}
run_set=$(installed_by run)
test_set=$(installed_by test)

# Tools only the tests use: the page flows' browser, the fuzz targets'
# compiler, the style gates, the program's driver, the window manager and
# the memory checker.
for package in chromium clang-16 clang-tidy-16 clang-format webkit2gtk-driver openbox x11-utils valgrind; do
  if grep -qx "$package" <<< "$run_set"; then
    echo "FAIL: setup.sh run installs $package, which only the tests use"
    failed=$((failed + 1))
  elif ! grep -qx "$package" <<< "$test_set"; then
    echo "FAIL: setup.sh test does not install $package"
    failed=$((failed + 1))
  fi
done
# What building and running need.
for package in cmake libwebkit2gtk-4.1-dev xvfb fonts-wqy-microhei; do
  if ! grep -qx "$package" <<< "$run_set"; then
    echo "FAIL: setup.sh run does not install $package"
    failed=$((failed + 1))
  fi
done
missing=$(LC_ALL=C comm -23 <(echo "$run_set") <(echo "$test_set"))
if [ -n "$missing" ]; then
  echo "FAIL: setup.sh test leaves out what setup.sh run installs: $missing"
  failed=$((failed + 1))
fi

if ((failed)); then
  echo "setup_sets: $failed case(s) failed"
  exit 1
fi
echo "ok: setup.sh run installs $(wc -l <<< "$run_set") packages, none of the tests' tools; setup.sh test installs $(wc -l <<< "$test_set")"
