#!/usr/bin/env bash
# The installed standalone application under Xvfb on a dummy JACK server, as
# a guitarist meets it, with the guitar on ONE input and the other silent:
#   first run, no settings file: it opens JACK and registers its ports, the
#     input is muted (a note played in comes out silent) behind our notice;
#     one click on the notice's "INPUT 2" says the guitar is on input 2 and
#     one on "UNMUTE GUITAR" lets it in; each is in the settings file before
#     the click's effect shows (the notice goes, the window loses its
#     height): a kill right after loses neither. A note played into in_2
#     alone comes out processed on both outputs, the same on each, and
#     sample for sample what quorvel-render makes of the mono take. Then a
#     click on the pad changes the sound, and a second and a half later the
#     application is killed (SIGKILL: nothing is saved on the way out).
#   second run, the same settings: it starts unmuted on input 2 (a note on
#     in_1 alone is not heard); the Options menu moves the guitar to input 1,
#     and a note into in_1 alone comes out processed on both outputs. Asked
#     to quit (SIGINT, which the framework's event loop turns into a normal
#     quit; SIGTERM would end it without saving) it exits with status 0, and
#     its settings file holds the window position, the audio setup, the
#     unmuted input and the sound changed before the kill.
#   then settings files it cannot use: cut short by its closing tag, nested
#     40,000 deep, a stored sound whose size is -1 or 2^32 - 1, garbage. Each
#     start runs (no crash, no abort), keeps the file as it was in a copy
#     beside it (a damaged sound also aside in the settings, as
#     refusedFilterState), says so in a bar above the editor (whose OK puts
#     it away), and leaves a readable settings file after quitting; and a
#     settings file that is a symlink is written through the link.
#
#   standalone_test.sh APP RENDERER GUITAR_WAV
#
# HOME is a temporary folder, so no real settings are read or written. Every
# process started here is stopped on exit, and every wait is bounded.
set -u

[ $# -eq 3 ] || { echo "usage: $0 APP RENDERER GUITAR_WAV" >&2; exit 2; }
app=$1
renderer=$2
guitar=$3
here=$(cd "$(dirname "$0")" && pwd)
recording=$here/../hosts/recording.py

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -x "$app" ] || fail "no application $app"
[ -x "$renderer" ] || fail "no renderer $renderer"
for tool in jackd jack_wait jack_lsp jack_connect xvfb-run xdotool sndfile-jackplay jack_capture python3 timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

session_name=standalone
. "$here/../support/session.sh"

# The height of each notice above the editor, and the input notice's buttons
# from its right end (src/standalone/InputNotice.cpp).
notice_height=36
name="The Quorvel"
unmute_from_right=$((12 + 75))
input2_from_right=$((12 + 150 + 12 + 96 + 32))
# The window's border and title bar, drawn by the framework inside the window.
border=4
title=30

# --- A home of its own, with no settings yet: a first run.
export HOME="$work/home"
mkdir -p "$HOME"
settings="$HOME/.config/The Quorvel.settings"

# --- A JACK server of our own, named after this run's scratch folder, which
# no other run has at the same time.
export JACK_DEFAULT_SERVER="quorvel-standalone-${work##*.}"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
timeout 15 jack_wait -w -t 10 >/dev/null 2>&1 || { logs; fail "the JACK server did not start"; }

rendered=$work/rendered.wav
"$renderer" "$guitar" "$rendered" --float >"$work/render.log" 2>&1 || { logs; fail "the renderer failed on $guitar"; }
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

# Plays the guitar note into the inputs named after $1 (in_1, in_2) and
# records both outputs into $1, for the length of the note and a little more.
play_note() {
  local out=$1 capture player port
  shift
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
  for port in "$@"; do
    jack_connect jackplay:out_1 "$name:$port" || { logs; fail "cannot connect to $name:$port"; }
  done
  for _ in $(seq $(((seconds + 10) * 10))); do
    kill -0 "$capture" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$capture" 2>/dev/null && { logs; fail "jack_capture did not finish"; }
  for _ in $(seq 50); do kill -0 "$player" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null || { logs; fail "the application exited while playing"; }
  [ -s "$out" ] || { logs; fail "jack_capture wrote nothing"; }
}

# Recording $1 is a processed note on both outputs, the same sample for
# sample on each: the guitar on one input is heard in both ears.
processed_on_both() {
  python3 "$recording" check "$1" "$guitar" || return 1
  python3 - "$recording" "$1" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("recording", sys.argv[1])
recording = importlib.util.module_from_spec(spec)
spec.loader.exec_module(recording)
rate, channels = recording.read_wav(sys.argv[2])
differ = sum(1 for a, b in zip(channels[0], channels[1]) if a != b)
print(f"samples that differ between the outputs: {differ}")
sys.exit(0 if len(channels) == 2 and differ == 0 else 1)
PY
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

value_is() {
  grep -q "<VALUE name=\"$1\" val=\"$2\"/>" "$settings" 2>/dev/null
}
mute_is() { value_is shouldMuteInput "$1"; }

# The stored sound (the processor state, as the settings file holds it).
stored_state() {
  sed -n 's/.*<VALUE name="filterState" val="\([^"]*\)".*/\1/p' "$settings" 2>/dev/null
}

# Kills the application ($app_pid) at once and waits for its display and
# its ports to go.
kill_app() {
  kill -KILL "$app_pid"
  for _ in $(seq 100); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$xvfb_pid" 2>/dev/null && { logs; fail "xvfb-run did not end after the application was killed"; }
  wait "$xvfb_pid" 2>/dev/null
  # The server drops the killed client's ports before the next one registers its own.
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -qF "$name:" || break; sleep 0.1; done
  jack_lsp 2>/dev/null | grep -qF "$name:" && { jack_lsp >&2; fail "the killed application's ports stayed on the server"; }
}

# Asks the application to quit (SIGINT) and demands status 0.
quit_app() {
  kill -INT "$app_pid"
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && { logs; fail "the application did not quit within 15 s of SIGINT ($1)"; }
  # xvfb-run ends with the application, and its status is the application's.
  for _ in $(seq 100); do kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$xvfb_pid" 2>/dev/null && { logs; fail "xvfb-run did not end after the application ($1)"; }
  wait "$xvfb_pid"
  local status=$?
  [ "$status" -eq 0 ] || { logs; fail "the application exited with status $status ($1)"; }
  for _ in $(seq 100); do jack_lsp 2>/dev/null | grep -qF "$name:" || break; sleep 0.1; done
}

# Clicks at ($1, $2) in the window's content (under the title bar).
click_at() {
  geometry
  xdotool mousemove --sync $((X + $1)) $((Y + title + $2)) click 1 || { logs; fail "xdotool could not click"; }
}

# Recording $1, from its first sound, is the renderer's processing of the
# mono take ($rendered, from its first sound) sample for sample on both
# outputs: the guitar on one input is the doubled mono guitar. A cycle the
# server reports as late ("XRun": on a loaded machine a client can miss its
# turn) drops or repeats audio, after which no recording can match; then
# only the samples before the first difference are reported, and the
# outputs' equality above is what holds.
xruns() { grep -c "XRun" "$work/jackd.log" 2>/dev/null; }
matches_render() {
  local late=$(($(xruns) - $2))
  python3 - "$recording" "$1" "$rendered" "$late" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("recording", sys.argv[1])
recording = importlib.util.module_from_spec(spec)
spec.loader.exec_module(recording)
_, live = recording.read_wav(sys.argv[2])
_, (rendered,) = recording.read_wav(sys.argv[3])
def first_sound(x):
    return next((i for i, v in enumerate(x) if v != 0.0), None)
r = first_sound(rendered)
for c, x in enumerate(live):
    s = first_sound(x)
    if s is None or r is None:
        print(f"output {c + 1}: no sound to compare"); sys.exit(1)
    n = min(len(x) - s, len(rendered) - r)
    differ = [i for i in range(n) if x[s + i] != rendered[r + i]]
    print(f"output {c + 1}: {n} samples from the first sound compared with the renderer, {len(differ)} differ"
          + (f" (first at {differ[0]}: {x[s + differ[0]]!r} against {rendered[r + differ[0]]!r})" if differ else ""))
    if differ and int(sys.argv[4]) > 0:
        print(f"output {c + 1}: the server reported {sys.argv[4]} late cycles while it played: "
              f"the first {differ[0]} samples matched")
        continue
    if differ or n < 48000:
        sys.exit(1)
PY
}

# === First run.
start_app first
play_note "$work/muted.wav" in_2
silent "$work/muted.wav" || { logs; fail "on its first run the application let the input through before being unmuted"; }

# The notice's buttons sit at its right end, the notice at the top of the
# window's content, under the title bar.
sleep 0.5
geometry
height_muted=$HEIGHT
value_is guitarInput 2 && fail "the settings say input 2 before it was chosen"
click_at $((WIDTH - border - input2_from_right)) $((notice_height / 2))
for _ in $(seq 50); do value_is guitarInput 2 && break; sleep 0.1; done
value_is guitarInput 2 || { cat "$settings" >&2 2>/dev/null; logs; fail "one click on INPUT 2 did not write the choice to the settings file"; }

click_at $((WIDTH - border - unmute_from_right)) $((notice_height / 2))
for _ in $(seq 50); do geometry; [ "$HEIGHT" -eq $((height_muted - notice_height)) ] && break; sleep 0.1; done
[ "$HEIGHT" -eq $((height_muted - notice_height)) ] \
  || fail "the notice did not go after the click (window height $height_muted, then $HEIGHT)"
# Written before the notice went, long before any timer of the framework's.
mute_is 0 || { cat "$settings" >&2 2>/dev/null; logs; fail "the unmuted input was not in the settings file when the notice went"; }

late_before=$(xruns)
play_note "$work/unmuted.wav" in_2
processed_on_both "$work/unmuted.wav" || { logs; fail "the guitar on input 2 alone is not a processed note on both outputs"; }
matches_render "$work/unmuted.wav" "$late_before" || fail "the guitar on input 2 alone is not, on both outputs, the renderer's processing of the mono take"

# A click on the pad moves X / Tone and Y / Warp: the sound changes.
before_change=$(stored_state)
[ -n "$before_change" ] || { cat "$settings" >&2; fail "the sound was not stored within a second of the start"; }
click_at $((border + 150)) 280
sleep 1.5
after_change=$(stored_state)
[ "$after_change" != "$before_change" ] || { cat "$settings" >&2; fail "a changed sound was not stored within 1.5 s"; }
kill_app
mute_is 0 || { cat "$settings" >&2; fail "the unmuted input was not kept through SIGKILL"; }

# === Second run: the choices and the sound survived the kill.
start_app second
play_note "$work/other-input.wav" in_1
silent "$work/other-input.wav" || { logs; fail "with the guitar on input 2, a note on input 1 was heard"; }

# Options, then the first input choice: the menu's second row, under
# Audio/MIDI Settings and a separator (rows of 22 pixels, separators of 10).
# A menu can show before its place is final on a busy machine: its geometry
# must hold still before the click, and a click that missed (the choice not
# in the settings after 5 s) is tried again with the menu opened afresh.
choose_input_1_in_menu() {
  local menu= geometry= previous=
  click_at 38 $((-title / 2))
  for _ in $(seq 30); do
    menu=$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -n 1)
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] || return 1
  for _ in $(seq 20); do
    geometry=$(xdotool getwindowgeometry --shell "$menu" 2>/dev/null)
    [ -n "$geometry" ] && [ "$geometry" = "$previous" ] && break
    previous=$geometry
    sleep 0.1
  done
  eval "$(sed 's/^/MENU_/' <<<"$geometry")"
  xdotool mousemove --sync $((MENU_X + 60)) $((MENU_Y + 2 + 22 + 10 + 11))
  sleep 0.3
  xdotool click 1 || fail "xdotool could not click the menu"
  for _ in $(seq 50); do value_is guitarInput 1 && return 0; sleep 0.1; done
  xdotool key Escape 2>/dev/null
  sleep 0.3
  return 1
}
for attempt in 1 2 3; do
  choose_input_1_in_menu && break
done
value_is guitarInput 1 || { cat "$settings" >&2; logs; fail "choosing input 1 in the Options menu did not reach the settings file"; }
play_note "$work/second.wav" in_1
processed_on_both "$work/second.wav" || { logs; fail "after a kill, the guitar on input 1 alone is not a processed note on both outputs"; }

quit_app second
# On the way out it stores its window position, audio device (an empty device
# entry: it was JACK's default) and processor state beside the mute choice.
for key in windowX windowY audioSetup filterState guitarInput; do
  grep -q "<VALUE name=\"$key\"" "$settings" || { cat "$settings" >&2; fail "the settings file holds no $key"; }
done
mute_is 0 || { cat "$settings" >&2; fail "the input mute setting was lost"; }
[ "$(stored_state)" = "$after_change" ] || { cat "$settings" >&2; fail "the sound changed before the kill did not come back"; }

# === Settings it cannot use.
good=$work/good.settings
cp "$settings" "$good"
python3 - "$good" "$work" <<'PY'
import sys, re
good = open(sys.argv[1], encoding="utf-8").read()
cases = {
    "no-closing-tag": good.replace("</PROPERTIES>", ""),
    "nested": "<PROPERTIES>" + "<a>" * 40000,
    "size-minus-one": re.sub(r'name="filterState" val="[^"]*"', 'name="filterState" val="-1.ABCD"', good),
    "size-2-32": re.sub(r'name="filterState" val="[^"]*"', 'name="filterState" val="4294967295.ABCD"', good),
    "garbage": "\x00\x13garbage\xff<<",
}
for name, text in cases.items():
    with open(f"{sys.argv[2]}/{name}.bad", "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
PY
for case in no-closing-tag nested size-minus-one size-2-32 garbage; do
  rm -f "$HOME/.config/"*.unreadable-*
  cp "$work/$case.bad" "$settings"
  start_app "$case"
  # The bar that says so, above the editor (and the mute notice when the
  # whole file was lost, for then the input starts muted again).
  expected=$height_muted
  case $case in size-*) ;; *) expected=$((expected + notice_height)) ;; esac
  for _ in $(seq 30); do geometry; [ "$HEIGHT" -eq "$expected" ] && break; sleep 0.1; done
  [ "$HEIGHT" -eq "$expected" ] || { logs; fail "$case: no notice of the unreadable settings (window height $HEIGHT, expected $expected)"; }
  copies=("$HOME/.config/$name.settings.unreadable-"*)
  [ -f "${copies[0]}" ] || { ls -la "$HOME/.config" >&2; fail "$case: no copy of the unreadable settings file"; }
  cmp -s "${copies[0]}" "$work/$case.bad" || fail "$case: the copy is not the file as it was"
  if [ "$case" = no-closing-tag ]; then
    # Said once: its OK puts the bar away.
    click_at $((WIDTH - border - 12 - 30)) $((notice_height / 2))
    for _ in $(seq 30); do geometry; [ "$HEIGHT" -eq $((expected - notice_height)) ] && break; sleep 0.1; done
    [ "$HEIGHT" -eq $((expected - notice_height)) ] || fail "$case: OK did not put the settings notice away"
  fi
  quit_app "$case"
  grep -q "</PROPERTIES>" "$settings" || fail "$case: no readable settings file after quitting"
  grep -q 'name="filterState" val="-1\.\|name="filterState" val="4294967295\.' "$settings" \
    && fail "$case: the damaged sound was written back"
  case $case in
    size-*)
      mute_is 0 || fail "$case: the settings beside the damaged sound were lost"
      # The damaged sound itself is also kept, aside, in the settings file.
      prefix=$(sed -n 's/.*name="filterState" val="\([^".]*\)\..*/\1/p' "$work/$case.bad")
      grep -q "<VALUE name=\"refusedFilterState\" val=\"$prefix\." "$settings" \
        || { cat "$settings" >&2; fail "$case: the state with the size prefix $prefix was not kept aside"; } ;;
  esac
done

# === A settings file that is a symlink into another folder: written through.
mkdir -p "$work/dotfiles"
cp "$good" "$work/dotfiles/quorvel.settings"
rm -f "$settings" "$HOME/.config/"*.unreadable-*
ln -s "$work/dotfiles/quorvel.settings" "$settings"
sed -i 's/<VALUE name="windowX" val="[^"]*"\/>/<VALUE name="windowX" val="-7"\/>/' "$work/dotfiles/quorvel.settings"
start_app symlink
# Meanwhile another copy of the application saves another sound (replacing
# the file, as every write does): this one changed nothing of its sound, so
# on its way out it writes its window's place and keeps the other's sound.
sed "s|name=\"filterState\" val=\"[^\"]*\"|name=\"filterState\" val=\"$before_change\"|" \
  "$work/dotfiles/quorvel.settings" >"$work/dotfiles/other" && mv "$work/dotfiles/other" "$work/dotfiles/quorvel.settings"
quit_app symlink
[ -L "$settings" ] || fail "the settings symlink was replaced by a file"
[ "$(stored_state)" = "$before_change" ] || fail "quitting wrote its own unchanged sound over the one another copy saved"
grep -q '<VALUE name="windowX" val="-7"/>' "$work/dotfiles/quorvel.settings" \
  && fail "the file the symlink points to was not updated"
grep -q '<VALUE name="windowX"' "$work/dotfiles/quorvel.settings" || fail "the linked settings file lost its window position"

echo "first run muted behind the notice; one click each chose input 2 and unmuted it, saved at once;" \
  "the guitar on one input came out processed on both outputs; a sound changed 1.5 s before SIGKILL came back;" \
  "the Options menu moved the guitar to input 1; unreadable settings were kept beside the file and reported;" \
  "a symlinked settings file was written through, keeping the sound another copy saved meanwhile"
