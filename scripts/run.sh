#!/usr/bin/env bash
# Sets up the machine, builds the lane of this machine and runs the system's
# main job: the minimal host starts the execution core with a sample
# configuration in a fresh working directory, and the run-time module loads
# the HMI sample PLC program (samples/hmi/hmi.c), stored there as
# "PlcCode0.bin", and runs it. Runs in the foreground until Ctrl-C or
# SIGTERM.
#
# On a machine with a framebuffer (/dev/fb0, or the device that
# KW_PATH_FRAMEBUFFER names), a Pi, the HMI takes over the console /dev/tty1
# and the framebuffer and finds its touch screen among the input devices.
# Elsewhere (a PC) the HMI draws into a file of 800 x 480 pixels
# (KW_FRAMEBUFFER_GEOMETRY=WIDTHxHEIGHT chooses another size; the sample's
# page stays 800 x 480), 32 bits each, and reads a pseudo-terminal as its
# touch screen through tslib's "touchkit" module; tools/kw_screen.py
# makes a PNG of the file and touches the screen (the script prints how;
# the working directory, mode 700, lets only this user and root do so).
# KW_SCREEN=file chooses the file and the pty on a Pi too (KW_SCREEN=device
# the devices).
#
# KW_IDE_PORT chooses the IDE server's TCP port (default 5000; the host moves
# on to the next free port when it is taken, and the banner names the one it
# took).
#
# One system per machine: the trace area and the host status block have
# names fixed by the system, so a second system would share them with the
# first and, when stopped, destroy them under it. run.sh therefore refuses to
# start while another run.sh runs (in the same IPC namespace), and names it.
# The lock is an flock on /tmp/kw-system.<IPC namespace>.lock, held by this
# script and everything it starts: it goes with the last of them, a crashed
# run leaves none behind. Another user's run (root's from sudo) is refused
# the same way (scripts/run-checks.sh).
#
# Before it installs or builds anything, it checks the settings and stops a
# user who may not run the system here: on a Pi the console (VT_SETMODE,
# KDSETMODE) and the task threads' real-time scheduling need root (sudo bash
# scripts/run.sh), and a build directory that a run as root built is root's.
#
# In an IPC namespace of its own (unshare -i) the banner names the command
# that reads its trace area from another terminal (nsenter into the host's).
#
# It builds only what it runs (no test programs, no benchmarks, no
# GoogleTest), in the lane's build directory that scripts/test.sh uses too.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# shellcheck source=scripts/run-checks.sh
source "$root/scripts/run-checks.sh"

case "$(uname -m)" in
  arm* | aarch64) lane=armhf; triplet=arm-linux-gnueabihf ;;
  *) lane=i386; triplet=i686-linux-gnu ;;
esac
# The settings are checked before anything is installed or built.
screen="${KW_SCREEN:-}"
if [ -z "$screen" ]; then
  # The display's framebuffer: the one that KW_PATH_FRAMEBUFFER names (a
  # small touch display is often /dev/fb1), else /dev/fb0.
  if [ -c "${KW_PATH_FRAMEBUFFER:-/dev/fb0}" ]; then
    screen=device
  elif [ -n "${KW_PATH_FRAMEBUFFER:-}" ]; then
    echo "KW_PATH_FRAMEBUFFER=$KW_PATH_FRAMEBUFFER is no framebuffer device (ls /dev/fb* lists this machine's):" \
      "name the display's, or leave it out with KW_SCREEN=file for a screen in a file (KW_SCREEN=device" \
      "takes the path as it is)" >&2
    exit 2
  else
    screen=file
  fi
fi
case "$screen" in
  file | device) ;;
  *) echo "KW_SCREEN must be file or device, not $screen" >&2; exit 2 ;;
esac
if [ "$screen" = file ]; then
  geometry="${KW_FRAMEBUFFER_GEOMETRY:-800x480}"
  if ! [[ "$geometry" =~ ^([1-9][0-9]{0,3})x([1-9][0-9]{0,3})$ ]] ||
    [ "${BASH_REMATCH[1]}" -gt 4096 ] || [ "${BASH_REMATCH[2]}" -gt 4096 ]; then
    echo "KW_FRAMEBUFFER_GEOMETRY must be WIDTHxHEIGHT, each from 1 to 4096, not $geometry" >&2
    exit 2
  fi
  width="${BASH_REMATCH[1]}"
  height="${BASH_REMATCH[2]}"
  # The file screen has its own framebuffer, console and input directory in
  # the working directory.
  for name in KW_PATH_FRAMEBUFFER KW_PATH_CONSOLE KW_PATH_INPUT_DIR; do
    if [ -n "${!name:-}" ]; then
      echo "run.sh: KW_SCREEN=file: the screen is a file of the working directory; $name=${!name} is not used" >&2
    fi
  done
fi
# May this user run it here?
kw_run_permitted "$lane" "$screen" "${KW_PATH_CONSOLE:-/dev/tty1}" || exit 1

ipc_ns="$(readlink /proc/self/ns/ipc 2>/dev/null | tr -dc 0-9 || true)"
lock="/tmp/kw-system.${ipc_ns:-0}.lock"
kw_take_system_lock "$lock" || exit 1
# A build directory that a run as root left is root's: say so now rather
# than let the build fail on it.
kw_build_usable "$root/build/$lane" || exit 1

workdir="$(mktemp -d /tmp/kwrun.XXXXXX)"
host_pid=""
touch_pid=""
relay_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  for pid in "$touch_pid" "$relay_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$workdir"
}
trap cleanup EXIT
kw_record_system_holder "$lock" "run.sh pid $$, working directory $workdir, checkout $root"

# Setup and build get no copy of the lock: a service that apt starts must not
# hold it.
bash "$root/scripts/setup.sh" run 9<&-

# The host, the core, the run-time module with the HMI, the plug-ins of the
# configuration below and the trace tool. A build directory that
# scripts/test.sh configured keeps its tests; run.sh builds none of them.
targets="kwhost KwExecCore KwXRt_Linux_ARM_HMI_RASPPI4 HyTracePrint"
targets+=" KwXPlugin_Keyboard KwXPlugin_RASPPI KwXPlugin_DateTime KwXPlugin_Oscilla"
KW_BUILD_TESTS=OFF KW_BUILD_TARGETS="$targets" bash "$root/scripts/build.sh" "$lane" 9<&-

build="$root/build/$lane"
port="${KW_IDE_PORT:-5000}"
trace_name=KWEXEC

# The sample's memory layout and tasks: the configuration below and the image
# must agree on them, or the run-time module refuses the image. DATA and CODE1
# take the first places of their chains (no address in the configuration).
data=0x31000000
data_size=0x4000
code=0x35000000
code_size=0x10000
# The control runs in the I/O task; the HMI task, woken at the same period,
# starts again at most 5 ms after each of its cycles (which last at least
# the HMI's 50 ms wait for touches).
io_period=5000
hmi_period=5000

hmi_params=""
if [ "$screen" = file ]; then
  # The framebuffer and the console are files of the working directory, the
  # input directory is empty (the HMI grabs no keyboard or mouse of this
  # machine) and the touch screen is the pty of the touch tool.
  export KW_FRAMEBUFFER_GEOMETRY="$geometry"
  export KW_PATH_FRAMEBUFFER="$workdir/framebuffer"
  export KW_PATH_CONSOLE="$workdir/console"
  export KW_PATH_INPUT_DIR="$workdir/input"
  truncate -s $((width * height * 4)) "$KW_PATH_FRAMEBUFFER"
  : >"$KW_PATH_CONSOLE"
  mkdir "$KW_PATH_INPUT_DIR"
  printf 'module_raw touchkit\n' >"$workdir/ts.conf"
  export TSLIB_CONFFILE="$workdir/ts.conf"
  python3 "$root/tools/kw_screen.py" touch-device "$workdir" >"$workdir/touch.log" 2>&1 &
  touch_pid=$!
  for _ in $(seq 100); do
    [ -p "$workdir/touch.in" ] && break
    sleep 0.1
  done
  [ -p "$workdir/touch.in" ] || { cat "$workdir/touch.log" >&2; echo "the touch device did not start" >&2; exit 1; }
  hmi_params="<params><param name=\"touch_device\" value=\"$workdir/touch\"/></params>"
fi

python3 "$root/tools/kw_image_builder.py" --cc "$triplet-gcc" --lane "$lane" \
  --objcopy "$triplet-objcopy" --nm "$triplet-nm" \
  --source "$root/samples/hmi/hmi.c" --out "$workdir/PlcCode0.bin" \
  --code1 "$code" --code-size "$code_size" --data "$data" --data-size "$data_size" \
  --task "1:IO:0x38:$io_period" --task "2:HMI:0x38:$hmi_period" \
  --define "KW_DATA=$data" --entry 0:control_main:-:-:- --entry 1:hmi_main:-:-:hmi_init --cold-init cold_init \
  --app HMISAMPLE --image-id 2

# Every plug-in that can run on this machine: the on-screen keyboards (the
# HMI refuses to start without them), the board (its PiFace exchange says
# once when no PiFace answers), the date and time functions and the
# oscilloscope. The HMI keeps its data block 60003 in RETAIN memory: the
# core's file service is the default RETAIN memory service.
cat >"$workdir/config.xml" <<XML
<?xml version="1.0"?>
<config defaultRetainMemoryService="file">
  <runtimes>
    <runtime area="0" filename="$build/bin/KwXRt_Linux_ARM_HMI_RASPPI4.so" targetId="KWDEMO" targetComm="TCP">
      $hmi_params
      <memory>
        <data size="$data_size"/>
        <code size="$code_size"/>
        <debug size="0x1000"/>
      </memory>
      <tasks>
        <task name="IO" id="1" type="io" period="$io_period"/>
        <task name="HMI" id="2" type="cyclic" period="$hmi_period"/>
      </tasks>
    </runtime>
  </runtimes>
  <plugins>
    <plugin filename="$build/bin/KwXPlugin_Keyboard.so"/>
    <plugin filename="$build/bin/KwXPlugin_RASPPI.so"/>
    <plugin filename="$build/bin/KwXPlugin_DateTime.so"/>
    <plugin filename="$build/bin/KwXPlugin_Oscilla.so"/>
  </plugins>
</config>
XML

# The banner, once the host runs: with the port that it took.
banner() {
  cat <<EOF

Running the system in $workdir
  configuration:  $workdir/config.xml
  PLC program:    samples/hmi/hmi.c, stored as $workdir/PlcCode0.bin: one HMI page with a
                  counter, a LAMP button, a COUNT check box, a SETPOINT edit box (keypad),
                  a progress bar and a trend; it writes the button and the check box to
                  bits 0 and 1 of the board's output image
  IDE server:     127.0.0.1, TCP port $1
EOF
  if [ -n "$own_ipc" ]; then
    # The trace area is seen only from this run's IPC namespace.
    cat <<EOF
  trace area:     $trace_name, in this run's own IPC namespace; read it (as root) in another terminal with
                  ${as_root}nsenter -t $host_pid -i $build/bin/HyTracePrint $trace_name
                  (without nsenter the tool reads the trace area of another system, or none)
EOF
  else
    cat <<EOF
  trace area:     $trace_name; read it (as root) in another terminal with
                  ${as_root}$build/bin/HyTracePrint $trace_name
EOF
  fi
  cat <<EOF
  stop:           Ctrl-C (or SIGTERM to this script); the working directory is removed afterwards
EOF
  if [ "$screen" = file ]; then
    cat <<EOF
  screen:         $KW_PATH_FRAMEBUFFER ($width x $height, 32 bits a pixel); look at it with
                  python3 $root/tools/kw_screen.py shot $KW_PATH_FRAMEBUFFER screen.png --geometry $geometry
  touch:          $workdir/touch (a pty read through tslib); touch the screen at x, y with
                  python3 $root/tools/kw_screen.py touch $workdir X Y
                  for example the LAMP button: ... touch $workdir 120 150,
                  the COUNT check box: ... touch $workdir 35 215,
                  the SETPOINT edit box (opens the keypad): ... touch $workdir 270 215
                  (the working directory is $user's, mode 700: shot and touch work for $shot_users only)
EOF
  else
    cat <<EOF
  screen:         the framebuffer ${KW_PATH_FRAMEBUFFER:-/dev/fb0} on the console ${KW_PATH_CONSOLE:-/dev/tty1};
                  the touch screen is found among the input devices
EOF
  fi
  echo
}

# The host's output goes through a relay that shows it and adds the banner
# after the host's "system running" line.
relay() {
  # A terminal's Ctrl-C reaches the whole process group: the relay must
  # outlive it, or the host, still writing while it shuts down, dies of a
  # broken pipe and leaves its shared memory behind.
  trap '' INT
  local line taken
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
      *"system running; IDE port "*)
        taken="${line#*IDE port }"
        banner "${taken%%;*}" ;;
    esac
  done
}
# Whether this run has an IPC namespace of its own (unshare -i): its trace
# area is seen from there only. It has when a process it comes from, up to
# the init process, is in another one (those that this user may see).
own_ipc=""
self_ipc="$(readlink /proc/self/ns/ipc 2>/dev/null || true)"
ancestor="$PPID"
while [ -n "$self_ipc" ] && [ "${ancestor:-0}" -gt 0 ]; do
  ancestor_ipc="$(readlink "/proc/$ancestor/ns/ipc" 2>/dev/null || true)"
  if [ -n "$ancestor_ipc" ] && [ "$ancestor_ipc" != "$self_ipc" ]; then
    own_ipc=1
    break
  fi
  ancestor="$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$ancestor/status" 2>/dev/null || true)"
done
user="$(id -un 2>/dev/null || id -u)"
as_root=""
shot_users=root
if [ "$(id -u)" != 0 ]; then
  as_root="sudo "
  shot_users="$user and root"
fi

# The host first, so that the banner can name it; it writes once the relay
# reads.
mkfifo "$workdir/host.out"
"$build/bin/kwhost" -c "$workdir/config.xml" -w "$workdir/" -p "$port" -N -n "$trace_name" >"$workdir/host.out" &
host_pid=$!
relay <"$workdir/host.out" &
relay_pid=$!
stop_host() { kill -TERM "$host_pid" 2>/dev/null || true; }
trap stop_host INT TERM
status=0
# wait returns early when a signal arrives; wait again for the host's end.
while kill -0 "$host_pid" 2>/dev/null; do
  wait "$host_pid" && status=0 || status=$?
done
trap - INT TERM
host_pid=""
wait "$relay_pid" 2>/dev/null || true
relay_pid=""
exit "$status"
