#!/usr/bin/env bash
# Runs a command with DISPLAY set to a virtual X display of its own:
# with-virtual-display.sh COMMAND [ARGS...]. Xvfb picks a free display number
# itself (-displayfd), so runs side by side on one machine never race for one.
set -euo pipefail
work=$(mktemp -d)
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
read -r -t 30 number <"$work/display"
export DISPLAY=:$number
"$@"
