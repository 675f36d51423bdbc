#!/usr/bin/env bash
# Sets up the machine, builds the i386 lane and runs the system's main job:
# the minimal host starts the execution core with a sample configuration in a
# fresh working directory, and the run-time module loads the sample PLC
# program (samples/counter/counter.c), stored there as "PlcCode0.bin", and
# runs it. Runs in the foreground until Ctrl-C or SIGTERM.
#
# KW_IDE_PORT chooses the IDE server's TCP port (default 5000; the host moves
# on to the next free port when it is taken).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" i386

build="$root/build/i386"
port="${KW_IDE_PORT:-5000}"
trace_name=KWEXEC

# The sample's memory layout and tasks: the configuration below and the image
# must agree on them, or the run-time module refuses the image. DATA and CODE1
# take the first places of their chains (no address in the configuration).
data=0x31000000
data_size=0x1000
code=0x35000000
code_size=0x10000
io_period=5000
counter_period=10000

workdir="$(mktemp -d /tmp/kwrun.XXXXXX)"
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then kill -KILL "$host_pid" 2>/dev/null || true; fi
  rm -rf "$workdir"
}
trap cleanup EXIT

# The HMI takes over a console and a framebuffer. This is a development
# machine: its own console stays alone, and the HMI runs without a display,
# unless KW_PATH_CONSOLE and KW_PATH_FRAMEBUFFER name devices to use.
export KW_PATH_CONSOLE="${KW_PATH_CONSOLE:-$workdir/no-console}"
export KW_PATH_FRAMEBUFFER="${KW_PATH_FRAMEBUFFER:-$workdir/no-framebuffer}"

python3 "$root/tools/kw_image_builder.py" --cc i686-linux-gnu-gcc --lane i386 \
  --objcopy i686-linux-gnu-objcopy --nm i686-linux-gnu-nm \
  --source "$root/samples/counter/counter.c" --out "$workdir/PlcCode0.bin" \
  --code1 "$code" --code-size "$code_size" --data "$data" --data-size "$data_size" \
  --task "1:IO:0x38:$io_period" --task "2:Counter:0x38:$counter_period" \
  --define "KW_DATA=$data" --entry 1:counter_main:-:-:counter_init --cold-init cold_init \
  --app COUNTER --image-id 1

# The HMI keeps its data block 60003 in RETAIN memory: the core's file
# service is the default RETAIN memory service.
cat > "$workdir/config.xml" <<EOF
<?xml version="1.0"?>
<config defaultRetainMemoryService="file">
  <runtimes>
    <runtime area="0" filename="$build/bin/KwXRt_Linux_ARM_HMI_RASPPI4.so" targetId="KWDEMO" targetComm="TCP">
      <memory>
        <data size="$data_size"/>
        <code size="$code_size"/>
        <debug size="0x1000"/>
      </memory>
      <tasks>
        <task name="IO" id="1" type="io" period="$io_period"/>
        <task name="Counter" id="2" type="cyclic" period="$counter_period"/>
      </tasks>
    </runtime>
  </runtimes>
  <plugins>
    <plugin filename="$build/bin/KwXPlugin_Keyboard.so"/>
  </plugins>
</config>
EOF

cat <<EOF

Running the system in $workdir
  configuration:  $workdir/config.xml
  PLC program:    samples/counter/counter.c, stored as $workdir/PlcCode0.bin;
                  it counts its cycles in the DATA area at $data and logs a line every 500 cycles
  IDE server:     127.0.0.1, TCP port $port (the host's "system running" line names the port it took)
  trace area:     $trace_name; read it in another terminal with
                  $build/bin/HyTracePrint $trace_name
  stop:           Ctrl-C (or SIGTERM to this script); the working directory is removed afterwards

EOF

"$build/bin/kwhost" -c "$workdir/config.xml" -w "$workdir/" -p "$port" -N -n "$trace_name" &
host_pid=$!
stop_host() { kill -TERM "$host_pid" 2>/dev/null || true; }
trap stop_host INT TERM
status=0
# wait returns early when a signal arrives; wait again for the host's end.
while kill -0 "$host_pid" 2>/dev/null; do
  wait "$host_pid" && status=0 || status=$?
done
trap - INT TERM
host_pid=""
exit "$status"
