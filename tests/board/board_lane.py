"""System test on an emulated armhf board with a real Linux kernel.

Boots Debian's armhf kernel under qemu-system-arm with a busybox initramfs
(guest.py), shares a directory with the armhf build of the system, its
libraries and loader, and runs the real host program on the board's real
devices: the virtual console and framebuffer of a virtio GPU, evdev devices of
a virtio keyboard, mouse and tablet (the tablet read through tslib as a touch
screen), a PCI UART and the kernel's virtual video test driver. The host
side drives it: the IDE link through the emulator's user network (forwarded
from 127.0.0.1 only), screen dumps and input events through QMP, bytes
through the UART's socket, and the video device's captures through a
request file on the share.

    python3 tests/board/board_lane.py --build build/armhf [--cache DIR] [--update-references]

Every wait has a limit; the emulator is ended whatever happens."""
import argparse
import calendar
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zlib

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

# The memory layout and tasks of the board's system (the configuration and
# every image downloaded must agree on them): the HMI sample's, with a
# background task that the board program uses and the sample leaves empty.
DATA, DATA_SIZE = 0x31000000, 0x4000
CODE, CODE_SIZE = 0x35000000, 0x10000
IO_PERIOD, HMI_PERIOD, BACKGROUND_PERIOD = 5000, 5000, 10000
TASKS = ["1:IO:0x38:%d" % IO_PERIOD, "2:HMI:0x38:%d" % HMI_PERIOD, "3:Background:0x38:%d" % BACKGROUND_PERIOD]
LOAD_COLD, CMD_LOAD = 2, 0x55
PAR_LOAD_REQUEST, PAR_COMMAND, PAR_RESULT = 65034, 65037, 65040
LOAD_S = 60


def sample_layout():
    """The HMI sample's variables and controls, as samples/hmi/hmi_layout.h
    gives them."""
    with open(os.path.join(ROOT, "samples", "hmi", "hmi_layout.h")) as f:
        return {m.group(1): int(m.group(2), 0) for m in re.finditer(r"#define (HMI_\w+) (\w+)", f.read())}


HMI = sample_layout()
# The parts of the sample's page that move with time (the counter's text, the
# progress bar, the trend) and the edit box, with their borders: painted over
# in the screen and the reference before they are compared.
HMI_MOVING = [
    (HMI["HMI_COUNTER_X"] - 4, HMI["HMI_COUNTER_Y"] - 4, HMI["HMI_COUNTER_X"] + HMI["HMI_COUNTER_CHARS"] * 12 + 4,
     HMI["HMI_COUNTER_Y"] + 16 + 4),
    (HMI["HMI_PROGRESS_X1"] - 4, HMI["HMI_PROGRESS_Y1"] - 4, HMI["HMI_PROGRESS_X2"] + 4, HMI["HMI_PROGRESS_Y2"] + 4),
    (HMI["HMI_TREND_X1"] - 4, HMI["HMI_TREND_Y1"] - 4, HMI["HMI_TREND_X2"] + 4, HMI["HMI_TREND_Y2"] + 4),
    (HMI["HMI_EDIT_X1"] - 4, HMI["HMI_EDIT_Y1"] - 4, HMI["HMI_EDIT_X2"] + 4, HMI["HMI_EDIT_Y2"] + 4),
]


def centre(name):
    return ((HMI["HMI_%s_X1" % name] + HMI["HMI_%s_X2" % name]) // 2,
            (HMI["HMI_%s_Y1" % name] + HMI["HMI_%s_Y2" % name]) // 2)

# The board program's check box (its BOOL's offset in DATA) and the centre
# of its 40 x 40 square.
BOX_VALUE = 0x80
BOX_CENTRE = (620, 320)

# The centres of the keys of the on-screen keypad that the sample's edit box
# opens (the keyboard plug-in's place for it on this screen: keys of 37
# pixels, 9 mm at the size in mm that the virtual GPU's screen reports).
KEYPAD = {"delete": (731, 681), "4": (731, 570), "2": (768, 607), "ok": (805, 681)}

# Parameters of the run-time module's remote control.
PAR_STATUS, PAR_START, PAR_STOP, PAR_SHUTDOWN = 65150, 65153, 65154, 65155
WIRE_UINT = 2
STATUS_STOPPED, STATUS_RUNNING = 2, 4

ARMHF_LIBS = ["/usr/lib/arm-linux-gnueabihf", "/lib/arm-linux-gnueabihf"]
PRODUCT = ["kwhost", "KwExecCore.so", "KwXRt_Linux_ARM_HMI_RASPPI4.so", "KwXPlugin_Keyboard.so",
           "KwXPlugin_Serial.so", "KwXPlugin_DateTime.so", "KwXPlugin_Oscilla.so", "KwXPlugin_RASPPI.so",
           "KwXPlugin_FTPClient.so", "KwXPlugin_Video_Linux_V4L2.so"]


# The date and time plug-in's parameters: the current second, minute, hour,
# day, month and year; the same to set; the apply switch. The time set, and
# how far the clock read back may have moved on from it (emulation is slow,
# and the plug-in refreshes twice a second).
PAR_NOW, PAR_SET, PAR_APPLY = 65230, 65240, 65246
WIRE_UDINT, WIRE_BOOL = 4, 5
SET_TIME = (56, 34, 12, 15, 6, 2031)
CLOCK_BOUND_S = 60

# The oscilloscope plug-in's parameters, its commands and states, and the
# acquisition: the board program's I/O cycle counter (channel 0, in the
# run-time's DATA area; the trigger's rising edge) and its constant word
# (channel 1, at its absolute address).
PAR_OSC_COMMAND, PAR_OSC_ARGUMENT, PAR_OSC_REQUEST, PAR_OSC_ID = 65100, 65101, 65102, 65103
PAR_OSC_STATE, PAR_OSC_TAKEN, PAR_OSC_TRIGGER_AT, PAR_OSC_COMPLETED = 65104, 65105, 65106, 65107
OSC_DONE = 170
OSC = {"channel0": 1, "channel1": 2, "address0": 11, "address1": 12, "trigger": 20, "trigger address": 21,
       "prescaler": 22, "samples": 23, "edge": 24, "level": 25, "pre-trigger": 26, "ring size": 27, "sample area": 30,
       "clear": 117}
OSC_IDLE, OSC_ARMED, OSC_STOPPED = 1, 2, 4
OSC_NEUTRAL, OSC_TRIGGERED, OSC_STOP = 1, 3, 4
OSC_UDINT, OSC_ABSOLUTE, OSC_RUNTIME_AREA = 10, 1 << 8, 6 << 8
IO_COUNTER, CONSTANT, CONSTANT_VALUE = 19 * 4, 20 * 4, 0x0B0A4D
OSC_DEPTH, OSC_PRE, OSC_WORDS = 200, 50, 2

# The FTP check: the server on the host's loopback, as the board reaches it
# through the emulator's user network, its account, the passive ports, and
# the board program's words and texts.
FTP_HOST_ADDRESS = "10.0.2.2"
FTP_USER, FTP_PASSWORD = "board", "board-upload"
FTP_PASSIVE_PORTS = 4
FTP_GO, FTP_STEP, FTP_ERROR = 64, 68, 72
FTP_SERVER_TEXT, FTP_USER_TEXT, FTP_PASSWORD_TEXT = 0x200, 0x240, 0x280
FTP_S = 90
# The video overlay check: the video plug-in's external output window (its
# parameters: width, height, origin), the rectangle of the HMI's screen that
# the board program opens the overlay over, the window that this gives in
# the video driver's framebuffer (the rectangle scaled from the screen to the
# output window, moved to its origin; the driver's capture size is that
# window's), and the board program's words.
VIDEO_OUTPUT = (512, 384, 64, 96)
VIDEO_RECTANGLE = (200, 160, 640, 360)
VIDEO_WINDOW = (VIDEO_RECTANGLE[0] * VIDEO_OUTPUT[0] // SCREEN[0] + VIDEO_OUTPUT[2],
                VIDEO_RECTANGLE[1] * VIDEO_OUTPUT[1] // SCREEN[1] + VIDEO_OUTPUT[3],
                VIDEO_RECTANGLE[2] * VIDEO_OUTPUT[0] // SCREEN[0], VIDEO_RECTANGLE[3] * VIDEO_OUTPUT[1] // SCREEN[1])
VIDEO_REQUEST, VIDEO_HANDLE, VIDEO_ANSWER, VIDEO_CLOSED = 96, 100, 104, 108
# The driver's test pattern, colour bars from the left: white, yellow, cyan,
# green, magenta, red, blue, black (each channel on or off).
VIDEO_BARS = [(1, 1, 1), (1, 1, 0), (0, 1, 1), (0, 1, 0), (1, 0, 1), (1, 0, 0), (0, 0, 1), (0, 0, 0)]
VIDEO_S = 60

# Debian's python3 has python3-pyftpdlib; another python3 on the path may not.
PYTHON_WITH_PYFTPDLIB = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else "python3"
# The file that the board uploads: made up by the lane, copied into the
# board's working directory by board.sh.
UPLOAD_SIZE = 200000


def upload_bytes():
    return bytes((i * 7 + (i >> 8) * 13) & 255 for i in range(UPLOAD_SIZE))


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

    def memory(self, address, length):
        status, data = self.call(b"m" + address.to_bytes(4, "little") + length.to_bytes(2, "little"))
        if status != 0 or len(data) != length:
            raise Failure("IDE link: memory at %#x not read (status %d)" % (address, status))
        return data

    def word(self, address):
        return int.from_bytes(self.memory(address, 4), "little")

    def byte(self, address):
        return self.memory(address, 1)[0]

    def write_memory(self, address, data, check=True):
        """The bytes with "M" in pieces that fit the board's packet buffer,
        checked with "crcMem" unless the program may change them at once."""
        status, length = self.call(b"bufLen")
        if status != 0 or len(length) != 2:
            raise Failure("IDE link: no packet buffer length (status %d)" % status)
        piece = int.from_bytes(length, "little") - 16
        for at in range(0, len(data), piece):
            status, _ = self.call(b"M" + (address + at).to_bytes(4, "little") + data[at:at + piece])
            if status != 0:
                raise Failure("IDE link: memory at %#x not written (status %d)" % (address + at, status))
        if not check:
            return
        status, crc = self.call(b"crcMem" + address.to_bytes(8, "little") + len(data).to_bytes(4, "little"))
        if status != 0 or crc != zlib.crc32(data).to_bytes(4, "little"):
            raise Failure("IDE link: the written memory's CRC is %s (status %d)" % (crc.hex(), status))

    def command(self, command):
        """A command of the run-time module: its answer (0 for done) replaces
        it in the command parameter."""
        self.write_par(PAR_COMMAND, command)
        answer = wait_for("the answer to command %#x" % command, LOAD_S,
                          lambda: [a for a in [self.read_par(PAR_COMMAND)] if a != command], step=0.5)[0]
        if answer != 0:
            raise Failure("command %#x failed (answer %d, result %d)" % (command, answer, self.read_par(PAR_RESULT)))

    def download(self, image):
        """A cold download: the image into CODE1, the load request and the
        load command (which stores the image too)."""
        self.write_memory(CODE, image)
        self.write_par(PAR_LOAD_REQUEST, LOAD_COLD)
        self.command(CMD_LOAD)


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
        self.events(position + [{"type": "btn", "data": {"button": "left", "down": False}}])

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


def build_image(source, out, entries):
    """A PLC program's image for the board's memory layout and tasks."""
    args = [sys.executable, os.path.join(ROOT, "tools", "kw_image_builder.py"), "--cc", "arm-linux-gnueabihf-gcc",
            "--lane", "armhf", "--objcopy", "arm-linux-gnueabihf-objcopy", "--nm", "arm-linux-gnueabihf-nm",
            "--source", source, "--out", out, "--code1", hex(CODE), "--code-size", hex(CODE_SIZE), "--data", hex(DATA),
            "--data-size", hex(DATA_SIZE), "--define", "KW_DATA=%#x" % DATA, "--cold-init", "cold_init"]
    for task in TASKS:
        args += ["--task", task]
    run_tool(args + entries)


def video_plugin():
    """The video plug-in's entry of the configuration, with its output window."""
    return '\n    <plugin filename="/mnt/bin/KwXPlugin_Video_Linux_V4L2.so" params="%d,%d,%d,%d"/>' % VIDEO_OUTPUT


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
    run_tool(["arm-linux-gnueabihf-gcc", "-static", "-O2", "-Wall", "-o", os.path.join(bindir, "board_video"),
              os.path.join(HERE, "board_video.c")])
    # The HMI sample runs from the start; the board program is downloaded
    # after the sample's checks.
    build_image(os.path.join(ROOT, "samples", "hmi", "hmi.c"), os.path.join(share, "PlcCode0.bin"),
                ["--entry", "0:control_main:-:-:-", "--entry", "1:hmi_main:-:-:hmi_init", "--app", "HMISAMPLE",
                 "--image-id", "2"])
    build_image(os.path.join(HERE, "board_program.c"), os.path.join(share, "board_program.bin"),
                ["--entry", "0:io_main:-:-:task_init", "--entry", "1:board_main:-:-:task_init",
                 "--entry", "2:background_main:-:-:background_init",
                 "--app", "BOARD", "--image-id", "1"])
    shutil.copy(os.path.join(HERE, "board.sh"), share)
    with open(os.path.join(share, "upload.bin"), "wb") as f:
        f.write(upload_bytes())
    with open(os.path.join(share, "ts.conf"), "w") as f:
        # The input module reports a release at (0, 0); pthres keeps the last
        # pressed position for it, as a touch screen's usual configuration
        # does, so that what takes releases (edit boxes, keypad keys) sees
        # where the finger left.
        f.write("module_raw input\nmodule pthres pmin=1\nmodule linear\n")
    # x' = (0 + 2048 x + 0 y) / 65536, y' = (0 + 0 x + 1536 y) / 65536
    with open(os.path.join(share, "pointercal"), "w") as f:
        f.write("2048 0 0 0 1536 0 65536 %d %d 0\n" % SCREEN)
    plugins = "\n".join('    <plugin filename="/mnt/bin/%s"/>' % p for p in PRODUCT
                         if p.startswith("KwXPlugin") and p not in ("KwXPlugin_FTPClient.so",
                                                                    "KwXPlugin_Video_Linux_V4L2.so"))
    plugins += video_plugin()
    plugins += '\n    <plugin filename="/mnt/bin/KwXPlugin_FTPClient.so">\n      <FTPClient RootDir="/tmp/work/"/>\n' \
               '    </plugin>'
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
        <task name="HMI" id="2" type="cyclic" period="%d"/>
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
""" % (DATA_SIZE, CODE_SIZE, IO_PERIOD, HMI_PERIOD, BACKGROUND_PERIOD, plugins))


def consecutive_free_ports(count):
    """`count` consecutive ports that are free on 127.0.0.1 now."""
    for _ in range(50):
        first = free_port()
        if first + count > 65535:
            continue
        held = []
        try:
            for port in range(first, first + count):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", port))
            return first
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise Failure("no %d consecutive free ports on 127.0.0.1" % count)


class FtpServer:
    """Debian's pyftpdlib on 127.0.0.1 only (tests/plugins/ftp/ftp_server.py):
    its passive replies name the host's address in the emulator's user
    network, and its passive ports are a fixed range on 127.0.0.1, which the
    emulator forwards to."""

    def __init__(self, home):
        self.home = home
        self.passive = consecutive_free_ports(FTP_PASSIVE_PORTS)
        self.proc = subprocess.Popen(
            [PYTHON_WITH_PYFTPDLIB, os.path.join(ROOT, "tests", "plugins", "ftp", "ftp_server.py"), "--home", home, "--user",
             FTP_USER, "--password", FTP_PASSWORD, "--masquerade", FTP_HOST_ADDRESS, "--passive-ports",
             "%d-%d" % (self.passive, self.passive + FTP_PASSIVE_PORTS - 1), "--lifetime", "900"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
            preexec_fn=end_with_parent)
        line = [""]

        def first_line():
            line[0] = self.proc.stdout.readline()
            return True

        # The first line comes at once, or the server has ended.
        reader = threading.Thread(target=first_line, daemon=True)
        reader.start()
        reader.join(30)
        if not line[0].startswith("PORT "):
            self.stop()
            raise Failure("the FTP server did not start: %r" % line[0])
        self.port = int(line[0].split()[1])

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()  # the server's signal to end
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)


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

    def fresh_probe(self):
        """The probe's report from a look that began after this call: the
        next report may come from a look already under way, the one after it
        cannot."""
        def look():
            return next((int(l.split()[1]) for l in self.probe().splitlines() if l.startswith("look ")), 0)
        first = look()
        wait_for("the probe's next look", STATE_S, lambda: look() >= first + 2, step=0.2)
        return self.probe()

    def screen_matches(self, name, mask=()):
        """The screen against reference `name`.png: waits until it matches (the
        picture may still be drawn) and keeps the last screen dump. The
        rectangles of `mask` are painted over in both before they are
        compared; the reference is stored painted over."""
        actual = os.path.join(self.results, name + ".png")
        reference = os.path.join(self.references, name + ".png")
        if self.update:
            time.sleep(3)
            shot = pictures.masked(self.board.qmp.screendump(actual), mask)
            pictures.write_png(reference, *shot)
            return "reference written"
        want = pictures.masked(pictures.read_png(reference), mask)
        difference = [None]

        def same():
            difference[0] = pictures.first_difference(pictures.masked(self.board.qmp.screendump(actual), mask), want)
            return difference[0] is None

        try:
            wait_for("the screen as " + name + ".png", SCREEN_S, same, step=1)
        except Failure:
            raise Failure("the screen differs from %s: %s (the screen is in %s)" % (reference, difference[0], actual))
        masks = " with %d moving parts masked" % len(mask) if mask else ""
        return "as " + os.path.relpath(reference, ROOT) + masks

    def status(self, want):
        wait_for("system status %d" % want, STATE_S, lambda: self.ide.read_par(PAR_STATUS) == want, step=0.5)

    def counting(self, offset):
        """Cycles of the program (its counter at `offset` in DATA) advance."""
        first = self.ide.word(DATA + offset)
        wait_for("the program's cycles", STATE_S, lambda: self.ide.word(DATA + offset) > first + 2, step=0.5)
        return self.ide.word(DATA + offset) - first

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
        cycles = HMI["HMI_VAR_CYCLES"]
        self.run("running", lambda: (self.status(STATUS_RUNNING), "status 4, the HMI sample: %d cycles in a moment" %
                                     self.counting(cycles))[1])
        self.run("display", self.display)
        if self.run("page", lambda: (self.sample_page(), self.screen_matches("hmi_page", HMI_MOVING))[1]):
            self.run("button", self.button)
            self.run("keypad", self.keypad)
        self.run("stop", self.stop)
        self.run("start", self.start)
        if not self.run("download", self.download):
            return
        self.run("board page", lambda: (self.board_page(), self.screen_matches("running"))[1])
        self.run("tap", self.tap)
        self.run("keys", self.keys)
        self.run("serial echo", self.serial_echo)
        self.run("FTP upload", self.ftp_upload)
        self.run("date and time", self.date_time)
        self.run("oscilloscope", self.oscilloscope)
        self.run("video overlay", self.video_overlay)
        self.run("remote shutdown", self.shutdown)

    def sample_page(self):
        """The HMI sample has built its page and refreshed it a few times."""
        wait_for("the sample's page", STATE_S, lambda: self.ide.word(DATA + HMI["HMI_VAR_BUILT"]) == 1, step=0.5)
        self.counting(HMI["HMI_VAR_CYCLES"])

    def board_page(self):
        wait_for("the board program's page", STATE_S, lambda: self.ide.word(DATA + 32) == 1, step=0.5)

    def display(self):
        log_text = self.board.host_log()
        mode = "Framebuffer mode detected: %d x %d , 32 BPP" % SCREEN
        if mode not in log_text:
            raise Failure("the host's log has no \"%s\"" % mode)
        want = "console graphics\nframebuffer %dx%d 32\n" % SCREEN
        try:
            probe = wait_for("the console in graphics mode", STATE_S,
                             lambda: self.probe().startswith(want) and want)
        except Failure as e:
            raise Failure("%s: the board reports %r" % (e, self.probe()))
        return "%s; %s" % (mode, probe.replace("\n", "; ").strip("; "))

    def button(self):
        """A tap on the sample's LAMP button: tslib reads it from the tablet,
        the button toggles its BOOL and is drawn pressed."""
        lamp = DATA + HMI["HMI_VAR_LAMP"]
        if self.ide.byte(lamp) != 0:
            raise Failure("the lamp is on before the tap")
        at = centre("BUTTON")
        self.board.qmp.tap(*at)
        wait_for("the LAMP variable", STATE_S, lambda: self.ide.byte(lamp) == 1, step=0.5)
        return "tap at %s: LAMP 1, screen %s" % (at, self.screen_matches("hmi_lamp", HMI_MOVING))

    def keypad(self):
        """A tap on the SETPOINT edit box opens the on-screen keypad; taps on
        its keys replace the value with 42 and OK ends the entry."""
        setpoint = DATA + HMI["HMI_VAR_SETPOINT"]
        before = int.from_bytes(self.ide.memory(setpoint, 2), "little")
        at = centre("EDIT")
        self.board.qmp.tap(*at)
        seen = self.screen_matches("hmi_keypad", HMI_MOVING)
        # The entry starts with the value: its digits deleted, then 4 2 OK.
        for key in ["delete"] * len(str(before)) + ["4", "2", "ok"]:
            self.board.qmp.tap(*KEYPAD[key])
            time.sleep(0.3)
        try:
            wait_for("SETPOINT 42", STATE_S, lambda: self.ide.memory(setpoint, 2) == (42).to_bytes(2, "little"), step=0.5)
        except Failure as e:
            raise Failure("%s: it is %d" % (e, int.from_bytes(self.ide.memory(setpoint, 2), "little")))
        return "tap at %s opened the keypad, screen %s; taps on delete x%d, 4, 2, OK: SETPOINT %d -> 42" % (
            at, seen, len(str(before)), before)

    def tap(self):
        """A tap on the board program's check box: the HMI posts its press, the
        program toggles the box's BOOL and the box is drawn checked."""
        self.board_page()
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
        """A stop halts the sample; the HMI keeps the console in graphics
        mode and the last picture on the screen."""
        cycles = DATA + HMI["HMI_VAR_CYCLES"]
        self.ide.write_par(PAR_STOP, 1)
        self.status(STATUS_STOPPED)
        count = self.ide.word(cycles)
        time.sleep(1)
        if self.ide.word(cycles) != count:
            raise Failure("the program still runs")
        probe = self.fresh_probe()
        if not probe.startswith("console graphics"):
            raise Failure("the console after the stop: %r" % probe)
        return "status 2, program halted, console stays in graphics mode, screen " + self.screen_matches(
            "hmi_stopped", HMI_MOVING)

    def start(self):
        self.ide.write_par(PAR_START, 1)
        self.status(STATUS_RUNNING)
        self.counting(HMI["HMI_VAR_CYCLES"])
        probe = self.fresh_probe()
        if not probe.startswith("console graphics"):
            raise Failure("the console after the start: %r" % probe)
        self.sample_page()
        return "status 4, counting, console in graphics mode, page drawn again with LAMP %d: %s" % (
            self.ide.byte(DATA + HMI["HMI_VAR_LAMP"]), self.screen_matches("hmi_restarted", HMI_MOVING))

    def download(self):
        """The board program replaces the sample over the IDE link: the system
        stopped, the image downloaded cold (and stored), the system started."""
        with open(os.path.join(self.board.share, "board_program.bin"), "rb") as f:
            image = f.read()
        self.ide.write_par(PAR_STOP, 1)
        self.status(STATUS_STOPPED)
        self.ide.download(image)
        self.ide.write_par(PAR_START, 1)
        self.status(STATUS_RUNNING)
        return "%d bytes downloaded cold, status 4, %d cycles in a moment" % (len(image), self.counting(4))

    def osc(self, name, argument=0):
        """A command of the oscilloscope with its argument, answered by its
        control task: the argument word afterwards."""
        code = OSC[name]
        self.ide.write_par(PAR_OSC_ARGUMENT, argument, WIRE_UDINT, 4)
        self.ide.write_par(PAR_OSC_COMMAND, code, WIRE_UDINT, 4)
        status = wait_for("the oscilloscope's answer to %s" % name, STATE_S, lambda: [
            s for s in [self.ide.read_par(PAR_OSC_COMMAND, WIRE_UDINT)] if s != code], step=0.3)[0]
        if status != OSC_DONE:
            raise Failure("the oscilloscope's command %s (%d) answered %d" % (name, code, status))
        return self.ide.read_par(PAR_OSC_ARGUMENT, WIRE_UDINT)

    def oscilloscope(self):
        """A triggered single shot of the I/O cycle counter, set up through
        the plug-in's parameters and read back over the IDE link: in order,
        the trigger sample after the pre-trigger samples, the first at the
        level."""
        self.osc("clear")
        self.osc("channel0", OSC_UDINT | OSC_RUNTIME_AREA)
        self.osc("address0", IO_COUNTER << 4)
        self.osc("channel1", OSC_UDINT | OSC_ABSOLUTE)
        self.osc("address1", DATA + CONSTANT)
        self.osc("trigger", OSC_UDINT | OSC_RUNTIME_AREA)
        self.osc("trigger address", IO_COUNTER << 4)
        self.osc("edge", 1)
        self.osc("prescaler", 1)
        self.osc("samples", OSC_DEPTH)
        self.osc("pre-trigger", OSC_PRE)
        state = self.ide.read_par(PAR_OSC_STATE)
        if state != OSC_IDLE:
            raise Failure("the oscilloscope is in state %d, not idle, before the start" % state)
        # The level lies a little ahead of the counter; when the counter
        # passes it before the acquisition has its pre-trigger samples, the
        # attempt is stopped and made again further on.
        completed, level, shot = False, 0, 40
        for attempt in range(4):
            shot += 1
            level = self.ide.word(DATA + IO_COUNTER) + 150 + 300 * attempt
            self.osc("level", level)
            self.ide.write_par(PAR_OSC_ID, shot, WIRE_UDINT, 4)
            # A start is a change of the request from 1 to 3 between two passes.
            self.ide.write_par(PAR_OSC_REQUEST, OSC_NEUTRAL)
            # A pass runs its command before it reads the request: once a
            # second command is answered, a whole pass has seen the 1.
            self.osc("ring size")
            self.osc("ring size")
            self.ide.write_par(PAR_OSC_REQUEST, OSC_TRIGGERED)
            wait_for("the acquisition's start", STATE_S, lambda: self.ide.read_par(PAR_OSC_STATE) != OSC_IDLE or
                     self.ide.read_par(PAR_OSC_COMPLETED, WIRE_UDINT) == shot, step=0.3)

            def over():
                if self.ide.read_par(PAR_OSC_COMPLETED, WIRE_UDINT) == shot:
                    return "done"
                if (self.ide.read_par(PAR_OSC_STATE) == OSC_ARMED and
                        self.ide.read_par(PAR_OSC_TAKEN, WIRE_UDINT) > OSC_PRE and
                        self.ide.word(DATA + IO_COUNTER) > level + 100):
                    return "missed"
                return None

            completed = wait_for("the acquisition's end", STATE_S, over, step=0.3) == "done"
            if completed:
                break
            self.ide.write_par(PAR_OSC_REQUEST, OSC_STOP)
            wait_for("the stopped acquisition", STATE_S, lambda: self.ide.read_par(PAR_OSC_STATE) == OSC_STOPPED,
                     step=0.3)
        if not completed:
            raise Failure("no acquisition triggered at the counter's rising edge in 4 attempts")
        state = self.ide.read_par(PAR_OSC_STATE)
        if state != OSC_IDLE:
            raise Failure("the single shot ended in state %d, not idle" % state)
        taken = self.ide.read_par(PAR_OSC_TAKEN, WIRE_UDINT)
        trigger_word = self.ide.read_par(PAR_OSC_TRIGGER_AT, WIRE_UDINT)
        area = self.osc("sample area")
        ring = b"".join(self.ide.memory(area + at, 400) for at in range(0, OSC_DEPTH * OSC_WORDS * 4, 400))
        if taken < OSC_DEPTH or trigger_word % OSC_WORDS or trigger_word >= OSC_DEPTH * OSC_WORDS:
            raise Failure("%d samples taken, the trigger at word %d" % (taken, trigger_word))

        def word(slot, channel):
            at = (slot * OSC_WORDS + channel) * 4
            return int.from_bytes(ring[at:at + 4], "little")

        # The ring in the order of sampling: the oldest sample is where the
        # next one would go.
        order = [(taken + i) % OSC_DEPTH for i in range(OSC_DEPTH)]
        counter = [word(slot, 0) for slot in order]
        constant = [word(slot, 1) for slot in order]
        trigger_index = (trigger_word // OSC_WORDS - taken) % OSC_DEPTH
        problems = []
        if trigger_index != OSC_PRE:
            problems.append("the trigger sample is sample %d, not %d" % (trigger_index, OSC_PRE))
        if not counter[OSC_PRE - 1] < level <= counter[OSC_PRE]:
            problems.append("samples %d and %d are %d and %d around the level %d" % (
                OSC_PRE - 1, OSC_PRE, counter[OSC_PRE - 1], counter[OSC_PRE], level))
        back = [i for i in range(1, OSC_DEPTH) if counter[i] < counter[i - 1]]
        if back or counter[-1] <= counter[0]:
            problems.append("the counter is not in order (goes back at samples %s, from %d to %d)" % (
                back[:5], counter[0], counter[-1]))
        if set(constant) != {CONSTANT_VALUE}:
            problems.append("the constant channel holds %s" % sorted(set(constant))[:5])
        if problems:
            raise Failure("; ".join(problems))
        return ("%d samples of 2 channels read from %#x: the counter %d..%d in order, trigger sample %d at %d "
                "(level %d), the constant channel steady" % (OSC_DEPTH, area, counter[0], counter[-1], OSC_PRE,
                                                            counter[OSC_PRE], level))

    def board_clock(self):
        """The board's clock as its probe saw it last (seconds since 1970)."""
        lines = [l for l in self.probe().splitlines() if l.startswith("clock ")]
        return int(lines[0].split()[1]) if lines else None

    def plugin_clock(self):
        """The date and time plug-in's current time, as seconds since 1970
        (the board runs on UTC)."""
        second, minute, hour, day, month, year = (self.ide.read_par(PAR_NOW + i, WIRE_UDINT) for i in range(6))
        return calendar.timegm((year, month, day, hour, minute, second))

    def date_time(self):
        """The plug-in reads the board's clock; writing the time to set and
        then the apply switch sets the board's clock."""
        before, board = self.plugin_clock(), self.board_clock()
        if board is None or abs(before - board) > CLOCK_BOUND_S:
            raise Failure("the plug-in reads %s, the board's clock is %s" % (
                time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(before)), board))
        for i, value in enumerate(SET_TIME):
            self.ide.write_par(PAR_SET + i, value, WIRE_UDINT, 4)
        if abs(self.plugin_clock() - before) > CLOCK_BOUND_S:
            raise Failure("the time to set changed the clock before the apply")
        self.ide.write_par(PAR_APPLY, 1, WIRE_BOOL, 1)
        second, minute, hour, day, month, year = SET_TIME
        wanted = calendar.timegm((year, month, day, hour, minute, second))

        def near(t):
            return t is not None and wanted <= t <= wanted + CLOCK_BOUND_S

        wait_for("the plug-in's clock at the time set", STATE_S, lambda: near(self.plugin_clock()), step=0.5)
        wait_for("the board's clock at the time set", STATE_S, lambda: near(self.board_clock()), step=0.5)
        apply = self.ide.read_par(PAR_APPLY, WIRE_BOOL)
        if apply != 0:
            raise Failure("the apply switch reads %d after the clock was set" % apply)
        return "read %s (the board's clock %+d s); set %s: the plug-in reads %s, the board's clock %s, apply reads 0" % (
            time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(before)), board - before,
            time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(wanted)),
            time.strftime("%H:%M:%S", time.gmtime(self.plugin_clock())),
            time.strftime("%H:%M:%S", time.gmtime(self.board_clock())))

    def ftp_upload(self):
        """The board program logs in to the FTP server on the host, uploads
        the lane's file and finds it there; the server's copy is the file."""
        home = os.path.join(self.board.dir, "ftp-home")
        os.makedirs(home)
        server = FtpServer(home)
        try:
            for offset, text in ((FTP_SERVER_TEXT, "%s:%d" % (FTP_HOST_ADDRESS, server.port)),
                                 (FTP_USER_TEXT, FTP_USER), (FTP_PASSWORD_TEXT, FTP_PASSWORD)):
                self.ide.write_memory(DATA + offset, text.encode() + b"\0")
            # The program takes the request at once (1 becomes 2): no read-back.
            self.ide.write_memory(DATA + FTP_GO, (1).to_bytes(4, "little"), check=False)
            wait_for("the FTP session's end", FTP_S, lambda: self.ide.word(DATA + FTP_GO) == 3, step=0.5)
            step, error = self.ide.word(DATA + FTP_STEP), self.ide.word(DATA + FTP_ERROR)
            if step != 0:
                raise Failure("step %d of the session failed, the plug-in's error %d" % (step, error - (1 << 32)
                                                                                          if error >> 31 else error))
        finally:
            server.stop()
        copy = os.path.join(home, "board.bin")
        got = open(copy, "rb").read() if os.path.exists(copy) else None
        if got != upload_bytes():
            raise Failure("the server's copy is %s" % ("missing" if got is None else "%d bytes, not the file" % len(got)))
        return "logged in at %s:%d (passive ports %d-%d), %d bytes uploaded, the server's copy is the file" % (
            FTP_HOST_ADDRESS, server.port, server.passive, server.passive + FTP_PASSIVE_PORTS - 1, len(got))

    def video_capture(self, name, clear):
        """The video device captures a few frames (the driver copies them into
        an overlay that is on) and hands over its framebuffer's memory, first
        filled with zeros when `clear`: (the answer's words, the memory)."""
        request = os.path.join(self.board.share, "video.request")
        with open(request + ".part", "w") as f:
            f.write("%s %d\n" % (name, 1 if clear else 0))
        os.replace(request + ".part", request)
        answer = wait_for("the video device's capture " + name, VIDEO_S,
                          lambda: read(os.path.join(self.board.out, name + ".txt")), step=0.5).split()
        with open(os.path.join(self.board.out, name + ".raw"), "rb") as f:
            return answer, f.read()

    def video_overlay(self):
        """The board program opens the overlay over a rectangle of the HMI's
        screen, starts it, stops it and closes it, through the video plug-in
        on the virtual video test driver. The driver draws only into its own
        framebuffer (16 bits per pixel, which the HMI does not take), so the
        plug-in finds the HMI's screen unfit for a framebuffer overlay and
        opens an external one: the rectangle lands in the output window of
        its parameters, in the driver's framebuffer. There, while the overlay
        is on, the captured test pattern fills the window and nothing else
        changes; after the stop nothing is drawn."""
        b = self.board
        t0 = time.monotonic()
        setup = wait_for("the video device's set-up", VIDEO_S, lambda: read(os.path.join(b.out, "video.txt")))
        if not setup.startswith("ok"):
            raise Failure("the video device: " + setup.strip())
        m = re.search(r"(\d+)x(\d+) 16 bpp line (\d+)", setup)
        if m is None:
            raise Failure("the video device's framebuffer: " + setup.strip())
        width, height, line = (int(v) for v in m.groups())
        with open(os.path.join(b.out, "video_before.raw"), "rb") as f:
            before = f.read()

        def pixel(memory, x, y):
            """The 8-bit red, green and blue of an ARGB 1:5:5:5 pixel."""
            w = int.from_bytes(memory[y * line + 2 * x:y * line + 2 * x + 2], "little")
            return tuple((c << 3 | c >> 2) for c in ((w >> 10) & 31, (w >> 5) & 31, w & 31))

        def request(value, answer):
            self.ide.write_memory(DATA + VIDEO_REQUEST, value.to_bytes(4, "little"), check=False)
            wait_for("the board program's video answer %d" % answer, STATE_S,
                     lambda: self.ide.word(DATA + VIDEO_REQUEST) == answer, step=0.5)

        def plugin_lines():
            return "; ".join(l.strip() for l in b.host_log().splitlines() if "V4L2" in l)

        request(1, 2)
        handle, started = self.ide.word(DATA + VIDEO_HANDLE), self.ide.word(DATA + VIDEO_ANSWER)
        if handle == 0 or started != 1 or "** V4L2: sysVideoOverlay_Open succesfully initialized" not in plugin_lines():
            raise Failure("open gave %#x, the start %d (the plug-in: %s)" % (handle, started, plugin_lines()))
        if "try external overlay" not in plugin_lines():
            raise Failure("the plug-in did not fall back on an external overlay: %s" % plugin_lines())
        answer, on = self.video_capture("video_on", False)
        rows = [bytes(c for x in range(width) for c in pixel(on, x, y)) for y in range(height)]
        pictures.write_png(os.path.join(self.results, "video_on.png"), width, height, rows)
        left, top, w, h = VIDEO_WINDOW
        problems = []
        if answer[0:2] != ["frames", "8"] or answer[-1] != "ok":
            problems.append("the device's capture: %s" % " ".join(answer))
        window = tuple(int(v) for v in answer[3:7])
        if window != VIDEO_WINDOW:
            problems.append("the device's window is %s, not %s" % (window, VIDEO_WINDOW))
        changed = [(x, y) for y in range(height) for x in range(width)
                   if on[y * line + 2 * x:y * line + 2 * x + 2] != before[y * line + 2 * x:y * line + 2 * x + 2]]
        outside = [p for p in changed if not (left <= p[0] < left + w and top <= p[1] < top + h)]
        if outside:
            problems.append("%d pixels outside the window changed, the first at %s" % (len(outside), outside[0]))
        bars = [pixel(on, left + (2 * i + 1) * w // 16, top + h * 3 // 4) for i in range(8)]
        seen = [tuple(1 if c > 96 else 0 if c < 48 else None for c in bar) for bar in bars]
        if seen != VIDEO_BARS:
            problems.append("the window's colour bars are %s" % bars)
        if problems:
            raise Failure("; ".join(problems) + " (the picture is in video_on.png; the plug-in: %s)" % plugin_lines())

        request(3, 4)
        stopped, closed = self.ide.word(DATA + VIDEO_ANSWER), self.ide.word(DATA + VIDEO_CLOSED)
        if stopped != 1 or closed != 1:
            raise Failure("the stop gave %d, the close %d (the plug-in: %s)" % (stopped, closed, plugin_lines()))
        answer, off = self.video_capture("video_off", True)
        if answer[0:2] != ["frames", "8"] or off.count(0) != len(off):
            raise Failure("after the stop: the device's capture %s, %d bytes drawn" % (
                " ".join(answer), len(off) - off.count(0)))
        return ("opened over %s of the screen, started: the test pattern's bars in the window %s of the driver's "
                "framebuffer (video_on.png), %d pixels changed, none outside; stopped and closed: nothing drawn "
                "in 8 frames; %.1f s. The plug-in: %s" % (VIDEO_RECTANGLE, VIDEO_WINDOW, len(changed),
                                                          time.monotonic() - t0, plugin_lines()))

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
