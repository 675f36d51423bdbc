"""The emulated board's guest: Debian's armhf kernel and busybox, fetched with
apt-get download and unpacked with dpkg-deb -x into a cache directory (nothing
armhf is installed into this machine), and an initramfs made of busybox, the
kernel modules the board needs and our init script."""
import os
import shutil
import stat
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# What the board needs of the kernel's modules: the virtio transport, the
# display, the input devices, the share, the network and the virtual video
# test driver (the video overlay's device). Their dependencies come along,
# each loaded before the modules that need it.
MODULES = ["virtio_mmio", "virtio-gpu", "virtio_input", "evdev", "9pnet_virtio", "9p", "virtio_net", "vivid"]
# Parameters of the modules that take some: the video driver makes one
# capture device (/dev/video0, one webcam input) and its own framebuffer, which is the overlay's target (it draws its overlay
# into no other). Being loaded after the display's, that framebuffer is the
# second one.
MODULE_PARAMETERS = {"vivid": "n_devs=1 node_types=0x10001 num_inputs=1 input_types=0"}
# Modules that only one check needs: a kernel without them still boots the
# board, and that check fails on the missing device.
OPTIONAL_MODULES = ["vivid"]

DOWNLOAD_SECONDS = 600


class GuestError(Exception):
    pass


def log(text):
    print("board: " + text, flush=True)


def run(args, cwd=None, timeout=DOWNLOAD_SECONDS):
    try:
        done = subprocess.run(args, cwd=cwd, timeout=timeout, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, text=True)
    except subprocess.TimeoutExpired:
        raise GuestError("%s: no end within %d s" % (" ".join(args), timeout))
    if done.returncode != 0:
        raise GuestError("%s failed (%d):\n%s" % (" ".join(args), done.returncode, done.stdout[-3000:]))
    return done.stdout


def kernel_package():
    """The versioned kernel package that Debian's armmp meta package names."""
    out = run(["apt-cache", "depends", "linux-image-armmp:armhf"], timeout=120)
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends: linux-image-") and line.split(":")[1].strip().endswith("-armmp"):
            return line.split(":")[1].strip()
    raise GuestError("apt-cache names no kernel for linux-image-armmp:armhf:\n" + out)


def fetch(cache, package):
    """The package's file in the cache, downloaded when missing."""
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    stem = package.split(":")[0] + "_"
    found = [f for f in os.listdir(debs) if f.startswith(stem) and f.endswith("_armhf.deb")]
    if not found:
        log("downloading %s" % package)
        run(["apt-get", "download", "-q", package + ":armhf"], cwd=debs)
        found = [f for f in os.listdir(debs) if f.startswith(stem) and f.endswith("_armhf.deb")]
        if not found:
            raise GuestError("apt-get download gave no file for " + package)
    return os.path.join(debs, sorted(found)[-1])


def unpack(deb, into):
    """Unpacks the package once; the marker file says that it is complete."""
    marker = into + ".done"
    if os.path.exists(marker):
        return
    shutil.rmtree(into, ignore_errors=True)
    os.makedirs(into)
    run(["dpkg-deb", "-x", deb, into])
    open(marker, "w").close()


def modinfo(path, key):
    with open(path, "rb") as f:
        data = f.read()
    tag = b"\0" + key.encode() + b"="
    at = data.find(tag)
    if at < 0:
        return ""
    end = data.find(b"\0", at + 1)
    return data[at + len(tag):end].decode()


def module_order(moddir):
    """The module files to load, each after those it depends on."""
    files = {}
    for top, _, names in os.walk(moddir):
        for n in names:
            if n.endswith(".ko"):
                files[n[:-3].replace("-", "_")] = os.path.join(top, n)
    order = []

    def add(name, chain):
        key = name.replace("-", "_")
        if key in order:
            return
        if key not in files:
            raise GuestError("the kernel has no module " + name)
        if key in chain:
            raise GuestError("modules depend on each other in a circle: " + " ".join(chain))
        for dep in filter(None, modinfo(files[key], "depends").split(",")):
            add(dep, chain + [key])
        order.append(key)

    for m in MODULES:
        if m in OPTIONAL_MODULES and m.replace("-", "_") not in files:
            log("the kernel has no module %s: the board goes without it" % m)
            continue
        add(m, [])
    return [files[k] for k in order]


def cpio_newc(root, out_path):
    """An initramfs archive (cpio "newc") of the tree below `root`."""
    ino = [1000]

    def entry(out, name, mode, data=b"", nlink=1):
        ino[0] += 1
        namez = name.encode() + b"\0"
        head = "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X" % (
            ino[0], mode, 0, 0, nlink, 0, len(data), 0, 0, 0, 0, len(namez), 0)
        out.write(head.encode() + namez)
        out.write(b"\0" * ((4 - (110 + len(namez)) % 4) % 4))
        out.write(data)
        out.write(b"\0" * ((4 - len(data) % 4) % 4))

    with open(out_path, "wb") as out:
        for top, dirs, names in os.walk(root):
            dirs.sort()
            rel = os.path.relpath(top, root)
            if rel != ".":
                entry(out, rel, stat.S_IFDIR | 0o755, nlink=2)
            for n in sorted(names):
                full = os.path.join(top, n)
                name = os.path.normpath(os.path.join(rel, n))
                st = os.lstat(full)
                if stat.S_ISLNK(st.st_mode):
                    entry(out, name, stat.S_IFLNK | 0o777, os.readlink(full).encode())
                else:
                    with open(full, "rb") as f:
                        entry(out, name, stat.S_IFREG | (st.st_mode & 0o777), f.read())
        entry(out, "TRAILER!!!", 0)


def prepare(cache):
    """Kernel and initramfs in `cache`: (kernel path, initramfs path)."""
    os.makedirs(cache, exist_ok=True)
    kernel_pkg = kernel_package()
    unpack(fetch(cache, kernel_pkg), os.path.join(cache, "kernel"))
    unpack(fetch(cache, "busybox-static"), os.path.join(cache, "busybox"))
    version = kernel_pkg[len("linux-image-"):]
    kernel = os.path.join(cache, "kernel", "boot", "vmlinuz-" + version)
    if not os.path.exists(kernel):
        raise GuestError("no kernel at " + kernel)
    initrd = os.path.join(cache, "initrd-" + version + ".cpio")
    init = os.path.join(HERE, "init")
    # The archive is made again when the init script or the module list changed.
    newest = max(os.path.getmtime(init), os.path.getmtime(os.path.abspath(__file__)))
    if os.path.exists(initrd) and os.path.getmtime(initrd) >= newest:
        return kernel, initrd
    tree = os.path.join(cache, "initrd-tree")
    shutil.rmtree(tree, ignore_errors=True)
    for d in ["bin", "sbin", "dev", "proc", "sys", "tmp", "mnt", "lib", "etc", "modules", "root"]:
        os.makedirs(os.path.join(tree, d))
    shutil.copy(os.path.join(cache, "busybox", "bin", "busybox"), os.path.join(tree, "bin", "busybox"))
    shutil.copy(init, os.path.join(tree, "init"))
    os.chmod(os.path.join(tree, "init"), 0o755)
    names = []
    for i, path in enumerate(module_order(os.path.join(cache, "kernel", "lib", "modules", version))):
        name = "%02d-%s" % (i, os.path.basename(path))
        shutil.copy(path, os.path.join(tree, "modules", name))
        parameters = MODULE_PARAMETERS.get(os.path.basename(path)[:-3].replace("-", "_"), "")
        names.append((name + " " + parameters).strip())
    with open(os.path.join(tree, "modules", "order"), "w") as f:
        f.write("\n".join(names) + "\n")
    cpio_newc(tree, initrd + ".part")
    os.replace(initrd + ".part", initrd)
    return kernel, initrd


if __name__ == "__main__":
    try:
        print(prepare(sys.argv[1]))
    except GuestError as e:
        sys.exit("board: " + str(e))
