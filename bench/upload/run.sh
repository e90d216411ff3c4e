#!/bin/sh
# Upload receive benchmark, run by hand (never by CI). Against a local zuvo-store it measures,
# in each round beside the baseline measured in the same round:
#   one part:  one 24 MiB build part received (curl PUT -T, loopback; curl's time for the
#              request)  against  dd writing
#              24 MiB to the store's data folder's disk and syncing it
# then 8 owners' uploads of 4 parts each at once, with the store's peak resident memory
# before and after (VmHWM).
#
#   bench/upload/run.sh [ROUNDS]
# STORE=path/to/zuvo-store measures that program instead of building one (an older one, say).
set -eu

ROUNDS=${1:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=upload
. "$HERE/../lib.sh"
PART=25165824
if [ -z "${STORE:-}" ]; then
  build_targets zuvo-store
  STORE=$BUILD/zuvo-store
fi

OWNER=owner@bench.test
PASSWORD="bench owner password"
mkdir -p "$WORK/store"
echo "$PASSWORD" | "$STORE" owner-password --data "$WORK/store" --admin "$OWNER" --name owner
"$STORE" --listen 127.0.0.1:0 --data "$WORK/store" --admin "$OWNER" \
  >"$WORK/store.out" 2>"$WORK/store.err" &
SERVER_PID=$!
while ! grep -q 'listening on' "$WORK/store.out" 2>/dev/null; do sleep 0.1; done
URL=$(sed -n 's/.*listening on \(http:[^ ]*\).*/\1/p' "$WORK/store.out" | head -1)
TOKEN=$(node "$HERE/../pack/owner-token.mjs" "$URL" "$OWNER" "$PASSWORD")
curl -sf -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
  -d '{"id":"bench","title":"Bench","published":false,"price_lifetime":null}' "$URL/api/admin/games" >/dev/null
head -c $PART /dev/urandom >"$WORK/part.bin"

now() { date +%s.%N; }
hwm() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$SERVER_PID/status"; }
# start_upload: prints the query naming a fresh upload.
start_upload() {
  started=$(curl -sf -H "Authorization: Bearer $TOKEN" -H 'Content-Type: application/json' \
    -d "{\"game_id\":\"bench\",\"platform\":\"win\",\"version\":\"0.$(date +%s%N)\",\"entry\":\"Game.exe\"}" \
    "$URL/api/admin/builds/start")
  echo "$started" | python3 -c 'import json,sys,urllib.parse; s=json.load(sys.stdin); print(urllib.parse.urlencode({"key":s["key"],"upload_id":s["upload_id"]}))'
}
# put_part QUERY PART: sends the part from the file as curl reads it; prints the request's time.
put_part() {
  curl -sf -o /dev/null -w '%{time_total}' -X PUT -H "Authorization: Bearer $TOKEN" \
    -H 'Content-Type: application/octet-stream' -H 'Expect:' -T "$WORK/part.bin" \
    "$URL/api/admin/builds/part?$1&part=$2"
}

QUERY=$(start_upload)
put_part "$QUERY" 1 >/dev/null  # warm-up
round=1
ratios=""
while [ "$round" -le "$ROUNDS" ]; do
  sync
  start=$(now)
  dd if="$WORK/part.bin" of="$WORK/store/dd.bin" bs=1M conv=fdatasync status=none
  dd_s=$(echo "$start $(now)" | awk '{print $2 - $1}')
  rm -f "$WORK/store/dd.bin"
  sync
  part_s=$(put_part "$QUERY" $((round + 1)))
  ratio=$(echo "$part_s $dd_s" | awk '{printf "%.2f", $1 / $2}')
  ratios="$ratios $ratio"
  echo "part: received in ${part_s}s ($(echo "$part_s" | awk '{printf "%.0f", 24 / $1}') MiB/s)," \
       "baseline dd+fdatasync ${dd_s}s ($(echo "$dd_s" | awk '{printf "%.0f", 24 / $1}') MiB/s), ratio $ratio x dd"
  round=$((round + 1))
done
echo "median ratio: $(echo $ratios | tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}') x dd"

before=$(hwm)
start=$(now)
pids=""
for owner in 1 2 3 4 5 6 7 8; do
  (q=$(start_upload); for p in 1 2 3 4; do put_part "$q" "$p" >/dev/null || echo "$p" >>"$WORK/refused"; done) &
  pids="$pids $!"
done
for pid in $pids; do wait "$pid"; done
echo "8 uploads of 4 parts at once: $(echo "$start $(now)" | awk '{printf "%.2f", $2 - $1}')s," \
     "$(cat "$WORK/refused" 2>/dev/null | wc -l) of 32 parts refused," \
     "store peak resident $((before / 1024)) MiB before, $(($(hwm) / 1024)) MiB after"
uptime
