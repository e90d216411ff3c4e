#!/bin/sh
# Makes the store's release signing key pair, or shows the public key of an existing one.
#   scripts/release-key.sh [KEY_FILE]   (default: update_private_key.txt)
# A missing KEY_FILE gets a new Ed25519 private seed in standard Base64 (readable by you only);
# an existing one is never overwritten. Prints the public key to build with:
#   cmake -B build -DreleasePublicKey=<printed key>
set -eu
key_file=${1:-update_private_key.txt}
umask 077

if [ ! -e "$key_file" ]; then
  # The PKCS#8 form of an Ed25519 key ends with its 32-byte seed.
  openssl genpkey -algorithm ed25519 -outform DER | tail -c 32 | base64 -w0 > "$key_file.new"
  echo >> "$key_file.new"
  mv "$key_file.new" "$key_file"
fi

seed_bytes=$(tr -d ' \t\r\n' < "$key_file" | base64 -d 2>/dev/null | wc -c)
if [ "$seed_bytes" -ne 32 ]; then
  echo "$key_file is not a release key (32 bytes in Base64)" >&2
  exit 1
fi
# Rebuild the PKCS#8 key around the seed (its fixed 16-byte header in octal), take the public half.
{
  printf '\060\056\002\001\000\060\005\006\003\053\145\160\004\042\004\040'
  tr -d ' \t\r\n' < "$key_file" | base64 -d
} | openssl pkey -inform DER -pubout -outform DER | tail -c 32 | base64 -w0
echo
