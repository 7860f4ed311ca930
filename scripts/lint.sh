#!/usr/bin/env bash
# Style gates: clang-format over the C++ sources, the include graph of src/,
# clang-tidy over src/ (scripts/tidy.sh, from the build folder's compile
# database: build first), ESLint and Prettier over the JavaScript. Prints
# what is off and fails; `--fix` rewrites what the formatters can.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/node_env.sh"
cd "$root"
fix=0; [ "${1:-}" = "--fix" ] && fix=1
status=0
mapfile -t cxx < <(git ls-files '*.cpp' '*.hpp' '*.h')
if ((fix)); then
  clang-format -i "${cxx[@]}"
  npx --no-install eslint --fix . ; npx --no-install prettier --write --log-level warn .
  exit 0
fi
clang-format --dry-run --Werror "${cxx[@]}" || status=1
"$root/scripts/include_graph.sh" || status=1
"$root/scripts/tidy.sh" || status=1
npx --no-install eslint --max-warnings 0 . || status=1
npx --no-install prettier --check --log-level warn . || status=1
[ $status -eq 0 ] && echo "lint: clean"
exit $status
