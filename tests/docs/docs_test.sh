#!/usr/bin/env bash
# The guide's pictures and sounds cannot rot: scripts/docs draws them all again
# from the build into a scratch folder, and every picture and sound the guide
# links must come out of it as a valid file of its kind and a modest size, and
# be committed beside the guide (the repository page shows the committed ones).
# Pictures of other hosts (img/hosts/) are checked as committed.
#   docs_test.sh SOURCE_DIR BUILD_DIR
set -u
[ $# -eq 2 ] || { echo "usage: $0 SOURCE_DIR BUILD_DIR" >&2; exit 2; }
root=$1
build=$2
guide=$root/docs/guide.md
fail() { echo "FAIL: $*" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-docs-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

QUORVEL_BUILD_DIR=$build "$root/scripts/docs" "$work/out" >"$work/docs.log" 2>&1 \
  || { cat "$work/docs.log" >&2; fail "scripts/docs failed"; }

links=$(grep -o '](\(img\|audio\)/[^)]*)' "$guide" | sed 's/^](//; s/)$//' | sort -u)
[ -n "$links" ] || fail "the guide links no picture"
for link in $links; do
  made=$work/out/$link
  # Pictures of other hosts' windows are taken in those hosts, which the
  # build does not install: the committed picture itself is checked.
  [[ $link == img/hosts/* ]] && made=$root/docs/$link
  [ -s "$made" ] || fail "scripts/docs did not make $link"
  [ -s "$root/docs/$link" ] || fail "$link is linked by the guide but not committed in docs/"
  size=$(stat -c %s "$made")
  case $link in
    *.png)
      identify "$made" >/dev/null 2>&1 || fail "$link is not a valid picture"
      [ "$size" -le 250000 ] || fail "$link is $size bytes (pictures stay small)" ;;
    *.ogg)
      [ "$(sox --i -t "$made" 2>/dev/null)" = vorbis ] || fail "$link is not Ogg Vorbis"
      [ "$size" -le 120000 ] || fail "$link is $size bytes (examples stay small)" ;;
    *) fail "$link: unexpected kind of file" ;;
  esac
done
grep -q '(docs/guide.md)' "$root/README.md" || fail "the README does not link the guide"

# The README's picture is the editor as a guitarist sees it once UNMUTE
# GUITAR is clicked: the editor alone, not the first run with its notice.
grep -q '](docs/screenshot.png)' "$root/README.md" || fail "the README does not show docs/screenshot.png"
shot=$work/out/screenshot.png
[ -s "$shot" ] || fail "scripts/docs did not make the README's screenshot"
[ "$(identify -format '%w x %h' "$shot" 2>/dev/null)" = "1100 x 800" ] \
  || fail "the README's screenshot is not the editor alone at 1100 x 800"
for pair in "$shot $work/out/img/first-run.png" "$root/docs/screenshot.png $root/docs/img/first-run.png"; do
  # shellcheck disable=SC2086 # two file names
  ! cmp -s $pair || fail "the README's screenshot is the first run's picture ($pair)"
done
echo "$(wc -w <<<"$links") pictures and sounds of the guide drawn again and valid"
