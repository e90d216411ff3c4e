#!/usr/bin/env bash
# Fetches the pinned web-view SDK (the NuGet package Microsoft.Web.WebView2: WebView2.h and
# the static loader) with the .NET SDK's NuGet client, and makes a copy of the loader that
# MinGW's linker accepts. Cached by version: a second run does nothing. Prints the SDK folder
# (with include/ and lib/libwebview2loader.a) on its last line.
#
# Why a copy: the loader's objects define every interface id that WebView2.h also defines
# (selectany in the header, plain in the archive); the archive's are made weak so the two
# agree. Its MSVC linker directives (.drectve) name MSVC's runtime libraries and are dropped.
#
#   scripts/webview2-sdk.sh            # fetch (or reuse) and print the folder
set -euo pipefail

version=1.0.2903.40
triple=x86_64-w64-mingw32
sdk=${ZUVO_WEBVIEW2_SDK:-${XDG_CACHE_HOME:-$HOME/.cache}/zuvo/webview2-$version}
if [ -f "$sdk/.complete" ]; then
  echo "$sdk"
  exit 0
fi
command -v dotnet >/dev/null || { echo "webview2-sdk: the .NET SDK (dotnet) is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zuvo-webview2.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$sdk"
mkdir -p "$sdk/include" "$sdk/lib"

# A project that only downloads the package: restore fetches it into $work/packages.
cat >"$work/fetch.csproj" <<CSPROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>net$(dotnet --version | cut -d. -f1).0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" /></ItemGroup>
</Project>
CSPROJ
DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 \
  dotnet restore "$work/fetch.csproj" --packages "$work/packages" >&2
native="$work/packages/microsoft.web.webview2/$version/build/native"
cp "$native/include/"*.h "$sdk/include/"
cp "$native/x64/WebView2LoaderStatic.lib" "$sdk/lib/"
# MinGW's header is lower-case.
echo '#include <eventtoken.h>' >"$sdk/include/EventToken.h"

# The archive's members carry folder names: extract into those folders, adapt, re-archive.
objs="$work/objs"
mkdir -p "$objs"
lib="$sdk/lib/WebView2LoaderStatic.lib"
${triple}-ar t "$lib" | while read -r member; do mkdir -p "$objs/$(dirname "$member")"; done
(cd "$objs" && ${triple}-ar x "$lib")
${triple}-nm "$lib" 2>/dev/null | awk 'NF == 3 && $2 != "U" && $3 ~ /^IID_/ {print $3}' |
  sort -u >"$work/ids.txt"
find "$objs" -name '*.obj' | sort >"$work/members.txt"
while read -r object; do
  ${triple}-objcopy --weaken-symbols="$work/ids.txt" --remove-section=.drectve "$object"
done <"$work/members.txt"
xargs ${triple}-ar rcs "$sdk/lib/libwebview2loader.a" <"$work/members.txt"
touch "$sdk/.complete"
echo "$sdk"
