"""System test on an emulated armhf board with a real Linux kernel.

Boots Debian's armhf kernel under qemu-system-arm with a busybox initramfs
(guest.py), shares a directory with the armhf build of the system, its
libraries and loader, and runs the real host program on the board's real
devices: the virtual console and framebuffer of a virtio GPU, evdev devices of
a virtio keyboard, mouse and tablet (the tablet read through tslib as a touch
screen) and a PCI UART. The host side drives it: the IDE link through the
emulator's user network (forwarded from 127.0.0.1 only), screen dumps and
input events through QMP, bytes through the UART's socket.

    python3 tests/board/board_lane.py --build build/armhf [--cache DIR] [--update-references]

Every wait has a limit; the emulator is ended whatever happens."""
import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
import guest  # noqa: E402
import pictures  # noqa: E402

SCREEN = (1024, 768)
BOOT_S = 90
HOST_UP_S = 180
STATE_S = 60
SHUTDOWN_S = 90
ECHO_S = 20
SCREEN_S = 30

# The board program's memory layout and tasks (the configuration and the
# image must agree on them).
DATA, DATA_SIZE = 0x31000000, 0x1000
CODE, CODE_SIZE = 0x35000000, 0x10000
IO_PERIOD, MAIN_PERIOD = 5000, 10000

# The board program's check box (its BOOL's offset in DATA) and the centre
# of its 40 x 40 square.
BOX_VALUE = 0x80
BOX_CENTRE = (620, 320)

# Parameters of the run-time module's remote control.
PAR_STATUS, PAR_START, PAR_STOP, PAR_SHUTDOWN = 65150, 65153, 65154, 65155
WIRE_UINT = 2
STATUS_STOPPED, STATUS_RUNNING = 2, 4

ARMHF_LIBS = ["/usr/lib/arm-linux-gnueabihf", "/lib/arm-linux-gnueabihf"]
PRODUCT = ["kwhost", "KwExecCore.so", "KwXRt_Linux_ARM_HMI_RASPPI4.so", "KwXPlugin_Keyboard.so",
           "KwXPlugin_Serial.so", "KwXPlugin_DateTime.so", "KwXPlugin_Oscilla.so", "KwXPlugin_RASPPI.so"]


class Failure(Exception):
    pass


LOG = []


def log(text):
    print("board: " + text, flush=True)
    LOG.append("board: " + text)


def wait_for(what, seconds, check, step=0.2):
    """The first true result of `check` within the time; Failure otherwise."""
    end = time.monotonic() + seconds
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > end:
            raise Failure("%s: not within %d s" % (what, seconds))
        time.sleep(step)


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- The IDE link ----------------------------------------------------------------

class Ide:
    """The programming environment's side of the IDE protocol: frames with
    escaping, sums and "+"/"-" acknowledgements."""

    START, ESC, ACK, NAK = 0x10, 0x1B, ord("+"), ord("-")

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def close(self):
        self.sock.close()

    def _escape(self, raw):
        out = bytearray()
        for b in raw:
            if b in (0x10, 0x11, 0x13, 0x1B):
                out += bytes([self.ESC, b | 0x40])
            else:
                out.append(b)
        return bytes(out)

    def _byte(self, seconds=10):
        if not self.pending:
            self.sock.settimeout(seconds)
            try:
                self.pending = self.sock.recv(4096)
            except socket.timeout:
                raise Failure("IDE link: no answer within %d s" % seconds)
            if not self.pending:
                raise Failure("IDE link: closed by the board")
        b, self.pending = self.pending[0], self.pending[1:]
        return b

    def _unescaped(self):
        b = self._byte()
        return self._byte() & ~0x40 if b == self.ESC else b

    def call(self, payload):
        body = len(payload).to_bytes(2, "little") + payload
        body += bytes([sum(body) & 255])
        self.sock.sendall(bytes([self.START]) + self._escape(body))
        for _ in range(10):
            answer = self._byte()
            if answer == self.ACK:
                break
            if answer != self.NAK:
                raise Failure("IDE link: %#x instead of an acknowledgement" % answer)
            self.sock.sendall(self._escape(body))
        for _ in range(10):
            lo, hi, status = self._unescaped(), self._unescaped(), self._unescaped()
            length = lo | hi << 8
            data = bytes(self._unescaped() for _ in range(max(0, length - 1)))
            if (lo + hi + status + sum(data)) & 255 == self._unescaped():
                self.sock.sendall(bytes([self.ACK]))
                return status, data
            self.sock.sendall(bytes([self.NAK]))
        raise Failure("IDE link: no reply with a good sum")

    def read_par(self, number, wire=WIRE_UINT):
        status, data = self.call(b"i" + number.to_bytes(2, "little") + bytes([wire]))
        if status != 0 or len(data) < 4 or int.from_bytes(data[0:2], "little") != number:
            raise Failure("IDE link: parameter %d not read (status %d)" % (number, status))
        return int.from_bytes(data[3:7], "little")

    def write_par(self, number, value, wire=WIRE_UINT, size=2):
        status, data = self.call(b"I" + number.to_bytes(2, "little") + bytes([wire]) + value.to_bytes(size, "little"))
        if status != 0 or data != bytes([wire]):
            raise Failure("IDE link: parameter %d not written (status %d)" % (number, status))

    def send_write_par(self, number, value, wire=WIRE_UINT, size=2):
        """The write's frame only, for a command whose reply may never come."""
        body = b"I" + number.to_bytes(2, "little") + bytes([wire]) + value.to_bytes(size, "little")
        body = len(body).to_bytes(2, "little") + body
        self.sock.sendall(bytes([self.START]) + self._escape(body + bytes([sum(body) & 255])))

    def word(self, address):
        status, data = self.call(b"m" + address.to_bytes(4, "little") + (4).to_bytes(2, "little"))
        if status != 0 or len(data) != 4:
            raise Failure("IDE link: memory at %#x not read (status %d)" % (address, status))
        return int.from_bytes(data, "little")


# --- The emulator's monitor --------------------------------------------------------

class Qmp:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(30)
        self.sock.connect(path)
        self.buffer = b""
        self._message()  # the greeting
        self.execute("qmp_capabilities")

    def _message(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Failure("QMP: the emulator closed its monitor")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def execute(self, command, **arguments):
        message = {"execute": command}
        if arguments:
            message["arguments"] = arguments
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        while True:
            reply = self._message()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise Failure("QMP %s: %s" % (command, reply["error"].get("desc")))

    def screendump(self, path):
        self.execute("screendump", filename=path, format="png")
        return pictures.read_png(path)

    def events(self, events):
        self.execute("input-send-event", events=events)

    def tap(self, x, y):
        """A touch of the tablet at screen pixel (x, y), and its release."""
        ax = -(-x * 32768 // SCREEN[0])
        ay = -(-y * 32768 // SCREEN[1])
        position = [{"type": "abs", "data": {"axis": "x", "value": ax}},
                    {"type": "abs", "data": {"axis": "y", "value": ay}}]
        self.events(position + [{"type": "btn", "data": {"button": "left", "down": True}}])
        time.sleep(0.3)
        self.events([{"type": "btn", "data": {"button": "left", "down": False}}])

    def key(self, qcode):
        for down in (True, False):
            self.events([{"type": "key", "data": {"down": down, "key": {"type": "qcode", "data": qcode}}}])
            time.sleep(0.1)


# --- Preparing the share ------------------------------------------------------------

def needed(path):
    out = subprocess.run(["arm-linux-gnueabihf-readelf", "-d", path], stdout=subprocess.PIPE, text=True,
                         check=True, timeout=60).stdout
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line]


def copy_libraries(files, libdir, builddir):
    """Every shared library that `files` need, found in the build or among
    the armhf libraries of the cross tool chain, and the loader."""
    todo, seen = list(files), set()
    while todo:
        for name in needed(todo.pop()):
            if name in seen or os.path.exists(os.path.join(builddir, name)):
                continue
            seen.add(name)
            found = next((os.path.join(d, name) for d in ARMHF_LIBS if os.path.exists(os.path.join(d, name))), None)
            if found is None:
                raise Failure("no armhf library " + name + " on this machine (scripts/setup.sh installs them)")
            shutil.copy(os.path.realpath(found), os.path.join(libdir, name))
            todo.append(found)
    loader = next(os.path.join(d, "ld-linux-armhf.so.3") for d in ARMHF_LIBS + ["/lib"]
                  if os.path.exists(os.path.join(d, "ld-linux-armhf.so.3")))
    shutil.copy(os.path.realpath(loader), os.path.join(libdir, "ld-linux-armhf.so.3"))
    tsdir = next(os.path.join(d, "ts0") for d in ARMHF_LIBS if os.path.isdir(os.path.join(d, "ts0")))
    shutil.copytree(tsdir, os.path.join(libdir, "ts0"))


def run_tool(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=300)
    if done.returncode != 0:
        raise Failure("%s failed:\n%s" % (args[0], done.stdout[-3000:]))


def prepare_share(share, builddir):
    bindir, libdir = os.path.join(share, "bin"), os.path.join(share, "lib")
    for d in (bindir, libdir, os.path.join(share, "out")):
        os.makedirs(d)
    files = []
    for name in PRODUCT:
        path = os.path.join(builddir, "bin", name)
        if not os.path.exists(path):
            raise Failure("the armhf build has no " + name + " (bash scripts/build.sh armhf)")
        shutil.copy(path, bindir)
        files.append(path)
    copy_libraries(files, libdir, os.path.join(builddir, "bin"))
    run_tool(["arm-linux-gnueabihf-gcc", "-static", "-O2", "-Wall", "-o", os.path.join(bindir, "board_probe"),
              os.path.join(HERE, "board_probe.c")])
    run_tool([sys.executable, os.path.join(ROOT, "tools", "kw_image_builder.py"), "--cc", "arm-linux-gnueabihf-gcc",
              "--lane", "armhf", "--objcopy", "arm-linux-gnueabihf-objcopy", "--nm", "arm-linux-gnueabihf-nm",
              "--source", os.path.join(HERE, "board_program.c"), "--out", os.path.join(share, "PlcCode0.bin"),
              "--code1", hex(CODE), "--code-size", hex(CODE_SIZE), "--data", hex(DATA), "--data-size",
              hex(DATA_SIZE), "--task", "1:IO:0x38:%d" % IO_PERIOD, "--task", "2:Main:0x38:%d" % MAIN_PERIOD,
              "--task", "3:Background:0x38:%d" % MAIN_PERIOD, "--define", "KW_DATA=%#x" % DATA,
              "--entry", "1:board_main:-:-:task_init", "--entry", "2:background_main:-:-:background_init", "--cold-init",
              "cold_init", "--app", "BOARD", "--image-id", "1"])
    shutil.copy(os.path.join(HERE, "board.sh"), share)
    with open(os.path.join(share, "ts.conf"), "w") as f:
        f.write("module_raw input\nmodule linear\n")
    # x' = (0 + 2048 x + 0 y) / 65536, y' = (0 + 0 x + 1536 y) / 65536
    with open(os.path.join(share, "pointercal"), "w") as f:
        f.write("2048 0 0 0 1536 0 65536 %d %d 0\n" % SCREEN)
    plugins = "\n".join('    <plugin filename="/mnt/bin/%s"/>' % p for p in PRODUCT if p.startswith("KwXPlugin"))
    with open(os.path.join(share, "config.xml"), "w") as f:
        f.write("""<?xml version="1.0"?>
<config defaultRetainMemoryService="file">
  <runtimes>
    <runtime area="0" filename="/mnt/bin/KwXRt_Linux_ARM_HMI_RASPPI4.so" targetId="KWDEMO" targetComm="TCP">
      <memory>
        <data size="%#x"/>
        <code size="%#x"/>
        <debug size="0x1000"/>
      </memory>
      <tasks>
        <task name="IO" id="1" type="io" period="%d"/>
        <task name="Main" id="2" type="cyclic" period="%d"/>
        <task name="Background" id="3" type="background" period="%d"/>
      </tasks>
      <params>
        <param name="touch_device" value="/dev/input/touchscreen"/>
        <param name="disable_mouse" value="1"/>
      </params>
    </runtime>
  </runtimes>
  <plugins>
%s
  </plugins>
</config>
""" % (DATA_SIZE, CODE_SIZE, IO_PERIOD, MAIN_PERIOD, MAIN_PERIOD, plugins))


def end_with_parent():
    """The emulator is killed when this script dies, however it dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_on_signal(number, frame):
    raise Failure("ended by signal %d" % number)


# --- The board ------------------------------------------------------------------------

class Board:
    def __init__(self, run_dir, kernel, initrd, share):
        self.dir = run_dir
        self.share = share
        self.out = os.path.join(share, "out")
        self.console = os.path.join(run_dir, "console.log")
        self.qmp_path = os.path.join(run_dir, "qmp.sock")
        self.uart_path = os.path.join(run_dir, "uart.sock")
        self.ide_port = free_port()
        self.args = [
            "qemu-system-arm", "-M", "virt,highmem=off", "-cpu", "cortex-a15", "-smp", "1", "-m", "1024",
            "-nodefaults", "-no-reboot", "-display", "none", "-global", "virtio-mmio.force-legacy=false",
            "-kernel", kernel, "-initrd", initrd, "-append", "console=ttyAMA0 panic=-1 loglevel=4 vt.global_cursor_default=0",
            "-serial", "file:" + self.console,
            "-device", "virtio-gpu-device,xres=%d,yres=%d" % SCREEN,
            # No mouse: the emulator gives a button event to the input device
            # that the guest activated last among those that take buttons,
            # so with a mouse beside the tablet a tap's button could go to
            # the mouse.
            "-device", "virtio-keyboard-device", "-device", "virtio-tablet-device",
            "-fsdev", "local,id=share,path=%s,security_model=none" % share,
            "-device", "virtio-9p-device,fsdev=share,mount_tag=share",
            "-netdev", "user,id=net,hostfwd=tcp:127.0.0.1:%d-:5000" % self.ide_port,
            "-device", "virtio-net-device,netdev=net",
            "-chardev", "socket,id=uart,path=%s,server=on,wait=off" % self.uart_path,
            "-device", "pci-serial,chardev=uart",
            "-qmp", "unix:%s,server=on,wait=off" % self.qmp_path,
        ]
        self.proc = None
        self.qmp = None

    def start(self):
        self.started = time.monotonic()
        with open(os.path.join(self.dir, "qemu.log"), "w") as qemu_log:
            self.proc = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=qemu_log,
                                         stderr=subprocess.STDOUT, preexec_fn=end_with_parent)
        wait_for("the emulator's monitor", 30, lambda: self.ended() or os.path.exists(self.qmp_path))
        if self.ended():
            raise Failure("qemu-system-arm ended at once:\n" + read(os.path.join(self.dir, "qemu.log")))
        self.qmp = Qmp(self.qmp_path)

    def ended(self):
        return self.proc.poll() is not None

    def host_log(self):
        return read(os.path.join(self.out, "host.log"))

    def stop(self):
        """Ends the emulator: it is asked to quit, then killed."""
        if self.proc is None or self.ended():
            return
        try:
            if self.qmp:
                self.qmp.execute("quit")
        except (Failure, OSError):
            pass
        try:
            self.proc.wait(15)
        except subprocess.TimeoutExpired:
            log("the emulator did not quit within 15 s: killed")
            self.proc.kill()
            self.proc.wait(15)


# --- The checks -------------------------------------------------------------------------

class Lane:
    def __init__(self, board, references, results, update):
        self.board = board
        self.references = references
        self.results = results
        self.update = update
        self.failed = []
        self.ide = None

    def check(self, name, seen):
        log("ok    %s: %s" % (name, seen))

    def fail(self, name, why):
        log("FAIL  %s: %s" % (name, why))
        self.failed.append(name)

    def probe(self):
        return read(os.path.join(self.board.out, "probe.txt"))

    def screen_matches(self, name):
        """The screen against reference `name`.png: waits until it matches (the
        picture may still be drawn) and keeps the last screen dump."""
        actual = os.path.join(self.results, name + ".png")
        reference = os.path.join(self.references, name + ".png")
        if self.update:
            time.sleep(3)
            self.board.qmp.screendump(actual)
            shutil.copy(actual, reference)
            return "reference written"
        want = pictures.read_png(reference)
        difference = [None]

        def same():
            difference[0] = pictures.first_difference(self.board.qmp.screendump(actual), want)
            return difference[0] is None

        try:
            wait_for("the screen as " + name + ".png", SCREEN_S, same, step=1)
        except Failure:
            raise Failure("the screen differs from %s: %s (the screen is in %s)" % (reference, difference[0], actual))
        return "as " + os.path.relpath(reference, ROOT)

    def status(self, want):
        wait_for("system status %d" % want, STATE_S, lambda: self.ide.read_par(PAR_STATUS) == want, step=0.5)

    def counting(self):
        first = self.ide.word(DATA + 4)
        wait_for("the program's cycles", STATE_S, lambda: self.ide.word(DATA + 4) > first + 2, step=0.5)
        return self.ide.word(DATA + 4) - first

    def run(self, name, step):
        try:
            self.check(name, step())
            return True
        except (Failure, OSError, ValueError) as e:
            self.fail(name, str(e))
            return False

    def all(self):
        b = self.board
        t0 = b.started
        boot = wait_for("the board's init", BOOT_S, lambda: "board-init: up" in read(b.console) or (
            b.ended() and "ended"))
        if boot == "ended":
            raise Failure("the board ended while booting:\n" + read(b.console)[-3000:])
        log("booted to the init script in %.1f s (%s)" % (
            time.monotonic() - t0, read(b.console).split("board-init: up after ")[1].split("\n")[0]))
        up = wait_for("the host's start", HOST_UP_S, lambda: "kwhost: system running" in b.host_log() or (
            os.path.exists(os.path.join(b.out, "host.exit")) and "ended"))
        if up == "ended":
            raise Failure("the host ended at its start:\n" + b.host_log()[-3000:])
        log("system running %.1f s after the emulator's start" % (time.monotonic() - t0))

        def connect():
            try:
                self.ide = Ide(b.ide_port)
                self.ide.read_par(PAR_STATUS)
                return True
            except (OSError, Failure):
                if self.ide:
                    self.ide.close()
                self.ide = None
                return False

        self.run("IDE link", lambda: wait_for("the IDE link through the forward", STATE_S, connect, step=1) and
                 "connected through 127.0.0.1:%d, status %d" % (b.ide_port, self.ide.read_par(PAR_STATUS)))
        if self.ide is None:
            return
        self.run("running", lambda: (self.status(STATUS_RUNNING), "status 4, %d cycles in a moment" %
                                     self.counting())[1])
        self.run("display", self.display)
        self.run("page", lambda: self.screen_matches("running"))
        self.run("tap", self.tap)
        self.run("keys", self.keys)
        self.run("serial echo", self.serial_echo)
        self.run("stop", self.stop)
        self.run("start", self.start)
        self.run("remote shutdown", self.shutdown)

    def display(self):
        log_text = self.board.host_log()
        mode = "Framebuffer mode detected: %d x %d , 32 BPP" % SCREEN
        if mode not in log_text:
            raise Failure("the host's log has no \"%s\"" % mode)
        want = "console graphics\nframebuffer %dx%d 32\n" % SCREEN
        try:
            probe = wait_for("the console in graphics mode", STATE_S, lambda: self.probe() == want and want)
        except Failure as e:
            raise Failure("%s: the board reports %r" % (e, self.probe()))
        return "%s; %s" % (mode, probe.replace("\n", "; ").strip("; "))

    def tap(self):
        """A tap on the check box: tslib reads it from the tablet, the HMI
        posts its press, the program toggles the box's BOOL and the box is
        drawn checked."""
        wait_for("the program's page", STATE_S, lambda: self.ide.word(DATA + 32) == 1, step=0.5)
        if self.ide.word(DATA + BOX_VALUE) & 0xFF != 0:
            raise Failure("the check box is checked before the tap")
        self.board.qmp.tap(*BOX_CENTRE)
        try:
            wait_for("the check box's BOOL", STATE_S, lambda: self.ide.word(DATA + BOX_VALUE) & 0xFF == 1, step=0.5)
        except Failure as e:
            raise Failure("%s (presses %d, the program's last event %#x)" % (e, self.ide.word(DATA + 36),
                                                                             self.ide.word(DATA + 44)))
        return "tap at %s: BOOL 1, %d press, screen %s" % (BOX_CENTRE, self.ide.word(DATA + 36),
                                                           self.screen_matches("checked"))

    def keys(self):
        """Keys of the virtual keyboard reach the program as HMI key events."""
        for key in ("4", "2"):
            self.board.qmp.key(key)
        wait_for("the typed number", STATE_S, lambda: self.ide.word(DATA + 40) == 42, step=0.5)
        return "typed 4 2: the program's number is 42"

    def serial_echo(self):
        try:
            wait_for("the program's serial port", STATE_S, lambda: self.ide.word(DATA + 20) != 0xFFFFFFFF, step=0.5)
        except Failure as e:
            raise Failure("%s (the last configuration gave %d)" % (e, self.ide.word(DATA + 24) - (1 << 32)))
        text = b"hello board 0123456789\n"
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.board.uart_path)
            s.sendall(text)
            got = b""
            end = time.monotonic() + ECHO_S
            while len(got) < len(text) and time.monotonic() < end:
                s.settimeout(max(0.1, end - time.monotonic()))
                try:
                    chunk = s.recv(256)
                except socket.timeout:
                    break
                if not chunk:
                    break
                got += chunk
        if got != text:
            raise Failure("sent %r, came back %r" % (text, got))
        return "%r came back through the UART (slot %d)" % (got, self.ide.word(DATA + 20))

    def stop(self):
        self.ide.write_par(PAR_STOP, 1)
        self.status(STATUS_STOPPED)
        cycles = self.ide.word(DATA + 4)
        time.sleep(1)
        if self.ide.word(DATA + 4) != cycles:
            raise Failure("the program still runs")
        time.sleep(1)  # the probe's next look
        probe = self.probe()
        if not probe.startswith("console graphics"):
            raise Failure("the console after the stop: %r" % probe)
        return "status 2, program halted, console stays in graphics mode, screen " + self.screen_matches("stopped")

    def start(self):
        self.ide.write_par(PAR_START, 1)
        self.status(STATUS_RUNNING)
        self.counting()
        time.sleep(1)  # the probe's next look
        probe = self.probe()
        if not probe.startswith("console graphics"):
            raise Failure("the console after the start: %r" % probe)
        wait_for("the program's page", STATE_S, lambda: self.ide.word(DATA + 32) == 1, step=0.5)
        return "status 4, counting, console in graphics mode, page drawn again with the check box's BOOL %d: %s" % (
            self.ide.word(DATA + BOX_VALUE) & 0xFF, self.screen_matches("restarted"))

    def shutdown(self):
        b = self.board
        self.ide.send_write_par(PAR_SHUTDOWN, 1)
        exit_path = os.path.join(b.out, "host.exit")
        wait_for("the host's end", SHUTDOWN_S, lambda: os.path.exists(exit_path))
        code = read(exit_path).strip()
        try:
            b.proc.wait(SHUTDOWN_S)
        except subprocess.TimeoutExpired:
            raise Failure("the board did not power off within %d s" % SHUTDOWN_S)
        if code != "0":
            raise Failure("the host ended with %s:\n%s" % (code, b.host_log()[-2000:]))
        return "the host ended with 0 and the board powered off"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(ROOT, "build", "armhf"))
    p.add_argument("--cache", default=os.environ.get("KW_BOARD_CACHE", os.path.join(ROOT, "build", "board-cache")))
    p.add_argument("--results", default=os.path.join(ROOT, "build", "board"))
    p.add_argument("--update-references", action="store_true")
    args = p.parse_args()
    # A time limit from outside (timeout, CI) ends the run through the
    # clean-up below.
    signal.signal(signal.SIGTERM, stop_on_signal)
    signal.signal(signal.SIGINT, stop_on_signal)
    t0 = time.monotonic()
    try:
        kernel, initrd = guest.prepare(args.cache)
    except guest.GuestError as e:
        sys.exit("board: the guest could not be prepared: %s" % e)
    log("guest ready in %.1f s" % (time.monotonic() - t0))
    shutil.rmtree(args.results, ignore_errors=True)
    os.makedirs(args.results)
    run_dir = tempfile.mkdtemp(prefix="kwboard.")
    share = os.path.join(run_dir, "share")
    board = None
    lane = None
    try:
        prepare_share(share, args.build)
        board = Board(run_dir, kernel, initrd, share)
        board.start()
        lane = Lane(board, os.path.join(HERE, "reference"), args.results, args.update_references)
        lane.all()
    except Failure as e:
        log("FAIL  " + str(e))
        if lane:
            lane.failed.append("lane")
        else:
            lane = Lane(None, None, None, False)
            lane.failed.append("set-up")
    finally:
        if board:
            board.stop()
            if os.path.exists(board.console):
                shutil.copy(board.console, args.results)
            out = os.path.join(share, "out")
            for name in os.listdir(out) if os.path.isdir(out) else []:
                shutil.copy(os.path.join(out, name), args.results)
        shutil.rmtree(run_dir, ignore_errors=True)
    log("lane time %.1f s; logs and screen dumps in %s" % (time.monotonic() - t0, args.results))
    log("FAILED: " + ", ".join(lane.failed) if lane.failed else "all checks passed")
    with open(os.path.join(args.results, "lane.log"), "w") as f:
        f.write("\n".join(LOG) + "\n")
    return 1 if lane.failed else 0


if __name__ == "__main__":
    sys.exit(main())
