#!/usr/bin/env bash
# Kits stand below the application: no kit source may include anything of src/.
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
if hits=$(grep -rnE '#include\s*[<"]([^">]*/)?ZRAppDelegate[^/">]*\.h[">]' "$root/src/ui" 2>/dev/null); then
  echo "src/ui must not include the application delegate (trigger an application action instead):" >&2
  echo "$hits" >&2
  exit 1
fi
echo "layering ok"
