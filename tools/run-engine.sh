#!/usr/bin/env bash
# Sets up the machine, builds Vorn.x64.exe and runs it under Wine (with Xvfb when
# there is no display) as one game on a generated map: the program hosts the
# renderer's test map as a listen server with the test game module (bytecode) and
# joins it as a client with the test cgame and UI modules, draws the world from the
# player's eye, plays a tone while it records a demo, writes a screenshot, plays the
# demo back through the cgame and quits when the playback ends. Prints where the
# screenshot, the demo, the log and the captured sound are. Extra arguments are
# added to the command line, e.g.  bash tools/run-engine.sh +set r_mode 4
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash .ci/setup
cmake --preset win64 >/dev/null
# game_pack: the map, a shader script, a tone and the three modules in one pack
cmake --build --preset win64 --target Vorn.x64 game_pack >/dev/null

run="$root/build/run-game"
rm -rf "$run"
mkdir -p "$run/basek4" "$run/tolvak"
# The installation's default bindings: the engine itself binds no keys.
cat >"$run/basek4/default.cfg" <<'EOF_CFG'
// generated installation
bind w +forward
bind s +back
bind a +moveleft
bind d +moveright
bind UPARROW +forward
bind DOWNARROW +back
bind LEFTARROW +left
bind RIGHTARROW +right
bind SPACE +moveup
bind SHIFT +speed
bind MOUSE1 +attack
bind F12 screenshotJPEG
EOF_CFG
cp "$root/build/win64/tests/game/zgame.pk3" "$run/tolvak/"
cp "$root/build/win64/platform/windows/Vorn.x64.exe" "$run/"

if [ -z "${DISPLAY:-}" ]; then
    display_num=$((90 + RANDOM % 100))
    Xvfb ":$display_num" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid >/dev/null 2>&1 || true' EXIT
    export DISPLAY=":$display_num"
fi
export VORN_WINEPREFIX="${VORN_WINEPREFIX:-$root/build/wineprefix}"

# DirectSound's device: Wine's ALSA output through ALSA's own file plugin (no sound
# card needed). The program opens the device anew at each sound restart, so every
# opening appends its raw samples to one file; sox makes the WAV after the run.
VORN_WINE_TIMEOUT=120 "$root/tools/wine-run.sh" reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d alsa /f \
    >/dev/null 2>&1
WINEPREFIX="$VORN_WINEPREFIX" wineserver -w
cat >"$run/asound.conf" <<'EOF_ALSA'
pcm.!default { type plug slave { pcm "capfile" format S16_LE rate 44100 channels 2 } }
pcm.capfile { type file slave.pcm "nullsink" file { @func getenv vars [ VORN_SOUND_PIPE ] default "alsa-capture.raw" } format "raw" }
pcm.nullsink { type null }
EOF_ALSA
sound="$run/sound.wav"
export ALSA_CONFIG_PATH="$run/asound.conf" VORN_SOUND_PIPE="|cat >>'$run/sound.raw'"

cd "$run"
# One word an argument: Wine would quote a word with blanks, and a '+' inside quotes
# starts no command. activeAction runs once the client is in the game; the playback
# runs nextdemo when it ends.
set +e
VORN_WINE_TIMEOUT=150 "$root/tools/wine-run.sh" ./Vorn.x64.exe +set r_mode 3 +set r_fullscreen 0 \
    +set vm_game 2 +set vm_cgame 2 +set vm_ui 2 +set logfile 2 +set cgtest_logSnaps 1 \
    +set activeAction "wait 10; record game; play sound/game/tone.wav; wait 250; stoprecord; screenshotJPEG game; wait 2; set nextdemo quit; demo game" \
    "$@" +map rgame >"$run/output.txt" 2>&1
status=$?
set -e
log="$run/tolvak/yconsole.log"
echo "--- the program's log"
grep -v "CG snap\|UI menu\|yagame: think" "$log" | tail -n 40 || true
shot="$run/tolvak/screenshots/game.jpg"
demo="$run/tolvak/demos/game.dm_68"
echo "exit status $status"
echo "log: $log"
played=$(sed -n '/^Demo file: /,$p' "$log" | grep -c "^CG snap" || true)
for f in "$shot" "$demo"; do
    if [ ! -f "$f" ]; then
        echo "not written: $f"
        exit 1
    fi
done
echo "screenshot: $shot"
echo "demo: $demo (its playback gave the cgame $played snapshots)"
# The capture holds the mixer's whole output; silence peaks at 0.
sox -t raw -r 44100 -e signed -b 16 -c 2 "$run/sound.raw" "$sound" 2>/dev/null && rm -f "$run/sound.raw"
peak=$(sox "$sound" -n remix 1 stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
if awk -v p="${peak:-0}" 'BEGIN { exit !(p > 0.01) }'; then
    echo "sound: $sound (the mixer's output; peak $peak, above silence)"
else
    echo "sound: $sound is silent or missing (peak ${peak:-none})"
    exit 1
fi
[ "$status" -eq 0 ] && [ "$played" -gt 0 ]
