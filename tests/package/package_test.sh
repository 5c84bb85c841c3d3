#!/usr/bin/env bash
# The player's zip: packs it from this build as scripts/package-windows.sh
# does, then checks what a player gets: the plug-in, the checker, the config,
# the presets and the guide, and nothing else; programs that need only system
# DLLs, a plug-in that exports nothing,
# the texts with CRLF line ends, the DLL's version resource naming the
# zip's version, and the DLL, unpacked into a game folder, loading into
# simhost.exe, reading the zipped config.ini and detouring the game.
#
# Usage: package_test.sh SOURCE BUILD WORK SIMHOST CHECKER EMULATOR...
set -euo pipefail
source_dir=$1 build=$2 work=$3 simhost=$4 checker=$5
shift 5
emulator=("$@")

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work/out" "$work/game"
zip=$(bash "$source_dir/scripts/package-windows.sh" --no-build --build "$build" --out "$work/out" | tail -n 1)

version=$(sed -n 's/^#define CAMRIG_VERSION "\([^"]*\)"$/\1/p' "$build/generated/camrig_version.h")
[[ $zip == "$work/out/camrig-$version-windows-x64.zip" ]] || fail "zip is named $zip, not camrig-$version-windows-x64.zip"
[[ -f $zip ]] || { fail "no zip at $zip"; exit 1; }

# Read back with another zip implementation than the one that wrote it.
expected="camrig-check.exe camrig-guide.txt camrig.dll camrig/config.ini "
texts=("camrig/config.ini:examples/config.ini" "camrig-guide.txt:docs/player-guide.txt")
presets=()
for preset in "$source_dir"/examples/presets/*.ini; do
  presets+=("camrig/presets/$(basename "$preset")")
  texts+=("camrig/presets/$(basename "$preset"):examples/presets/$(basename "$preset")")
done
[[ ${#presets[@]} -gt 0 ]] || fail "no presets in examples/presets/"
expected+=$(printf '%s\n' "${presets[@]}" | sort | tr '\n' ' ')
listing=$(cd "$work/game" && cmake -E tar tf "$zip" | LC_ALL=C sort | tr '\n' ' ')
expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ')
[[ $listing == "$expected" ]] || fail "the zip holds: $listing, not $expected"
(cd "$work/game" && cmake -E tar xf "$zip")

# Every line ends in CRLF, and the text is its source's.
for pair in "${texts[@]}"; do
  zipped=$work/game/${pair%%:*} original=$source_dir/${pair#*:}
  lines=$(wc -l <"$zipped")
  crlf=$(grep -c $'\r$' "$zipped" || true)
  [[ $lines -gt 0 && $crlf -eq $lines && -z $(tail -c 1 "$zipped" | tr -d '\n') ]] ||
    fail "${pair%%:*}: $crlf of its $lines lines end in CRLF"
  sed 's/\r$//' "$zipped" >"$work/unix.txt"
  sed "s/@VERSION@/$version/g" "$original" >"$work/expected.txt"
  cmp -s "$work/unix.txt" "$work/expected.txt" || fail "${pair%%:*} differs from ${pair#*:}"
done
grep -q '@VERSION@' "$work/game/camrig-guide.txt" && fail "the guide still holds @VERSION@"

# A player's machine has the system's DLLs and nothing of mingw-w64's.
for program in camrig.dll camrig-check.exe; do
  while read -r dll; do
    [[ ${dll,,} =~ ^(kernel32|msvcrt|ntdll|api-ms-win-.*)\.dll$ ]] || fail "$program imports $dll"
  done < <(x86_64-w64-mingw32-objdump -p "$work/game/$program" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
headers=$(x86_64-w64-mingw32-objdump -p "$work/game/camrig.dll")
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -c '\[ *[0-9]*\]' || true)
[[ $exports -eq 0 ]] || fail "the DLL exports $exports names"

resource=$(x86_64-w64-mingw32-windres -i "$work/game/camrig.dll" -O rc)
for key in FileVersion ProductVersion; do
  grep -qF "VALUE \"$key\", \"$version\"" <<<"$resource" || fail "the DLL's $key is not $version"
done

# The zipped config.ini and every preset are read as written, every line to
# effect, by the zipped checker (the one the config names), as a player runs it.
for config in 'camrig\config.ini' "${presets[@]//\//\\}"; do
  if ! (cd "$work/game" && "${emulator[@]}" ./camrig-check.exe "$config" >"$work/check.txt" 2>&1); then
    fail "the zipped camrig-check.exe finds lines without effect in the zipped $config:"
    cat "$work/check.txt" >&2
  fi
done
: "$checker"  # the build's checker; the zipped one is what is tested

# The game folder as a player leaves it, with a short scenario beside it.
printf 'dt,lockon,target,zoom\n0.1,0,0,0\n0.1,1,1,1\n0.1,0,0,0\n' >"$work/game/scenario.csv"
if ! (cd "$work/game" && "${emulator[@]}" "$simhost" --plugin camrig.dll --scenario scenario.csv \
        --trace trace.csv >"$work/host.txt" 2>&1); then
  fail "simhost.exe with the zipped camrig.dll failed:"
  cat "$work/host.txt" >&2
fi
log=$work/game/camrig.log
if [[ ! -f $log ]]; then
  fail "the zipped camrig.dll wrote no camrig.log"
else
  grep -qF 'Reading config file: camrig\config.ini' "$log" || fail "the log names no config read"
  grep -qF 'An error occurred' "$log" && fail "the zipped config.ini was rejected"
  grep -q 'Cannot ' "$log" && fail "a detour failed: $(grep 'Cannot ' "$log")"
  # Seven rows at the defaults: the pivot row is left out.
  created=$(grep -c 'Created hook: ' "$log" || true)
  [[ $created -eq 7 ]] || fail "$created detours created, not 7"
fi
live=$(awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "live") c = i; next } { printf "%s", $c }' \
  "$work/game/trace.csv" 2>/dev/null || true)
[[ $live == 111 ]] || fail "the trace's live column reads '$live', not 111: the plug-in did not move the camera"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed; the unpacked package is in $work/game" >&2
  exit 1
fi
echo "camrig-$version-windows-x64.zip: plug-in, checker, config, ${#presets[@]} presets, guide; CRLF texts, version $version, loads and detours"
