#!/usr/bin/env bash
# Installs, builds, starts the local store with demo data and opens the launcher against it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

data="${ZUVO_STORE_DATA:-$PWD/build/store-data}"
owner="owner@zuvo.test"
mkdir -p "$data"
# The owner's account signs in with a password that only this machine sets: make one on the
# first run and keep it.
password_file="$data/owner-password.txt"
if [ ! -s "$password_file" ]; then
  (umask 077; head -c 12 /dev/urandom | base64 | tr -d '/+=' > "$password_file")
  build/zuvo-store owner-password --data "$data" --admin "$owner" --name "เจ้าของร้าน" < "$password_file"
fi
build/zuvo-store --listen 127.0.0.1:8787 --data "$data" --demo --admin "$owner" &
store=$!
trap 'kill $store 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  curl -fs http://127.0.0.1:8787/api/config >/dev/null && break
  sleep 0.1
done

echo "Store owner: $owner, password in $password_file"

ZUVO_SERVER=http://127.0.0.1:8787 build/zuvo
