#!/usr/bin/env python3
"""Makes two versions of a game for the delta benchmark, in WORK/v1 and WORK/v2, and
WORK/changed.bin: the bytes of v2 that v1 does not hold (what any update must carry).

v1: about SIZE MiB in a few thousand files (half random, half text-like, 1 KiB to 2 MiB,
and a few large files of 16 to 64 MiB). v2 changes about 5 % of the bytes: files replaced,
bytes inserted in the middle of large files, files renamed and moved, files added and
removed. Deterministic for a given size."""
import os
import random
import shutil
import sys


def main():
    work, size_mib = sys.argv[1], int(sys.argv[2])
    rng = random.Random(20261217)
    target = size_mib << 20
    vocabulary = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
                  for _ in range(4000)]
    corpus = " ".join(rng.choice(vocabulary) for _ in range(3_000_000)).encode()

    def text(size):
        start = rng.randrange(len(corpus) - size)
        return corpus[start:start + size]

    def content(size):
        if rng.random() < 0.5:
            return rng.randbytes(size)
        # Text-like, in slices of at most 1 MiB (the corpus is smaller than a large file).
        return b"".join(text(min(1 << 20, size - at)) for at in range(0, size, 1 << 20))

    def write(root, name, data, mode=0o644):
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, mode)

    v1 = os.path.join(work, "v1")
    files = {}  # name -> size
    write(v1, "bin/game", b"#!/bin/sh\necho game\n", 0o755)
    written, index = 0, 0
    large = 0
    while written < target:
        if large < 8 and index % 400 == 0:
            size = rng.randint(16 << 20, 64 << 20)
            name = "paks/pak%02d.pak" % large
            large += 1
        else:
            size = int(1024 * (2 ** rng.uniform(0, 11)))
            name = "data/%02d/%02d/file%05d.bin" % (index % 37, index % 11, index)
        size = min(size, target - written)
        write(v1, name, content(size))
        files[name] = size
        written += size
        index += 1

    v2 = os.path.join(work, "v2")
    shutil.copytree(v1, v2, symlinks=True)
    changed = bytearray()
    budget = written * 5 // 100
    spent = 0
    small = [name for name in files if name.startswith("data/")]
    paks = [name for name in files if name.startswith("paks/")]
    rng.shuffle(small)
    # Bytes inserted in the middle of the large files (a patch's new level data).
    for name in paks:
        path = os.path.join(v2, name)
        with open(path, "rb") as old:
            data = old.read()
        insert = content(rng.randint(256 << 10, 2 << 20))
        at = rng.randrange(len(data))
        with open(path, "wb") as out:
            out.write(data[:at] + insert + data[at:])
        changed += insert
        spent += len(insert)
    # Renamed and moved: the same bytes under new names (nothing new to carry).
    for name in small[:150]:
        os.makedirs(os.path.join(v2, "moved", os.path.dirname(name)), exist_ok=True)
        os.rename(os.path.join(v2, name), os.path.join(v2, "moved", name + ".renamed"))
    # Removed.
    for name in small[150:300]:
        os.remove(os.path.join(v2, name))
    # Replaced and added until about 5 % of the bytes are new.
    at = 300
    while spent < budget and at < len(small):
        name = small[at]
        at += 1
        data = content(files[name])
        if at % 2:
            write(v2, name, data)
        else:
            write(v2, "added/" + name, data)
        changed += data
        spent += len(data)
    with open(os.path.join(work, "changed.bin"), "wb") as out:
        out.write(changed)
    print("v1: %d files, %d MiB; v2: %d MiB new (%.1f %%)"
          % (len(files) + 1, written >> 20, spent >> 20, 100.0 * spent / written))


if __name__ == "__main__":
    main()
