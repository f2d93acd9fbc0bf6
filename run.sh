#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and starts the viewer in the caller's current directory. Without a
# display it runs on a virtual one, saves a screenshot of the window and ends.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$root/build
"$root/setup.sh" "$build"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$build/wendora"
fi

shot=$build/wendora-screenshot.png
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 4 -screen 0 1600x1000x24 -nolisten tcp 4>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r number <"$fifo"
rm -f "$fifo"
export DISPLAY=:$number
trap 'kill $xvfb 2>/dev/null || true' EXIT

"$build/wendora" &
viewer=$!
window=$("$build/tests/xprobe" find Fotarion 20000)
"$build/tests/xprobe" grab "$window" "$shot" 20000
"$build/tests/xprobe" close "$window"
wait $viewer
echo "No display found: the viewer ran on a virtual one. Screenshot of its window: $shot"
