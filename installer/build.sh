#!/usr/bin/env bash
# Builds Zuvo-Setup.exe around a Zuvo.exe with NSIS (Debian's makensis).
#   installer/build.sh ZUVO_EXE VERSION ICON OUT [SIGN_COMMAND]
# SIGN_COMMAND, when given, signs the uninstaller before it is packed (it is called with the
# file's path as its last argument); the setup program itself is signed by the caller.
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: installer/build.sh ZUVO_EXE VERSION ICON OUT [SIGN_COMMAND]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "$1") version=$2 icon=$(realpath "$3") out=$(realpath -m "$4")
options=(-V2 -NOCD "-DZUVO_EXE=$exe" "-DZUVO_VERSION=$version" "-DZUVO_ICON=$icon" "-DOUT_FILE=$out")
[ $# -ge 5 ] && [ -n "$5" ] && options+=("-DSIGN=$5")
makensis "${options[@]}" "$here/zuvo.nsi"
