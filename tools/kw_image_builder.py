#!/usr/bin/env python3
"""Builds PLC code images for tests and the demo.

Compiles a small C program (see kw_image.h) with the lane's C compiler,
freestanding and without PIC, links it at the fixed address of the code area
and wraps it into the code image format: header, task records, trailer, the
code, and the link section with the program's imports; then the checksum and
the target checksum of the target that the image is built for.

With --broken-dir it also writes one deliberately broken image per way that
the loader must refuse (see BREAKS), each named <kind>.bin, and a list
"expected.txt" of "<kind> <error code>" lines.

Programs run with an argument vector only; nothing of the input reaches a
shell.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile

# The format's constants come from the header that the loader compiles
# against (include/KwCodeImage.h), so that the two cannot drift apart.
FORMAT_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "include", "KwCodeImage.h")


def read_format(path):
    values = {}
    with open(path) as f:
        for name, value in re.findall(r"^\s*KW_IMAGE_(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)\s*,", f.read(), re.M):
            values[name] = int(value, 0)
    return values


F = read_format(FORMAT_HEADER)
IMAGE_MAGIC = F["MAGIC"]
TASK_MAGIC = F["TASK_MAGIC"]
TRAILER_MAGIC = F["TRAILER_MAGIC"]
HEADER_SIZE = F["HEADER_SIZE"]
TASK_RECORD_SIZE = F["TASK_RECORD_SIZE"]
TRAILER_SIZE = F["TRAILER_SIZE"]
LINK_HEADER_SIZE = F["LINK_HEADER_SIZE"]
GROUP_SIZE = F["GROUP_SIZE"]
FUNCTION_REF_SIZE = F["FUNCTION_REF_SIZE"]
NAME_SIZE = F["NAME_SIZE"]
MAX_CODE_SIZE = F["MAX_CODE_SIZE"]

# kind -> load error code that the loader must report for it.
BREAKS = {
    "magic": F["ERR_MAGIC"],
    "task-count": F["ERR_TASK_COUNT"],
    "target-crc": F["ERR_TARGET_CRC"],
    "task-magic": F["ERR_TASK_MAGIC"],
    "task-index": F["ERR_TASK_INDEX"],
    "dbref-size": F["ERR_DATA_LINK"],
    "dbref-missing": F["ERR_DATA_LINK"],
    "group-block": F["ERR_DATA_LINK"],
    "group-offset": F["ERR_DATA_LINK"],
    "group-fixup-bits": F["ERR_DATA_LINK"],
    "fn-unknown": F["ERR_FUNCTION_LINK"],
    "fn-fixup-bits": F["ERR_FUNCTION_LINK"],
    "checksum": F["ERR_CHECKSUM"],
    "trailer-magic": F["ERR_TRAILER"],
    "align": F["ERR_ALIGNMENT"],
    # Bounds of the image.
    "bound-total": F["ERR_CHECKSUM"],
    "bound-parts": F["ERR_CHECKSUM"],
    "bound-cold-init-zero": F["ERR_CHECKSUM"],
    "bound-cold-init-outside": F["ERR_CHECKSUM"],
    "bound-records": F["ERR_TASK_MAGIC"],
    "bound-task-entry": F["ERR_TASK_MAGIC"],
    "bound-trailer": F["ERR_TRAILER"],
    "bound-link": F["ERR_DATA_LINK"],
    "bound-dataref-count": F["ERR_DATA_LINK"],
    "bound-group-fixups": F["ERR_DATA_LINK"],
    "bound-place-data": F["ERR_DATA_LINK"],
    "bound-fnref-count": F["ERR_FUNCTION_LINK"],
    "bound-place-fn": F["ERR_FUNCTION_LINK"],
}


def crc16(crc, data):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def target_crc(args):
    crc = 0xFFFF
    for v in (F["TARGET_CRC_SEED"], args.code1, args.data, args.code_size, args.data_size, F["TARGET_VERSION"],
              len(args.task)):
        crc = crc16(crc, u32(v))
    for t in args.task:
        tid, name, flags, period = t
        name_bytes = name.encode()[:30].ljust(30, b"\0")
        crc = crc16(crc, struct.pack("<H30sBBxxI4x", tid, name_bytes, flags, 1, period))
    for v in (args.code2, args.ret, args.ret_size):
        crc = crc16(crc, u32(v))
    return crc


def parse_int(text):
    return int(text, 0)


def parse_task(text):
    parts = text.split(":")
    if len(parts) != 4:
        raise argparse.ArgumentTypeError("task: id:name:flags:period")
    return (parse_int(parts[0]), parts[1], parse_int(parts[2]), parse_int(parts[3]))


def parse_entry(text):
    parts = text.split(":")
    if len(parts) not in (5, 6):
        raise argparse.ArgumentTypeError("entry: index:main:A:B:init[:word24]")
    return [parse_int(parts[0])] + parts[1:] + (["-"] if len(parts) == 5 else [])


def parse_dbref(text):
    parts = [parse_int(p) for p in text.split(":")]
    if len(parts) != 5:
        raise argparse.ArgumentTypeError("dbref: img:type:number:elems:size")
    return parts


def parse_symbol(text):
    parts = text.split(":")
    if len(parts) not in (4, 5) or (len(parts) == 5 and parts[4] != "ro"):
        raise argparse.ArgumentTypeError("symbol: name:type:offset:size[:ro]")
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.]*", parts[0]) or not re.fullmatch(r"[!-~]+", parts[1]):
        raise argparse.ArgumentTypeError("symbol: an IEC name and a one-word type")
    return (parts[0], parts[1], parse_int(parts[2]), parse_int(parts[3]), len(parts) == 5)


def symbol_table(args):
    """The program's symbol table: its variables in the DATA area by name, for
    the target's symbol server (stored there as the runtime's debug file)."""
    lines = ["KWSYMBOLS 1 0x%08X" % args.image_id]
    for name, iec_type, offset, size, read_only in args.symbol:
        if size <= 0 or offset < 0 or offset + size > args.data_size:
            raise SystemExit("kw_image_builder: symbol %s lies outside the DATA area" % name)
        lines.append("%s %s %d %d%s" % (name, iec_type, offset, size, " ro" if read_only else ""))
    return "\n".join(lines) + "\n"


def run(argv):
    result = subprocess.run(argv, capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stdout + result.stderr)
        raise SystemExit("kw_image_builder: %s failed" % argv[0])
    return result.stdout


def tool_for(cc, name):
    # arm-linux-gnueabihf-gcc -> arm-linux-gnueabihf-objcopy
    m = re.match(r"^(.*?)(gcc|cc|clang)(-[0-9.]+)?$", os.path.basename(cc))
    prefix = m.group(1) if m else ""
    return os.path.join(os.path.dirname(cc), prefix + name) if prefix else name


def compile_program(args, code_offset, workdir):
    """Compiles and links the program at code1 + code_offset; returns (code bytes, symbols)."""
    base = args.code1 + code_offset
    wrapper = os.path.join(workdir, "program.c")
    with open(wrapper, "w") as f:
        f.write('#include "%s"\n' % os.path.abspath(args.source))
        f.write("uint32_t kw_empty_body(uint32_t x) { return x; }\n")
    script = os.path.join(workdir, "image.ld")
    with open(script, "w") as f:
        f.write(
            "SECTIONS {\n"
            "  . = 0x%08X;\n"
            "  .text : { *(.text.startup*) *(.text*) }\n"
            "  .rodata : { *(.rodata*) *(.ARM.exidx*) *(.ARM.extab*) }\n"
            "  .data : { *(.data*) *(.got*) *(.bss*) *(COMMON) LONG(0) }\n"
            "  /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }\n"
            "}\n" % base)
    flags = ["-ffreestanding", "-fno-pic", "-fno-pie", "-nostdlib", "-O2", "-fno-builtin", "-fno-stack-protector",
             "-fno-asynchronous-unwind-tables", "-fno-unwind-tables", "-fno-exceptions"]
    if args.lane == "armhf":
        flags += ["-marm"]
    else:
        flags += ["-fcf-protection=none"]
    flags += ["-I" + os.path.dirname(os.path.abspath(__file__))] + ["-D" + d for d in args.define]
    obj = os.path.join(workdir, "program.o")
    elf = os.path.join(workdir, "program.elf")
    out = os.path.join(workdir, "program.bin")
    run([args.cc] + flags + ["-c", wrapper, "-o", obj])
    run([args.cc, "-nostdlib", "-static", "-no-pie", "-Wl,-T," + script, "-Wl,-e,0", "-Wl,--build-id=none",
         "-o", elf, obj, "-lgcc"])
    run([args.objcopy or tool_for(args.cc, "objcopy"), "-O", "binary", elf, out])
    symbols = {}
    for line in run([args.nm or tool_for(args.cc, "nm"), elf]).splitlines():
        parts = line.split()
        if len(parts) == 3:
            symbols[parts[2]] = int(parts[0], 16)
    with open(out, "rb") as f:
        code = f.read()
    return code, symbols


def fixup_word(place):
    if place >= MAX_CODE_SIZE:
        raise SystemExit("kw_image_builder: place 0x%X beyond the reach of a fixup" % place)
    return (place & 0xFFFFFF) | ((place >> 24) & 3) << 29


class Model:
    """Everything the image holds, before it is serialised."""

    def __init__(self):
        self.task_count_field = None
        self.records = []      # [magic, index, main, A, B, init, word24]
        self.dbrefs = []       # [img, type, number, elems, size]
        self.groups = []       # [type, number, offset, align, [places]] (places: ints or raw words)
        self.functions = []    # [name, [places]]
        self.cold_init = 0
        self.image_id = 0
        self.app = b""
        self.release = (0, 0, 0)
        self.target_crc = 0


def build_model(args, code_offset, code, symbols):
    m = Model()

    def offset_of(name):
        if name == "-":
            name = "kw_empty_body"
        if name not in symbols:
            raise SystemExit("kw_image_builder: symbol %s not found" % name)
        return symbols[name] - args.code1

    for e in args.entry:
        m.records.append([TASK_MAGIC, e[0], offset_of(e[1]), offset_of(e[2]), offset_of(e[3]), offset_of(e[4]),
                          0 if e[5] == "-" else offset_of(e[5])])
    m.cold_init = offset_of(args.cold_init)
    m.image_id = args.image_id
    m.app = args.app.encode()[:10].ljust(10, b" ")
    m.release = tuple(args.release)
    m.target_crc = args.target_crc if args.target_crc is not None else target_crc(args)
    m.dbrefs = [list(r) for r in args.dbref]
    groups = {}
    functions = {}
    for name, address in sorted(symbols.items(), key=lambda kv: kv[1]):
        place = address - args.code1
        g = re.match(r"^kwdb_(\d+)_(\d+)_(\d+)_(\d+)__", name)
        if g:
            key = tuple(int(x) for x in g.groups())
            groups.setdefault(key, []).append(place)
        f = re.match(r"^kwfn_(.+?)__", name)
        if f:
            functions.setdefault(f.group(1), []).append(place)
    m.groups = [[k[0], k[1], k[2], k[3], v] for k, v in groups.items()]
    m.functions = [[k, v] for k, v in functions.items()]
    return m


def serialise(m, code_offset, code):
    n = len(m.records)
    out = bytearray(code_offset)
    struct.pack_into("<HH", out, 0, IMAGE_MAGIC, n if m.task_count_field is None else m.task_count_field)
    for i, r in enumerate(m.records):
        struct.pack_into("<HHIIIIIII", out, HEADER_SIZE + TASK_RECORD_SIZE * i, r[0], r[1], r[2], r[3], r[4], r[5],
                         0, r[6], 0)
    trailer = HEADER_SIZE + TASK_RECORD_SIZE * n
    struct.pack_into("<H10sHHI", out, trailer, TRAILER_MAGIC, m.app, m.release[0], m.release[1], m.release[2])
    out += code
    out += bytes(-len(out) % 4)
    link_at = len(out)

    def word(p):
        return p if isinstance(p, Raw) else fixup_word(p)

    refs = b"".join(struct.pack("<BBHIHxx", *r) for r in m.dbrefs)
    groups = b"".join(struct.pack("<xxHIBBH", g[1], g[2], g[0], g[3], len(g[4])) +
                      b"".join(u32(word(p)) for p in g[4]) for g in m.groups)
    functions = b"".join(struct.pack("<%dsHxx" % NAME_SIZE, f[0].encode()[:NAME_SIZE - 1], len(f[1])) +
                         b"".join(u32(word(p)) for p in f[1]) for f in m.functions)
    o_refs = LINK_HEADER_SIZE
    o_groups = o_refs + len(refs)
    o_functions = o_groups + len(groups)
    link = struct.pack("<IIIIIII", 0, len(m.dbrefs), len(m.groups), len(m.functions), o_refs, o_groups, o_functions)
    out += link + refs + groups + functions
    total = len(out)
    struct.pack_into("<IIIIIIII", out, F["HDR_TARGET_CRC"], m.target_crc, m.image_id, total, link_at,
                     total - link_at, m.cold_init, 0, 0)
    struct.pack_into("<I", out, F["HDR_LINK_SECTION"], link_at)
    return out


class Raw(int):
    """A fixup word written as it is (for broken images)."""


def image_checksum(image):
    part = struct.unpack_from("<I", image, F["HDR_PART1"])[0] + struct.unpack_from("<I", image, F["HDR_PART2"])[0]
    at = F["HDR_CHECKSUM"]
    s = sum(image[:part]) - sum(image[at:at + 4])
    return s & 0xFFFFFFFF


def seal(image):
    struct.pack_into("<I", image, F["HDR_CHECKSUM"], 0)
    struct.pack_into("<I", image, F["HDR_CHECKSUM"], image_checksum(image))
    return image


def make_broken(kind, m, code_offset, code, args):
    """Returns the image broken in the given way."""
    import copy
    b = copy.deepcopy(m)
    if kind == "task-count":
        b.task_count_field = len(args.task) + 1
    elif kind == "task-magic":
        b.records[0][0] = 0x4B54
    elif kind == "task-index":
        b.records[0][1] = len(args.task)
    elif kind == "dbref-size":
        b.dbrefs[0][4] += 1
    elif kind == "dbref-missing":
        b.dbrefs[0][2] = 0xFFFE
    elif kind == "group-block":
        b.groups[0][1] = 0xFFFE
    elif kind == "group-offset":
        b.groups[0][2] = 0x100000
    elif kind == "group-fixup-bits":
        b.groups[0][4][0] = Raw(fixup_word(b.groups[0][4][0]) | 0x01000000)
    elif kind == "fn-unknown":
        b.functions[0][0] = "No_Such_Function"
    elif kind == "fn-fixup-bits":
        b.functions[0][1][0] = Raw(fixup_word(b.functions[0][1][0]) | 0x08000000)
    elif kind == "align":
        g = b.groups[0]
        b.groups.append([g[0], g[1], g[2] + 1, 4, []])
    elif kind == "bound-cold-init-zero":
        b.cold_init = 0
    elif kind == "bound-task-entry":
        b.records[0][2] = 0x7FFFFF0
    elif kind == "bound-dataref-count":
        pass  # patched below
    image = serialise(b, code_offset, code)
    link_at = struct.unpack_from("<I", image, F["HDR_LINK_SECTION"])[0]
    total = len(image)
    n = len(b.records)
    if kind == "magic":
        struct.pack_into("<H", image, F["HDR_MAGIC"], 0x5157)
    elif kind == "target-crc":
        struct.pack_into("<I", image, F["HDR_TARGET_CRC"], b.target_crc ^ 1)
    elif kind == "trailer-magic":
        struct.pack_into("<H", image, HEADER_SIZE + TASK_RECORD_SIZE * n, 0x4557)
    elif kind == "bound-total":
        struct.pack_into("<I", image, F["HDR_TOTAL_LENGTH"], args.code_size + 4)
    elif kind == "bound-parts":
        struct.pack_into("<I", image, F["HDR_PART2"], args.code_size)
    elif kind == "bound-cold-init-outside":
        struct.pack_into("<I", image, F["HDR_COLD_INIT"], total)
    elif kind == "bound-records":
        struct.pack_into("<I", image, F["HDR_TOTAL_LENGTH"], HEADER_SIZE + TASK_RECORD_SIZE * n - 4)
    elif kind == "bound-trailer":
        struct.pack_into("<I", image, F["HDR_TOTAL_LENGTH"], HEADER_SIZE + TASK_RECORD_SIZE * n + TRAILER_SIZE - 2)
        # Keep every entry offset inside the shortened image.
        for i in range(n):
            for field in (F["TSK_MAIN"], F["TSK_BODY_A"], F["TSK_BODY_B"], F["TSK_INIT"], F["TSK_WORD24"]):
                struct.pack_into("<I", image, HEADER_SIZE + TASK_RECORD_SIZE * i + field, 0)
        struct.pack_into("<I", image, F["HDR_COLD_INIT"], 4)
    elif kind == "bound-link":
        struct.pack_into("<I", image, F["HDR_LINK_SECTION"], total - 8)
    elif kind == "bound-dataref-count":
        struct.pack_into("<I", image, link_at + F["LNK_DATA_REF_COUNT"], 0x10000000)
    elif kind == "bound-group-fixups":
        groups = link_at + struct.unpack_from("<I", image, link_at + F["LNK_GROUPS"])[0]
        struct.pack_into("<H", image, groups + F["GRP_FIXUPS"], 0xFFFF)
    elif kind == "bound-place-data":
        first = link_at + struct.unpack_from("<I", image, link_at + F["LNK_GROUPS"])[0] + GROUP_SIZE
        struct.pack_into("<I", image, first, fixup_word(total - 2))
    elif kind == "bound-fnref-count":
        struct.pack_into("<I", image, link_at + F["LNK_FUNCTION_REF_COUNT"], 0x01000000)
    elif kind == "bound-place-fn":
        first = link_at + struct.unpack_from("<I", image, link_at + F["LNK_FUNCTION_REFS"])[0] + FUNCTION_REF_SIZE
        struct.pack_into("<I", image, first, fixup_word(total))
    seal(image)
    if kind == "checksum":
        struct.pack_into("<I", image, F["HDR_CHECKSUM"], (image_checksum(image) + 1) & 0xFFFFFFFF)
    return image


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cc", required=True, help="the lane's C compiler")
    p.add_argument("--lane", choices=("i386", "armhf"), required=True)
    p.add_argument("--objcopy")
    p.add_argument("--nm")
    p.add_argument("--source", required=True, help="the C program")
    p.add_argument("--define", action="append", default=[], help="NAME=VALUE for the program")
    p.add_argument("--out", required=True, help="the image file to write")
    p.add_argument("--broken-dir", help="also write the broken images into this directory")
    # The target the image is built for (the TargetCrc inputs).
    p.add_argument("--code1", type=parse_int, default=0x35000000)
    p.add_argument("--code2", type=parse_int, default=0)
    p.add_argument("--code-size", type=parse_int, required=True)
    p.add_argument("--data", type=parse_int, default=0x31000000)
    p.add_argument("--data-size", type=parse_int, required=True)
    p.add_argument("--ret", type=parse_int, default=0)
    p.add_argument("--ret-size", type=parse_int, default=0)
    p.add_argument("--task", type=parse_task, action="append", default=[], help="id:name:flags:period, in order")
    p.add_argument("--target-crc", type=parse_int, help="use this TargetCrc instead of computing it")
    # The image.
    p.add_argument("--entry", type=parse_entry, action="append", default=[],
                   help="index:main:A:B:init[:word24] symbols of a task record ('-' = empty body)")
    p.add_argument("--cold-init", required=True, help="symbol of the cold-init routine")
    p.add_argument("--dbref", type=parse_dbref, action="append", default=[], help="img:type:number:elems:size")
    p.add_argument("--image-id", type=parse_int, default=1)
    p.add_argument("--app", default="KWTEST")
    p.add_argument("--release", type=parse_int, nargs=3, default=[1, 0, 0], metavar=("MAJOR", "MINOR", "VALUE"))
    p.add_argument("--symbol", type=parse_symbol, action="append", default=[],
                   help="name:type:offset:size[:ro] of a variable in the DATA area, for --symbols-out")
    p.add_argument("--symbols-out", help="also write the program's symbol table into this file")
    args = p.parse_args()

    code_offset = (HEADER_SIZE + TASK_RECORD_SIZE * len(args.entry) + TRAILER_SIZE + 63) & ~63
    with tempfile.TemporaryDirectory() as workdir:
        code, symbols = compile_program(args, code_offset, workdir)
    model = build_model(args, code_offset, code, symbols)
    image = seal(serialise(model, code_offset, code))
    if len(image) > args.code_size:
        raise SystemExit("kw_image_builder: image of %d bytes exceeds the code size" % len(image))
    out_dir = os.path.dirname(args.out)
    if out_dir:
        os.makedirs(out_dir, exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(image)
    if args.symbols_out:
        with open(args.symbols_out, "w") as f:
            f.write(symbol_table(args))
    if args.broken_dir:
        if not model.records or not model.dbrefs or not model.groups or not model.functions:
            raise SystemExit("kw_image_builder: broken images need a task, a data-block reference, a data-block "
                             "import and a function import")
        os.makedirs(args.broken_dir, exist_ok=True)
        with open(os.path.join(args.broken_dir, "expected.txt"), "w") as listing:
            for kind, code_expected in BREAKS.items():
                with open(os.path.join(args.broken_dir, kind + ".bin"), "wb") as f:
                    f.write(make_broken(kind, model, code_offset, code, args))
                listing.write("%s %d\n" % (kind, code_expected))


if __name__ == "__main__":
    main()
