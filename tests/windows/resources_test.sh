#!/usr/bin/env bash
# The resources of didedu-reda.exe, read from Linux with wrestool and objdump:
# the manifest (elevation, common controls 6, the version), the version record,
# the six-image icon group with its 256 x 256 image stored as PNG, and the GUI
# subsystem.
#   resources_test.sh APP OBJDUMP VERSION PRODUCT_NAME
set -euo pipefail
app=$1 objdump=$2 project_version=$3 product_name=$4
fail() { echo "$*" >&2; exit 1; }

resources=$(wrestool -l "$app")
echo "$resources"
check() { grep -qE -e "$1" <<<"$resources" || fail "missing resource: $2"; }
check '--type=24 --name=1 ' "manifest"
check '--type=16 --name=1 ' "version record"
check '--type=14 --name=1 ' "icon group"
[ "$(grep -c -- '--type=3 ' <<<"$resources")" -eq 6 ] || fail "the icon group must hold six images"

manifest=$(wrestool -x --raw --type=24 --name=1 "$app")
grep -q 'level="requireAdministrator" uiAccess="false"' <<<"$manifest" || fail "manifest: no elevation request"
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' <<<"$manifest" ||
  fail "manifest: no common controls 6.0.0.0"
grep -q "version=\"$project_version.0\"" <<<"$manifest" || fail "manifest: not version $project_version.0"

version=$(wrestool -x --raw --type=16 --name=1 "$app" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' ' ')
squeezed=$(tr -s ' ' <<<"$version")
for text in "FileVersion $project_version" "ProductVersion $project_version" "ProductName $product_name" \
  "FileDescription $product_name" "000004b0"; do
  grep -qF "$text" <<<"$squeezed" || fail "version record: no \"$text\""
done

headers=$("$objdump" -p "$app")
grep -q 'Subsystem.*(Windows GUI)' <<<"$headers" || fail "not a GUI program"
png_magic=$( (wrestool -x --type=3 --name=1 --raw "$app" || true) | od -An -tx1 -N8 | tr -d ' \n')
[ "$png_magic" = 89504e470d0a1a0a ] || fail "the 256 x 256 icon is not stored as PNG"
echo "resources: ok"
