#!/usr/bin/env bash
# Kits stand below the application: no kit source may include anything of src/.
# The engine and the kits below it use no toolkit: the engine's windows are in LumoraCoreUI.
# Views stand below the application delegate: nothing in src/ui includes it.
set -euo pipefail
root=$1
if hits=$(grep -rnE '#include\s*[<"](\.\./)*src/' "$root/kits" 2>/dev/null); then
  echo "kits must not include the application:" >&2
  echo "$hits" >&2
  exit 1
fi
if hits=$(grep -rnE 'lumora_app|\blumora\b' "$root"/kits/*/CMakeLists.txt 2>/dev/null | grep -v '^\s*#'); then
  echo "kits must not link the application:" >&2
  echo "$hits" >&2
  exit 1
fi
engine=("$root/kits/LumoraCore" "$root/kits/ZRCore" "$root/kits/VarquineCore" "$root/kits/Platform")
toolkit='(gtk|gdk|gtkmm|gdkmm|gsk|webkit|jsc|gst|libsoup)/|(gtk|gdk)/[a-z]+\.h|(ZRCoreUI|VarquineUI|LumoraCoreUI|ZRAboutWindow|Updating|WKCompatibility)/'
if hits=$(grep -rnE "#include\s*[<\"]($toolkit)" "${engine[@]}" 2>/dev/null); then
  echo "the engine must not use a toolkit (its windows go into LumoraCoreUI):" >&2
  echo "$hits" >&2
  exit 1
fi
for kit in "${engine[@]}"; do
  if hits=$(grep -nE 'GTKMM|GTK4|WEBKIT|GSTREAMER|SOUP|ZRCoreUI|VarquineUI|LumoraCoreUI' "$kit/CMakeLists.txt" |
      grep -vE '^[0-9]+:\s*#'); then
    echo "the engine must not link a toolkit ($kit/CMakeLists.txt):" >&2
    echo "$hits" >&2
    exit 1
  fi
done
if hits=$(grep -rnE '#include\s*[<"]([^">]*/)?ZRAppDelegate[^/">]*\.h[">]' "$root/src/ui" 2>/dev/null); then
  echo "src/ui must not include the application delegate (trigger an application action instead):" >&2
  echo "$hits" >&2
  exit 1
fi
echo "layering ok"
