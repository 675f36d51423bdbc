#!/usr/bin/env python3
"""From a touch to the changed pixel, through the real system: the minimal
host runs the HMI sample (samples/hmi/hmi.c) the way scripts/run.sh runs it
on a PC, on a framebuffer file of 800 x 480 and a pty touch screen read
through tslib's "touchkit" module. Each tap presses the COUNT check box,
whose box the HMI task redraws when it takes the press (Video_GetEvent,
then Video_PushButton); the time from the press written to the pty to the
changed pixel in the framebuffer file is one sample. The taps come at
random moments (a random pause of 50 to 350 ms after each lift), so that
they fall anywhere in the HMI task's cycle. Prints p50, p99 and the
largest in milliseconds, and the machine's load before and after.

    bench/hmi/touch_bench.py [--build build/i386] [--taps 600]
        [--source samples/hmi/hmi.c] [--io-period 5000] [--hmi-period 5000]
        [--entry 0:control_main:-:-:- --entry 1:hmi_main:-:-:hmi_init]

The defaults are the sample's tasks as scripts/run.sh configures them;
--source, --hmi-period and --entry measure another version of the sample
(for instance an older one with its own task lines). The host runs in an
IPC namespace of its own (the host status block has a fixed key), so the
bench needs the right to make one (root). This program measures from
outside: it runs natively while the host may run under emulation; it says
how the host ran, as the kernel saw it: natively, or through the emulator
that binfmt_misc started for it (the program that /proc/<pid>/exe names).
"""
import argparse
import mmap
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import kw_screen  # noqa: E402

WIDTH, HEIGHT = 800, 480
DATA, DATA_SIZE = 0x31000000, 0x4000
CODE, CODE_SIZE = 0x35000000, 0x10000
START_S = 300
CHANGE_S = 20
# The page's background colour 0x203040 as the framebuffer file holds it.
PAGE_BACKGROUND = bytes([0x20, 0x30, 0x40, 0])


def layout():
    with open(os.path.join(ROOT, "samples", "hmi", "hmi_layout.h")) as f:
        return {m.group(1): int(m.group(2), 0) for m in re.finditer(r"#define (HMI_\w+) (\w+)", f.read())}


def lane_of(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    return "armhf" if "toolchain-armhf" in cache else "i386"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, seconds, condition, step=0.01):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise SystemExit("touch_bench: %s did not happen within %d s" % (what, seconds))
        time.sleep(step)


def percentile(values, per100000):
    """By the nearest rank, as the C++ benchmarks (bench/support/kw_bench_stats.h)."""
    ordered = sorted(values)
    rank = max(1, (len(ordered) * per100000 + 99999) // 100000)
    return ordered[rank - 1]


def execution_of(pid, program):
    """How the running process `pid`, started from `program`, runs: its
    executable is the program itself when the processor runs it, the
    emulator (qemu-i386, qemu-arm...) when binfmt_misc handed it to one."""
    try:
        exe = os.readlink("/proc/%d/exe" % pid)
    except OSError as e:
        return "not known (/proc/%d/exe: %s)" % (pid, e.strerror)
    if os.path.realpath(exe) == os.path.realpath(program):
        return "native"
    if os.path.basename(exe).startswith("qemu-"):
        return "emulated (qemu user mode: %s)" % exe
    return "run by %s" % exe


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "i386"))
    p.add_argument("--taps", type=int, default=600)
    p.add_argument("--source", default=os.path.join(ROOT, "samples", "hmi", "hmi.c"))
    p.add_argument("--io-period", type=int, default=5000)
    p.add_argument("--hmi-period", type=int, default=5000)
    p.add_argument("--entry", action="append", help="the image builder's --entry (default: the sample's two)")
    args = p.parse_args()
    if args.taps < 1:
        p.error("--taps must be at least 1")
    entries = args.entry or ["0:control_main:-:-:-", "1:hmi_main:-:-:hmi_init"]
    build = os.path.abspath(args.build)
    lane = lane_of(build)
    triplet = "arm-linux-gnueabihf" if lane == "armhf" else "i686-linux-gnu"
    hmi = layout()
    cx = (hmi["HMI_CHECK_X1"] + hmi["HMI_CHECK_X2"]) // 2
    cy = (hmi["HMI_CHECK_Y1"] + hmi["HMI_CHECK_Y2"]) // 2

    work = tempfile.mkdtemp(prefix="kw_touch_bench.")
    host = None
    master = slave = -1
    try:
        image = [sys.executable, os.path.join(ROOT, "tools", "kw_image_builder.py"), "--cc", triplet + "-gcc",
                 "--lane", lane, "--objcopy", triplet + "-objcopy", "--nm", triplet + "-nm", "--source", args.source,
                 "--out", os.path.join(work, "PlcCode0.bin"), "--code1", hex(CODE), "--code-size", hex(CODE_SIZE),
                 "--data", hex(DATA), "--data-size", hex(DATA_SIZE), "--task", "1:IO:0x38:%d" % args.io_period,
                 "--task", "2:HMI:0x38:%d" % args.hmi_period, "--define", "KW_DATA=%#x" % DATA,
                 "--cold-init", "cold_init", "--app", "HMISAMPLE", "--image-id", "2"]
        for e in entries:
            image += ["--entry", e]
        subprocess.run(image, check=True)

        framebuffer = os.path.join(work, "framebuffer")
        with open(framebuffer, "wb") as f:
            f.truncate(WIDTH * HEIGHT * 4)
        open(os.path.join(work, "console"), "w").close()
        os.mkdir(os.path.join(work, "input"))
        master, slave = os.openpty()
        touch = os.path.join(work, "touch")
        os.symlink(os.ttyname(slave), touch)
        with open(os.path.join(work, "ts.conf"), "w") as f:
            f.write("module_raw touchkit\n")
        bin_dir = os.path.join(build, "bin")
        with open(os.path.join(work, "config.xml"), "w") as f:
            f.write("""<?xml version="1.0"?>
<config defaultRetainMemoryService="file">
  <runtimes>
    <runtime area="0" filename="%s/KwXRt_Linux_ARM_HMI_RASPPI4.so" targetId="KWDEMO" targetComm="TCP">
      <params><param name="touch_device" value="%s"/></params>
      <memory><data size="%#x"/><code size="%#x"/><debug size="0x1000"/></memory>
      <tasks>
        <task name="IO" id="1" type="io" period="%d"/>
        <task name="HMI" id="2" type="cyclic" period="%d"/>
      </tasks>
    </runtime>
  </runtimes>
  <plugins>
    <plugin filename="%s/KwXPlugin_Keyboard.so"/>
    <plugin filename="%s/KwXPlugin_RASPPI.so"/>
  </plugins>
</config>
""" % (bin_dir, touch, DATA_SIZE, CODE_SIZE, args.io_period, args.hmi_period, bin_dir, bin_dir))
        env = dict(os.environ, KW_FRAMEBUFFER_GEOMETRY="%dx%d" % (WIDTH, HEIGHT), KW_PATH_FRAMEBUFFER=framebuffer,
                   KW_PATH_CONSOLE=os.path.join(work, "console"), KW_PATH_INPUT_DIR=os.path.join(work, "input"),
                   KW_PATH_SPIDEV=os.path.join(work, "no-spidev"), TSLIB_CONFFILE=os.path.join(work, "ts.conf"))
        log_path = os.path.join(work, "host.log")
        log = open(log_path, "w")
        kwhost = os.path.join(bin_dir, "kwhost")
        # unshare runs the host in its own process (no --fork), so host.pid is the host's.
        host = subprocess.Popen(["unshare", "--ipc", kwhost, "-c",
                                 os.path.join(work, "config.xml"), "-w", work + "/", "-p", str(free_port()), "-N",
                                 "-n", "KWTB%d" % os.getpid()], cwd=work, env=env, stdout=log,
                                stderr=subprocess.STDOUT)

        def host_says(text):
            if host.poll() is not None:
                raise SystemExit("touch_bench: the host ended:\n" + open(log_path).read())
            return text in open(log_path).read()

        wait_for("the host's start", START_S, lambda: host_says("system running"), step=0.1)
        execution = execution_of(host.pid, kwhost)
        # tslib sets the line up when the HMI opens the touch screen.
        wait_for("the touch screen's opening", START_S, lambda: not termios.tcgetattr(master)[3] & termios.ICANON,
                 step=0.1)
        with open(framebuffer, "r+b") as f:
            screen = mmap.mmap(f.fileno(), WIDTH * HEIGHT * 4)
        at = (cy * WIDTH + cx) * 4

        def pixel():
            return screen[at:at + 4]

        # The page is up once its background stands beside the check box (the
        # first cycle draws it; a few more for every control's first refresh).
        beside = ((hmi["HMI_CHECK_Y1"] + 2) * WIDTH + hmi["HMI_CHECK_X2"] + 4) * 4
        wait_for("the sample's page", START_S, lambda: screen[beside:beside + 4] == PAGE_BACKGROUND, step=0.1)
        time.sleep(2)

        def tap():
            before = pixel()
            start = time.monotonic()
            os.write(master, kw_screen.packet(True, cx, cy))
            end = start + CHANGE_S
            while pixel() == before:
                if time.monotonic() > end:
                    raise SystemExit("touch_bench: no change of the check box within %d s" % CHANGE_S)
                time.sleep(0.0002)
            took = time.monotonic() - start
            os.write(master, kw_screen.packet(False, cx, cy))
            time.sleep(random.uniform(0.05, 0.35))
            return took * 1000

        for _ in range(5):  # an emulator translates the code on its first runs
            tap()
        load_before = load()
        ms = [tap() for _ in range(args.taps)]
        load_after = load()
        print("touch on the pty to the changed check box on an 800 x 480 framebuffer file, %d taps at random "
              "moments" % args.taps)
        print("  host: %s build, %s; sample %s, I/O period %d us, HMI period %d us, entries %s" % (
            lane, execution, os.path.relpath(args.source, ROOT),
            args.io_period, args.hmi_period, " ".join(entries)))
        print("  p50 %.1f ms  p99 %.1f ms  largest %.1f ms" % (percentile(ms, 50000), percentile(ms, 99000), max(ms)))
        print("  load average before %s, after %s (%d CPUs)" % (load_before, load_after, os.cpu_count()))
    finally:
        if host is not None and host.poll() is None:
            host.send_signal(signal.SIGTERM)
            try:
                host.wait(60)
            except subprocess.TimeoutExpired:
                host.kill()
                host.wait()
        for fd in (master, slave):
            if fd >= 0:
                os.close(fd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
