#!/usr/bin/env bash
# check_exports.sh READELF LIBRARY EXPECTED
# Compares the symbols that LIBRARY defines in its dynamic symbol table with
# the list in EXPECTED (one name a line); prints the difference and fails on
# any symbol missing or too many.
set -euo pipefail
readelf="$1" library="$2" expected="$3"
actual="$("$readelf" --dyn-syms --wide "$library" |
  awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $5 != "LOCAL" && $4 != "SECTION" && $4 != "FILE" && NF >= 8 { sub(/@.*/, "", $8); print $8 }' |
  sort -u)"
if diff <(sort -u "$expected") <(printf '%s\n' "$actual"); then
  echo "exports of $(basename "$library") as expected"
else
  echo "exports of $(basename "$library") differ (< expected, > found)" >&2
  exit 1
fi
