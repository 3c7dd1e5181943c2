#!/usr/bin/env python3
"""Writes the program's icon as PNG files at the sizes desktops ask for.

The icon is the 32x32 RGBA image the program carries (manifest/icons/32x32.rgba); each
size is a whole multiple of it, each source pixel becoming a square, so the larger
icons stay sharp. Usage: make_icons.py RGBA_FILE OUT_HICOLOR_DIR NAME
"""
import struct
import sys
import zlib
from pathlib import Path

SOURCE_SIZE = 32
SIZES = (32, 64, 128, 256)


def png(rgba: bytes, size: int) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    rows = bytearray()
    for y in range(size):
        rows.append(0)  # no filter
        for x in range(size):
            at = ((y * SOURCE_SIZE // size) * SOURCE_SIZE + x * SOURCE_SIZE // size) * 4
            rows += rgba[at:at + 4]
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def main() -> int:
    source, out, name = Path(sys.argv[1]), Path(sys.argv[2]), sys.argv[3]
    rgba = source.read_bytes()
    if len(rgba) != SOURCE_SIZE * SOURCE_SIZE * 4:
        print(f"{source}: not a {SOURCE_SIZE}x{SOURCE_SIZE} RGBA image", file=sys.stderr)
        return 1
    for size in SIZES:
        folder = out / f"{size}x{size}" / "apps"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / f"{name}.png").write_bytes(png(rgba, size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
