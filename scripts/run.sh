#!/usr/bin/env bash
# Installs, builds, starts the local store with demo data and opens the launcher against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

data="${ZUVO_STORE_DATA:-$PWD/build/store-data}"
mkdir -p "$data"
build/zuvo-store --listen 127.0.0.1:8787 --data "$data" --demo --admin owner@zuvo.test &
store=$!
trap 'kill $store 2>/dev/null || true' EXIT
ZUVO_SERVER=http://127.0.0.1:8787 build/zuvo
