#!/usr/bin/env bash
# Installs everything Zuvo needs on Debian 12: toolchain, libraries, test tools, npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  clang-format-14  # the format check (tests/check_format.sh)
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev
  libcurl4-openssl-dev libzip-dev zlib1g-dev libzstd-dev zstd casync libssl-dev libsodium-dev
  libsqlite3-dev libcpp-httplib-dev libboost-dev nlohmann-json3-dev libgtest-dev libgmock-dev
  chromium xvfb xauth xdotool x11-utils dbus-x11 openbox curl unzip zip nginx openssl wrk
  p7zip-full libarchive-tools  # 7z and bsdtar, whose archives the archive tests install
  ca-certificates  # the roots the Windows build trusts
  librsvg2-bin
  postgresql-15 libpq-dev  # the store's shared database: its client library, and a server for the tests
  python3  # an independent zip reader (zipfile) for the packing tests
  golang-1.19-src  # Go's archive/zip test data, a corpus for the extraction tests
  # the Windows build: MinGW-w64 (posix threads), Wine for its tests, and the tools that build
  # its dependencies from Debian's source packages
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine64 wine
  autoconf automake libtool dpkg-dev
  nsis osslsigncode  # Zuvo-Setup.exe and the Authenticode signature
  imagemagick fonts-thai-tlwg-ttf  # the installer's screenshots under Wine (Thai needs a Thai font)
)

missing=()
# Node.js may come from elsewhere with its own npm; take Debian's only when there is none.
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The Windows dependencies are built from Debian's source packages, which need a deb-src entry.
if ! apt-cache showsrc libsodium 2>/dev/null | grep -q '^Package:'; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  printf '%s\n' 'Types: deb-src' 'URIs: http://deb.debian.org/debian' \
    'Suites: bookworm bookworm-updates' 'Components: main' \
    'Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' |
    $sudo_cmd tee /etc/apt/sources.list.d/zuvo-deb-src.sources >/dev/null
  $sudo_cmd apt-get update
fi

# Front-end assets and test tools from npm (versions pinned by package-lock.json).
if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi
