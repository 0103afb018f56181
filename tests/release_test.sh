#!/usr/bin/env bash
# Builds the Windows release zip from the build folder, checks what it holds,
# unzips it into a throw-away folder and runs the tool from there under Wine
# on a small tree with a batch-file check.
# Usage: release_test.sh BUILD_DIR VERSION WINE (with WINEPREFIX set)
source "$(dirname "$0")/package_kit.bash"
build=$1
version=$2
wine=$3
top=qlane-$version-windows-x86_64

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; exit 1; }
zip=$scratch/out/$top.zip

expect_eq "zip contents" "$top/LICENSE
$top/README.md
$top/THIRD-PARTY-NOTICES.txt
$top/config/
$top/qlane-completion.ps1
$top/qlane.exe" "$(python3 -c 'import sys, zipfile
print("\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))' "$zip")"

python3 -m zipfile -e "$zip" "$scratch/unzipped"
folder=$scratch/unzipped/$top
expect_eq "licence" "" "$(cmp "$folder/LICENSE" "$(dirname "$0")/../LICENSE")"
expect_match "completion script" "^# PowerShell completion for qlane" \
  "$(head -n 1 "$folder/qlane-completion.ps1")"
notices=$(<"$folder/THIRD-PARTY-NOTICES.txt")
for part in "libcurl" "libyaml" "nlohmann/json" "zlib" "mingw-w64" "GCC RUNTIME LIBRARY EXCEPTION"; do
  expect_match "notices name $part" "$part" "$notices"
done

mkdir -p "$folder/config/shop/web"
printf '@echo off\r\necho web answers\r\n' >"$folder/config/shop/web/check.bat"
cd "$folder"
expect_eq "check through a batch file" "▸ shop
└─ ⏳ web check
└─ ✓ web check
     web answers
Done: 1 action(s) succeeded
-- stderr:

-- status 0" "$(outcome "$wine" qlane.exe shop check)"
finish
