#!/usr/bin/env bash
# The house style of .editorconfig, checked over every file git tracks:
# UTF-8 text with LF line ends and a final newline, no trailing white space
# (prose excepted), and spaces for indentation outside Lua. Outside a git
# checkout (an unpacked source archive) there is nothing to list: skipped.
#   style_test.sh SOURCE_DIR
set -u
cd "$1" || exit 2
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "SKIP: not a git checkout"; exit 77; }

problems=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] || continue
  case $f in
    *.png|*.ogg|*.wav|*.mid|*.deb|*.state|*.bin|*/regressions/*|*/seeds/*|*/corpus/*|*/fixtures/*) continue ;;
  esac
  # Only text files: a NUL byte marks data.
  if LC_ALL=C grep -q -P '\x00' "$f" 2>/dev/null; then continue; fi
  if LC_ALL=C grep -q $'\r' "$f"; then problems+=("$f: CR line ends"); fi
  if [ -s "$f" ] && [ -n "$(tail -c 1 "$f")" ]; then problems+=("$f: no newline at the end"); fi
  case $f in
    *.md) ;;
    *) LC_ALL=C grep -n -E '[[:blank:]]+$' "$f" | head -n 3 | sed "s|^|$f:|; s|$| (trailing white space)|" >"${TMPDIR:-/tmp}/style.$$"
       while IFS= read -r line; do problems+=("$line"); done <"${TMPDIR:-/tmp}/style.$$"; rm -f "${TMPDIR:-/tmp}/style.$$" ;;
  esac
  case $f in
    *.lua|Makefile|*.mk) ;;
    *) if LC_ALL=C grep -q -P '^\t' "$f"; then problems+=("$f: indented with tabs"); fi ;;
  esac
  if ! iconv -f UTF-8 -t UTF-8 "$f" >/dev/null 2>&1; then problems+=("$f: not UTF-8"); fi
done < <(git ls-files -z)

if [ ${#problems[@]} -gt 0 ]; then
  printf '%s\n' "${problems[@]}" >&2
  echo "FAIL: ${#problems[@]} places break the house style of .editorconfig" >&2
  exit 1
fi
echo "every tracked text file follows .editorconfig"
