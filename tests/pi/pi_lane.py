"""The README's run command on a Raspberry Pi's operating system.

Makes a Debian 12 (bookworm) armhf root with mmdebstrap, holding what the
run command's setup installs on an armhf machine, and runs it through
qemu-arm-static (binfmt_misc with the F flag, so the emulator works inside
the root). The checkout is copied in (the tracked and the untracked files
that git does not ignore), and `bash scripts/run.sh` runs there as root,
unchanged, with the framebuffer in a file: its setup, the native build and
the system with the HMI sample. The lane waits for the host's "system
running", compares the page with the HMI sample's reference picture of the
end-to-end tests (the moving parts masked as there), presses Ctrl-C (SIGINT
to run.sh's process group, as a terminal does) and checks that nothing is
left behind: no process in the root, no working directory, no shared memory
segment (the root runs in an IPC namespace of its own, so the segments of
other systems on this machine neither disturb it nor count).

    python3 tests/pi/pi_lane.py [--cache DIR] [--results DIR]

The made root is kept as a tarball in the cache (build/pi-cache, or
KW_PI_CACHE), named by a hash of the mmdebstrap command and so of its package
list: a second run skips mmdebstrap. KW_IDE_PORT chooses the host's port
(default 5790), KW_JOBS the build's parallel jobs (default: the CPUs).

Every wait has a limit; whatever happens, every process of the root is
ended and the root is removed."""
import argparse
import hashlib
import os
import platform
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(ROOT, "tests", "board"))
import board_lane  # noqa: E402  (the sample's moving parts, bounded waits)
import pictures  # noqa: E402
from board_lane import Failure, wait_for  # noqa: E402

SUITE, MIRROR = "bookworm", "http://deb.debian.org/debian"
# What this machine needs for the lane: mmdebstrap (with arch-test, which it
# asks whether armhf programs run here) and qemu's static user-mode
# emulator, which works inside a root without its libraries.
HOST_PACKAGES = ["mmdebstrap", "arch-test", "qemu-user-static"]
EMULATOR = "/usr/bin/qemu-arm-static"
BINFMT = "/proc/sys/fs/binfmt_misc"
BINFMT_ENTRY = "kw-qemu-arm"
# 32-bit little-endian ARM ELF executables and shared objects. F opens the
# emulator at registration, so that it runs programs inside the root.
BINFMT_RULE = (":%s:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x28\\x00:"
               "\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:%s:F"
               % (BINFMT_ENTRY, EMULATOR))

CHECKOUT = "/root/kw"  # where the checkout lies in the root
MAKE_ROOT_S = 1800
# Setup, the native build of the deliverables under emulation and the start.
HOST_UP_S = 3600
SCREEN_S = 120
STOP_S = 90
REFERENCE = os.path.join(ROOT, "tests", "e2e", "data", "hmi_sample.png")


def log(text):
    print("pi: " + text, flush=True)


def run(args, timeout, **kw):
    try:
        done = subprocess.run(args, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, text=True, **kw)
    except subprocess.TimeoutExpired:
        raise Failure("%s: no end within %d s" % (" ".join(args), timeout))
    if done.returncode != 0:
        raise Failure("%s failed (%d):\n%s" % (" ".join(args), done.returncode, done.stdout[-3000:]))
    return done.stdout


def install_host_packages():
    missing = [p for p in HOST_PACKAGES
               if "install ok installed" not in subprocess.run(["dpkg-query", "-W", "-f=${Status}", p],
                                                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                                               text=True).stdout]
    if not missing:
        return
    log("installing " + " ".join(missing))
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    run(["apt-get", "update", "-q"], 600, env=env)
    # Without recommends: binfmt-support would register every emulator of
    # the package for the whole machine.
    run(["apt-get", "install", "-y", "-q", "--no-install-recommends"] + missing, 600, env=env)


def register_emulator():
    """armhf programs run natively on an ARM machine; elsewhere under
    qemu-arm-static through binfmt_misc. The entry stays, as the i386 one
    of scripts/i386-exec.sh does: the armhf tests name their emulator
    (qemu-arm) themselves, and an armhf program that one of them starts
    would fail without an entry."""
    if platform.machine().startswith(("arm", "aarch64")):
        return "natively"
    entry = os.path.join(BINFMT, BINFMT_ENTRY)
    if not os.path.exists(os.path.join(BINFMT, "register")):
        run(["mount", "-t", "binfmt_misc", "binfmt_misc", BINFMT], 30)
    if os.path.exists(entry):
        with open(entry, "w") as f:
            f.write("1")
    else:
        with open(os.path.join(BINFMT, "register"), "w") as f:
            f.write(BINFMT_RULE)
    return "under %s (binfmt_misc entry %s)" % (EMULATOR, BINFMT_ENTRY)


def root_packages():
    """The packages that the run command's setup installs on an armhf machine."""
    out = run(["bash", os.path.join(ROOT, "scripts", "setup.sh")], 120,
              env=dict(os.environ, KW_SETUP_PRINT="1", KW_SETUP_ARCH="armhf"))
    lines = out.strip().splitlines()
    if not lines or not lines[-1].split():
        raise Failure("the setup named no packages for armhf:\n" + out)
    return sorted(lines[-1].split())


def cached_root(cache):
    """The root's tarball, made when the cache has none for this package list."""
    packages = root_packages()
    command = ["mmdebstrap", "--arch=armhf", "--format=tar", "--include=" + ",".join(packages), SUITE]
    key = hashlib.sha256(" ".join(command + [MIRROR]).encode()).hexdigest()[:16]
    tarball = os.path.join(cache, "root-%s.tar" % key)
    if os.path.exists(tarball):
        log("root from the cache: %s" % tarball)
        return tarball
    os.makedirs(cache, exist_ok=True)
    log("making the root with mmdebstrap (%s)" % " ".join(packages))
    t0 = time.monotonic()
    part = tarball + ".part"
    # Ended by SIGTERM, not SIGKILL, if the lane stops meanwhile: mmdebstrap
    # then unmounts and removes what it made.
    maker = subprocess.Popen(command + [part, MIRROR], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    try:
        out = maker.communicate(timeout=MAKE_ROOT_S)[0]
    except BaseException as e:
        maker.terminate()
        try:
            maker.wait(120)
        except subprocess.TimeoutExpired:
            maker.kill()
        if os.path.exists(part):
            os.unlink(part)
        if isinstance(e, subprocess.TimeoutExpired):
            raise Failure("mmdebstrap: no root within %d s" % MAKE_ROOT_S)
        raise
    if maker.returncode != 0:
        raise Failure("mmdebstrap failed (%d):\n%s" % (maker.returncode, out[-3000:]))
    # The roots of other package lists are of no more use.
    for name in os.listdir(cache):
        if name.startswith("root-") and name.endswith(".tar"):
            os.unlink(os.path.join(cache, name))
    os.replace(part, tarball)
    log("root made in %.0f s (%d MB)" % (time.monotonic() - t0, os.path.getsize(tarball) >> 20))
    return tarball


def copy_checkout(into):
    files = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           stdout=subprocess.PIPE, check=True).stdout.split(b"\0")
    present = b"\0".join(f for f in files if f and os.path.lexists(os.path.join(ROOT, os.fsdecode(f))))
    os.makedirs(into)
    pack = subprocess.Popen(["tar", "-C", ROOT, "--null", "-T", "-", "-cf", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE)
    unpack = subprocess.Popen(["tar", "-C", into, "-xf", "-"], stdin=pack.stdout)
    pack.stdout.close()
    pack.stdin.write(present)
    pack.stdin.close()
    if pack.wait(120) != 0 or unpack.wait(120) != 0:
        raise Failure("the checkout could not be copied into the root")


def in_root(root):
    """The processes whose root directory is `root`."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink("/proc/%s/root" % pid) == root:
                found.append(int(pid))
        except OSError:
            pass
    return found


def mounts_below(path):
    with open("/proc/self/mountinfo") as f:
        return [line.split()[4] for line in f if line.split()[4].startswith(path + "/")]


# In a mount namespace of its own (the mounts vanish with it) and an IPC
# namespace of its own: proc, a pty instance for the touch tool, then the
# root. There run.sh starts as a job of its own (its own process group, as
# on a terminal); its end and the System V segments left in the namespace
# are reported after it.
START = r"""
set -e
r="$1"
mount -t proc proc "$r/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts"
if [ ! -L "$r/dev/ptmx" ]; then mount --bind "$r/dev/pts/ptmx" "$r/dev/ptmx"; fi
exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 KW_SCREEN=file KW_IDE_PORT="$2" KW_JOBS="$3" /bin/bash -c '
cd "$0"
set -m
bash scripts/run.sh </dev/null &
echo "pi: run.sh started as $!"
status=0
wait $! || status=$?
echo "pi: run.sh ended with $status"
echo "pi: System V shared memory segments: $(tail -n +2 /proc/sysvipc/shm | wc -l)"
tail -n +2 /proc/sysvipc/shm
' """ + CHECKOUT


class Run:
    """run.sh in the root, its output collected."""

    def __init__(self, root, log_path, port, jobs):
        self.root = root
        self.lines = []
        self.log = open(log_path, "w")
        self.proc = subprocess.Popen(["unshare", "--mount", "--ipc", "--propagation", "private", "--", "bash", "-c",
                                      START, "pi", root, str(port), str(jobs)],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            self.lines.append(line)
            self.log.write(line + "\n")
            self.log.flush()

    def line(self, part):
        """The first line of output that holds `part`, or None."""
        return next((l.strip() for l in list(self.lines) if part in l), None)

    def tail(self, n=40):
        return "\n".join(self.lines[-n:])

    def ended(self):
        return self.proc.poll() is not None

    def kill(self):
        """Ends every process of the run, whatever state it is in."""
        for _ in range(50):
            pids = in_root(self.root) + ([self.proc.pid] if not self.ended() else [])
            if not pids:
                break
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.1)
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            pass
        self.reader.join(10)
        self.log.close()


def screen_matches(run, framebuffer, results):
    """Waits until the page in the framebuffer equals the reference picture
    with the moving parts masked; the last shot stays in `results`."""
    shot = os.path.join(results, "screen.png")
    want = pictures.masked(pictures.read_png(REFERENCE), board_lane.HMI_MOVING)
    difference = ["no shot taken"]

    def same():
        if run.ended():
            raise Failure("run.sh ended before the page was shown:\n" + run.tail())
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "kw_screen.py"), "shot", framebuffer, shot,
                        "--geometry", "800x480"], stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, check=True)
        difference[0] = pictures.first_difference(pictures.masked(pictures.read_png(shot), board_lane.HMI_MOVING),
                                                  want)
        return difference[0] is None

    try:
        wait_for("the sample's page", SCREEN_S, same, step=1)
    except Failure:
        raise Failure("the page differs from %s: %s (the screen: %s)" % (REFERENCE, difference[0], shot))


def lane(args, results):
    t0 = time.monotonic()
    install_host_packages()
    log("armhf programs run " + register_emulator())
    tarball = cached_root(args.cache)
    work = tempfile.mkdtemp(prefix="kwpi.")
    root = os.path.join(work, "root")
    run_ = None
    try:
        os.makedirs(root)
        t = time.monotonic()
        run(["tar", "-C", root, "-xf", tarball], 600)
        copy_checkout(root + CHECKOUT)
        log("root unpacked, checkout copied in %.0f s" % (time.monotonic() - t))
        t = time.monotonic()
        run_ = Run(root, os.path.join(results, "run.log"), args.port, args.jobs)
        log("bash scripts/run.sh in the root (its output: %s)" % os.path.join(results, "run.log"))

        def up():
            if run_.ended():
                raise Failure("run.sh ended before the system ran:\n" + run_.tail())
            return run_.line("system running; ")

        running = wait_for("system running", HOST_UP_S, up, step=1)
        log("ok    %.0f s after the start the host says: %s" % (time.monotonic() - t, running))
        started = run_.line("pi: run.sh started as")
        if not started or "working directory " not in running:
            raise Failure("run.sh's process or the working directory is not in the output:\n" + run_.tail())
        pid = int(started.split()[-1])
        if pid not in in_root(root):
            raise Failure("run.sh (%d) is not found among the processes in the root" % pid)
        workdir = os.path.normpath(running.split("working directory ", 1)[1].split(";")[0])
        screen_matches(run_, root + workdir + "/framebuffer", results)
        log("ok    the page equals %s (moving parts masked)" % os.path.relpath(REFERENCE, ROOT))

        os.killpg(pid, signal.SIGINT)
        wait_for("the end of run.sh after Ctrl-C", STOP_S, run_.ended, step=0.2)
        run_.reader.join(10)
        # Both checks are made and reported, whichever fails.
        problems = []
        ended = run_.line("pi: run.sh ended with")
        if ended == "pi: run.sh ended with 0":
            log("ok    run.sh ended with 0 after Ctrl-C")
        else:
            problems.append("run.sh did not end cleanly after Ctrl-C (%s)" % ended)
        left = []
        stray = in_root(root)
        if stray:
            left.append("processes " + " ".join(map(str, stray)))
        if os.path.lexists(root + workdir):
            left.append("the working directory " + workdir)
        shm = os.listdir(root + "/dev/shm")
        if shm:
            left.append("in /dev/shm: " + " ".join(shm))
        segments = run_.line("pi: System V shared memory segments:")
        if segments != "pi: System V shared memory segments: 0":
            left.append(segments or "no count of System V segments")
        if left:
            problems.append("left behind after Ctrl-C: " + "; ".join(left))
        if problems:
            raise Failure("\n".join(problems) + "\n" + run_.tail(12))
        log("ok    nothing left behind (no process, working directory or shared memory segment)")
    finally:
        if run_:
            run_.kill()
        if mounts_below(work):
            log("mounts remain below %s; it is not removed" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
        log("lane time %.0f s" % (time.monotonic() - t0))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cache", default=os.environ.get("KW_PI_CACHE", os.path.join(ROOT, "build", "pi-cache")))
    p.add_argument("--results", default=os.path.join(ROOT, "build", "pi"))
    p.add_argument("--port", type=int, default=int(os.environ.get("KW_IDE_PORT", "5790")))
    p.add_argument("--jobs", type=int, default=int(os.environ.get("KW_JOBS", str(os.cpu_count() or 1))))
    args = p.parse_args()
    signal.signal(signal.SIGTERM, board_lane.stop_on_signal)
    signal.signal(signal.SIGINT, board_lane.stop_on_signal)
    shutil.rmtree(args.results, ignore_errors=True)
    os.makedirs(args.results)
    try:
        lane(args, args.results)
    except Failure as e:
        log("FAIL  " + str(e))
        return 1
    log("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
