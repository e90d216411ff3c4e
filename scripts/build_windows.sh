#!/usr/bin/env bash
# Builds the release Zuvo.exe for Windows on Debian: one self-contained program file
# (statically linked, the web-view loader inside), cross-compiled with MinGW-w64; and beside
# it Zuvo-Setup.exe, its Thai installer (NSIS).
#
#   scripts/build_windows.sh --server-url URL --version VERSION --release-key KEY
#       [--sign-cert CERT [--sign-key KEY] [--sign-password-file FILE|-] [--timestamp-url URL]]
#
# KEY is the store's Ed25519 release public key (standard Base64, 44 characters; the store
# owner's key, whose private half signs the releases). Without it the build gets a development
# key of its own and its releases can't be published to a real store.
# With --sign-cert, Zuvo.exe, the uninstaller and Zuvo-Setup.exe are signed (Authenticode,
# SHA-256, osslsigncode): CERT is a PEM certificate with KEY its PEM private key, or a PKCS#12
# file (.p12, .pfx) holding both. A password is read from FILE, or from standard input with
# "-", never from the command line. --timestamp-url names an RFC 3161 time-stamp server.
# Needs scripts/install-deps.sh's packages and the .NET SDK (its NuGet client fetches the
# web-view SDK). The SDK and the Windows dependencies are cached in ~/.cache/zuvo/.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

server_url=${ZUVO_SERVER_URL:-http://127.0.0.1:8787}
version=${ZUVO_VERSION:-1.2.3}
release_key=${ZUVO_RELEASE_PUBLIC_KEY:-}
out=build-windows-release
sign_cert= sign_key= sign_password= timestamp_url=
while [ $# -gt 0 ]; do
  case $1 in
    --server-url) server_url=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --release-key) release_key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --sign-cert) sign_cert=$2; shift 2 ;;
    --sign-key) sign_key=$2; shift 2 ;;
    --sign-password-file) sign_password=$2; shift 2 ;;
    --timestamp-url) timestamp_url=$2; shift 2 ;;
    -h|--help) sed -n 2,17p "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "build_windows: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
if ! [[ $version =~ ^[A-Za-z0-9.+-]{1,32}$ ]]; then
  echo "build_windows: version must be 1 to 32 of A-Z a-z 0-9 . + -" >&2
  exit 2
fi
if [ -n "$sign_cert" ]; then
  [ -f "$sign_cert" ] || { echo "build_windows: no certificate file $sign_cert" >&2; exit 2; }
  case ${sign_cert,,} in
    *.p12 | *.pfx) ;;
    *) [ -f "$sign_key" ] || { echo "build_windows: --sign-key must name the certificate's PEM key" >&2; exit 2; } ;;
  esac
  export ZUVO_SIGN_CERT=$(realpath "$sign_cert") ZUVO_SIGN_TIMESTAMP=$timestamp_url
  [ -z "$sign_key" ] || export ZUVO_SIGN_KEY=$(realpath "$sign_key")
  if [ "$sign_password" = - ]; then
    # Read once: the installer's build signs the uninstaller, and two more signatures follow.
    password_dir=$(mktemp -d)
    trap 'rm -rf "$password_dir"' EXIT
    (umask 077 && cat >"$password_dir/password")
    export ZUVO_SIGN_PASS_FILE=$password_dir/password
  elif [ -n "$sign_password" ]; then
    export ZUVO_SIGN_PASS_FILE=$(realpath "$sign_password")
  fi
  sign_command=$PWD/installer/sign.sh
else
  [ -z "$sign_key$sign_password$timestamp_url" ] || { echo "build_windows: signing options need --sign-cert" >&2; exit 2; }
  echo "build_windows: no --sign-cert: Zuvo.exe and Zuvo-Setup.exe are not signed" >&2
  sign_command=
fi
[ -n "$release_key" ] || echo "build_windows: no --release-key: this build gets a development key" >&2

start=$(date +%s)
# The front end's npm files, pinned by package-lock.json, are embedded in the program.
[ -d node_modules ] || npm ci --no-audit --no-fund >&2
deps=$(scripts/windows-deps.sh | tail -n1)
sdk=$(scripts/webview2-sdk.sh | tail -n1)
cmake -G Ninja -B "$out" -S . -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DZUVO_WINDOWS_DEPS="$deps" \
  -DZUVO_WEBVIEW2_SDK="$sdk" -DserverURL="$server_url" -Dversion="$version" \
  -DreleasePublicKey="$release_key" >/dev/null
# A signed program is not the linker's output: the next build links it again.
if [ -e "$out/Zuvo.exe.signed" ]; then rm -f "$out/Zuvo.exe" "$out/Zuvo.exe.signed"; fi
ninja -C "$out" -j"$(nproc)" Zuvo >&2
tests/windows/exe_file_test.sh "$out/Zuvo.exe" "$version" >/dev/null

exe=$(realpath "$out/Zuvo.exe")
# Signed before it is packed, so that the installer and a published update carry one signed
# program.
if [ -n "$sign_command" ]; then
  "$sign_command" "$exe"
  touch "$out/Zuvo.exe.signed"
fi
installer_start=$(date +%s)
installer/build.sh "$exe" "$version" "$out/icons/zuvo.ico" "$out/Zuvo-Setup.exe" "$sign_command" >&2
setup=$(realpath "$out/Zuvo-Setup.exe")
[ -z "$sign_command" ] || "$sign_command" "$setup"
echo "Zuvo.exe: $exe"
echo "Zuvo-Setup.exe: $setup ($(wc -c <"$setup") bytes, $(( $(date +%s) - installer_start )) s)"
echo "size: $(wc -c <"$exe") bytes, version: $version, server: $server_url ($(( $(date +%s) - start )) s)"
