"""PNG pictures for the board test: reading the emulator's screen dumps and
the reference pictures, writing pictures, comparing them pixel for pixel."""
import struct
import zlib


def read_png(path):
    """(width, height, rows of RGB bytes) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG file")
    at, idat, head = 8, b"", None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) != length:
            raise ValueError(path + ": cut short")
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if head is None:
        raise ValueError(path + ": no header")
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(path + ": only 8-bit RGB or RGBA without interlace is read")
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise ValueError(path + ": wrong amount of pixel data")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            elif kind != 0:
                raise ValueError(path + ": unknown filter")
        prev = line
        if bpp == 4:
            line = bytearray(b for j, b in enumerate(line) if j % 4 != 3)
        rows.append(bytes(line))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def first_difference(a, b):
    """None when the pictures are the same, else a text naming the first
    differing pixel."""
    (wa, ha, ra), (wb, hb, rb) = a, b
    if (wa, ha) != (wb, hb):
        return "size %dx%d instead of %dx%d" % (wa, ha, wb, hb)
    for y in range(ha):
        if ra[y] != rb[y]:
            x = next(i for i in range(0, wa * 3, 3) if ra[y][i:i + 3] != rb[y][i:i + 3]) // 3
            return "pixel (%d, %d) is #%s instead of #%s" % (x, y, ra[y][x * 3:x * 3 + 3].hex(),
                                                             rb[y][x * 3:x * 3 + 3].hex())
    return None


MASK = b"\xff\x00\xff"


def masked(picture, rectangles):
    """The picture with the rectangles (x1, y1, x2, y2, inclusive) painted
    magenta: parts that move with time, left out of a comparison."""
    width, height, rows = picture
    rows = [bytearray(r) for r in rows]
    for x1, y1, x2, y2 in rectangles:
        x1, x2 = max(0, x1), min(width - 1, x2)
        for y in range(max(0, y1), min(height - 1, y2) + 1):
            rows[y][x1 * 3:(x2 + 1) * 3] = MASK * (x2 + 1 - x1)
    return width, height, [bytes(r) for r in rows]
