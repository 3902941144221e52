#!/usr/bin/env bash
# `cmake --install` of the build into a prefix of its own puts the hand-off
# programs, the browser extension, the .desktop files and the bus's service
# file where the desktop, the browsers and the bus look for them.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

status=0
expect() {
  if [ ! -e "$prefix/$1" ]; then
    echo "missing after install: $1" >&2
    status=1
  fi
}
expect bin/lumora
expect bin/lumora-share
expect bin/link-sender
expect libexec/lumora/lumora-extension-host
expect share/applications/com.quenbright.Lumora.desktop
expect share/applications/com.quenbright.Lumora.Share.desktop
expect share/dbus-1/services/com.quenbright.Lumora.service
for browser in chromium firefox; do
  for file in manifest.json background.js page.js icons/lumora-16.png icons/lumora-128.png; do
    expect "share/lumora/browser-extension/$browser/$file"
  done
done
[ "$status" = 0 ] || exit 1

for program in bin/lumora-share bin/link-sender libexec/lumora/lumora-extension-host; do
  [ -x "$prefix/$program" ] || { echo "not executable: $program" >&2; exit 1; }
done
# No private key ships with the extension: only the public "key" of its manifest.
if grep -rlE 'PRIVATE KEY' "$prefix/share/lumora/browser-extension" >/dev/null; then
  echo "a private key is installed" >&2
  exit 1
fi
grep -q '"key"' "$prefix/share/lumora/browser-extension/chromium/manifest.json"
grep -q '"gecko"' "$prefix/share/lumora/browser-extension/firefox/manifest.json"

service="$prefix/share/dbus-1/services/com.quenbright.Lumora.service"
grep -qx 'Name=com.quenbright.Lumora' "$service"
grep -qE '^Exec=/.*/lumora --gapplication-service$' "$service" || { echo "bad Exec in the service file" >&2; exit 1; }
grep -qx 'DBusActivatable=true' "$prefix/share/applications/com.quenbright.Lumora.desktop"
grep -qE '^Exec=/.*/lumora-share %U$' "$prefix/share/applications/com.quenbright.Lumora.Share.desktop"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/com.quenbright.Lumora.desktop" \
    "$prefix/share/applications/com.quenbright.Lumora.Share.desktop"
fi
echo "hand-off install ok"
