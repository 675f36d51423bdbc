#!/usr/bin/env bash
# Asks apt whether every package that the run command installs on a Pi
# (scripts/setup.sh run on armhf) can be installed there: each must have a
# candidate for armhf in this machine's package lists. On a PC that needs
# armhf as a foreign architecture (scripts/setup.sh test adds it); on a Pi
# the names are its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
packages="$(KW_SETUP_PRINT=1 KW_SETUP_ARCH=armhf bash "$root/scripts/setup.sh" run | tail -n 1)"
suffix=":armhf"
if [ "$(dpkg --print-architecture)" = armhf ]; then
  suffix=""
elif ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "check-pi-packages: armhf is not an architecture of this machine's package lists" \
    "(dpkg --add-architecture armhf; apt-get update)" >&2
  exit 1
fi
# One look-up for all: apt-cache policy prints a block per package it knows,
# "name:" and then "  Candidate: version" ("(none)" when it has none).
names=()
for p in $packages; do names+=("$p$suffix"); done
have="$(apt-cache policy "${names[@]}" 2>/dev/null | awk '
  /^[^ ].*:$/ { name = substr($0, 1, length($0) - 1) }
  /^ *Candidate:/ && $2 != "(none)" { print name }')"
missing=()
for p in $packages; do
  if ! grep -qxF "$p$suffix" <<<"$have"; then missing+=("$p"); fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-pi-packages: the run command's setup on a Pi would fail: no armhf candidate for ${missing[*]}" >&2
  exit 1
fi
echo "check-pi-packages: every package of the run command on a Pi has an armhf candidate: $packages"
