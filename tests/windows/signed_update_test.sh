#!/usr/bin/env bash
# The self-update end to end (exe_update_test.mjs) with programs signed as a release build
# signs them: the signature appended to the program must not stop publishing, the build tag
# check or the update.
#   signed_update_test.sh WORK_DIR ZUVO_EXE NEXT_EXE MISLABELLED_EXE <exe_update_test's other arguments>
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
command -v osslsigncode >/dev/null || { echo "signed_update_test: no osslsigncode"; exit 77; }
work=$1
shift
rm -rf "$work"
mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zuvo test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
export ZUVO_SIGN_CERT=$work/cert.pem ZUVO_SIGN_KEY=$work/key.pem
programs=()
for program in "$1" "$2" "$3"; do
  cp "$program" "$work/$(basename "$program")"
  "$source_dir/installer/sign.sh" "$work/$(basename "$program")"
  programs+=("$work/$(basename "$program")")
done
shift 3
exec node "$source_dir/tests/windows/exe_update_test.mjs" "${programs[@]}" "$@"
