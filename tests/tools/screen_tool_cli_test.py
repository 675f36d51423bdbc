#!/usr/bin/env python3
"""The screen tool's commands as a user types them (tools/kw_screen.py shot
and touch): the picture has the framebuffer file's size and its pixels in
their places, or the tool refuses in one line, without a Python traceback.

    screen_tool_cli_test.py PATH/TO/kw_screen.py
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

TOOL = None


def read_png(path):
    """(width, height, rows of RGB bytes) of a PNG that the tool wrote."""
    data = open(path, "rb").read()
    width, height = struct.unpack(">II", data[16:24])
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = 1 + width * 3
    return width, height, [raw[y * stride + 1:(y + 1) * stride] for y in range(height)]


class ScreenToolCommands(unittest.TestCase):
    WIDTH, HEIGHT = 1024, 600
    MARK = (1000, 500)  # one pixel of its own colour, outside an 800 x 480 screen

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.framebuffer = os.path.join(self.dir, "framebuffer")
        pixels = bytearray(self.WIDTH * self.HEIGHT * 4)
        at = (self.MARK[1] * self.WIDTH + self.MARK[0]) * 4
        pixels[at:at + 4] = b"\x11\x22\x33\x00"
        with open(self.framebuffer, "wb") as f:
            f.write(pixels)
        self.out = os.path.join(self.dir, "screen.png")

    def run_tool(self, *args, geometry_env=None, user=()):
        env = dict(os.environ)
        env.pop("KW_FRAMEBUFFER_GEOMETRY", None)
        if geometry_env is not None:
            env["KW_FRAMEBUFFER_GEOMETRY"] = geometry_env
        return subprocess.run(list(user) + [sys.executable, TOOL] + list(args), env=env, capture_output=True,
                              text=True, timeout=60)

    def assert_refused(self, result, text):
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertIn(text, result.stderr)

    def test_picture_of_the_file_size(self):
        # The size from --geometry, or from the variable as run.sh sets it.
        for args, env in ((["--geometry", "1024x600"], None), ([], "1024x600")):
            with self.subTest(args=args, env=env):
                result = self.run_tool("shot", self.framebuffer, self.out, *args, geometry_env=env)
                self.assertEqual(result.returncode, 0, result.stderr)
                width, height, rows = read_png(self.out)
                self.assertEqual((width, height), (self.WIDTH, self.HEIGHT))
                x, y = self.MARK
                self.assertEqual(rows[y][x * 3:x * 3 + 3], b"\x11\x22\x33")
                os.unlink(self.out)

    def test_refusals_in_one_line(self):
        missing = os.path.join(self.dir, "none")
        cases = (
            # A size that does not match the file: the default and a given one.
            (("shot", self.framebuffer, self.out), None, "a screen of 800x480 pixels"),
            (("shot", self.framebuffer, self.out), "800x480", "--geometry WIDTHxHEIGHT"),
            (("shot", self.framebuffer, self.out, "--geometry", "1280x720"), None, "a screen of 1280x720 pixels"),
            # A malformed variable: for shot, which takes it, and for touch,
            # which needs none.
            (("shot", self.framebuffer, self.out), "800", "KW_FRAMEBUFFER_GEOMETRY must be WIDTHxHEIGHT"),
            (("touch", self.dir, "120", "150"), "800x", "no touch device runs in " + self.dir),
            (("shot", missing, self.out, "--geometry", "1024x600"), None, missing + ": No such file"),
        )
        for args, env, text in cases:
            with self.subTest(args=args, env=env):
                self.assert_refused(self.run_tool(*args, geometry_env=env), text)
                self.assertFalse(os.path.exists(self.out), "a picture was written")

    def test_touch_in_another_users_run(self):
        # A run's working directory is its user's alone: another user's touch
        # is refused with the reason.
        if os.geteuid() != 0 or shutil.which("setpriv") is None:
            self.skipTest("needs root to run the tool as another user")
        os.mkfifo(os.path.join(self.dir, "touch.in"), 0o600)
        os.chmod(self.dir, 0o700)
        user = ("setpriv", "--reuid=65534", "--regid=65534", "--clear-groups")
        result = self.run_tool("touch", self.dir, "120", "150", user=user)
        self.assert_refused(result, "the user's who started it")


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
