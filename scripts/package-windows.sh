#!/usr/bin/env bash
# Builds camrig.dll (scripts/build-windows.sh) and packs what a player
# installs into OUT/camrig-<version>-windows-x64.zip:
#   camrig.dll          debug information stripped
#   camrig/config.ini   examples/config.ini, every key at its default
#   camrig/presets/     examples/presets/*.ini, ready-made configs
#   camrig-check.exe    the config checker, debug information stripped
#   camrig-guide.txt    docs/player-guide.txt
# The text files get CRLF line ends, for Windows editors.
#
# Usage: package-windows.sh [--no-build] [--build DIR] [--out DIR]
#   --no-build   pack what DIR already holds (default DIR: build-windows)
#   --out DIR    where the zip goes (default: out); printed on the last line
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-windows
out=$root/out
do_build=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --no-build) do_build=0 ;;
    --build) build=${2:?--build needs a folder}; shift ;;
    --out) out=${2:?--out needs a folder}; shift ;;
    *) echo "package-windows: unknown argument '$1' (see the top of $0)" >&2; exit 2 ;;
  esac
  shift
done
[[ $build == /* ]] || build=$PWD/$build
[[ $out == /* ]] || out=$PWD/$out

if [[ $do_build -eq 1 ]]; then
  [[ $build == "$root/build-windows" ]] ||
    { echo "package-windows: scripts/build-windows.sh builds build-windows/ only; give --no-build" >&2; exit 2; }
  bash "$root/scripts/build-windows.sh"
fi

version_header=$build/generated/camrig_version.h
checker=$build/tools/camrig-check/camrig-check.exe
for f in "$build/camrig.dll" "$checker" "$version_header"; do
  [[ -f $f ]] || { echo "package-windows: $f is missing; build first (bash scripts/build-windows.sh)" >&2; exit 1; }
done
# The version is set once, in CMake's project(); the build writes it here.
version=$(sed -n 's/^#define CAMRIG_VERSION "\([^"]*\)"$/\1/p' "$version_header")
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] ||
  { echo "package-windows: no version in $version_header" >&2; exit 1; }

name=camrig-$version-windows-x64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/camrig/presets"
to_crlf() { sed 's/\r$//; s/$/\r/' "$@"; }

x86_64-w64-mingw32-strip --strip-debug -o "$stage/camrig.dll" "$build/camrig.dll"
x86_64-w64-mingw32-strip --strip-debug -o "$stage/camrig-check.exe" "$checker"
to_crlf "$root/examples/config.ini" >"$stage/camrig/config.ini"
presets=()
for preset in "$root"/examples/presets/*.ini; do
  to_crlf "$preset" >"$stage/camrig/presets/$(basename "$preset")"
  presets+=("camrig/presets/$(basename "$preset")")
done
sed "s/@VERSION@/$version/g" "$root/docs/player-guide.txt" | to_crlf >"$stage/camrig-guide.txt"

mkdir -p "$out"
rm -f "$out/$name.zip"
# No directory entries and no Unix extras: only what Windows reads.
command -v zip >/dev/null || { echo "package-windows: needs zip (apt-get install zip)" >&2; exit 1; }
(cd "$stage" && zip -q -X -D "$out/$name.zip" camrig.dll camrig-check.exe camrig/config.ini "${presets[@]}" camrig-guide.txt)
echo "$out/$name.zip"
