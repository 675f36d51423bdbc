#!/usr/bin/env bash
# Checks that every C and C++ source of the repository is formatted as
# .clang-format says; lists the files that are not and fails. Formats
# nothing: run `clang-format -i FILE` on what it lists. Files named in
# scripts/format-pending.txt are skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' | grep -vxF -f <(grep -v '^#' scripts/format-pending.txt))
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! clang-format --dry-run -Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -ne 0 ]; then
  printf 'not formatted: %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format check: ${#files[@]} files formatted"
