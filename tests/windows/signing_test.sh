#!/usr/bin/env bash
# Authenticode signing with a certificate made here: Zuvo.exe signed from PEM files, the
# uninstaller signed while makensis packs it, Zuvo-Setup.exe from a password-protected
# PKCS#12 file. osslsigncode verify takes each, and refuses each once one byte is changed.
#   signing_test.sh ZUVO_EXE VERSION ICON WORK_DIR
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: signing_test.sh ZUVO_EXE VERSION ICON WORK_DIR" >&2; exit 2; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
for tool in makensis osslsigncode; do
  command -v $tool >/dev/null || { echo "signing_test: no $tool (scripts/install-deps.sh)"; exit 77; }
done
exe=$1 version=$2 icon=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"

# A code-signing certificate that is its own root, so that verify can be told to trust it.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zuvo test signer" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,digitalSignature,keyCertSign \
  -addext extendedKeyUsage=codeSigning -keyout key.pem -out cert.pem 2>/dev/null
printf 'pass word ไทย\n' >password.txt
openssl pkcs12 -export -in cert.pem -inkey key.pem -out signer.p12 -passout file:password.txt

x86_64-w64-mingw32-strip -o Zuvo.exe "$exe"
ZUVO_SIGN_CERT=cert.pem ZUVO_SIGN_KEY=key.pem "$source_dir/installer/sign.sh" Zuvo.exe

# The uninstaller exists only inside the installer: a copy is kept as it is signed.
cat >sign-uninstaller.sh <<SCRIPT
#!/usr/bin/env bash
set -e
ZUVO_SIGN_CERT='$work/cert.pem' ZUVO_SIGN_KEY='$work/key.pem' '$source_dir/installer/sign.sh' "\$1"
cp "\$1" '$work/Uninstall.exe'
SCRIPT
chmod +x sign-uninstaller.sh
"$source_dir/installer/build.sh" Zuvo.exe "$version" "$icon" Zuvo-Setup.exe "$work/sign-uninstaller.sh"
ZUVO_SIGN_CERT=signer.p12 ZUVO_SIGN_PASS_FILE=password.txt "$source_dir/installer/sign.sh" Zuvo-Setup.exe

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
verify() { osslsigncode verify -CAfile cert.pem -in "$1" >"$1.verify" 2>&1; }
for program in Zuvo.exe Uninstall.exe Zuvo-Setup.exe; do
  [ -f "$program" ] || { fail "$program was not made"; continue; }
  verify "$program" || fail "$program: verify refused its signature: $(tail -3 "$program.verify")"
  grep -qi sha256 "$program.verify" || fail "$program: not a SHA-256 signature"
  # One byte inside the signed code, one inside the packed data at the end.
  size=$(wc -c <"$program")
  for offset in 4096 $((size - 20000)); do
    cp "$program" changed.exe
    byte=$(od -An -tu1 -j"$offset" -N1 changed.exe | tr -d ' ')
    printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
      dd of=changed.exe bs=1 seek="$offset" conv=notrunc status=none
    ! verify changed.exe || fail "$program: verify took it with byte $offset changed"
  done
done
[ $failures -eq 0 ] || exit 1
echo "signing test: ok"
