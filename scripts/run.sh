#!/usr/bin/env bash
# Sets up, builds the i386 lane and runs the system's main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" i386
echo "Built the i386 lane in $root/build/i386."
echo "The host program and the execution core's start-up are not built yet: nothing to run."
