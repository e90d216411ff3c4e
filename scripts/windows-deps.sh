#!/usr/bin/env bash
# Builds the launcher's Windows dependencies with Debian's MinGW-w64 from Debian's own source
# packages (never a downloaded binary): libsodium, libcurl with Schannel, libzip, zstd and
# GoogleTest, static, into one prefix, with a copy of nlohmann/json (header-only; the host's
# /usr/include can't be on a Windows include path). zlib is Debian's MinGW package.
#
# The prefix is cached by the pins below: a second run, or a run from another checkout on the
# same machine, finds it finished and does nothing. It prints the prefix on its last line.
#
#   scripts/windows-deps.sh            # build (or reuse) and print the prefix
set -euo pipefail
cd "$(dirname "$0")/.."

# Upstream versions from Debian 12; the Debian revision may move with security updates. Raise
# recipe when the build steps below change, so that cached prefixes are made again.
recipe=1
sodium_version=1.0.18
curl_version=7.88.1
libzip_version=1.7.3
zstd_version=1.5.4+dfsg2
triple=x86_64-w64-mingw32

pins="recipe=$recipe sodium=$sodium_version curl=$curl_version libzip=$libzip_version zstd=$zstd_version"
key=$(printf '%s' "$pins" | sha256sum | cut -c1-12)
prefix=${ZUVO_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/zuvo/windows-deps-$key}
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

jobs=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-windows-deps.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix"
log() { echo "windows-deps: $*" >&2; }

# The source packages, each checked against its pinned upstream version.
fetch() {
  local package=$1 version=$2
  (cd "$work" && apt-get source -qq --download-only "$package" >/dev/null 2>&1 || apt-get source -qq --download-only "$package")
  local dsc
  dsc=$(ls "$work"/"${package}"_*.dsc | head -n1)
  case "$(basename "$dsc")" in
    "${package}_${version}"-*) ;;
    *) log "$package: expected upstream $version, Debian has $(basename "$dsc")"; exit 1 ;;
  esac
  (cd "$work" && dpkg-source -x --no-check "$dsc" "$package" >/dev/null)
}

# Debian's sources carry no generated configure script.
generate() { [ -x configure ] || autoreconf -fi >/dev/null 2>&1; }

export CC="ccache $triple-gcc-posix" CXX="ccache $triple-g++-posix"
command -v ccache >/dev/null || export CC="$triple-gcc-posix" CXX="$triple-g++-posix"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$triple/lib/pkgconfig"
cmake_windows=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake"
  -DZUVO_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

started=$SECONDS
log "libsodium $sodium_version"
fetch libsodium "$sodium_version"
(cd "$work/libsodium" && generate &&
  ./configure -q --host=$triple --prefix="$prefix" --disable-shared --enable-static --disable-pie \
    >/dev/null &&
  make -s -j"$jobs" >/dev/null && make -s install >/dev/null)
log "libsodium done after $((SECONDS - started)) s"

log "curl $curl_version (Schannel, library only)"
fetch curl "$curl_version"
(cd "$work/curl" && generate &&
  ./configure -q --host=$triple --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-openssl --without-gnutls --without-libpsl --without-brotli \
    --without-zstd --without-nghttp2 --without-libidn2 --without-librtmp --without-libssh2 \
    --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
    --disable-pop3 --disable-imap --disable-smtp --disable-gopher --disable-mqtt --disable-smb \
    --disable-manual --disable-docs --with-zlib="/usr/$triple" >/dev/null &&
  make -s -j"$jobs" -C lib >/dev/null && make -s -C lib install >/dev/null &&
  make -s -C include install >/dev/null && install -m 644 libcurl.pc "$prefix/lib/pkgconfig/")
log "curl done after $((SECONDS - started)) s"

log "libzip $libzip_version (Windows crypto; no bzip2, lzma or zstd)"
fetch libzip "$libzip_version"
cmake -S "$work/libzip" -B "$work/libzip-build" "${cmake_windows[@]}" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >/dev/null
cmake --build "$work/libzip-build" -j"$jobs" >/dev/null
cmake --install "$work/libzip-build" >/dev/null
log "libzip done after $((SECONDS - started)) s"

log "zstd $zstd_version (the library alone, one thread)"
fetch libzstd "$zstd_version"
cmake -S "$work/libzstd/build/cmake" -B "$work/zstd-build" "${cmake_windows[@]}" \
  -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_TESTS=OFF \
  -DZSTD_MULTITHREAD_SUPPORT=OFF >/dev/null
cmake --build "$work/zstd-build" -j"$jobs" >/dev/null
cmake --install "$work/zstd-build" >/dev/null
log "zstd done after $((SECONDS - started)) s"

log "GoogleTest (Debian's /usr/src/googletest)"
cmake -S /usr/src/googletest -B "$work/googletest-build" "${cmake_windows[@]}" -DINSTALL_GTEST=ON >/dev/null
cmake --build "$work/googletest-build" -j"$jobs" >/dev/null
cmake --install "$work/googletest-build" >/dev/null
log "GoogleTest done after $((SECONDS - started)) s"

cp -r /usr/include/nlohmann "$prefix/include/"
echo "$pins" >"$prefix/.complete"
echo "$prefix"
