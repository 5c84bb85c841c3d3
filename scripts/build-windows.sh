#!/usr/bin/env bash
# Cross-builds camrig.dll (and simhost.exe) for 64-bit Windows into
# build-windows/, with mingw-w64 and the libraries built from Debian's source
# packages (scripts/windows-deps.sh). Then: ctest --test-dir build-windows
# (under Wine, in build-windows/wine-prefix, made on first use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine64 googletest zip xvfb
bash scripts/windows-deps.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build build-windows -j"${CAMRIG_JOBS:-$(nproc)}"
echo "Built build-windows/camrig.dll"
