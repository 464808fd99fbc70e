#!/usr/bin/env bash
# The LV2 bundle in jalv on a JACK server with the dummy driver: lv2info reads
# its ports, jalv's console lists every parameter as a control with its
# default, takes a factory preset and `set decay 500`, and a guitar take
# played into it (sndfile-jackplay) and recorded from it (jack_capture) comes
# out sample for sample as quorvel-render gives it with the same settings.
#
#   jalv_test.sh LV2_FOLDER URI GUITAR_WAV RENDER
#
# LV2_FOLDER holds the .lv2 bundle; GUITAR_WAV is a 48 kHz recording (a
# plucked note is written instead when it is missing); RENDER is the
# quorvel-render just built. Every process started here is stopped on exit,
# and every wait is bounded.
set -u

[ $# -eq 4 ] || { echo "usage: $0 LV2_FOLDER URI GUITAR_WAV RENDER" >&2; exit 2; }
folder=$(cd "$1" 2>/dev/null && pwd) || { echo "FAIL: no folder $1" >&2; exit 1; }
uri=$2
guitar=$3
render=$4
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in stdbuf jackd jack_wait jack_lsp jack_connect jalv lv2info sndfile-jackplay jack_capture python3 timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

session_name=jalv
jalv_pid=
# jalv ends by itself once its standard input closes; a signal arriving while
# it shuts down can leave it stuck, so it gets a moment first.
before_cleanup() {
  exec 4>&-
  if [ -n "$jalv_pid" ]; then
    for _ in $(seq 30); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
  fi
}
. "$here/../support/session.sh"

# Only the bundle just built: no other plug-in and no installed copy of this
# one is in view, and nothing is read from or written to the user's HOME.
export LV2_PATH="$folder"
export HOME="$work/home"
mkdir -p "$HOME"

[ -x "$render" ] || fail "no quorvel-render at $render"

# --- The bundle's description: its name, stereo audio ports, the event
# input that carries MIDI and the host's tempo, and a control per parameter.
info=$(timeout 20 lv2info "$uri" 2>&1) || { echo "$info" >&2; fail "lv2info cannot read $uri in $folder"; }
grep -qE "^\s+Name: +The Quorvel\$" <<<"$info" || { echo "$info" >&2; fail "lv2info shows another name"; }
# One line per port: its symbol, then the last words of its types in
# alphabetical order (lv2info prints them in no fixed order: it depends on
# what else the LV2 library has loaded).
ports=$(awk '/^\tPort [0-9]+:/ { if (sym) print sym, types; sym = ""; types = "" }
             /Type:|^\t\t +http/ { n = split($NF, a, "#"); types = types " " a[n] }
             /Symbol:/ { sym = $2 }
             END { if (sym) print sym, types }' <<<"$info" |
        while read -r sym types; do echo "$sym $(tr ' ' '\n' <<<"$types" | sort | tr '\n' ' ')"; done)
for expected in "audio_in_1 AudioPort InputPort" "audio_in_2 AudioPort InputPort" \
                "audio_out_1 AudioPort OutputPort" "audio_out_2 AudioPort OutputPort" "in AtomPort InputPort" \
                "enabled ControlPort InputPort" "decay ControlPort InputPort" "sound ControlPort InputPort"; do
  grep -qE "^$(sed 's/ /  */g' <<<"$expected")( |\$)" <<<"$ports" || { echo "$ports" >&2; fail "lv2info lists no port $expected"; }
done

# Every control port's symbol and default, as jalv will print them, and
# whether it is kept out of generic panels (port-props' notOnGUI).
defaults=$(awk 'function out() { if (sym != "" && def != "") print sym, def, hidden }
                /^\tPort [0-9]+:/ { out(); sym = ""; def = ""; hidden = 0 }
                /Symbol:/ { sym = $2 } /Default:/ { def = $2 } /port-props#notOnGUI/ { hidden = 1 }
                END { out() }' <<<"$info")
[ "$(wc -l <<<"$defaults")" -gt 20 ] || { echo "$info" >&2; fail "lv2info lists no controls"; }

# --- A JACK server of our own, named after this run's scratch folder, which
# no other run has at the same time: parallel runs stay apart.
export JACK_DEFAULT_SERVER="quorvel-jalv-${work##*.}"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 1024 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -w -t 10 >/dev/null 2>&1 || { logs; fail "the JACK server did not start"; }

# --- jalv hosting the plug-in. It stops when its standard input ends: a
# FIFO held open here (and by no other process: 4>&- below) keeps it running
# until cleanup closes it.
name=quorvel_test
mkfifo "$work/stdin"
stdbuf -oL -eL jalv -n "$name" "$uri" <"$work/stdin" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)
exec 4>"$work/stdin"
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  wait_port 20 "$name:$port" || { logs; fail "jalv did not register $name:$port"; }
done

# Sends a console command and waits (at most 5 s) until jalv's log has
# grown by a line that matches $2.
command() {
  local before
  before=$(wc -l <"$work/jalv.log")
  echo "$1" >&4
  for _ in $(seq 50); do
    tail -n +"$((before + 1))" "$work/jalv.log" | grep -qE "$2" && return 0
    sleep 0.1
  done
  return 1
}

# `controls` lists every parameter with its default, but for the MIDI
# assignments, which generic panels leave out: jalv still sets those by
# their symbol.
command controls "detector = " || { logs; fail "jalv's controls list no detector"; }
hidden_count=0
while read -r sym def hidden; do
  line=$(grep -E "^(> )?$sym = " "$work/jalv.log" | tail -n 1)
  if [ "$hidden" = 1 ]; then
    hidden_count=$((hidden_count + 1))
    [ -z "$line" ] || { logs; fail "jalv's controls list $sym, which generic panels leave out"; }
    continue
  fi
  [ -n "$line" ] || { logs; fail "jalv's controls list no $sym"; }
  python3 -c 'import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) > 1e-5)' "${line##* = }" "$def" \
    || { logs; fail "jalv shows $line, the description's default is $def"; }
done <<<"$defaults"
[ "$hidden_count" -eq 4 ] || { echo "$info" >&2; fail "$hidden_count controls left out of generic panels, not the 4 MIDI assignments"; }
for sym in ccX ccY ccTouch ccPanic; do
  command "set $sym 20" "$sym = 20" || { logs; fail "jalv did not set $sym"; }
  command "set $sym -1" "$sym = -1" || { logs; fail "jalv did not set $sym back"; }
done

# A factory preset, then one control set by name. Not "Broken Knuckles" or
# "Electric Jab": their crusher and ring oscillator run on through silence,
# so the sound of a take depends on how long the plug-in ran before it.
preset=urn:tamblewick:quorvel:preset:talking-fist
command presets "talking-fist \(Talking Fist" || { logs; fail "jalv lists no preset Talking Fist"; }
command "preset $preset" "." || { logs; fail "jalv did not take the preset"; }
command "set decay 500" "decay = 500" || { logs; fail "jalv did not set decay"; }
command controls "detector = " || { logs; fail "jalv's controls stopped answering"; }
for expected in "decay = 500.0" "sound = 2.0" "shape = 1.0" "drive = 0.25"; do
  grep -E "^(> )?${expected%% *} = " "$work/jalv.log" | tail -n 1 | grep -qF "$expected" \
    || { logs; fail "after the preset and the set, jalv shows no $expected"; }
done

# --- The guitar take, after a second of silence (the plug-in has run on
# silence for longer than its 0.7 s of memory before the take arrives, as
# the reference will have), on both channels in 32-bit float, which both
# the player and the renderer read as they are.
if [ ! -r "$guitar" ]; then
  echo "note: $guitar is missing, playing a synthetic plucked note" >&2
  guitar="$work/pluck.wav"
  python3 "$here/recording.py" pluck "$guitar" || fail "cannot write a plucked note"
fi
python3 "$here/compare_wav.py" padded "$guitar" "$work/take.wav" 1 2 || fail "cannot write the padded take"
take_frames=$(python3 "$here/compare_wav.py" frames "$guitar" | cut -d" " -f2)
"$render" "$work/take.wav" "$work/ref.wav" --float --preset "Talking Fist" --set decay=500 >"$work/render.log" 2>&1 \
  || { logs; fail "quorvel-render failed"; }
"$render" "$work/take.wav" "$work/ref-default.wav" --float >>"$work/render.log" 2>&1 || { logs; fail "quorvel-render failed"; }
python3 "$here/compare_wav.py" aligned "$work/ref-default.wav" "$work/ref.wav" 1000 >/dev/null \
  && fail "the preset and decay 500 do not change the sound"
guitar="$work/take.wav"
seconds=$(python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(int(w.getnframes() / w.getframerate()) + 2)' "$guitar" 2>/dev/null || echo 5)
sleep 1

# --- Record jalv's outputs for the length of the note and a little more.
jack_capture --daemon -d "$seconds" -p "$name:audio_out_1" -p "$name:audio_out_2" "$work/out.wav" \
  >"$work/jack_capture.log" 2>&1 4>&- &
capture=$!
pids+=($capture)
for _ in $(seq 100); do
  jack_lsp -c "$name:audio_out_2" 2>/dev/null | grep -q "^ " && break
  sleep 0.1
done
jack_lsp -c "$name:audio_out_2" 2>/dev/null | grep -q "^ " || { logs; fail "jack_capture did not connect"; }

# --- Play the note into both inputs; playback starts once connected.
sndfile-jackplay --wait "$guitar" >"$work/jackplay.log" 2>&1 4>&- &
pids+=($!)
wait_port 10 "jackplay:out_1" || { logs; fail "sndfile-jackplay did not register its ports"; }
jack_connect jackplay:out_1 "$name:audio_in_1" || { logs; fail "cannot connect jackplay:out_1"; }
if jack_lsp 2>/dev/null | grep -qxF "jackplay:out_2"; then
  jack_connect jackplay:out_2 "$name:audio_in_2" || { logs; fail "cannot connect jackplay:out_2"; }
else
  jack_connect jackplay:out_1 "$name:audio_in_2" || { logs; fail "cannot connect jackplay:out_1 twice"; }
fi

# jack_capture stops by itself after its duration; give it a bounded wait.
for _ in $(seq $(((seconds + 10) * 10))); do
  kill -0 "$capture" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$capture" 2>/dev/null && { logs; fail "jack_capture did not finish"; }
[ -s "$work/out.wav" ] || { logs; fail "jack_capture wrote nothing"; }

# jalv must still be running: a crash mid-note would leave silence or garbage.
kill -0 "$jalv_pid" 2>/dev/null || { logs; fail "jalv exited while playing"; }

python3 "$here/recording.py" check "$work/out.wav" "$guitar" || { logs; fail "the recording is not a processed note"; }
python3 "$here/compare_wav.py" aligned "$work/ref.wav" "$work/out.wav" "$take_frames" \
  || { logs; fail "jalv's output differs from quorvel-render with the same settings"; }
echo "jalv ran $uri: its controls, a preset and a set control, and the take bit-exact to quorvel-render"
