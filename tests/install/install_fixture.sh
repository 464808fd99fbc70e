#!/usr/bin/env bash
# Installs the build twice into STAGE with `cmake --install`, checking where
# every piece lands:
#   system layout: DESTDIR=STAGE, prefix /usr  -> STAGE/usr/...
#   user layout:   HOME=STAGE/home, prefix ~/.local -> ~/.vst3, ~/.lv2, ~/.local
#
#   install_fixture.sh BUILD_DIR STAGE      install and check
#   install_fixture.sh --remove STAGE       remove STAGE
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${1:-}" = "--remove" ]; then
  [ $# -eq 2 ] || fail "usage: $0 --remove STAGE"
  rm -rf "$2"
  exit 0
fi
[ $# -eq 2 ] || fail "usage: $0 BUILD_DIR STAGE"
build=$1
stage=$2
rm -rf "$stage"
mkdir -p "$stage/home"

DESTDIR="$stage" timeout 120 cmake --install "$build" --prefix /usr >"$stage/system.log" 2>&1 \
  || { cat "$stage/system.log" >&2; fail "cmake --install --prefix /usr failed"; }
HOME="$stage/home" timeout 120 cmake --install "$build" --prefix "$stage/home/.local" >"$stage/user.log" 2>&1 \
  || { cat "$stage/user.log" >&2; fail "cmake --install --prefix ~/.local failed"; }

# What each layout must hold: VST3 and LV2 bundles, the two programs, the
# desktop entry and the icon.
check_layout() {
  local vst3=$1 lv2=$2 root=$3
  for f in "$vst3/The Quorvel.vst3/Contents/x86_64-linux/The Quorvel.so" \
           "$lv2/The Quorvel.lv2/manifest.ttl" "$lv2/The Quorvel.lv2/quorvel.ttl" "$lv2/The Quorvel.lv2/presets.ttl" \
           "$lv2/The Quorvel.lv2/quorvel.so" \
           "$root/share/applications/quorvel.desktop" "$root/share/icons/hicolor/256x256/apps/quorvel.png"; do
    [ -f "$f" ] || fail "missing $f"
  done
  for f in "$root/bin/quorvel" "$root/bin/quorvel-render"; do
    [ -x "$f" ] || fail "missing program $f"
  done
  grep -qx "Exec=quorvel" "$root/share/applications/quorvel.desktop" || fail "the desktop entry does not start quorvel"
  grep -qx "Icon=quorvel" "$root/share/applications/quorvel.desktop" || fail "the desktop entry names another icon"
  # The icon is a 256 x 256 PNG: its signature, then the IHDR width and height.
  [ "$(head -c 8 "$root/share/icons/hicolor/256x256/apps/quorvel.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] \
    || fail "the icon is not a PNG"
  [ "$(od -An -j16 -N8 -tx1 "$root/share/icons/hicolor/256x256/apps/quorvel.png" | tr -d ' \n')" = 0000010000000100 ] \
    || fail "the icon is not 256 x 256"
}
check_layout "$stage/usr/lib/vst3" "$stage/usr/lib/lv2" "$stage/usr"
check_layout "$stage/home/.vst3" "$stage/home/.lv2" "$stage/home/.local"
# Nothing of the user layout lands in the system folders or the other way round.
[ ! -e "$stage/home/.local/lib/vst3" ] && [ ! -e "$stage/home/.local/lib/lv2" ] || fail "user install put plug-ins under ~/.local/lib"
[ ! -e "$stage/usr/.vst3" ] && [ ! -e "$stage/.vst3" ] || fail "system install put plug-ins in a home folder"
echo "installed into $stage (system and user layouts)"
