#!/usr/bin/env bash
# Sets up the machine, builds Vorn.x64.exe and runs it under Wine (with Xvfb when
# there is no display) on a small generated game folder: it starts, runs frames
# and quits. Extra arguments are passed to the program as its command line,
# e.g.  bash tools/run-engine.sh +set developer 1 +wait 500 +quit
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash .ci/setup
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target Vorn.x64 >/dev/null

game="$root/build/run-game"
mkdir -p "$game/basek4"
cat > "$game/basek4/default.cfg" <<CFG
echo "default.cfg: the game folder was found"
CFG

if [ -z "${DISPLAY:-}" ]; then
    display_num=$((90 + RANDOM % 100))
    Xvfb ":$display_num" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid >/dev/null 2>&1 || true' EXIT
    export DISPLAY=":$display_num"
fi
export VORN_WINEPREFIX="${VORN_WINEPREFIX:-$root/build/wineprefix}"
args=("$@")
if [ ${#args[@]} -eq 0 ]; then
    args=(+set logfile 2 +echo "Vorn is running" +wait 250 +quit)
fi
cd "$game"
"$root/tools/wine-run.sh" "$root/build/win64/platform/windows/Vorn.x64.exe" +set fs_basepath "Z:$game" "${args[@]}"
status=$?
# the log is written into the game folder of the installation ("tolvak")
[ -f "$game/tolvak/yconsole.log" ] && { echo "--- yconsole.log"; cat "$game/tolvak/yconsole.log"; }
exit $status
