#!/usr/bin/env bash
# Runs a test program under a plain window manager (openbox) on the current
# virtual display. A window manager maps a new window when it gets round to
# it and gives it the focus by its own rules, as a guitarist's desktop does;
# the framework's dialogs also need the properties one puts on the display.
#
#   with_window_manager.sh PROGRAM [ARGUMENT...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 PROGRAM [ARGUMENT...]" >&2; exit 2; }
for tool in openbox xprop; do
  command -v "$tool" >/dev/null || { echo "with_window_manager: $tool is not installed (scripts/setup installs it)" >&2; exit 1; }
done
manager=
trap '[ -n "$manager" ] && { kill "$manager" 2>/dev/null; wait "$manager" 2>/dev/null; }' EXIT
openbox --sm-disable --config-file /dev/null >/dev/null 2>&1 &
manager=$!
# Ready once it has claimed the display.
ready=
for _ in $(seq 100); do
  kill -0 "$manager" 2>/dev/null || break
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && { ready=1; break; }
  sleep 0.05
done
[ -n "$ready" ] || { echo "with_window_manager: openbox did not start on $DISPLAY" >&2; exit 1; }
"$@"
