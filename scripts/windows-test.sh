#!/usr/bin/env bash
# Builds the launcher's Windows libraries and their unit tests with MinGW-w64 into
# build-windows/ and runs the tests as Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

deps=$(scripts/windows-deps.sh | tail -n1)
cmake -G Ninja -B build-windows -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DZUVO_WINDOWS_DEPS="$deps" >/dev/null
ninja -C build-windows

# One Wine prefix inside the build folder and one wineserver for the whole run: each test
# program would otherwise pay Wine's start-up, and Wine's helpers would hold CTest's pipes.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
[ -d "$WINEPREFIX" ] || wineboot --init >/dev/null 2>&1
wineserver --persistent=60 2>/dev/null || true  # it may be up already, from wineboot
trap 'wineserver --kill 2>/dev/null || true' EXIT
ctest --test-dir build-windows --output-on-failure -j2 --timeout 300
