#!/usr/bin/env bash
# What the built programs load at start: the application neither WebKitGTK nor
# GStreamer (their modules bring them on first use), the engine's tests no toolkit.
# (GdkPixbuf is no toolkit: the engine converts covers with it.)
#     check_linking.sh LUMORA ENGINE_TESTS WEBKIT_MODULE SOUND_MODULE
set -euo pipefail
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
fail() {
  echo "$1" >&2
  echo "$2" >&2
  exit 1
}
if hits=$(needed "$1" | grep -E '^lib(webkitgtk|javascriptcoregtk|gst|soup)'); then
  fail "$1 must not link WebKitGTK or GStreamer:" "$hits"
fi
if hits=$(needed "$2" | grep -E '^lib(gtk|gdk-[0-9]|webkitgtk|javascriptcoregtk|gst)'); then
  fail "$2 must not link a toolkit:" "$hits"
fi
needed "$3" | grep -q '^libwebkitgtk' || fail "$3 does not link WebKitGTK" "$(needed "$3")"
needed "$4" | grep -q '^libgstreamer' || fail "$4 does not link GStreamer" "$(needed "$4")"
echo "linking ok"
