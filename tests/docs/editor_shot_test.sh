#!/usr/bin/env bash
# quorvel-editor-shot writes a valid picture of the editor, or nothing: a
# target it cannot write, a take it cannot read and a target that is the
# take itself all fail with a reason and leave every file as it was.
#   editor_shot_test.sh TOOL
set -u
[ $# -eq 1 ] || { echo "usage: $0 TOOL" >&2; exit 2; }
tool=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-shot-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Four plucked notes, half a second each.
mkdir "$work/in"
take=$work/in/take.wav
sox -n -r 48000 -c 1 -b 16 "$take" synth 0.5 pluck E2 : synth 0.5 pluck A2 : synth 0.5 pluck D3 : synth 0.5 pluck G3 \
  || fail "sox could not make a take"

"$tool" "$take" "$work/view.png" --pick-view --seconds 2 || fail "no picture"
[ "$(identify -format '%w x %h' "$work/view.png")" = "1100 x 800" ] || fail "not the editor's 1100 x 800"
[ "$(ls -A "$work" | tr '\n' ' ')" = "in view.png " ] || fail "something was left beside the picture: $(ls -A "$work")"

# An existing picture is replaced whole.
echo old >"$work/old.png"
"$tool" "$take" "$work/old.png" || fail "an existing picture was not replaced"
identify "$work/old.png" >/dev/null 2>&1 || fail "the replaced picture is not a picture"

cp "$take" "$work/take.wav"
sum=$(md5sum <"$work/take.wav")
for case in "missing folder|$work/take.wav|$work/none/x.png|1" \
            "the take itself|$work/take.wav|$work/take.wav|1" \
            "the take through another name|$work/take.wav|$work/./take.wav|1" \
            "not a recording|$work/view.png|$work/x.png|1" \
            "a wrong option|$work/take.wav|$work/x.png --loud|2"; do
  IFS='|' read -r name in out want <<<"$case"
  # shellcheck disable=SC2086 # the option, where there is one, is a word of its own
  "$tool" "$in" $out 2>"$work/err"
  got=$?
  [ "$got" -eq "$want" ] || fail "$name: exit $got instead of $want"
  [ -s "$work/err" ] || fail "$name: no reason given"
  [ ! -e "$work/x.png" ] || fail "$name: a picture was left"
done
[ "$(md5sum <"$work/take.wav")" = "$sum" ] || fail "the take was changed"
echo "pictures written whole, failures leave nothing"
