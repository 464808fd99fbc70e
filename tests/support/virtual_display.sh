#!/usr/bin/env bash
# Runs a command on a virtual display of its own and exits with its status.
# Unlike `xvfb-run -a`, which picks a display number by looking for a free
# one and then starts the server (two started at once can pick the same one,
# and the loser's program ends up on the winner's display, which goes when
# the winner ends), a number here counts as ours only once the server
# started on it holds its lock file. The numbers are far from :0 (where the
# framework looks when DISPLAY is unset: a test that loads the plug-in
# elsewhere must never meet this short-lived server) and from those
# xvfb-run -a counts up from (99) and scripts/docs uses (150 on). The server
# never resets: by default it does so whenever its last client leaves (a
# test's window closing between two tests), and refuses the next meanwhile.
#
#   virtual_display.sh COMMAND [ARGUMENT...]
set -u
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGUMENT...]" >&2; exit 2; }
command -v Xvfb >/dev/null || { echo "virtual_display: Xvfb is not installed (scripts/setup installs it)" >&2; exit 1; }

server=
trap '[ -n "$server" ] && { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }' EXIT
first=$((300 + RANDOM % 600))
for k in $(seq 0 99); do
  n=$((first + k))
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 50); do
    kill -0 "$server" 2>/dev/null || break
    [ -e "/tmp/.X11-unix/X$n" ] && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$server" ] && break
    sleep 0.05
  done
  if kill -0 "$server" 2>/dev/null && [ "$(tr -d ' ' <"/tmp/.X$n-lock" 2>/dev/null)" = "$server" ]; then
    DISPLAY=":$n" "$@"
    exit
  fi
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
done
echo "virtual_display: no virtual display could be started" >&2
exit 1
