#!/usr/bin/env bash
# Sets up the machine, builds Vorn.x64.exe and runs it under Wine (with Xvfb when
# there is no display) on a small generated game folder: a dedicated server starts
# the generated map "srvtest" with the test game module (compiled bytecode), runs a
# few hundred frames, shuts the level down and quits. Extra arguments replace that
# command line, e.g.  bash tools/run-engine.sh +set dedicated 1 +set vm_game 0 +map srvtest +wait 500 +quit
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash .ci/setup
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target Vorn.x64 server_maps server_gamemod_native server_gamemod_yvm >/dev/null

game="$root/build/run-game"
mkdir -p "$game/basek4"
cat > "$game/basek4/default.cfg" <<CFG
echo "default.cfg: the game folder was found"
CFG
# The map and the game module come from the test build (tests/server).
mkdir -p "$game/tolvak/maps" "$game/tolvak/vm"
cp "$root/build/win64/tests/server/game/maps/srvtest.bsp" "$game/tolvak/maps/"
cp "$root/build/win64/tests/server/game/vm/yagame.yvm" "$game/tolvak/vm/"
cp "$root/build/win64/tests/server/game/yagamex86_64.dll" "$game/tolvak/"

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
    args=(+set dedicated 1 +set sv_pure 0 +set logfile 2 +map srvtest +wait 300 +killserver +quit)
fi
cd "$game"
"$root/tools/wine-run.sh" "$root/build/win64/platform/windows/Vorn.x64.exe" +set fs_basepath "Z:$game" "${args[@]}"
status=$?
# the log is written into the game folder of the installation ("tolvak")
[ -f "$game/tolvak/yconsole.log" ] && { echo "--- yconsole.log"; cat "$game/tolvak/yconsole.log"; }
exit $status
