#!/usr/bin/env bash
# Builds the launcher's Windows libraries and their unit tests with MinGW-w64 into
# build-windows/ and runs the tests as Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

deps=$(scripts/windows-deps.sh | tail -n1)
# Zuvo.exe needs the web-view SDK, fetched with the NuGet client of the .NET SDK.
sdk=
if command -v dotnet >/dev/null; then
  sdk=$(scripts/webview2-sdk.sh | tail -n1)
else
  echo "windows-test: no dotnet (NuGet client): Zuvo.exe and its tests are skipped" >&2
fi
cmake -G Ninja -B build-windows -S . -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DZUVO_WINDOWS_DEPS="$deps" \
  -DZUVO_WEBVIEW2_SDK="$sdk" -DtrustedRoots=/etc/ssl/certs/ca-certificates.crt >/dev/null
ninja -C build-windows

# One Wine prefix inside the build folder and one wineserver for the whole run: each test
# program would otherwise pay Wine's start-up, and Wine's helpers would hold CTest's pipes.
export WINEPREFIX="$PWD/build-windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
wineserver --persistent=60 2>/dev/null || true

# A TLS server whose certificate no trusted root vouches for (made for this run), for the
# client's refusal test.
tls=build-windows/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$tls/key.pem" -out "$tls/cert.pem" 2>/dev/null
ZUVO_TEST_TLS_PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
openssl s_server -quiet -www -accept "127.0.0.1:$ZUVO_TEST_TLS_PORT" -cert "$tls/cert.pem" \
  -key "$tls/key.pem" </dev/null >/dev/null 2>&1 &
tls_server=$!
export ZUVO_TEST_TLS_PORT ZUVO_TEST_TLS_CERT="$PWD/$tls/cert.pem"
trap 'kill $tls_server 2>/dev/null; wineserver --kill 2>/dev/null || true' EXIT
# Wine's own helper processes start with the first program of a session and outlive it: start
# them here, so that they don't hold the pipe of the first test CTest runs.
wineboot --init >/dev/null 2>&1 </dev/null
ctest --test-dir build-windows --output-on-failure -j2 --timeout 300
