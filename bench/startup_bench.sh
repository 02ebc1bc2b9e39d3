#!/usr/bin/env bash
# startup_bench.sh [BUILD_DIR]   (ROUNDS=15)
# How long the program's window takes to appear against a bare Qt window of
# the same size and title, in paired rounds on a private Xvfb display: from
# the process start until the window is mapped. Prints figures; not a test.
# Runs the program of the build as root would from the menu, against
# loopback addresses nothing listens on.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${ROUNDS:-15}
cmake --build "$build" --target map_wait bare_window orvant-installer-loopback >/dev/null
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
export DISPLAY=$display
unset XAUTHORITY
program=(env XDG_DATA_HOME="$work/data" KAVREL_TEST_CONFIG_URL=https://127.0.0.1:9
         KAVREL_TEST_LOG_URL=https://127.0.0.1:9 "$build/tools/loopback/orvant-installer-loopback"
         --started-user "$(id -un)")
bare=("$build/bench/bare_window")
# The program draws without OpenGL; the same bare window without it shows
# what the program's own work costs.
bare_raster=(env QT_XCB_GL_INTEGRATION=none "$build/bench/bare_window")
wait_map() { "$build/bench/map_wait" "Кавриль" "$@"; }
wait_map "${program[@]}" >/dev/null; wait_map "${bare[@]}" >/dev/null  # warm-up
a=(); b=(); c=(); r=(); q=()
for _ in $(seq "$rounds"); do
  pa=$(wait_map "${program[@]}"); pb=$(wait_map "${bare[@]}"); pc=$(wait_map "${bare_raster[@]}")
  a+=("$pa"); b+=("$pb"); c+=("$pc")
  r+=("$(awk -v a="$pa" -v b="$pb" 'BEGIN {print a / b}')")
  q+=("$(awk -v a="$pa" -v c="$pc" 'BEGIN {print a / c}')")
done
stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "min %.2f  median %.2f  max %.2f\n", v[1], v[int((NR+1)/2)], v[NR]}'; }
echo "window appears (ms), $rounds paired rounds"
echo "  program:         $(stats "${a[@]}")"
echo "  bare Qt window:  $(stats "${b[@]}")"
echo "  bare, no OpenGL: $(stats "${c[@]}")"
echo "  ratio per pair:  $(stats "${r[@]}")   (goal: median at most 1.2)"
echo "  ratio to the bare window without OpenGL: $(stats "${q[@]}")"
