#!/bin/sh
# Packing and upload benchmark, run by hand (never by CI). Unpacks the install bench's
# archive of about SIZE MiB (default 1024, some 4,000 files) into a folder, then in each
# round measures, beside the baseline measured in the same round:
#   pack:   the launcher's zipBuild          against  zip -r -6 -y
#   upload: the launcher's upload to a local zuvo-store  against  curl sending the same
#           archive in the same 24 MiB parts (start, parts, finish)
# It prints times, throughputs, ratios and the launcher's peak resident memory.
# Needs about 5 x SIZE of free disk in WORK (default /work/tmp-bench-pack); removed at the end.
#
#   bench/pack/run.sh [SIZE_MIB] [ROUNDS]
set -eu

SIZE=${1:-1024}
ROUNDS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=pack
. "$HERE/../lib.sh"
PART=25165824
build_targets bench-pack-driver zuvo-store
mkdir -p "$WORK/home"

echo "== making a $SIZE MiB folder"
python3 "$ROOT/bench/install/make_archive.py" "$WORK/source.zip" "$SIZE"
unzip -q "$WORK/source.zip" -d "$WORK/Game.app"
rm -f "$WORK/source.zip"
FILES=$(find "$WORK/Game.app" | wc -l)
BYTES=$(du -sb "$WORK/Game.app" | cut -f1)
echo "folder: $FILES items, $BYTES bytes"

echo "== starting zuvo-store"
OWNER=owner@bench.test
PASSWORD="bench owner password"
mkdir -p "$WORK/store"
echo "$PASSWORD" | "$BUILD/zuvo-store" owner-password --data "$WORK/store" --admin "$OWNER" --name owner
"$BUILD/zuvo-store" --listen 127.0.0.1:0 --data "$WORK/store" --admin "$OWNER" --set google=on \
  >"$WORK/store.out" 2>"$WORK/store.err" &
SERVER_PID=$!
while ! grep -q 'listening on' "$WORK/store.out" 2>/dev/null; do sleep 0.1; done
URL=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$WORK/store.out" | head -1)
TOKEN=$(node "$HERE/owner-token.mjs" "$URL" "$OWNER" "$PASSWORD")
curl -sf -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
  -d '{"id":"bench","title":"Bench","published":false,"price_lifetime":null}' "$URL/api/admin/games" >/dev/null

now() { date +%s.%N; }
mib_s() { echo "$1 $2" | awk '{printf "%.0f", $1 / 1048576 / $2}'; }
field() { echo "$1" | sed "s/.*$2=\([^ ]*\).*/\1/"; }

# The same protocol as the launcher, with curl sending each part.
curl_upload() {
  archive=$1
  size=$(stat -c %s "$archive")
  sha=$(sha256sum "$archive" | cut -d' ' -f1)
  version=0.$(date +%s%N)
  started=$(curl -sf -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    -d "{\"game_id\":\"bench\",\"platform\":\"win\",\"version\":\"$version\",\"entry\":\"Game.app\"}" \
    "$URL/api/admin/builds/start")
  key=$(echo "$started" | python3 -c 'import json,sys; print(json.load(sys.stdin)["key"])')
  id=$(echo "$started" | python3 -c 'import json,sys; print(json.load(sys.stdin)["upload_id"])')
  query=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.urlencode({"key":sys.argv[1],"upload_id":sys.argv[2]}))' "$key" "$id")
  parts=""
  part=1
  offset=0
  while [ "$offset" -lt "$size" ]; do
    answer=$(tail -c +$((offset + 1)) "$archive" | head -c $PART | curl -sf -X PUT \
      -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/octet-stream' -H 'Expect:' \
      --data-binary @- "$URL/api/admin/builds/part?$query&part=$part")
    etag=$(echo "$answer" | python3 -c 'import json,sys; print(json.load(sys.stdin)["etag"])')
    parts="$parts{\"part\":$part,\"etag\":\"$etag\"},"
    part=$((part + 1))
    offset=$((offset + PART))
  done
  curl -sf -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    -d "{\"game_id\":\"bench\",\"platform\":\"win\",\"version\":\"$version\",\"entry\":\"Game.app\",\"key\":\"$key\",\"upload_id\":\"$id\",\"parts\":[${parts%,}],\"size\":$size,\"sha256\":\"$sha\"}" \
    "$URL/api/admin/builds/finish" >/dev/null
}

round=1
while [ "$round" -le "$ROUNDS" ]; do
  echo "== round $round"
  sync
  start=$(now)
  (cd "$WORK" && zip -q -r -6 -y "$WORK/baseline.zip" Game.app)
  zip_s=$(echo "$start $(now)" | awk '{print $2 - $1}')

  sync
  line=$("$DRIVER" pack "$WORK/Game.app" "$WORK/launcher.zip")
  pack_s=$(field "$line" seconds)
  pack_rss=$(field "$line" peak_rss_kib)
  echo "pack:   launcher ${pack_s}s ($(stat -c %s "$WORK/launcher.zip") bytes)," \
       "baseline zip -r -6 -y ${zip_s}s ($(stat -c %s "$WORK/baseline.zip") bytes)," \
       "time ratio $(echo "$pack_s $zip_s" | awk '{printf "%.2f", $1 / $2}') x zip," \
       "peak resident $((pack_rss / 1024)) MiB"
  rm -f "$WORK/baseline.zip"

  ARCHIVE_BYTES=$(stat -c %s "$WORK/launcher.zip")
  sync
  start=$(now)
  curl_upload "$WORK/launcher.zip"
  curl_s=$(echo "$start $(now)" | awk '{print $2 - $1}')
  line=$(HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/share" DBUS_SESSION_BUS_ADDRESS= \
         "$DRIVER" upload "$URL" "$TOKEN" bench "$WORK/launcher.zip")
  up_s=$(field "$line" seconds)
  up_rss=$(field "$line" peak_rss_kib)
  echo "upload: launcher $(mib_s "$ARCHIVE_BYTES" "$up_s") MiB/s (${up_s}s)," \
       "baseline curl $(mib_s "$ARCHIVE_BYTES" "$curl_s") MiB/s (${curl_s}s)," \
       "throughput ratio $(echo "$curl_s $up_s" | awk '{printf "%.2f", $1 / $2}') x curl," \
       "peak resident $((up_rss / 1024)) MiB"
  rm -f "$WORK/launcher.zip"
  round=$((round + 1))
done
uptime
