#!/usr/bin/env bash
# Runs one window test on an X display of its own. Popovers and menus grab the
# pointer; on a shared display a grab taken by a test running alongside closes
# them at random. Listing and every other test run as they are.
case " $* " in
  *" --gtest_filter="*UI.*) ;;
  *) exec "$@" ;;
esac
if [[ -z "${DISPLAY:-}" ]] || ! command -v Xvfb >/dev/null; then
  exec "$@"
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/display"
# -displayfd picks a free display number itself, so parallel tests never race for one.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp -noreset 5>"$dir/display" 2>"$dir/log" &
server=$!
if ! read -r -t 20 number <"$dir/display"; then
  cat "$dir/log" >&2
  kill "$server" 2>/dev/null
  exec "$@"
fi
DISPLAY=":$number" "$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
exit "$status"
