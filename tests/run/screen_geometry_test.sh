#!/usr/bin/env bash
# screen_geometry_test.sh RUN_SH: scripts/run.sh on a file framebuffer of the
# size that KW_FRAMEBUFFER_GEOMETRY gives.
# - A geometry that is no WIDTHxHEIGHT is refused before anything starts.
# - With 1024x600 the framebuffer file has that size, the HMI draws the
#   sample's page into it with a line of 1024 pixels, the banner names the
#   size and a screenshot command that gives a 1024 x 600 picture (in a
#   terminal without the variable), and a touch on the LAMP button reaches
#   the program.
# Runs in an IPC namespace of its own (a system on this machine keeps its
# trace area and status block); exit 77 (skipped) where none can be made.
set -euo pipefail
run_sh="${1:?usage: screen_geometry_test.sh path/to/run.sh}"

# shellcheck source=tests/run/run_test_lib.sh
source "$(dirname "$0")/run_test_lib.sh"
in_own_ipc_namespace "$0" "$@"

scratch="$(mktemp -d)"
run_pid=""
finish() {
  stop_run_sh "$run_pid"
  rm -rf "$scratch"
}
trap finish EXIT

rc=0
KW_FRAMEBUFFER_GEOMETRY=800 timeout 300 bash "$run_sh" >"$scratch/bad.log" 2>&1 </dev/null || rc=$?
[ "$rc" = 2 ] || fail "KW_FRAMEBUFFER_GEOMETRY=800 was not refused with status 2 (status $rc)"
grep -q "KW_FRAMEBUFFER_GEOMETRY must be WIDTHxHEIGHT" "$scratch/bad.log" || fail "the refusal does not say why"
! grep -q "system running" "$scratch/bad.log" || fail "a host started with KW_FRAMEBUFFER_GEOMETRY=800"

width=1024
height=600
KW_SCREEN=file KW_FRAMEBUFFER_GEOMETRY=${width}x$height setsid env --default-signal=INT bash "$run_sh" \
  >"$scratch/run.log" 2>&1 </dev/null &
run_pid=$!
running() { grep -q '^kwhost: system running' "$scratch/run.log" && grep -q '^  IDE server: ' "$scratch/run.log"; }
wait_for 480 running || fail "run.sh shows no running host and banner"
workdir="$(sed -n 's/^Running the system in //p' "$scratch/run.log")"
framebuffer="$workdir/framebuffer"

size="$(stat -c %s "$framebuffer")"
[ "$size" = $((width * height * 4)) ] || fail "the framebuffer file holds $size bytes, not ${width}x${height}x4"
grep -qF "$framebuffer ($width x $height, 32 bits a pixel)" "$scratch/run.log" || fail "the banner names no ${width} x $height"

# pixel X Y: the framebuffer's bytes at (X, Y) in hex, red first.
pixel() { od -An -tx1 -j $((($2 * width + $1) * 4)) -N 3 "$framebuffer" | tr -d ' \n'; }
# The page's background (0x203040) in its lower right part, where no
# control lies: only with a line of $width pixels does it land there.
page_drawn() { [ "$(pixel 600 420)" = 203040 ]; }
wait_for 120 page_drawn || fail "no page background at (600, 420): $(pixel 600 420)"

# The banner's screenshot command, in a terminal without the variable.
shot="$(grep -o 'python3 .*kw_screen.py shot .*' "$scratch/run.log")"
read -ra shot_argv <<<"${shot/screen.png/$scratch/screen.png}"
env -u KW_FRAMEBUFFER_GEOMETRY "${shot_argv[@]}" >"$scratch/shot.log" 2>&1 || fail "the banner's screenshot command failed"
picture="$(python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read(24)
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$scratch/screen.png")"
[ "$picture" = "${width}x$height" ] || fail "the screenshot is $picture, not ${width}x$height"

# The LAMP button toggles bit 0 of the output image, which the page shows
# in its I/O line ("OUT 0X02" becomes "OUT 0X03"), at the sample's place.
layout="$(dirname "$run_sh")/../samples/hmi/hmi_layout.h"
io_x="$(sed -n 's/^#define HMI_IO_X \([0-9]*\).*/\1/p' "$layout")"
io_y="$(sed -n 's/^#define HMI_IO_Y \([0-9]*\).*/\1/p' "$layout")"
[ -n "$io_x" ] && [ -n "$io_y" ] || fail "no HMI_IO_X and HMI_IO_Y in $layout"
io_line() {
  for y in $(seq "$io_y" $((io_y + 15))); do
    od -An -tx1 -j $(((y * width + io_x) * 4)) -N $((240 * 4)) "$framebuffer"
  done
}
before="$(io_line)"
python3 "$(dirname "$run_sh")/../tools/kw_screen.py" touch "$workdir" 120 150 >"$scratch/touch.log" 2>&1 ||
  fail "the touch command failed"
io_changed() { [ "$(io_line)" != "$before" ]; }
wait_for 60 io_changed || fail "the touch on the LAMP button changed nothing in the I/O line"

ctrl_c_run_sh "$run_pid"
run_pid=""
lock="/tmp/kw-system.$(readlink /proc/self/ns/ipc | tr -dc 0-9).lock"
rm -f "$lock" # this namespace's own
echo "run.sh: KW_FRAMEBUFFER_GEOMETRY=800 refused; ${width}x$height followed by the HMI, the banner, the screenshot and a touch"
