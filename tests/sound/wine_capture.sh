#!/usr/bin/env bash
# Plays a generated tone through the program's real DirectSound output under Wine,
# with Wine's ALSA output sent to a WAV file by ALSA's file plugin, and measures
# the capture with sox: start-up prints the DirectSound lines, the tone is there
# (not silent) and as long as the sound. Then a start with DirectSound missing:
# the engine runs on without sound.
#   wine_capture.sh PROGRAM.exe SOURCE_DIR
# Exits 77 (skipped) without sox or Wine. Uses a Wine prefix of its own, whose
# audio driver it sets to ALSA.
set -u
exe="$1"; src="$2"
command -v sox >/dev/null || { echo "skipped: no sox"; exit 77; }
command -v wine >/dev/null || { echo "skipped: no wine"; exit 77; }
work="$(mktemp -d "${TMPDIR:-/tmp}/vorn-sound-wine.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export VORN_WINEPREFIX="${VORN_SOUND_WINEPREFIX:-${TMPDIR:-/tmp}/vorn-sound-wine-$(id -u)}"
export WINEPREFIX="$VORN_WINEPREFIX" WINEDEBUG=-all
mkdir -p "$work/base/basek4/sound"
echo "// sound capture test" >"$work/base/basek4/default.cfg"
# 0.5 s of a 1 kHz tone at 22050 Hz, at half of full scale.
python3 "$src/tools/mkwav.py" "$work/base/basek4/sound/tone.wav" --rate 22050 --samples sine:1000:16000:11025 || exit 1

# The prefix (made once), then its audio driver.
VORN_WINE_TIMEOUT=120 "$src/tools/wine-run.sh" cmd /c exit >/dev/null 2>&1
( flock 9; wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /t REG_SZ /d alsa /f >/dev/null 2>&1 ) 9>"$VORN_WINEPREFIX.lock"
base_w="$(winepath -w "$work/base" 2>/dev/null)"
[ -n "$base_w" ] || base_w="Z:${work//\//\\}\\base"

cat >"$work/asound.conf" <<'EOF'
pcm.!default { type plug slave { pcm "capfile" format S16_LE rate 44100 channels 2 } }
pcm.capfile { type file slave.pcm "nullsink" file { @func getenv vars [ ALSA_CAPTURE_FILE ] default "alsa-capture.wav" } format "wav" }
pcm.nullsink { type null }
EOF
fail=0
expect() {  # file, text
    if grep -qF -- "$2" "$1"; then echo "found '$2'"; else echo "MISSING '$2'"; fail=1; fi
}

# Wine's null output runs faster than real time, so a short run captures enough.
ALSA_CONFIG_PATH="$work/asound.conf" ALSA_CAPTURE_FILE="$work/capture.wav" VORN_WINE_TIMEOUT=120 \
    "$src/tools/wine-run.sh" "$exe" "$base_w" 700 "play sound/tone" >"$work/out.play" 2>&1
echo "play run: exit $?"
expect "$work/out.play" "Initializing DirectSound"
expect "$work/out.play" "...setting DSSCL_PRIORITY coop level: ok"
expect "$work/out.play" "...creating secondary buffer: forced to software.  ok"
expect "$work/out.play" "Completed successfully"
expect "$work/out.play" "Sound initialization successful."
expect "$work/out.play" "...releasing DS object"
expect "$work/out.play" "wine-sound-done"
if [ -s "$work/capture.wav" ]; then
    # Level over the whole capture, then the length of the sound between the first
    # and the last non-silent moment (1% of full scale).
    sox "$work/capture.wav" -n remix 1 stat 2>"$work/stat.all"
    sox "$work/capture.wav" "$work/tone.wav" remix 1 silence 1 0.002 1% reverse silence 1 0.002 1% reverse 2>/dev/null
    sox "$work/tone.wav" -n stat 2>"$work/stat.tone"
    peak=$(awk '/Maximum amplitude/ {print $3}' "$work/stat.all")
    length=$(awk '/Length \(seconds\)/ {print $3}' "$work/stat.tone")
    freq=$(awk '/Rough   frequency/ {print $3}' "$work/stat.tone")
    echo "capture: peak $peak, tone length ${length}s, frequency ${freq} Hz"
    # The tone is 0.5 s at a peak near 16000/32768 times s_volume 0.8 (about 0.2 after mixing).
    awk -v p="$peak" 'BEGIN { exit !(p > 0.1 && p < 0.5) }' || { echo "peak $peak out of range"; fail=1; }
    awk -v l="$length" 'BEGIN { exit !(l > 0.45 && l < 0.56) }' || { echo "tone length $length, want 0.5 s"; fail=1; }
    awk -v f="$freq" 'BEGIN { exit !(f > 900 && f < 1100) }' || { echo "frequency $freq, want 1000 Hz"; fail=1; }
else
    echo "no capture file"; fail=1
fi

# DirectSound missing: start-up reports the failure, the engine goes on silently.
WINEDLLOVERRIDES="dsound=;mscoree,mshtml=" ALSA_CONFIG_PATH="$work/asound.conf" ALSA_CAPTURE_FILE="$work/capture2.wav" \
    VORN_WINE_TIMEOUT=120 "$src/tools/wine-run.sh" "$exe" "$base_w" 100 "play sound/tone; s_info" >"$work/out.fail" 2>&1
echo "failed-device run: exit $?"
expect "$work/out.fail" "Initializing DirectSound"
expect "$work/out.fail" "Sound initialization failed."
expect "$work/out.fail" "wine-sound-done"

if [ $fail -ne 0 ]; then
    for f in "$work"/out.* "$work"/stat.*; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done
fi
exit $fail
