#!/usr/bin/env bash
# Zuvo.exe starts under Wine, where the WebView2 runtime is missing: what runs before the
# window (data folder, URL scheme, pid file) is done, then the program ends with a failure status and the
# log line, without crashing. ZUVO_NO_MESSAGE_BOX keeps the message box from waiting for a click.
#   exe_start_test.sh <Zuvo.exe>     (WINEPREFIX as scripts/windows-test.sh sets it)
set -uo pipefail
exe=$1
appdata=$(wine cmd /c 'echo %AppData%' 2>/dev/null | tr -d '\r')
data=$(winepath -u "$appdata\\Zuvo" 2>/dev/null)
rm -f "$data/launcher.pid"
wine reg delete 'HKCU\Software\Classes\zuvo' /f >/dev/null 2>&1
log=$(ZUVO_NO_MESSAGE_BOX=1 timeout 120 wine "$exe" 2>&1)
status=$?
failed=0
echo "$log"
if [ $status = 0 ] || [ $status -ge 124 ]; then echo "FAIL: exit status $status"; failed=1; fi
if ! grep -q "webview2 runtime missing" <<<"$log"; then echo "FAIL: no log line"; failed=1; fi
if grep -qi "unhandled exception\|page fault" <<<"$log"; then echo "FAIL: crashed"; failed=1; fi
if [ ! -s "$data/launcher.pid" ]; then echo "FAIL: no launcher.pid in $data"; failed=1; fi
command=$(wine reg query 'HKCU\Software\Classes\zuvo\shell\open\command' 2>/dev/null | tr -d '\r')
if ! grep -qF "Zuvo.exe\" \"%1\"" <<<"$command"; then echo "FAIL: zuvo:// not registered"; failed=1; fi
exit $failed
