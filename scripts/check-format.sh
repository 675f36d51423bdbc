#!/usr/bin/env bash
# Checks that every C and C++ source of the repository is formatted as
# .clang-format says; lists the files that are not and fails. Formats
# nothing: run `clang-format -i FILE` on what it lists. Files named in
# scripts/format-pending.txt are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -vxF -f <(grep -v '^#' scripts/format-pending.txt))
existing=()
for f in "${files[@]}"; do [ -f "$f" ] && existing+=("$f"); done
# One clang-format for every file: it names each place that is not formatted.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
rc=0
clang-format --dry-run -Werror "${existing[@]}" >"$out" 2>&1 || rc=$?
mapfile -t bad < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$out" | sort -u)
if [ "$rc" != 0 ] && [ ${#bad[@]} -eq 0 ]; then
  cat "$out" >&2
  echo "format check: clang-format failed" >&2
  exit 1
fi
if [ ${#bad[@]} -ne 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format check: ${#files[@]} files formatted"
