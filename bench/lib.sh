# Shared set-up of the native benchmarks (sourced by bench/*/run.sh after setting NAME):
# builds the targets they name in a Release build folder of their own, and gives each run a
# fresh WORK folder that is removed, with any server in SERVER_PID, when the script ends.
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-$NAME}
WORK=${WORK:-/work/tmp-bench-$NAME}

# build_targets TARGET...: configures once, then builds the targets (the driver included).
build_targets() {
  echo "== building $* in $BUILD"
  [ -f "$BUILD/build.ninja" ] || cmake -G Ninja -B "$BUILD" -S "$ROOT" -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$BUILD" -j2 "$@" >/dev/null
}
DRIVER=$BUILD/bench/bench-$NAME-driver

SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
rm -rf "$WORK"
mkdir -p "$WORK"
trap cleanup EXIT INT TERM

# median: the median of the numbers on standard input, one per line.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# serve_game_archive SIZE_MIB: the install benches' game archive of about SIZE MiB in
# $WORK/game.zip, served from loopback by the driver; sets BYTES, SHA and URL.
serve_game_archive() {
  python3 "$ROOT/bench/install/make_archive.py" "$WORK/game.zip" "$1"
  BYTES=$(stat -c %s "$WORK/game.zip")
  SHA=$(sha256sum "$WORK/game.zip" | cut -d' ' -f1)
  "$DRIVER" serve "$WORK/game.zip" "$SHA" "$WORK/port" &
  SERVER_PID=$!
  while [ ! -s "$WORK/port" ]; do sleep 0.1; done
  URL="http://127.0.0.1:$(cat "$WORK/port")"
}
