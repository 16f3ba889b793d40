#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds every configuration and runs every test:
# native (ASan+UBSan), native32, the Windows programs' tests under Wine, and the
# fuzz targets for a bounded time. Exits non-zero when anything fails.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash .ci/setup || { echo "set-up failed"; exit 1; }

presets=(native native32 win64 win32 fuzz)
failed=()
for p in "${presets[@]}"; do
    echo "=== configure and build: $p"
    if ! cmake --preset "$p" >"build-$p.log" 2>&1 || ! cmake --build --preset "$p" >>"build-$p.log" 2>&1; then
        tail -n 60 "build-$p.log"
        echo "build of $p failed"
        failed+=("build:$p")
    fi
done

# Wine needs a display for anything that opens a window, and a prefix of its own.
display_num=$((90 + RANDOM % 100))
Xvfb ":$display_num" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display_num"
export VORN_WINEPREFIX="$(mktemp -d)/wine"
export WINEPREFIX="$VORN_WINEPREFIX" WINEDEBUG=-all
cleanup() {
    WINEPREFIX="$VORN_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" >/dev/null 2>&1 || true
    # the prefix is 1.3 GB: runs on one machine would fill the disk
    rm -rf "$(dirname "$VORN_WINEPREFIX")"
}
trap cleanup EXIT
mkdir -p "$VORN_WINEPREFIX"
wineboot -i >/dev/null 2>&1 || true
# A persistent wine server saves the start-up cost of every test program.
wineserver -p >/dev/null 2>&1 || true

for p in "${presets[@]}"; do
    [[ " ${failed[*]} " == *" build:$p "* ]] && continue
    echo "=== tests: $p"
    if ! ctest --preset "$p"; then
        failed+=("test:$p")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all configurations built and passed"
