#!/usr/bin/env bash
# The LV2 bundle's description checked by lv2_validate against the LV2
# vocabularies installed on the machine (lv2-dev's schema files): every class, domain and range of
# every statement in manifest.ttl, quorvel.ttl and presets.ttl. It passes only
# with no error and no warning at all.
#
#   lv2_validate_test.sh BUNDLE
#
# The validator's script hands its arguments on unquoted, so it breaks on the
# spaces of "The Quorvel.lv2": the files are read from a copy in a folder of
# their own.
set -u

[ $# -eq 1 ] || { echo "usage: $0 BUNDLE" >&2; exit 2; }
bundle=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in lv2_validate sord_validate; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

copy=$(mktemp -d /tmp/quorvel-validate-XXXXXX) || fail "cannot make a folder for the copy"
trap 'rm -rf "$copy"' EXIT
files=(manifest.ttl quorvel.ttl presets.ttl)
for file in "${files[@]}"; do
  cp "$bundle/$file" "$copy/" || fail "no $file in $bundle"
done

cd "$copy" || fail "cannot enter $copy"
output=$(lv2_validate "${files[@]}" 2>&1)
status=$?
echo "$output"
[ "$status" -eq 0 ] || fail "lv2_validate exited with $status"
if grep -E -q '^(error|warning):' <<<"$output"; then
  fail "lv2_validate reports errors or warnings"
fi
grep -q 'Found 0 errors' <<<"$output" || fail "lv2_validate did not say it found no errors"
echo "PASS: the bundle's description validates"
