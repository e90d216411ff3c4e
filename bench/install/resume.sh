#!/bin/sh
# Resume benchmark, run by hand (never by CI): installs a game archive of about SIZE MiB
# (default 256) from a loopback server with the launcher's own install job, once
# undisturbed and once with the connection dropped at 50 % and 90 % of the archive, ROUNDS
# times each (default 5), and prints the medians: bytes the server sent against the
# archive's size, and the download phase's time against the undisturbed one (the retry
# pauses, 1 s each here, are printed apart).
#
#   bench/install/resume.sh [SIZE_MIB] [ROUNDS]
set -eu

SIZE=${1:-256}
ROUNDS=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=install
. "$HERE/../lib.sh"
build_targets bench-install-driver

serve_game_archive "$SIZE"
echo "archive: $BYTES bytes; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

# one_install CUTS: prints "download_s served_bytes"
one_install() {
  curl -s "$URL/cuts?at=$1" >/dev/null
  sync
  rm -rf "$WORK/data"
  line=$(HOME="$WORK/home" DBUS_SESSION_BUS_ADDRESS= "$DRIVER" install "$URL" "$WORK/data")
  rm -rf "$WORK/data"
  echo "$(echo "$line" | sed 's/.*download_s=\([^ ]*\).*/\1/') $(curl -s "$URL/served")"
}

: > "$WORK/plain"; : > "$WORK/dropped"
round=1
while [ "$round" -le "$ROUNDS" ]; do
  one_install "" >> "$WORK/plain"
  one_install "0.5,0.9" >> "$WORK/dropped"
  echo "round $round: undisturbed $(tail -1 "$WORK/plain"), dropped $(tail -1 "$WORK/dropped") (seconds, bytes sent)"
  round=$((round + 1))
done
plain_s=$(cut -d' ' -f1 "$WORK/plain" | median)
dropped_s=$(cut -d' ' -f1 "$WORK/dropped" | median)
dropped_bytes=$(cut -d' ' -f2 "$WORK/dropped" | median)
pauses=2  # two drops, each followed by the first pause (1 s): progress resets the count
echo "median of $ROUNDS: bytes sent $dropped_bytes for a $BYTES-byte archive," \
     "ratio $(echo "$dropped_bytes $BYTES" | awk '{printf "%.3f", $1 / $2}') (limit 1.05)"
echo "median of $ROUNDS: download undisturbed ${plain_s}s, dropped twice ${dropped_s}s," \
     "less ${pauses}s of pauses: ratio $(echo "$dropped_s $pauses $plain_s" | awk '{printf "%.3f", ($1 - $2) / $3}') (limit 1.1)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
