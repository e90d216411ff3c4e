#!/bin/sh
# Install benchmark, run by hand (never by CI): installs a game archive of about SIZE MiB
# (default 1024) from a loopback HTTP server with the launcher's own install job, and
# measures in the same run the two baselines of its phases:
#   download: curl -s URL | tee FILE | sha256sum
#   extract:  unzip -q ARCHIVE -d DIR
# It prints each phase's throughput against its baseline and the launcher's peak memory, and
# at the end the medians of the extract phase's times with the load average around the runs
# (figures taken beside other work are upper bounds).
# Needs about 5 x SIZE of free disk in WORK (default /work/tmp-bench-install); it is
# removed at the end.
#
#   bench/install/run.sh [SIZE_MIB] [ROUNDS]
set -eu

SIZE=${1:-1024}
ROUNDS=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=install
. "$HERE/../lib.sh"
build_targets bench-install-driver

echo "== making a $SIZE MiB archive"
serve_game_archive "$SIZE"
UNPACKED=$(unzip -l "$WORK/game.zip" | tail -1 | awk '{print $1}')
echo "archive: $BYTES bytes, $UNPACKED bytes unpacked"

now() { date +%s.%N; }
mib_s() { echo "$1 $2" | awk '{printf "%.0f", $1 / 1048576 / $2}'; }

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(loadavg)
: >"$WORK/times"

round=1
while [ "$round" -le "$ROUNDS" ]; do
  echo "== round $round"
  sync
  start=$(now)
  curl -s "$URL/api/download/bench/win" | tee "$WORK/copy.zip" | sha256sum >/dev/null
  curl_s=$(echo "$start $(now)" | awk '{print $2 - $1}')
  rm -f "$WORK/copy.zip"

  sync
  start=$(now)
  unzip -q "$WORK/game.zip" -d "$WORK/unzipped"
  unzip_s=$(echo "$start $(now)" | awk '{print $2 - $1}')
  rm -rf "$WORK/unzipped"

  sync
  rm -rf "$WORK/data"
  line=$(HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/share" DBUS_SESSION_BUS_ADDRESS= \
         "$DRIVER" install "$URL" "$WORK/data")
  rm -rf "$WORK/data"
  download_s=$(echo "$line" | sed 's/.*download_s=\([^ ]*\).*/\1/')
  extract_s=$(echo "$line" | sed 's/.*extract_s=\([^ ]*\).*/\1/')
  rss=$(echo "$line" | sed 's/.*peak_rss_kib=\([^ ]*\).*/\1/')
  events=$(echo "$line" | sed 's/.*events=\([^ ]*\).*/\1/')

  echo "download: launcher $(mib_s "$BYTES" "$download_s") MiB/s (${download_s}s)," \
       "baseline curl|tee|sha256sum $(mib_s "$BYTES" "$curl_s") MiB/s (${curl_s}s)," \
       "ratio $(echo "$curl_s $download_s" | awk '{printf "%.0f%%", 100 * $1 / $2}')"
  echo "extract:  launcher $(mib_s "$UNPACKED" "$extract_s") MiB/s (${extract_s}s)," \
       "baseline unzip -q $(mib_s "$UNPACKED" "$unzip_s") MiB/s (${unzip_s}s)," \
       "ratio $(echo "$unzip_s $extract_s" | awk '{printf "%.0f%%", 100 * $1 / $2}')"
  echo "launcher: peak resident memory $((rss / 1024)) MiB, $events task events"
  echo "$extract_s $unzip_s $rss" >>"$WORK/times"
  round=$((round + 1))
done

launcher_median=$(cut -d' ' -f1 "$WORK/times" | median)
unzip_median=$(cut -d' ' -f2 "$WORK/times" | median)
rss_max=$(cut -d' ' -f3 "$WORK/times" | sort -n | tail -1)
echo "== extract over $ROUNDS rounds: launcher median ${launcher_median}s, unzip -q median" \
     "${unzip_median}s, launcher time $(echo "$launcher_median $unzip_median" | \
     awk '{printf "%.2f", $1 / $2}')x unzip's; peak resident memory $((rss_max / 1024)) MiB"
echo "load average (1, 5, 15 min): before $load_before, after $(loadavg)"
