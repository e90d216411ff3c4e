#!/bin/sh
# Delta update benchmark, run by hand (never by CI). Makes a game of about SIZE MiB (default
# 1024, a few thousand files) and a next version with about 5 % of its bytes new (files
# replaced, bytes inserted in the middle of large files, files renamed and moved, files added
# and removed), zips both, and measures beside baselines of the same run:
#   bytes:    what an update from v1 to v2 downloads (the chunks of v2's index that v1's
#             index lacks, plus the index)  against  zstd -3 of the new bytes themselves,
#             and what casync (its own defaults) must fetch for the same two folders
#   repair:   the chunk a launcher downloads for one changed byte in a large file
#   chunking: the store's indexing of the v2 archive  against  zstd -3 -T1 over the same
#             unpacked bytes (median of ROUNDS), with the indexing's peak resident memory
# Needs about 8 x SIZE of free disk in WORK (default /work/tmp-bench-delta); removed at the end.
#
#   bench/delta/run.sh [SIZE_MIB] [ROUNDS]
set -eu

SIZE=${1:-1024}
ROUNDS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=delta
. "$HERE/../lib.sh"
build_targets bench-delta-driver
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

echo "== making two versions of a $SIZE MiB game"
python3 "$HERE/make_versions.py" "$WORK" "$SIZE"
for version in v1 v2; do
  (cd "$WORK/$version" && zip -q -r -6 -y "$WORK/$version.zip" .)
done
echo "archives: v1 $(stat -c %s "$WORK/v1.zip") bytes, v2 $(stat -c %s "$WORK/v2.zip") bytes"

# index DATA_DIR VERSION: indexes VERSION's archive into DATA_DIR; prints seconds and peak KiB.
index() {
  mkdir -p "$1/builds"
  ln -f "$WORK/$2.zip" "$1/builds/$2.zip"
  sha=$(sha256sum "$WORK/$2.zip" | cut -d' ' -f1)
  /usr/bin/time -f '%M' -o "$WORK/rss" "$DRIVER" index "$1" "$2.zip" "$sha" | tr '\n' ' '
  cat "$WORK/rss"
}

echo "== bytes of the update"
index "$WORK/store" v1 >/dev/null
index "$WORK/store" v2 >/dev/null
zstd -q -3 -T1 -c "$WORK/changed.bin" | wc -c >"$WORK/changed.zst.size"
casync make --store="$WORK/castr1" "$WORK/v1.caidx" "$WORK/v1" >/dev/null
casync make --store="$WORK/castr2" "$WORK/v2.caidx" "$WORK/v2" >/dev/null
python3 - "$WORK" <<'PY'
import json, os, sys
work = sys.argv[1]
def index(version):
    return json.load(open(f"{work}/store/indexes/{version}.zip.json"))
def chunks(ix):
    return {c[0]: c[2] for f in ix["files"] for c in f.get("chunks", [])}
old, new = chunks(index("v1")), chunks(index("v2"))
index_size = os.path.getsize(f"{work}/store/indexes/v2.zip.json")
fetch = sum(size for name, size in new.items() if name not in old)
def castr(store):
    found = {}
    for folder, _, names in os.walk(store):
        for name in names:
            found[name] = os.path.getsize(os.path.join(folder, name))
    return found
c1, c2 = castr(f"{work}/castr1"), castr(f"{work}/castr2")
casync = sum(size for name, size in c2.items() if name not in c1) + os.path.getsize(f"{work}/v2.caidx")
changed = os.path.getsize(f"{work}/changed.bin")
changed_zst = int(open(f"{work}/changed.zst.size").read())
archive = os.path.getsize(f"{work}/v2.zip")
ours = fetch + index_size
print(f"new bytes in v2: {changed} ({changed_zst} with zstd -3)")
print(f"update downloads: {ours} bytes = chunks {fetch} + index {index_size}"
      f" = {ours / changed_zst:.2f} x zstd of the new bytes (aim <= 1.2)")
print(f"casync fetches:   {casync} bytes (chunks + .caidx); ours / casync = {ours / casync:.2f} (aim <= 1.0)")
print(f"full archive:     {archive} bytes; ours = {100 * ours / archive:.1f} % of it")
# Repair of one changed byte: the chunk that holds the middle byte of the largest file.
largest = max((f for f in index("v2")["files"] if f.get("chunks")), key=lambda f: f["size"])
middle, at = largest["size"] // 2, 0
for name, size, packed in largest["chunks"]:
    if at + size > middle:
        print(f"repair of one byte in {largest['path']}: {packed} bytes (one chunk of {size}; aim <= 262144)")
        break
    at += size
PY

echo "== chunking speed ($ROUNDS rounds)"
find "$WORK/v2" -type f -print0 | xargs -0 cat | wc -c >"$WORK/raw.size"
for round in $(seq "$ROUNDS"); do
  rm -rf "$WORK/round"
  set -- $(index "$WORK/round" v2)
  echo "$1" >>"$WORK/ours"
  echo "$2" >>"$WORK/ours.rss"
  start=$(date +%s.%N)
  find "$WORK/v2" -type f -print0 | xargs -0 cat | zstd -q -3 -T1 -c >/dev/null
  python3 -c "print($(date +%s.%N) - $start)" >>"$WORK/zstd"
  echo "round $round: index $1 s (peak $2 KiB), zstd -3 $(tail -1 "$WORK/zstd") s"
done
python3 - "$WORK" <<'PY'
import statistics, sys
work = sys.argv[1]
read = lambda name: [float(x) for x in open(f"{work}/{name}")]
raw = int(open(f"{work}/raw.size").read())
ours, zstd = statistics.median(read("ours")), statistics.median(read("zstd"))
print(f"median: index {raw / ours / 2**20:.0f} MiB/s, zstd -3 {raw / zstd / 2**20:.0f} MiB/s;"
      f" index / zstd speed = {zstd / ours:.2f} (aim >= 0.8); peak {max(read('ours.rss')) / 1024:.0f} MiB")
PY
