#!/usr/bin/env bash
# Builds camrig and plays the demo tour through the simulated host.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build build
echo "The demo tour is not there yet: the simulated host comes next."
