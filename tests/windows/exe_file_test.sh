#!/usr/bin/env bash
# Zuvo.exe as a file: 64-bit, GUI subsystem 6.0, loading at start only DLLs that Windows takes
# from System32 (nothing that could lie beside it), with its version resource, its manifest and
# the build tag the publisher reads.
#   exe_file_test.sh <Zuvo.exe> <version>
set -euo pipefail
exe=$1 version=$2
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
failed=0
check() { if ! eval "$2"; then echo "FAIL: $1"; failed=1; fi; }

check "64-bit (PE32+)" 'grep -q "^Magic[[:space:]]*020b" <<<"$headers"'
check "GUI subsystem" 'grep -q "^Subsystem[[:space:]]*00000002" <<<"$headers"'
check "subsystem version 6.0" 'grep -q "^MajorSubsystemVersion[[:space:]]*6$" <<<"$headers" && grep -q "^MinorSubsystemVersion[[:space:]]*0$" <<<"$headers"'
# Loaded at start only from Windows' KnownDLLs, which always come from System32: a DLL of
# another name is looked for beside the program first, where anyone can put one. The others
# are delay-loaded once the program has limited the lookup to System32.
known='^(advapi32|clbcatq|combase|comdlg32|coml2|gdi32|gdiplus|imagehlp|imm32|kernel32|msctf|msvcrt|normaliz|nsi|ole32|oleaut32|psapi|rpcrt4|sechost|setupapi|shcore|shell32|shlwapi|user32|wldap32|ws2_32)\.dll$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')
check "imports something" '[ -n "$imports" ]'
for dll in $imports; do
  check "imports $dll at start, not a KnownDLL" 'grep -Eq "$known" <<<"$dll"'
done
for dll in crypt32.dll bcrypt.dll winhttp.dll; do
  check "loads $dll late" 'LC_ALL=C grep -aqi "$dll" "$exe"'
done
# The publisher takes the first complete tag in the file.
first_tag=$(LC_ALL=C grep -aoE "ZUVOVER:[A-Za-z0-9.+-]{1,32}:END" "$exe" | head -n1)
check "first build tag $first_tag is ZUVOVER:$version:END" '[ "$first_tag" = "ZUVOVER:$version:END" ]'
# The version resource's ProductVersion string (UTF-16, its value after the padded key).
version_resource() {
  python3 - "$exe" "$version" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key, value = ("ProductVersion\0".encode("utf-16-le"), (sys.argv[2] + "\0").encode("utf-16-le"))
at = data.find(key)
while at >= 0 and value not in data[at:at + 80]:
    at = data.find(key, at + 1)
sys.exit(0 if at >= 0 else 1)
PY
}
check "version resource ProductVersion $version" version_resource
check "application manifest" 'grep -aq "activeCodePage" "$exe" && grep -aq "PerMonitorV2" "$exe" && grep -aq "<longPathAware[^>]*>true<" "$exe"'
[ $failed = 0 ] && echo "Zuvo.exe: $(wc -c <"$exe") bytes; imports: $(echo $imports)"
exit $failed
