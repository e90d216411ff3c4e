#!/usr/bin/env python3
"""Writes a game archive of about SIZE MiB for the install benchmark: thousands of files in
nested folders, half of the bytes incompressible (random) and half compressible (text-like),
plus the entry bin/game. Deterministic for a given size."""
import random
import sys
import zipfile

def main():
    path, size_mib = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261216)
    target = size_mib << 20
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(4000)]
    corpus = " ".join(rng.choice(vocabulary) for _ in range(1_500_000)).encode()
    written = 0
    index = 0
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        info = zipfile.ZipInfo("bin/game")
        info.external_attr = (0o100755 << 16)
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, b"#!/bin/sh\necho game\n")
        while written < target:
            # sizes spread from 1 KiB to 2 MiB, most of them small
            size = min(int(1024 * (2 ** rng.uniform(0, 11))), target - written)
            folder = "data/%02d/%02d" % (index % 37, index % 11)
            info = zipfile.ZipInfo("%s/file%05d.bin" % (folder, index))
            info.external_attr = (0o100644 << 16)
            info.compress_type = zipfile.ZIP_DEFLATED
            if index % 2 == 0:
                data = rng.randbytes(size)
            else:
                start = rng.randrange(len(corpus) - size)
                data = corpus[start:start + size]
            archive.writestr(info, data)
            written += size
            index += 1
    print("%d files, %d MiB unpacked" % (index + 1, written >> 20))

if __name__ == "__main__":
    main()
