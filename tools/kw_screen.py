#!/usr/bin/env python3
"""Looks at and touches the HMI of a system that runs without a display.

On a machine without a framebuffer and a touch screen (a PC), scripts/run.sh
lets the HMI draw into a regular file (32 bits per pixel, the bytes red,
green, blue and one unused in memory, of the
geometry in KW_FRAMEBUFFER_GEOMETRY, 800x480 by default) and read its touch
screen from a pseudo-terminal through tslib's "touchkit" raw module. This
tool is the other side of both:

  kw_screen.py shot FRAMEBUFFER OUT.png [--geometry WxH]
      writes the screen as a PNG picture (of the size that --geometry, else
      KW_FRAMEBUFFER_GEOMETRY gives, else 800x480; a framebuffer file of
      another size is refused);
  kw_screen.py touch-device DIR
      runs the touch screen until SIGINT or SIGTERM: a pty whose slave is
      linked as DIR/touch (the device to give the HMI) and a named pipe
      DIR/touch.in from which it takes touches;
  kw_screen.py touch DIR X Y [--hold MS]
      touches the screen at (X, Y) for MS milliseconds (100 by default) and
      lifts the finger there, through the touch device that runs in DIR.

tslib sets the pty up when the HMI opens it and drops what came before, so a
touch before the HMI runs is lost. Coordinates are the screen's pixels (no
calibration module is configured), 0 to 2047. The working directory of a run
is its user's alone (mode 700): shot and touch work for that user and root.
"""
import argparse
import errno
import os
import signal
import stat
import struct
import sys
import time
import zlib

TOUCHKIT_SYNC = 0x80
TOUCHKIT_TOUCHED = 0x01
TOUCHKIT_MAX = 2047
DEFAULT_GEOMETRY = (800, 480)


def parse_geometry(text):
    try:
        w, h = (int(v) for v in text.split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError("geometry must be WIDTHxHEIGHT, not %r" % text)
    if not (0 < w <= 4096 and 0 < h <= 4096):
        raise argparse.ArgumentTypeError("geometry out of range: %r" % text)
    return w, h


def shot_geometry(args):
    """The size of the screen: --geometry, else KW_FRAMEBUFFER_GEOMETRY (as
    scripts/run.sh sets it), else the default."""
    if args.geometry is not None:
        return args.geometry
    env = os.environ.get("KW_FRAMEBUFFER_GEOMETRY")
    if not env:
        return DEFAULT_GEOMETRY
    try:
        return parse_geometry(env)
    except argparse.ArgumentTypeError:
        sys.exit("KW_FRAMEBUFFER_GEOMETRY must be WIDTHxHEIGHT, each from 1 to 4096, not %r" % env)


def png(width, height, rgb_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rgb_rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def shot(args):
    width, height = shot_geometry(args)
    stride = width * 4
    with open(args.framebuffer, "rb") as f:
        st = os.fstat(f.fileno())
        # A framebuffer file holds one screen: another size would give a
        # picture with its lines cut and shifted.
        if stat.S_ISREG(st.st_mode) and st.st_size != stride * height:
            sys.exit("%s holds %d bytes; a screen of %dx%d pixels of 32 bits holds %d: give its size with"
                     " --geometry WIDTHxHEIGHT (the run's banner prints the command with it)" %
                     (args.framebuffer, st.st_size, width, height, stride * height))
        data = f.read(stride * height)
    if len(data) < stride * height:
        sys.exit("%s holds %d bytes, less than a %dx%d screen of 32 bits per pixel" %
                 (args.framebuffer, len(data), width, height))
    rows = []
    for y in range(height):
        line = data[y * stride:(y + 1) * stride]
        rgb = bytearray(width * 3)
        rgb[0::3] = line[0::4]
        rgb[1::3] = line[1::4]
        rgb[2::3] = line[2::4]
        rows.append(bytes(rgb))
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png(width, height, rows))
    os.replace(tmp, args.out)
    print("wrote %s (%dx%d)" % (args.out, width, height))


def packet(touched, x, y):
    return bytes([TOUCHKIT_SYNC | (TOUCHKIT_TOUCHED if touched else 0), x >> 7 & 0x0F, x & 0x7F, y >> 7 & 0x0F,
                  y & 0x7F])


def touch_device(args):
    link = os.path.join(args.dir, "touch")
    fifo = os.path.join(args.dir, "touch.in")
    master, slave = os.openpty()
    for path in (link, fifo):
        if os.path.lexists(path):
            os.unlink(path)
    os.symlink(os.ttyname(slave), link)
    os.mkfifo(fifo, 0o600)

    def on_signal(signum, frame):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # The pipe stays open for reading (and writing, so that it never reads an
    # end) for the device's whole life: a writer always finds a reader, and
    # nothing written is dropped between two writers.
    commands = os.fdopen(os.open(fifo, os.O_RDWR), "r")
    print("touch device %s (%s); touches from %s" % (link, os.ttyname(slave), fifo), flush=True)
    try:
        for line in commands:
            words = line.split()
            if len(words) != 4 or words[0] not in ("tap",):
                continue
            try:
                x, y, hold = (int(w) for w in words[1:])
            except ValueError:
                continue
            if not (0 <= x <= TOUCHKIT_MAX and 0 <= y <= TOUCHKIT_MAX and 0 <= hold <= 10000):
                continue
            os.write(master, packet(True, x, y))
            time.sleep(hold / 1000.0)
            os.write(master, packet(False, x, y))
    except KeyboardInterrupt:
        pass
    finally:
        commands.close()
        for path in (link, fifo):
            if os.path.lexists(path):
                os.unlink(path)
        os.close(master)
        os.close(slave)


def touch(args):
    if not (0 <= args.x <= TOUCHKIT_MAX and 0 <= args.y <= TOUCHKIT_MAX):
        sys.exit("coordinates run from 0 to %d" % TOUCHKIT_MAX)
    fifo = os.path.join(args.dir, "touch.in")
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError as e:
        if e.errno in (errno.ENXIO, errno.ENOENT):
            sys.exit("no touch device runs in %s (start: kw_screen.py touch-device %s)" % (args.dir, args.dir))
        if e.errno == errno.EACCES:
            sys.exit("%s: permission denied: a run's working directory is the user's who started it (mode 700);"
                     " touch as that user or root" % fifo)
        raise
    with os.fdopen(fd, "w") as f:
        f.write("tap %d %d %d\n" % (args.x, args.y, args.hold))
    print("touched (%d, %d) for %d ms" % (args.x, args.y, args.hold))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("shot", help="write the framebuffer file as a PNG picture")
    p.add_argument("framebuffer")
    p.add_argument("out")
    p.add_argument("--geometry", type=parse_geometry, help="WIDTHxHEIGHT of the screen")
    p.set_defaults(run=shot)
    p = sub.add_parser("touch-device", help="run a pty touch screen in DIR")
    p.add_argument("dir")
    p.set_defaults(run=touch_device)
    p = sub.add_parser("touch", help="touch the screen at X, Y")
    p.add_argument("dir")
    p.add_argument("x", type=int)
    p.add_argument("y", type=int)
    p.add_argument("--hold", type=int, default=100, help="milliseconds between touch and lift (0 to 10000)")
    p.set_defaults(run=touch)
    args = parser.parse_args()
    if getattr(args, "hold", 0) < 0 or getattr(args, "hold", 0) > 10000:
        parser.error("--hold runs from 0 to 10000")
    try:
        args.run(args)
    except OSError as e:
        # A file that is missing or not this user's: one line, no traceback.
        sys.exit("%s: %s" % (e.filename, e.strerror) if e.filename else str(e))


if __name__ == "__main__":
    main()
