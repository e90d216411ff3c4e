#!/usr/bin/env bash
# Makes a game's folder and zip archives of it with the tools game makers use, for the archive
# tests (tests/unit/archives_test.cpp): Info-ZIP, 7-Zip, bsdtar, and Python's zipfile for the
# names Windows tools write (code page 874 without the UTF-8 flag, "\" as the separator).
# Usage: make.sh FOLDER; FOLDER/tree is the game, FOLDER/<case>.zip the archives.
set -euo pipefail
out=$1
rm -rf "$out"
mkdir -p "$out/tree/data" "$out/tree/empty" "$out/tree/tools"
tree="$out/tree"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

printf '#!/bin/sh\nexit 0\n' >"$tree/Game.exe"
printf '#!/bin/sh\necho run\n' >"$tree/tools/run.sh"
chmod 755 "$tree/Game.exe" "$tree/tools/run.sh"
# Compressible, so that every method really packs it.
python3 -c 'import sys; sys.stdout.write("".join("level %d: ผ่าน\n" % i for i in range(3000)))' \
  >"$tree/data/blob.bin"
printf 'stage one\n' >"$tree/data/ด่าน1.dat"
# Code page 874 has these in its 0x80-0x9F extras (en dash, ellipsis).
printf 'theme\n' >"$tree/data/เพลง – ธีม….txt"
find "$tree" -exec touch -d '2024-01-02 03:04:05' {} +

(cd "$tree" && zip -qr -X ../zip-default.zip .)
(cd "$tree" && zip -qr -X -0 ../zip-stored.zip .)
# Through a pipe zip can't seek back: sizes go in data descriptors after each entry.
(cd "$tree" && zip -qr -X - . | cat >../zip-streamed.zip)
(cd "$tree" && zip -qr -X -fz ../zip-zip64.zip .)
(cd "$out" && mv tree game && zip -qr -X folder-itself.zip game && mv game tree)
for method in Deflate Copy Deflate64 LZMA BZip2; do
  (cd "$tree" && 7z a -tzip -mm=$method -bd -bso0 -bsp0 "../7z-$method.zip" . >/dev/null)
done
(cd "$out" && bsdtar -a -cf bsdtar.zip -C tree .)

python3 - "$out" <<'PYTHON'
import os, struct, sys, zipfile, zlib

out = sys.argv[1]
tree = os.path.join(out, "tree")


def entries():
    for folder, folders, files in os.walk(tree):
        folders.sort()
        for name in sorted(folders) + sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, tree)
            yield relative + ("/" if os.path.isdir(path) else ""), path


class RawName(zipfile.ZipInfo):
    """zipfile writes names only as ASCII or flagged UTF-8; Windows tools write their code
    page, or "\\" separators, without the flag."""

    __slots__ = ("raw",)

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits & ~0x800


def write(name, encode, unicode_path=False):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as archive:
        for relative, path in entries():
            info = RawName.from_file(path, relative)
            info.raw = encode(info.filename)
            if unicode_path and not info.filename.isascii():
                text = info.filename.encode("utf-8")
                info.extra = struct.pack("<HHBI", 0x7075, 5 + len(text), 1,
                                         zlib.crc32(info.raw)) + text
            if os.path.isdir(path):
                archive.writestr(info, b"")
            else:
                with open(path, "rb") as source:
                    archive.writestr(info, source.read())


write("python-cp874.zip", lambda name: name.encode("cp874"))
write("python-backslash.zip", lambda name: name.replace("/", "\\").encode("utf-8"))
# 0xFC has no character in code page 874, and the bytes are no UTF-8 either.
write("python-not-text.zip",
      lambda name: name.encode("cp874").replace("ด".encode("cp874"), b"\xfc"))
# Info-ZIP's Unicode Path field beside names that are no text: readers take the field's.
write("python-unicode-path.zip",
      lambda name: name.encode("cp874").replace("ด".encode("cp874"), b"\xfc"), unicode_path=True)
PYTHON
