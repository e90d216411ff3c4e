#!/usr/bin/env bash
# Zuvo-Setup.exe in a fresh Wine prefix: a silent install puts the program, its shortcuts and
# its installed-apps entry in place; a newer setup over it replaces the program and the
# version; the quiet uninstall removes all of that and the zuvo: scheme, and keeps the
# player's data and games.
#   installer_test.sh ZUVO_EXE NEXT_EXE VERSION NEXT_VERSION ICON WORK_DIR
set -euo pipefail
[ $# -eq 6 ] || { echo "usage: installer_test.sh ZUVO_EXE NEXT_EXE VERSION NEXT_VERSION ICON WORK_DIR" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
command -v makensis >/dev/null || { echo "installer_test: no makensis (scripts/install-deps.sh)"; exit 77; }
exe=$1 next_exe=$2 version=$3 next_version=$4 icon=$5 work=$6

rm -rf "$work"
mkdir -p "$work"
# The installer copies what it is given; a program without its debugging symbols packs in
# seconds instead of most of a minute.
x86_64-w64-mingw32-strip -o "$work/Zuvo.exe" "$exe"
x86_64-w64-mingw32-strip -o "$work/Zuvo-next.exe" "$next_exe"
"$source_dir/installer/build.sh" "$work/Zuvo.exe" "$version" "$icon" "$work/Zuvo-Setup.exe"
"$source_dir/installer/build.sh" "$work/Zuvo-next.exe" "$next_version" "$icon" "$work/Zuvo-Setup-next.exe"

export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=C.UTF-8
# This prefix's own wineserver, ended however the test ends.
trap 'wineserver --kill 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
run() { wine "$@" >/dev/null 2>&1 </dev/null || true; wineserver -w; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Zuvo'
value() { wine reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z_]* *//p"; }
has_key() { wine reg query "$1" >/dev/null 2>&1; }

local_app_data=$(winpath LOCALAPPDATA)
app_data=$(winpath APPDATA)
desktop=$(winepath -u 'C:\users\'"$(wine cmd /c echo %USERNAME% 2>/dev/null | tr -d '\r')"'\Desktop' 2>/dev/null)
program_dir="$local_app_data/Programs/Zuvo"
start_menu="$app_data/Microsoft/Windows/Start Menu/Programs/Zuvo.lnk"

# The player's data and a game, as the launcher leaves them, and its scheme key.
mkdir -p "$app_data/Zuvo" "$local_app_data/Zuvo/games/g1"
echo '{}' >"$app_data/Zuvo/launcher.json"
echo game >"$local_app_data/Zuvo/games/g1/game.exe"
wine reg add 'HKCU\Software\Classes\zuvo' /ve /d 'URL:Zuvo' /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Classes\zuvo\shell\open\command' /ve /d 'Zuvo.exe "%1"' /f >/dev/null 2>&1

run "$work/Zuvo-Setup.exe" /S
cmp -s "$work/Zuvo.exe" "$program_dir/Zuvo.exe" || fail "install: Zuvo.exe is not in $program_dir"
[ -f "$program_dir/Uninstall.exe" ] || fail "install: no Uninstall.exe"
[ -f "$start_menu" ] || fail "install: no Start-menu shortcut"
[ -f "$desktop/Zuvo.lnk" ] || fail "install: no desktop shortcut (on by default)"
[ "$(value DisplayVersion)" = "$version" ] || fail "install: DisplayVersion is '$(value DisplayVersion)', not $version"
[ "$(value DisplayName)" = Zuvo ] || fail "install: DisplayName is '$(value DisplayName)'"
[ "$(value Publisher)" = Zuvo ] || fail "install: no Publisher"
quiet=$(value QuietUninstallString)
[[ $quiet == *'Programs\Zuvo\Uninstall.exe" /S' ]] || fail "install: QuietUninstallString is '$quiet'"
[[ $(value UninstallString) == *'Programs\Zuvo\Uninstall.exe"' ]] || fail "install: UninstallString is '$(value UninstallString)'"
[[ $(value DisplayIcon) == *'Programs\Zuvo\Zuvo.exe,0' ]] || fail "install: DisplayIcon is '$(value DisplayIcon)'"
size=$(value EstimatedSize)
# A DWORD in KiB, as reg prints it (0x...): at least the program's size.
[ -n "$size" ] && [ $((size)) -ge $(($(wc -c <"$work/Zuvo.exe") / 1024)) ] ||
  fail "install: EstimatedSize is '$size'"

# A newer build over it, with what an earlier self-update left beside the program.
echo old >"$program_dir/Zuvo.exe.old"
run "$work/Zuvo-Setup-next.exe" /S
cmp -s "$work/Zuvo-next.exe" "$program_dir/Zuvo.exe" || fail "update: Zuvo.exe was not replaced"
[ "$(value DisplayVersion)" = "$next_version" ] || fail "update: DisplayVersion is '$(value DisplayVersion)', not $next_version"
[ ! -e "$program_dir/Zuvo.exe.old" ] || fail "update: Zuvo.exe.old is left"
[ "$(find "$local_app_data/Programs" -maxdepth 1 -iname 'zuvo*' | wc -l)" -eq 1 ] ||
  fail "update: a second program folder was made"

# The quiet uninstall as Windows runs it: the entry's command line, a quoted program and /S
# (split here: Wine's own command line quotes the quotes again).
uninstaller=${quiet#\"}
uninstaller=${uninstaller%%\"*}
run "$(winepath -u "$uninstaller")" "${quiet##*\" }"
[ ! -e "$program_dir" ] || fail "uninstall: $program_dir is left: $(ls "$program_dir")"
[ ! -e "$start_menu" ] || fail "uninstall: the Start-menu shortcut is left"
[ ! -e "$desktop/Zuvo.lnk" ] || fail "uninstall: the desktop shortcut is left"
! has_key "$key" || fail "uninstall: the installed-apps entry is left"
! has_key 'HKCU\Software\Classes\zuvo' || fail "uninstall: the zuvo: scheme key is left"
[ -f "$app_data/Zuvo/launcher.json" ] || fail "uninstall: the player's data went"
[ -f "$local_app_data/Zuvo/games/g1/game.exe" ] || fail "uninstall: the games went"

[ $failures -eq 0 ] || exit 1
echo "installer test: ok"
