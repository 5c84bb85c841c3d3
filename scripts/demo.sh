#!/usr/bin/env bash
# Builds camrig and previews the demo tour with the demo's settings: the
# game's own camera and camrig's, drawn side by side into out/demo/.
#
#   bash scripts/demo.sh
#   CAMRIG_DEMO_BUILD=build bash scripts/demo.sh   # reuse a build folder instead
#
# Earlier pictures in out/demo/ are kept; each run adds one.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -n "${CAMRIG_DEMO_BUILD:-}" ]; then
    # A relative folder means one under the folder the demo was started from.
    case "$CAMRIG_DEMO_BUILD" in
        /*) build=$CAMRIG_DEMO_BUILD ;;
        *) build=$caller/$CAMRIG_DEMO_BUILD ;;
    esac
    if [ ! -x "$build/simhost/simhost" ] || [ ! -f "$build/camrig.so" ]; then
        echo "demo: CAMRIG_DEMO_BUILD=$CAMRIG_DEMO_BUILD: no simhost/simhost and camrig.so in $build" >&2
        exit 2
    fi
else
    bash scripts/install-deps.sh
    # Its own folder: scripts/test.sh builds build/ with other flags, and
    # sharing one would rebuild everything at each switch.
    cmake --preset demo >/dev/null
    cmake --build build-demo
    build=$root/build-demo
fi

CAMRIG_BUILD=$build bash scripts/preview.sh --out "$root/out/demo" --scenario examples/tour.csv \
    examples/presets/demo.ini
