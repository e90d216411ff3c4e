#!/usr/bin/env bash
# Formats every C++ file in src/, tests/, bench/ and tools/ with clang-format (.clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=$(command -v clang-format-14 || command -v clang-format)
find src tests bench tools \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 "$formatter" -i
