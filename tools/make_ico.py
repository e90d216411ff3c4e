#!/usr/bin/env python3
"""Build tool: packs PNG pictures (square, at most 256 px) into one Windows .ico file.
   make_ico.py <output.ico> <picture.png>..."""
import struct
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_ico.py <output.ico> <picture.png>...")
    pictures = [open(name, "rb").read() for name in sys.argv[2:]]
    offset = 6 + 16 * len(pictures)
    out = struct.pack("<HHH", 0, 1, len(pictures))
    for data in pictures:
        if data[:8] != b"\x89PNG\r\n\x1a\n":
            sys.exit("not a PNG picture")
        width, height = struct.unpack(">II", data[16:24])
        if width > 256 or height > 256:
            sys.exit("a picture is larger than 256 px")
        # 256 is written as 0; PNG entries are 32-bit pictures.
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(out + b"".join(pictures))


main()
