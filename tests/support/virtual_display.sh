#!/usr/bin/env bash
# Runs a command on a virtual display of its own and exits with its status.
# Unlike `xvfb-run -a`, which picks a display number by looking for a free
# one and then starts the server (two started at once can pick the same one,
# and the loser's program ends up on the winner's display, which goes when
# the winner ends), the server here takes a free display itself and says
# which (-displayfd), so tests that run side by side never share one.
#
#   virtual_display.sh COMMAND [ARGUMENT...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGUMENT...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "virtual_display: Xvfb is not installed (scripts/setup installs it)" >&2; exit 1; }

numbers=$(mktemp) || exit 1
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$numbers" 2>/dev/null &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$numbers"' EXIT
for _ in $(seq 100); do
  [ -s "$numbers" ] && break
  kill -0 "$server" 2>/dev/null || { echo "virtual_display: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$numbers" ] || { echo "virtual_display: Xvfb named no display" >&2; exit 1; }
DISPLAY=":$(head -n 1 "$numbers")" "$@"
