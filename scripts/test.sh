#!/usr/bin/env bash
# Installs, builds and runs every test: unit and desktop (CTest), the unit tests again under
# AddressSanitizer + UndefinedBehaviorSanitizer and the threaded code's under ThreadSanitizer,
# the Windows build's under Wine, page functions and end-to-end (node's test runner with
# Chromium), and the store's API tests on PostgreSQL.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1

# The browser driver needs Node.js 20 or newer.
if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)'; then
  echo "Node.js 20 or newer is needed for the page and end-to-end tests (found $(node --version))" >&2
  exit 1
fi
node_flags=(--test-concurrency=1 --test-timeout=300000)

failed=0
ctest --test-dir build --output-on-failure -j2 --timeout 300 || failed=1
scripts/sanitize.sh address || failed=1
scripts/sanitize.sh thread || failed=1
# The launcher's Windows libraries, cross-built, their tests under Wine.
scripts/windows-test.sh || failed=1
if compgen -G "tests/js/*.test.mjs" >/dev/null; then
  node --test "${node_flags[@]}" tests/js/*.test.mjs || failed=1
fi
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  ZUVO_BUILD="$PWD/build" node --test "${node_flags[@]}" tests/e2e/*.test.mjs || failed=1
fi
# The store's API tests again with PostgreSQL as its database, on a throwaway cluster.
pg_dir=$(mktemp -d)
if pg_url=$(tests/postgres/cluster.sh start "$pg_dir"); then
  ZUVO_TEST_POSTGRES="$pg_url" ZUVO_BUILD="$PWD/build" node --test "${node_flags[@]}" tests/e2e/store-*.test.mjs || failed=1
else
  failed=1
fi
tests/postgres/cluster.sh stop "$pg_dir"
exit $failed
