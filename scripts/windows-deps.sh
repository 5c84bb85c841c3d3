#!/usr/bin/env bash
# Builds the plug-in's libraries for the Windows target: inih (with its C++
# INIReader), Zycore and Zydis from Debian's source packages, and GoogleTest
# from the sources Debian's googletest package ships. Static libraries, into
# CACHE/prefix, where CACHE is $CAMRIG_DEPS_CACHE (relative to the tree) or
# build-windows/deps.
# A prefix built from the same versions is reused; worktrees may share one
# cache. Prints the prefix on its last line.
#
# The system's apt set-up is left alone: a private configuration under
# CACHE/apt holds its own source list, lists and cache, with deb-src entries
# for $CAMRIG_DEPS_SUITE derived from the system's own deb entries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cache=${CAMRIG_DEPS_CACHE:-build-windows/deps}
[[ $cache == /* ]] || cache=$root/$cache
suite=${CAMRIG_DEPS_SUITE:-trixie}
triple=x86_64-w64-mingw32
jobs=${CAMRIG_JOBS:-4}

# Source package, its exact version in $suite's Sources index.
sources=(
  "libinih 59-1"
  "zycore-c 1.5.2-1"
  "zydis 4.1.1-1"
)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
compiler_version=$($triple-g++-posix -dumpfullversion)
recipe=1 # raise when the build steps below change
stamp_text="recipe $recipe; ${sources[*]}; googletest $gtest_version; $triple-g++-posix $compiler_version"

mkdir -p "$cache"
prefix=$cache/prefix
exec 9>"$cache/.lock"
flock 9
if [[ -f $prefix/.stamp && $(cat "$prefix/.stamp") == "$stamp_text" ]]; then
  echo "$prefix"
  exit 0
fi

# deb-src entries for $suite, one per deb entry of the system's own release
# (not its -updates or -security suites), keeping its URIs and key.
derive_source_entries() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk -v codename="$codename" -v suite="$suite" '
      function flush() {
        if (deb && has_suite && uris != "") {
          printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n", uris, suite
          if (signed != "") printf "Signed-By: %s\n", signed
          printf "\n"
        }
        deb = 0; has_suite = 0; uris = ""; signed = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == codename) has_suite = 1 }
      /^URIs:/ { uris = $2; for (i = 3; i <= NF; i++) uris = uris " " $i }
      /^Signed-By:/ { signed = $2 }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $f ]] || continue
    awk -v codename="$codename" -v suite="$suite" '
      $1 != "deb" { next }
      {
        i = 2; opts = ""
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i " "; i++ }
        if ($(i + 1) == codename) printf "deb-src %s%s %s main\n", opts, $i, suite
      }' "$f"
  done
}

apt_dir=$cache/apt
mkdir -p "$apt_dir"/{sources.list.d,preferences.d,lists/partial,archives/partial,state} "$cache/src"
: >"$apt_dir/state/status"
entries=$(derive_source_entries)
if [[ -z $entries ]]; then
  echo "windows-deps: no deb entry for this system's release in /etc/apt/sources.list or sources.list.d;" \
       "cannot derive where $suite's source packages are" >&2
  exit 1
fi
rm -f "$apt_dir"/sources.list.d/*
if grep -q '^Types:' <<<"$entries"; then
  printf '%s\n' "$entries" >"$apt_dir/sources.list.d/camrig-deps.sources"
else
  printf '%s\n' "$entries" >"$apt_dir/sources.list.d/camrig-deps.list"
fi
apt_opts=(
  -o Dir::Etc::SourceList=/dev/null
  -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::Etc::Preferences=/dev/null
  -o Dir::Etc::PreferencesParts="$apt_dir/preferences.d"
  -o Dir::State="$apt_dir/state"
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::State::status="$apt_dir/state/status"
  -o Dir::Cache="$apt_dir"
  -o Dir::Cache::Archives="$apt_dir/archives"
)
# As root apt fetches as its unprivileged user, which must be able to write here.
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chown -R _apt:root "$apt_dir/lists" "$apt_dir/archives" "$cache/src"
fi
echo "windows-deps: reading $suite's source index" >&2
apt-get "${apt_opts[@]}" -qq update >&2

# Only the original tarball is fetched, by the hash the signed index gives
# for it; apt-helper refuses a file that does not match.
fetch_orig() {
  local package=$1 version=$2 line uri name size hash
  line=$(apt-get "${apt_opts[@]}" -qq source --print-uris --only-source "$package=$version" |
         grep -E "\.orig\.tar\.(gz|xz|bz2)' " || true)
  if [[ -z $line ]]; then
    echo "windows-deps: $package $version has no original tarball in $suite's index" >&2
    exit 1
  fi
  read -r uri name size hash <<<"$line"
  uri=${uri//\'/}
  if [[ ! -f $cache/src/$name ]]; then
    echo "windows-deps: fetching $name ($size bytes)" >&2
    /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "$uri" "$cache/src/$name" "$hash" >&2
  fi
  rm -rf "$cache/src/$package"
  mkdir -p "$cache/src/$package"
  tar -xf "$cache/src/$name" -C "$cache/src/$package" --strip-components=1
}

for entry in "${sources[@]}"; do
  fetch_orig $entry
done

rm -rf "$prefix" "$cache/build"
mkdir -p "$prefix/include" "$prefix/lib" "$cache/build"
toolchain=$root/cmake/mingw-w64-x86_64.cmake
cmake_build() { # source-folder name, then configure options
  local name=$1 src=$2
  shift 2
  echo "windows-deps: building $name" >&2
  cmake -S "$src" -B "$cache/build/$name" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCAMRIG_DEPS_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$cache/build/$name.log" 2>&1 ||
    { cat "$cache/build/$name.log" >&2; exit 1; }
  cmake --build "$cache/build/$name" -j"$jobs" >>"$cache/build/$name.log" 2>&1 &&
    cmake --install "$cache/build/$name" >>"$cache/build/$name.log" 2>&1 ||
    { cat "$cache/build/$name.log" >&2; exit 1; }
}

# inih ships a meson build; two sources with its default options are all
# the plug-in needs.
echo "windows-deps: building inih" >&2
inih=$cache/src/libinih
mkdir -p "$cache/build/inih"
$triple-gcc-posix -O2 -c "$inih/ini.c" -o "$cache/build/inih/ini.o"
$triple-g++-posix -O2 -std=c++11 -I"$inih" -c "$inih/cpp/INIReader.cpp" -o "$cache/build/inih/INIReader.o"
$triple-ar rcs "$prefix/lib/libinih.a" "$cache/build/inih/ini.o"
$triple-ar rcs "$prefix/lib/libINIReader.a" "$cache/build/inih/INIReader.o"
cp "$inih/ini.h" "$inih/cpp/INIReader.h" "$prefix/include/"

cmake_build zycore "$cache/src/zycore-c" -DZYCORE_BUILD_SHARED_LIB=OFF
# Zydis links a target named "Zycore", which only its bundled copy defines;
# name the installed one so, and its export refers to Zycore::Zycore.
cat >"$cache/build/zycore-alias.cmake" <<'CMAKE'
find_package(Zycore REQUIRED)
set_target_properties(Zycore::Zycore PROPERTIES IMPORTED_GLOBAL TRUE)
add_library(Zycore ALIAS Zycore::Zycore)
CMAKE
cmake_build zydis "$cache/src/zydis" -DCMAKE_PROJECT_Zydis_INCLUDE="$cache/build/zycore-alias.cmake" -DZYAN_SYSTEM_ZYCORE=ON -DZYDIS_BUILD_SHARED_LIB=OFF \
  -DZYDIS_BUILD_TOOLS=OFF -DZYDIS_BUILD_EXAMPLES=OFF -DZYDIS_BUILD_DOXYGEN=OFF -DZYDIS_BUILD_MAN=OFF
cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF

rm -rf "$cache/build"
printf '%s' "$stamp_text" >"$prefix/.stamp"
echo "$prefix"
