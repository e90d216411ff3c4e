#!/usr/bin/env bash
# Installs, builds and runs every test: unit and desktop (CTest), page functions and
# end-to-end (node's test runner with Chromium).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1

failed=0
ctest --test-dir build --output-on-failure -j2 --timeout 300 || failed=1
if compgen -G "tests/js/*.test.mjs" >/dev/null; then
  node --test --test-concurrency=1 tests/js/ || failed=1
fi
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  ZUVO_BUILD="$PWD/build" node --test --test-concurrency=1 --test-timeout=300000 tests/e2e/ || failed=1
fi
exit $failed
