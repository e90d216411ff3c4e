#!/usr/bin/env bash
# Makes a delay-load import library for one of Windows' DLLs from MinGW-w64's ordinary one:
# the program then loads the DLL when it first calls into it, after it has told Windows to
# look for DLLs in System32 only, and never from its own folder.
#   delay_import.sh <dlltool> <nm> <import library> <DLL name> <output>
set -euo pipefail
dlltool=$1 nm=$2 library=$3 dll=$4 output=$5
def="${output%.a}.def"
{
  echo "LIBRARY $dll"
  echo "EXPORTS"
  "$nm" -g "$library" | sed -n 's/^[0-9a-f]* I __imp_//p' | sort -u
} >"$def"
"$dlltool" --input-def "$def" --output-delaylib "$output" --dllname "$dll"
