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
