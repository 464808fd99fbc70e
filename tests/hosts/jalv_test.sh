#!/usr/bin/env bash
# The LV2 bundle in jalv on a JACK server with the dummy driver: lv2info reads
# its ports, jalv instantiates it and registers them, and a guitar note played
# into it (sndfile-jackplay) and recorded from it (jack_capture) comes out
# processed, finite and not silent.
#
#   jalv_test.sh LV2_FOLDER URI GUITAR_WAV
#
# LV2_FOLDER holds the .lv2 bundle; GUITAR_WAV is a 48 kHz recording (a
# plucked note is written instead when it is missing). Every process started
# here is stopped on exit, and every wait is bounded.
set -u

[ $# -eq 3 ] || { echo "usage: $0 LV2_FOLDER URI GUITAR_WAV" >&2; exit 2; }
folder=$(cd "$1" 2>/dev/null && pwd) || { echo "FAIL: no folder $1" >&2; exit 1; }
uri=$2
guitar=$3
here=$(cd "$(dirname "$0")" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in jackd jack_wait jack_lsp jack_connect jalv lv2info sndfile-jackplay jack_capture python3 timeout; do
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

export LV2_PATH="$folder:/usr/lib/lv2"

# --- The bundle's description: its name, stereo audio ports and the atom
# input that carries MIDI and parameter changes.
info=$(timeout 20 lv2info "$uri" 2>&1) || { echo "$info" >&2; fail "lv2info cannot read $uri in $folder"; }
grep -qE "^\s+Name: +The Quorvel\$" <<<"$info" || { echo "$info" >&2; fail "lv2info shows another name"; }
# One line per port: its symbol, then the last words of its types in
# alphabetical order (lv2info lists a port's types in no fixed order).
ports=$(awk '/^\tPort [0-9]+:/ { if (sym) print sym, types; sym = ""; types = "" }
             /Type:|^\t\t +http/ { n = split($NF, a, "#"); types = types " " a[n] }
             /Symbol:/ { sym = $2 }
             END { if (sym) print sym, types }' <<<"$info" |
        while read -r sym types; do echo "$sym $(tr ' ' '\n' <<<"$types" | sort | tr '\n' ' ')"; done)
for expected in "audio_in_1 AudioPort InputPort" "audio_in_2 AudioPort InputPort" \
                "audio_out_1 AudioPort OutputPort" "audio_out_2 AudioPort OutputPort" "in AtomPort InputPort"; do
  grep -qE "^$(sed 's/ /  */g' <<<"$expected")( |\$)" <<<"$ports" || { echo "$ports" >&2; fail "lv2info lists no port $expected"; }
done

# --- A JACK server of our own: its unique name keeps parallel runs apart.
export JACK_DEFAULT_SERVER="quorvel-test-$$-$RANDOM"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -w -t 10 >/dev/null 2>&1 || { logs; fail "the JACK server did not start"; }

# --- jalv hosting the plug-in. It stops when its standard input ends: a
# FIFO held open here (and by no other process: 4>&- below) keeps it running
# until cleanup closes it.
name=quorvel_test
mkfifo "$work/stdin"
jalv -n "$name" "$uri" <"$work/stdin" >"$work/jalv.log" 2>&1 &
jalv_pid=$!
pids+=($jalv_pid)
exec 4>"$work/stdin"
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
  wait_port 20 "$name:$port" || { logs; fail "jalv did not register $name:$port"; }
done

# --- The guitar note, and how long it lasts.
if [ ! -r "$guitar" ]; then
  echo "note: $guitar is missing, playing a synthetic plucked note" >&2
  guitar="$work/pluck.wav"
  python3 "$here/recording.py" pluck "$guitar" || fail "cannot write a plucked note"
fi
seconds=$(python3 -c 'import sys, wave; w = wave.open(sys.argv[1]); print(int(w.getnframes() / w.getframerate()) + 1)' "$guitar" 2>/dev/null || echo 3)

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
echo "jalv ran $uri: the note came out processed"
