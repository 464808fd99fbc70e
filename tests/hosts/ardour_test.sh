#!/usr/bin/env bash
# The built VST3 and LV2 in Ardour, headless: its Lua session tool on the
# "None (Dummy)" backend runs ardour_session.lua (a 48 kHz session, mono and
# stereo tracks with strict I/O, the guitar take, bounces through the plug-in
# at its defaults, after setting the voice and the mix through the host, and
# after saving and reopening), and every bounce is compared sample by sample
# with quorvel-render of the same take at the same settings.
#
#   ardour_test.sh VST3_BUNDLE LV2_FOLDER LV2_URI LV2_MONO_URI RENDER TAKE_WAV
#
# TAKE_WAV is a mono 48 kHz recording (a plucked note is written instead when
# it is missing); RENDER is the quorvel-render just built.
# Ardour sees only the bundles just built: it runs with a throwaway HOME and
# XDG folders, LV2_PATH names the build's LV2 folder alone, and its VST3
# cache holds the one bundle scanned here. QUORVEL_CHECK_LV2_VALUES=1 in the
# environment also demands the LV2 controls' values after reopening.
# Exit 77 (skipped) only when Ardour cannot start a session at all.
set -u

[ $# -eq 6 ] || { echo "usage: $0 VST3_BUNDLE LV2_FOLDER LV2_URI LV2_MONO_URI RENDER TAKE_WAV" >&2; exit 2; }
vst3=$(cd "$1" 2>/dev/null && pwd) || { echo "FAIL: no bundle $1" >&2; exit 1; }
lv2=$(cd "$2" 2>/dev/null && pwd) || { echo "FAIL: no folder $2" >&2; exit 1; }
uri=$3
mono_uri=$4
render=$5
take=$6
here=$(cd "$(dirname "$0")" && pwd)
scanner=/usr/lib/ardour7/ardour-vst3-scanner

fail() { echo "FAIL: $*" >&2; exit 1; }

session_name=ardour
. "$here/../support/session.sh"

# Ardour writes its settings, caches and plug-in folders under these.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME/.vst3" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
export LV2_PATH="$lv2"
unset VST3_PATH

command -v python3 >/dev/null || fail "python3 is not installed (scripts/setup installs it)"
[ -x "$render" ] || fail "no quorvel-render at $render"
if [ ! -r "$take" ]; then
  echo "note: $take is missing, using a synthetic plucked note" >&2
  take="$work/pluck.wav"
  python3 "$here/recording.py" pluck "$take" || fail "cannot write a plucked note"
fi

# --- Can Ardour start at all? A session without any plug-in.
if ! command -v ardour7-lua >/dev/null || [ ! -x "$scanner" ]; then
  echo "SKIP: Ardour 7 is not installed (ardour7-lua, $scanner)"
  exit 77
fi
cat >"$work/probe.lua" <<EOF
AudioEngine:set_backend ("None (Dummy)", "", "")
Session = create_session ("$work/probe", "probe", 48000)
if not Session then os.exit (1) end
close_session ()
print ("probe done")
EOF
if ! timeout 60 ardour7-lua "$work/probe.lua" >"$work/probe.log" 2>&1 || ! grep -q "probe done" "$work/probe.log"; then
  echo "SKIP: Ardour cannot start a session on the dummy backend: $(tail -n 1 "$work/probe.log")"
  exit 77
fi
rm -rf "$work/probe"

# --- The VST3: a copy of the bundle in the throwaway ~/.vst3, scanned into
# the throwaway cache. Ardour keeps a cache entry only while it is newer
# than the module, to the second: the copy is dated in the past.
installed="$HOME/.vst3/$(basename "$vst3")"
cp -R "$vst3" "$installed" || fail "cannot copy $vst3"
find "$installed" -exec touch -h -d "2000-01-01 00:00:00" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 "$scanner" -f "$installed" >"$work/scanner.log" 2>&1 \
  || { logs; fail "Ardour's VST3 scanner failed on $installed"; }
cache=$(grep -l "bundle=\"$installed\"" "$XDG_CACHE_HOME"/ardour7/vst/*.v3i 2>/dev/null | head -n 1)
[ -n "$cache" ] || { logs; fail "the scanner wrote no cache entry for $installed"; }
uid=$(sed -n 's/.*<VST3Info uid="\([0-9A-Fa-f]*\)".*/\1/p' "$cache" | head -n 1)
[ -n "$uid" ] || { logs; fail "no VST3 class in $cache"; }

# The settings made through Ardour: a voice (by its place among the six)
# and the mix. Not "Ring Zap": its oscillator runs on through silence, so
# its phase at a bounce depends on how long the host has run the plug-in.
voice=4 voice_name="Broken Circuit" mix=0.5 automated_mix=0.2

# --- The references: the take rendered at the plug-in's defaults and with
# the settings the session makes, mono and on both channels, in Ardour's
# block size (the dummy backend's 1024 frames).
rate_frames=$(python3 "$here/compare_wav.py" frames "$take") || fail "cannot read $take"
read -r rate frames <<<"$rate_frames"
[ "$rate" = 48000 ] || fail "$take runs at $rate Hz, the session at 48000 Hz"
python3 "$here/compare_wav.py" stereo "$take" "$work/take2.wav" || fail "cannot write the stereo take"
for settings in default set automated; do
  args=()
  [ $settings = set ] && args=(--set "sound=$voice_name" --set "mix=$mix")
  [ $settings = automated ] && args=(--set "sound=$voice_name" --set "mix=$automated_mix")
  for layout in 1 2; do
    input="$take"; [ $layout = 2 ] && input="$work/take2.wav"
    "$render" "$input" "$work/ref-$settings-$layout.wav" --float --block 1024 "${args[@]}" >>"$work/render.log" 2>&1 \
      || { logs; fail "quorvel-render failed"; }
  done
done
bounce=$(python3 "$here/compare_wav.py" frames "$work/ref-default-1.wav" | cut -d" " -f2) || fail "cannot read the reference"

# --- Ardour.
session="$work/session"
start=$(date +%s.%N)
QUORVEL_SESSION="$session" QUORVEL_TAKE="$take" QUORVEL_TAKE_FRAMES="$frames" QUORVEL_BOUNCE_FRAMES="$bounce" \
QUORVEL_VST3_UID="$uid" QUORVEL_VST3_BUNDLE="$installed" QUORVEL_LV2_URI="$uri" QUORVEL_LV2_MONO_URI="$mono_uri" \
QUORVEL_VOICE_INDEX="$voice" QUORVEL_MIX="$mix" QUORVEL_AUTOMATED_MIX="$automated_mix" \
  timeout 120 ardour7-lua "$here/ardour_session.lua" >"$work/ardour.log" 2>&1
status=$?
seconds=$(python3 -c "import sys; print(f'{float(sys.argv[2]) - float(sys.argv[1]):.1f}')" "$start" "$(date +%s.%N)")
grep -E "^(FAIL|note):|after reopening" "$work/ardour.log"
grep -q "^session done" "$work/ardour.log" \
  || { grep -vE "^(FAIL|note):|after reopening" "$work/ardour.log" | tail -n 20 >&2; fail "the Ardour session script failed (status $status)"; }
echo "Ardour ran the session in $seconds s"
# A check in the session failed: the bounces are still compared, for the diagnosis.
failed=0
[ $status -eq 0 ] || failed=1

# --- Every bounce against its reference.
audio="$session/interchange/$(basename "$session")/audiofiles"
for track in "Mono VST3" "Stereo VST3" "Mono LV2" "Stereo LV2" "Mono LV2 mono"; do
  layout=1; [[ $track == Stereo* ]] && layout=2
  stages=(default set reopened); [[ $track == *LV2* ]] && stages+=(automated)
  for stage in "${stages[@]}"; do
    settings=$stage; [ $stage = reopened ] && settings=set
    if [ $layout = 1 ]; then files=("$audio/$track $stage.wav"); else files=("$audio/$track $stage%L.wav" "$audio/$track $stage%R.wav"); fi
    for f in "${files[@]}"; do [ -r "$f" ] || { ls "$audio" >&2; fail "no bounce $f"; }; done
    if result=$(python3 "$here/compare_wav.py" compare "$work/ref-$settings-$layout.wav" "${files[@]}"); then
      echo "$track, $stage: bit-exact to quorvel-render"
    else
      echo "$result" | sed "s/^/$track, $stage: /"
      echo "FAIL: $track, $stage: the bounce differs from quorvel-render" >&2
      failed=1
    fi
  done
done
[ $failed -eq 0 ] || fail "Ardour's session or its bounces are not what quorvel-render gives"
echo "Ardour ran The Quorvel as VST3 and LV2: every bounce bit-exact"
