#!/usr/bin/env bash
# Builds the unit tests with sanitizers into build-KIND/ and runs them:
#   scripts/sanitize.sh address   AddressSanitizer + UndefinedBehaviorSanitizer, every unit test
#   scripts/sanitize.sh thread    ThreadSanitizer, the tests of the threaded code
# Extra arguments go to ctest (-R NAME to run one).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:?address or thread}
shift
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# -O1 and line tables only: reports keep their file and line, and the two builds compile in
# half the time of -O2 -g. Assertions stay on.
cmake -G Ninja -B "build-$kind" -S . -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DZUVO_SANITIZE="$kind" >/dev/null
ninja -C "build-$kind" -j2 unit_tests
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
# Sanitized programs run several times slower: the timeout grows with them.
ctest --test-dir "build-$kind" --output-on-failure -j2 --timeout 900 "$@"
