#!/usr/bin/env bash
# The Debian package as `scripts/package` builds it (CPack from BUILD_DIR),
# written into a temporary folder, and its fields read with dpkg-deb:
#   - it holds the programs and both plug-ins;
#   - Depends names the X libraries the framework opens with dlopen (which
#     dpkg-shlibdeps cannot see) beside the ones it found itself;
#   - JACK, which the framework also opens only when it is there, is a
#     Recommends and not a Depends;
#   - every shared library named inside the packaged programs and plug-ins
#     (linked or opened at run time) belongs to a package that Depends or
#     Recommends names, so a library added later cannot be missed silently.
#
#   package_test.sh BUILD_DIR
set -u
fail() { echo "FAIL: $*" >&2; exit 1; }

[ $# -eq 1 ] || fail "usage: $0 BUILD_DIR"
build=$1
[ -f "$build/CPackConfig.cmake" ] || fail "no CPack configuration in $build"
for tool in cpack dpkg-deb dpkg; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

timeout 200 cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { tail -n 30 "$work/cpack.log" >&2; fail "cpack could not build the package"; }
debs=("$work"/out/quorvel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack wrote no single quorvel_*.deb"
deb=${debs[0]}
depends=$(dpkg-deb -f "$deb" Depends)
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Depends: $depends"
echo "Recommends: $recommends"

# Package names in a relation field, without versions or alternatives' bars.
names() { tr ',|' '\n\n' <<<"$1" | sed 's/(.*)//; s/\[.*\]//; s/:any//; s/^ *//; s/ *$//' | grep -v '^$'; }
depends_names=$(names "$depends")
recommends_names=$(names "$recommends")
in_list() { grep -qxF "$1" <<<"$2"; }

# --- The contents.
# Each line: mode, owner, size, date, time, then the path (which may hold spaces).
dpkg-deb -c "$deb" | sed -E 's/^([^ ]+ +){5}//' >"$work/contents"
for f in ./usr/bin/quorvel ./usr/bin/quorvel-render \
         "./usr/lib/vst3/The Quorvel.vst3/Contents/x86_64-linux/The Quorvel.so" \
         "./usr/lib/lv2/The Quorvel.lv2/manifest.ttl" "./usr/lib/lv2/The Quorvel.lv2/quorvel.ttl" \
         "./usr/lib/lv2/The Quorvel.lv2/presets.ttl" "./usr/lib/lv2/The Quorvel.lv2/quorvel.so" \
         ./usr/share/applications/quorvel.desktop; do
  grep -qxF "$f" "$work/contents" || fail "the package holds no $f"
done

# --- The libraries the framework opens itself: the X client libraries for
# every window, JACK when it is installed.
for p in libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxss1; do
  in_list "$p" "$depends_names" || fail "Depends does not name $p"
done
# What dpkg-shlibdeps finds is still there beside them.
for p in libc6 libasound2 libfreetype6; do
  in_list "$p" "$depends_names" || fail "Depends lost the automatic dependency $p"
done
in_list libjack-jackd2-0 "$recommends_names" || fail "Recommends does not name libjack-jackd2-0"
for p in $depends_names; do
  case $p in libjack*) fail "Depends names $p: JACK is only recommended" ;; esac
done

# --- Every library named inside the packaged binaries has its package declared.
dpkg-deb -x "$deb" "$work/root"
sonames=$(find "$work/root" -type f \( -name '*.so' -o -perm -u+x \) -print0 \
  | xargs -0 grep -aohE 'lib[A-Za-z0-9_+-]+\.so\.[0-9]+' | sort -u)
[ -n "$sonames" ] || fail "no library names found in the packaged binaries"
for so in $sonames; do
  owners=$(dpkg -S "*/$so" 2>/dev/null | grep -v '^diversion' | sed 's/: .*//; s/:[a-z0-9]*$//' | tr ', ' '\n\n' | grep -v '^$' | sort -u)
  [ -n "$owners" ] || fail "no installed package holds $so (scripts/setup installs the build's libraries)"
  declared=
  for o in $owners; do
    if in_list "$o" "$depends_names" || in_list "$o" "$recommends_names"; then declared=$o; fi
  done
  [ -n "$declared" ] || fail "$so (from $(echo $owners)) is named in the packaged binaries but its package is neither a Depends nor a Recommends"
  echo "$so: $declared"
done
echo "the package declares every library its programs and plug-ins link or open"
