#!/usr/bin/env bash
# Screenshots of the installer's and uninstaller's pages under Wine on a virtual display, to be
# looked at (untranslated or clipped text): the pages are stepped through with Enter.
#   installer_screens.sh ZUVO-SETUP.EXE OUT_DIR       (run inside xvfb-run -s '-screen 0 1024x768x24')
# Wine draws Thai only with a Thai font installed (Debian's fonts-thai-tlwg-ttf).
set -euo pipefail
setup=$(realpath "$1") out=$(realpath -m "$2")
rm -rf "$out"
mkdir -p "$out"
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=th_TH.UTF-8
trap 'wineserver --kill 2>/dev/null || true' EXIT
wineboot --init >/dev/null 2>&1 </dev/null
wineserver -w
shot() { sleep 3; import -window root "$out/$1.png"; }
wine "$setup" >/dev/null 2>&1 </dev/null &
sleep 5; shot 1-welcome; xdotool key Return
shot 2-folder; xdotool key Return
shot 3-components; xdotool key Return
shot 4-webview2; xdotool key Return
shot 5-finish
# Leave the run box unticked: no launcher under Wine.
xdotool key space; xdotool key Return
wineserver -w
uninstaller=$(winepath -u "$(wine cmd /c echo '%LOCALAPPDATA%' 2>/dev/null | tr -d '\r')")/Programs/Zuvo/Uninstall.exe
wine "$uninstaller" >/dev/null 2>&1 </dev/null &
shot 6-uninstall-confirm; xdotool key Return
shot 7-uninstall-keep-data; xdotool key Return
shot 8-uninstall-done; xdotool key Return
wineserver -w
