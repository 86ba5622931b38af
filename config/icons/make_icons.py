#!/usr/bin/env python3
"""Draws the application icon (a blue rounded square with a white work-order sheet) and writes the five
icon files of the bundle settings: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico."""
import struct
import zlib
from pathlib import Path


def pixel(x, y, n):
    """RGBA of pixel (x, y) in an n x n icon, with 4x4 supersampling for smooth edges."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(4):
        for sx in range(4):
            u = (x + (sx + 0.5) / 4) / n
            v = (y + (sy + 0.5) / 4) / n
            r = 0.18
            dx = max(abs(u - 0.5) - (0.5 - r), 0)
            dy = max(abs(v - 0.5) - (0.5 - r), 0)
            if dx * dx + dy * dy > r * r:
                continue
            col = (47 + 30 * v, 111 - 20 * v, 214, 255)
            sheet = 0.27 <= u <= 0.73 and 0.2 <= v <= 0.8
            line = sheet and any(abs(v - c) < 0.025 for c in (0.35, 0.47, 0.59)) and 0.34 <= u <= 0.66
            if sheet and not line:
                col = (255, 255, 255, 255)
            elif line:
                col = (47, 111, 214, 255)
            for i in range(4):
                acc[i] += col[i] if i < 3 else 255
    a = acc[3] / 16
    if a == 0:
        return (0, 0, 0, 0)
    return tuple(int(acc[i] / (acc[3] / 255) + 0.5) for i in range(3)) + (int(a + 0.5),)


def rgba(n):
    return [pixel(x, y, n) for y in range(n) for x in range(n)]


def png(n):
    px = rgba(n)
    raw = b"".join(b"\0" + bytes(c for p in px[y * n:(y + 1) * n] for c in p) for y in range(n))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp(n):
    """A 32-bit BMP as stored in an ICO: bottom-up BGRA rows, double height, then the AND mask."""
    px = rgba(n)
    rows = b"".join(bytes(c for p in px[y * n:(y + 1) * n] for c in (p[2], p[1], p[0], p[3]))
                    for y in reversed(range(n)))
    mask_row = ((n + 31) // 32) * 4
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(rows), 0, 0, 0, 0)
    return header + rows + b"\0" * (mask_row * n)


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for n, data in images:
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


here = Path(__file__).resolve().parent
(here / "32x32.png").write_bytes(png(32))
(here / "128x128.png").write_bytes(png(128))
(here / "128x128@2x.png").write_bytes(png(256))
(here / "icon.icns").write_bytes(icns([(b"ic07", png(128)), (b"ic08", png(256))]))
(here / "icon.ico").write_bytes(ico([(16, bmp(16)), (32, bmp(32)), (128, bmp(128)), (256, png(256))]))
