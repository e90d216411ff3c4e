#!/usr/bin/env bash
# Signs one Windows program in place with Authenticode (osslsigncode, SHA-256).
#   installer/sign.sh FILE
# The certificate comes from the environment, so that makensis can call this for the
# uninstaller with the file alone:
#   ZUVO_SIGN_CERT          PEM certificate (with its chain), or a PKCS#12 file (.p12, .pfx)
#   ZUVO_SIGN_KEY           the PEM private key (not with PKCS#12)
#   ZUVO_SIGN_PASS_FILE     a file holding the key's or PKCS#12 file's password (optional)
#   ZUVO_SIGN_TIMESTAMP     an RFC 3161 time-stamp server's address (optional)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: installer/sign.sh FILE" >&2; exit 2; }
file=$1
cert=${ZUVO_SIGN_CERT:?ZUVO_SIGN_CERT is not set}
options=(sign -h sha256 -n Zuvo)
case ${cert,,} in
  *.p12 | *.pfx) options+=(-pkcs12 "$cert") ;;
  *) options+=(-certs "$cert" -key "${ZUVO_SIGN_KEY:?ZUVO_SIGN_KEY is not set}") ;;
esac
[ -n "${ZUVO_SIGN_PASS_FILE:-}" ] && options+=(-readpass "$ZUVO_SIGN_PASS_FILE")
[ -n "${ZUVO_SIGN_TIMESTAMP:-}" ] && options+=(-ts "$ZUVO_SIGN_TIMESTAMP")
signed="$file.signing"
rm -f "$signed"
trap 'rm -f "$signed"' EXIT
osslsigncode "${options[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
