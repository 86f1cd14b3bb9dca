#!/usr/bin/env bash
# The build's signing step (cmake/sign_authenticode.cmake, which the build
# runs on the launcher, the CLI and the installer when given a certificate)
# with a self-signed certificate made here: osslsigncode verify accepts the
# signed installer, and the unsigned one is not taken for signed.
# Usage: signed_installer.sh SOURCE_DIR INSTALLER
set -euo pipefail
source_dir=$1 installer=$2
for tool in openssl osslsigncode; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (apt packages openssl, osslsigncode)"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Kelmora Test Signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
cp "$installer" "$work/setup.exe"
if osslsigncode verify -in "$work/setup.exe" -CAfile "$work/cert.pem" >"$work/unsigned.log" 2>&1; then
  echo "an unsigned installer passed verification"; exit 1
fi
cmake -DFILE="$work/setup.exe" -DCERT="$work/cert.pem" -DKEY="$work/key.pem" -DOSSLSIGNCODE="$(command -v osslsigncode)" \
  -P "$source_dir/cmake/sign_authenticode.cmake"
if ! osslsigncode verify -in "$work/setup.exe" -CAfile "$work/cert.pem" >"$work/verify.log" 2>&1; then
  cat "$work/verify.log"; exit 1
fi
grep -q "Kelmora Test Signing" "$work/verify.log" || { cat "$work/verify.log"; exit 1; }
echo ok
