#!/usr/bin/env bash
# The installed standalone application under Xvfb on a dummy JACK server, as
# a guitarist meets it:
#   first run, no settings file: it opens JACK and registers its ports, the
#     input is muted (a note played in comes out silent) behind our notice;
#     one click on the notice's "UNMUTE GUITAR" lets the guitar in, the
#     notice goes (the window loses its height) and the settings file says
#     so at once; a note played in now comes out processed. Then the
#     application is killed (SIGKILL: nothing is saved on the way out).
#   second run, the same settings: it starts unmuted, a note comes out
#     processed, and asked to quit (SIGINT, which the framework's event loop
#     turns into a normal quit; SIGTERM would end it without saving) it exits
#     with status 0 and its settings file ~/.config/The Quorvel.settings holds
#     the window position, the audio setup, the processor state and the
#     unmuted input.
#   then twice more, with the stored state's base64 size prefix made -1 and
#     4294967295 (which the framework's decoder would try to allocate): it
#     starts all the same, and the settings file keeps that state aside.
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
for tool in jackd jack_wait jack_lsp jack_connect xvfb-run xdotool sndfile-jackplay jack_capture python3 timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

session_name=standalone
. "$here/../support/session.sh"

# The height of the notice above the editor (src/standalone/InputNotice.h).
notice_height=36
name="The Quorvel"

# --- A home of its own, with no settings yet: a first run.
export HOME="$work/home"
mkdir -p "$HOME"
settings="$HOME/.config/The Quorvel.settings"

# --- A JACK server of our own, under a name no other run uses.
export JACK_DEFAULT_SERVER="quorvel-standalone-$$-$RANDOM"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -w -t 10 >/dev/null 2>&1 || { logs; fail "the JACK server did not start"; }

seconds=$(python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(int(w.getnframes() / w.getframerate()) + 1)' "$guitar" 2>/dev/null) \
  || fail "cannot read $guitar"

# Starts the application on a virtual display ($1 names its logs) and waits
# for its ports and its window. The wrapper shell records the application's
# own id, its display and X authority, so that it (and nothing else) can be
# clicked and stopped. Sets app_pid, xvfb_pid, window.
start_app() {
  local run=$1
  rm -f "$work/$run.env"
  xvfb-run -a sh -c 'echo "$$ $DISPLAY $XAUTHORITY" >"$1.tmp" && mv "$1.tmp" "$1"; exec "$2"' sh "$work/$run.env" "$app" \
    >"$work/$run-app.log" 2>&1 &
  xvfb_pid=$!
  pids+=($xvfb_pid)
  for _ in $(seq 100); do [ -s "$work/$run.env" ] && break; sleep 0.1; done
  read -r app_pid DISPLAY XAUTHORITY <"$work/$run.env" 2>/dev/null || { logs; fail "the application did not start ($run)"; }
  export DISPLAY XAUTHORITY
  for port in in_1 in_2 out_1 out_2; do
    wait_port 30 "$name:$port" || { logs; jack_lsp >&2; fail "the application did not register $name:$port ($run)"; }
  done
  window=
  for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { logs; fail "the application shows no window ($run)"; }
}

# Sets X, Y, WIDTH, HEIGHT to the window's place and size.
geometry() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
}

# Plays the guitar note into both inputs and records both outputs into $1,
# for the length of the note and a little more.
play_note() {
  local out=$1 capture player
  jack_capture --daemon -d "$seconds" -p "$name:out_1" -p "$name:out_2" "$out" >"$work/jack_capture.log" 2>&1 &
  capture=$!
  pids+=($capture)
  for _ in $(seq 100); do
    jack_lsp -c "$name:out_2" 2>/dev/null | grep -q "^ *jack_capture" && break
    sleep 0.1
  done
  sndfile-jackplay --wait "$guitar" >"$work/jackplay.log" 2>&1 &
  player=$!
  pids+=($player)
  wait_port 10 "jackplay:out_1" || { logs; fail "sndfile-jackplay did not register its ports"; }
  jack_connect jackplay:out_1 "$name:in_1" || { logs; fail "cannot connect to $name:in_1"; }
  jack_connect jackplay:out_1 "$name:in_2" || { logs; fail "cannot connect to $name:in_2"; }
  for _ in $(seq $(((seconds + 10) * 10))); do
    kill -0 "$capture" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$capture" 2>/dev/null && { logs; fail "jack_capture did not finish"; }
  for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null || { logs; fail "the application exited while playing"; }
  [ -s "$out" ] || { logs; fail "jack_capture wrote nothing"; }
}

# Every sample of recording $1 is zero: the input never reached the effect.
silent() {
  python3 - "$recording" "$1" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("recording", sys.argv[1])
recording = importlib.util.module_from_spec(spec)
spec.loader.exec_module(recording)
rate, channels = recording.read_wav(sys.argv[2])
peak = max((abs(v) for x in channels for v in x), default=0.0)
print(f"recording: {len(channels)} channels, {len(channels[0]) if channels else 0} frames, peak {peak:.6f}")
sys.exit(0 if len(channels) == 2 and len(channels[0]) > rate and peak == 0.0 else 1)
PY
}

mute_is() {
  grep -q "<VALUE name=\"shouldMuteInput\" val=\"$1\"/>" "$settings" 2>/dev/null
}

# === First run.
start_app first
play_note "$work/muted.wav"
silent "$work/muted.wav" || { logs; fail "on its first run the application let the input through before being unmuted"; }

# The notice's button sits at its right end, the notice at the top of the
# window's content, under the title bar; click the button's middle.
sleep 0.5
geometry
height_muted=$HEIGHT
xdotool mousemove --sync $((X + WIDTH - 4 - 12 - 75)) $((Y + 30 + notice_height / 2)) click 1 \
  || { logs; fail "xdotool could not click"; }
for _ in $(seq 50); do mute_is 0 && break; sleep 0.1; done
mute_is 0 || { cat "$settings" >&2 2>/dev/null; logs; fail "one click on UNMUTE GUITAR did not write the unmuted input to the settings file"; }
for _ in $(seq 30); do geometry; [ "$HEIGHT" -eq $((height_muted - notice_height)) ] && break; sleep 0.1; done
[ "$HEIGHT" -eq $((height_muted - notice_height)) ] \
  || fail "the notice did not go after the click (window height $height_muted, then $HEIGHT)"

play_note "$work/unmuted.wav"
python3 "$recording" check "$work/unmuted.wav" "$guitar" || { logs; fail "after the click the recording is not a processed note"; }

kill -KILL "$app_pid"
for _ in $(seq 100); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$xvfb_pid" 2>/dev/null && { logs; fail "xvfb-run did not end after the application was killed"; }
wait "$xvfb_pid" 2>/dev/null
mute_is 0 || { cat "$settings" >&2; fail "the unmuted input was not kept through SIGKILL"; }
# The server drops the killed client's ports before the next one registers its own.
for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -qF "$name:" || break; sleep 0.1; done
jack_lsp 2>/dev/null | grep -qF "$name:" && { jack_lsp >&2; fail "the killed application's ports stayed on the server"; }

# === Second run: the choice survived the kill.
start_app second
play_note "$work/second.wav"
python3 "$recording" check "$work/second.wav" "$guitar" || { logs; fail "after a kill the application did not start unmuted"; }

# --- Asked to quit, it quits by itself and writes its settings.
kill -INT "$app_pid"
for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && { logs; fail "the application did not quit within 15 s of SIGINT"; }
# xvfb-run ends with the application, and its status is the application's.
for _ in $(seq 100); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$xvfb_pid" 2>/dev/null && { logs; fail "xvfb-run did not end after the application"; }
wait "$xvfb_pid"
status=$?
[ "$status" -eq 0 ] || { logs; fail "the application exited with status $status"; }
# On the way out it stores its window position, audio device (an empty device
# entry: it was JACK's default) and processor state beside the mute choice.
for key in windowX windowY audioSetup filterState; do
  grep -q "<VALUE name=\"$key\"" "$settings" || { cat "$settings" >&2; fail "the settings file holds no $key"; }
done
mute_is 0 || { cat "$settings" >&2; fail "the input mute setting was lost"; }
# === Stored states whose base64 size prefix the framework's decoder would try
# to allocate (2^64 - 1 bytes): the application still starts, with the state
# kept aside in the settings file.
for prefix in -1 4294967295; do
  python3 - "$settings" "$prefix" <<'PY' || fail "cannot edit the settings file"
import re, sys
path, prefix = sys.argv[1], sys.argv[2]
text = open(path).read()
text, count = re.subn(r'(<VALUE name="filterState" val=")[^".]*\.', r'\g<1>' + prefix + '.', text)
assert count == 1
open(path, "w").write(text)
PY
  start_app "prefix$prefix"
  kill -0 "$app_pid" 2>/dev/null || { logs; fail "a stored state with the size prefix $prefix stopped the application"; }
  kill -INT "$app_pid"
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && { logs; fail "the application did not quit within 15 s of SIGINT (prefix $prefix)"; }
  wait "$xvfb_pid" 2>/dev/null
  grep -q "<VALUE name=\"refusedFilterState\" val=\"$prefix\." "$settings" \
    || { cat "$settings" >&2; fail "the state with the size prefix $prefix was not kept aside"; }
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -qF "$name:" || break; sleep 0.1; done
done

echo "first run muted behind the notice, one click unmuted it and saved it at once (kept through SIGKILL);" \
  "the second run played unmuted and quit on SIGINT, saving its settings;" \
  "stored states with impossible size prefixes were set aside and the application started"
