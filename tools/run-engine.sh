#!/usr/bin/env bash
# Sets up the machine, builds Vorn.x64.exe and runs it under Wine (with Xvfb when
# there is no display) as one game on a generated map: a dedicated server hosts the
# renderer's test map with the test game module (bytecode), then a second start of
# the program connects to it over UDP on 127.0.0.1 as a client with the test cgame
# and UI modules, draws the world from the player's eye, plays a tone, writes a
# screenshot, tells the server to quit over the remote console and quits. Prints
# where the screenshot and both logs are. Extra arguments are added to the client's
# command line, e.g.  bash tools/run-engine.sh +set r_mode 4
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash .ci/setup
cmake --preset win64 >/dev/null
# game_pack: the map, a shader script, a tone and the three modules in one pack
cmake --build --preset win64 --target Vorn.x64 game_pack >/dev/null

run="$root/build/run-game"
rm -rf "$run"
for side in server client; do
    mkdir -p "$run/$side/basek4" "$run/$side/tolvak"
    echo "// generated installation" >"$run/$side/basek4/default.cfg"
    cp "$root/build/win64/tests/game/zgame.pk3" "$run/$side/tolvak/"
    cp "$root/build/win64/platform/windows/Vorn.x64.exe" "$run/$side/"
done

if [ -z "${DISPLAY:-}" ]; then
    display_num=$((90 + RANDOM % 100))
    Xvfb ":$display_num" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid >/dev/null 2>&1 || true' EXIT
    export DISPLAY=":$display_num"
fi
export VORN_WINEPREFIX="${VORN_WINEPREFIX:-$root/build/wineprefix}"
port=$((27000 + RANDOM % 900))
common=(+set sv_pure 0 +set vm_game 2 +set vm_cgame 2 +set vm_ui 2 +set rconPassword "run$RANDOM" +set logfile 2)

cd "$run/server"
VORN_WINE_TIMEOUT=180 "$root/tools/wine-run.sh" ./Vorn.x64.exe +set dedicated 1 +set net_port "$port" "${common[@]}" \
    +map rgame >"$run/server/output.txt" 2>&1 &
server_pid=$!
sleep 3
cd "$run/client"
# One word an argument: Wine would quote a word with blanks, and a '+' inside quotes
# starts no command. activeAction runs once the client is in the game.
set +e
VORN_WINE_TIMEOUT=150 "$root/tools/wine-run.sh" ./Vorn.x64.exe +set r_mode 3 +set r_fullscreen 0 +set net_port $((port + 1)) \
    "${common[@]}" +set activeAction "wait 10; play sound/game/tone.wav; screenshotJPEG game; wait 60; rcon quit; quit" \
    "$@" +connect "127.0.0.1:$port" >"$run/client/output.txt" 2>&1
status=$?
wait "$server_pid"
server_status=$?
set -e
echo "--- the server's log"
grep -v "yagame: frame\|yagame: think" "$run/server/tolvak/yconsole.log" | tail -n 25 || true
echo "--- the client's log"
grep -v "CG snap\|UI menu" "$run/client/tolvak/yconsole.log" | tail -n 40 || true
shot="$run/client/tolvak/screenshots/game.jpg"
echo "client exit status $status, server exit status $server_status"
echo "logs: $run/server/tolvak/yconsole.log and $run/client/tolvak/yconsole.log"
if [ -f "$shot" ]; then
    echo "screenshot: $shot"
else
    echo "no screenshot was written"
    exit 1
fi
[ "$status" -eq 0 ] && [ "$server_status" -eq 0 ]
