#!/bin/sh
# Verification benchmark, run by hand (never by CI): installs a game archive of about SIZE
# MiB (default 256), then checks the installed game ROUNDS times (default 5) as the
# library's verify action does, and hashes the same listed files as often with sha256sum;
# prints both medians. The files are read from the page cache in both.
#
#   bench/install/verify.sh [SIZE_MIB] [ROUNDS]
set -eu

SIZE=${1:-256}
ROUNDS=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=install
. "$HERE/../lib.sh"
build_targets bench-install-driver

serve_game_archive "$SIZE"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

rm -rf "$WORK/data"
HOME="$WORK/home" DBUS_SESSION_BUS_ADDRESS= "$DRIVER" verify "$URL" "$WORK/data" "$ROUNDS" |
  grep '^verify_s=' | sed 's/verify_s=//' > "$WORK/ours"
GAME="$WORK/data/games/bench"
python3 -c 'import json,sys; print("\n".join(f["path"] for f in json.load(open(sys.argv[1]))["files"]))' \
  "$WORK/data/games/bench.files.json" > "$WORK/list"
FILES=$(wc -l < "$WORK/list")
BYTES=$(cd "$GAME" && tr '\n' '\0' < "$WORK/list" | xargs -0 stat -c %s | awk '{s+=$1} END {print s}')
: > "$WORK/theirs"
round=1
while [ "$round" -le "$ROUNDS" ]; do
  start=$(date +%s.%N)
  (cd "$GAME" && tr '\n' '\0' < "$WORK/list" | xargs -0 sha256sum > /dev/null)
  echo "$(date +%s.%N) $start" | awk '{printf "%.3f\n", $1 - $2}' >> "$WORK/theirs"
  round=$((round + 1))
done

ours=$(median < "$WORK/ours")
theirs=$(median < "$WORK/theirs")
echo "$FILES files, $BYTES bytes; median of $ROUNDS: verify ${ours}s, sha256sum ${theirs}s," \
     "ratio $(echo "$ours $theirs" | awk '{printf "%.2f", $1 / $2}')"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
