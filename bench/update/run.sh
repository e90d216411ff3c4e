#!/bin/sh
# Update benchmark, run by hand (never by CI).
#  1. Download and stage a release of about SIZE MiB (default 100) from a loopback server
#     with the launcher's own check, against the baseline `curl -s URL | tee FILE | sha256sum`
#     from the same server in the same run.
#  2. The cost of a check when that release is already staged (one manifest request and one
#     hash pass over the staged archive), against `sha256sum` of the same file.
#  3. The time from RestartToUpdate to the new window's first Info, beside the window's own
#     start-up, from the desktop update test (needs the main build in build/ and Xvfb).
#
#   bench/update/run.sh [SIZE_MIB] [ROUNDS]
set -eu

SIZE=${1:-100}
ROUNDS=${2:-3}
HERE=$(cd "$(dirname "$0")" && pwd)
NAME=update
. "$HERE/../lib.sh"
build_targets bench-update-driver

echo "== making a $SIZE MiB release archive (incompressible)"
head -c $((SIZE * 1048576)) /dev/urandom > "$WORK/Zuvo.exe"
(cd "$WORK" && zip -q -0 release.zip Zuvo.exe && rm Zuvo.exe)
BYTES=$(stat -c %s "$WORK/release.zip")

"$DRIVER" serve "$WORK/release.zip" "$WORK/port" 2>"$WORK/requests" &
SERVER_PID=$!
while [ ! -s "$WORK/port" ]; do sleep 0.1; done
URL="http://127.0.0.1:$(cat "$WORK/port")"

now() { date +%s.%N; }
mib_s() { echo "$1 $2" | awk '{printf "%.0f", $1 / 1048576 / $2}'; }

round=1
while [ "$round" -le "$ROUNDS" ]; do
  echo "== round $round ($(uptime | sed 's/.*load/load/'))"
  sync
  start=$(now)
  curl -s "$URL/update/win/9.0/Zuvo-win.zip" | tee "$WORK/copy.zip" | sha256sum >/dev/null
  curl_s=$(echo "$start $(now)" | awk '{print $2 - $1}')
  start=$(now)
  sha256sum "$WORK/copy.zip" >/dev/null
  hash_s=$(echo "$start $(now)" | awk '{print $2 - $1}')
  rm -f "$WORK/copy.zip"

  sync
  rm -rf "$WORK/data"
  : > "$WORK/requests"
  line=$(HOME="$WORK/home" XDG_DATA_HOME="$WORK/home/share" DBUS_SESSION_BUS_ADDRESS= \
         "$DRIVER" stage "$URL" "$WORK/data")
  download_s=$(echo "$line" | sed 's/.*download_s=\([^ ]*\).*/\1/')
  staged_s=$(echo "$line" | sed 's/.*staged_s=\([^ ]*\).*/\1/')
  requests=$(wc -l < "$WORK/requests")
  rm -rf "$WORK/data"

  echo "download and stage: launcher $(mib_s "$BYTES" "$download_s") MiB/s (${download_s}s)," \
       "baseline curl|tee|sha256sum $(mib_s "$BYTES" "$curl_s") MiB/s (${curl_s}s)," \
       "ratio $(echo "$curl_s $download_s" | awk '{printf "%.2f", $1 / $2}')"
  echo "check with the release staged: ${staged_s}s, baseline sha256sum of the archive ${hash_s}s;" \
       "$requests requests in the round (manifest, archive, manifest)"
  round=$((round + 1))
done

echo "== RestartToUpdate to the new window (desktop update test, build in $ROOT/build)"
if [ -x "$ROOT/build/zuvo" ] && [ -x "$ROOT/build/zuvo-test-window" ] &&
   [ -x "$ROOT/build/tests/desktop/zuvo-next" ]; then
  ZUVO_BIN=$ROOT/build/zuvo ZUVO_TEST_WINDOW_BIN=$ROOT/build/zuvo-test-window ZUVO_NEXT_BIN=$ROOT/build/tests/desktop/zuvo-next \
    ZUVO_NEXT_VERSION=$(strings "$ROOT/build/tests/desktop/zuvo-next" | sed -n 's/^ZUVOVER:\(.*\):END$/\1/p' | head -1) \
    ZUVO_BUILD=$ROOT/build ZUVO_RELEASE_DEV_KEY=$ROOT/build/release-dev-key.txt \
    node --test --test-name-pattern='finds, stages and applies' "$ROOT/tests/desktop/update.test.mjs" 2>&1 |
    grep -E "start-up|RestartToUpdate" || echo "the desktop test did not report (see its output)"
else
  echo "build the main tree first (scripts/build.sh)"
fi
