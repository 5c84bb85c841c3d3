#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh WINE64 PREFIX PROGRAM [ARGS...]
# The prefix is made once (wineboot -i) and marked ready, under a lock so that parallel test
# runs do not race to create it. WINEPREFIX in the environment wins.
set -euo pipefail
wine64=$1 prefix=$2
shift 2
export WINEPREFIX=${WINEPREFIX:-$prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or a browser engine, and their
# installers would prompt.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $WINEPREFIX/.camrig-ready ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/.camrig-ready ]]; then
      "$wine64" wineboot -i >/dev/null 2>&1
      "$(dirname "$wine64")/wineserver" -w 2>/dev/null || true
      touch "$WINEPREFIX/.camrig-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine64" "$@"
