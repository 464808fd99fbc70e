#!/usr/bin/env bash
# The installed standalone application under Xvfb on a dummy JACK server: it
# opens JACK and registers its ports, a guitar note played into it comes out
# processed, and when asked to quit (SIGINT, which the framework's event loop
# turns into a normal quit; SIGTERM would end it without saving) it exits with
# status 0 and writes its settings file ~/.config/The Quorvel.settings.
#
#   standalone_test.sh APP GUITAR_WAV
#
# HOME is a temporary folder, so no real settings are read or written. Every
# process started here is stopped on exit, and every wait is bounded.
set -u

[ $# -eq 2 ] || { echo "usage: $0 APP GUITAR_WAV" >&2; exit 2; }
app=$1
guitar=$2
here=$(cd "$(dirname "$0")" && pwd)
recording=$here/../hosts/recording.py

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$app" ] || fail "no application $app"
for tool in jackd jack_wait jack_lsp jack_connect xvfb-run sndfile-jackplay jack_capture python3 timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

session_name=standalone
. "$(cd "$(dirname "$0")" && pwd)/../support/session.sh"

# --- A home of its own. The wrapper mutes its input until told otherwise (a
# choice it keeps in its settings file): the settings it starts with say so.
export HOME="$work/home"
settings="$HOME/.config/The Quorvel.settings"
mkdir -p "$HOME/.config"
cat >"$settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML

# --- A JACK server of our own, under a name no other run uses.
export JACK_DEFAULT_SERVER="quorvel-standalone-$$-$RANDOM"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -w -t 10 >/dev/null 2>&1 || { logs; fail "the JACK server did not start"; }

# --- The application on a virtual display. The wrapper shell records the
# application's own id, so that it (and nothing else) can be asked to quit.
xvfb-run -a sh -c 'echo $$ >"$1"; exec "$2"' sh "$work/app.pid" "$app" >"$work/app.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/app.pid" ] && break; sleep 0.1; done
app_pid=$(cat "$work/app.pid" 2>/dev/null) || { logs; fail "the application did not start"; }
name="The Quorvel"
for port in in_1 in_2 out_1 out_2; do
  wait_port 30 "$name:$port" || { logs; jack_lsp >&2; fail "the application did not register $name:$port"; }
done

# --- A guitar note through it: played into both inputs, recorded from both
# outputs for the length of the note and a little more.
seconds=$(python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(int(w.getnframes() / w.getframerate()) + 1)' "$guitar" 2>/dev/null) \
  || fail "cannot read $guitar"
jack_capture --daemon -d "$seconds" -p "$name:out_1" -p "$name:out_2" "$work/out.wav" >"$work/jack_capture.log" 2>&1 &
capture=$!
pids+=($capture)
for _ in $(seq 100); do
  jack_lsp -c "$name:out_2" 2>/dev/null | grep -q "^ *jack_capture" && break
  sleep 0.1
done
sndfile-jackplay --wait "$guitar" >"$work/jackplay.log" 2>&1 &
pids+=($!)
wait_port 10 "jackplay:out_1" || { logs; fail "sndfile-jackplay did not register its ports"; }
jack_connect jackplay:out_1 "$name:in_1" || { logs; fail "cannot connect to $name:in_1"; }
jack_connect jackplay:out_1 "$name:in_2" || { logs; fail "cannot connect to $name:in_2"; }

for _ in $(seq $(((seconds + 10) * 10))); do
  kill -0 "$capture" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$capture" 2>/dev/null && { logs; fail "jack_capture did not finish"; }
kill -0 "$app_pid" 2>/dev/null || { logs; fail "the application exited while playing"; }
python3 "$recording" check "$work/out.wav" "$guitar" || { logs; fail "the recording is not a processed note"; }

# --- Asked to quit, it quits by itself and writes its settings.
kill -INT "$app_pid"
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && { logs; fail "the application did not quit within 15 s of SIGINT"; }
# xvfb-run ends with the application, and its status is the application's.
xvfb=${pids[1]}
for _ in $(seq 100); do kill -0 "$xvfb" 2>/dev/null || break; sleep 0.1; done
kill -0 "$xvfb" 2>/dev/null && { logs; fail "xvfb-run did not end after the application"; }
wait "$xvfb"
status=$?
[ "$status" -eq 0 ] || { logs; fail "the application exited with status $status"; }
# On the way out the wrapper stores its window position and audio device (an
# empty device entry: it was JACK's default) beside the mute choice.
for key in windowX windowY audioSetup; do
  grep -q "<VALUE name=\"$key\"" "$settings" || { cat "$settings" >&2; fail "the settings file holds no $key"; }
done
grep -q '<VALUE name="shouldMuteInput" val="0"/>' "$settings" || { cat "$settings" >&2; fail "the input mute setting was lost"; }
echo "the standalone application ran on JACK, processed a note and quit, saving its settings"
