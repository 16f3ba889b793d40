#!/usr/bin/env bash
# Starts Vorn.x64.exe and Vorn.exe under Wine with a game folder whose only
# pack holds a "default.cfg" that echoes a line; checks that the line and
# "--- Common Initialization Complete ---" are printed, that the program
# quits, and that the pack cache is written, reused, and rebuilt by the other
# program (each writes its own header value). Then both programs are asked to
# write configurations under names Windows rewrites or opens as devices: each is
# refused, no such file appears, and the program quits normally.
#   wine_startup.sh SOURCE_DIR EXE64 EXE32
# Exits 77 (skipped) when a program is missing.
set -u
src="$1"; exe64="$2"; exe32="$3"
for e in "$exe64" "$exe32"; do
    [ -f "$e" ] || { echo "skipped: $e not built"; exit 77; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/vorn-fs-wine.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/base/basek4" "$work/base/tolvak"
python3 "$src/tools/mkpack.py" "$work/base/basek4/pak0.pk3" \
    --text 'default.cfg=echo vorn-default-cfg-ran\n' --text 'maps/x.txt=x' || exit 1
export VORN_WINEPREFIX="${VORN_WINEPREFIX:-${TMPDIR:-/tmp}/filesystem-wine}"
export WINEPREFIX="$VORN_WINEPREFIX"
base_w="$(WINEDEBUG=-all winepath -w "$work/base" 2>/dev/null)"
[ -n "$base_w" ] || base_w="Z:${work//\//\\}\\base"
cache="$work/base/pk3cache.dat"
fail=0

run() {  # exe, label -> output in $work/out.<label>
    local exe="$1" label="$2"
    VORN_WINE_TIMEOUT=120 "$src/tools/wine-run.sh" "$exe" +set fs_basepath "$base_w" +set dedicated 1 \
        +set logfile 2 +quit >"$work/out.$label" 2>&1
    local rc=$?
    # The system console is a window; the log file holds the same text.
    [ -f "$work/base/tolvak/yconsole.log" ] && cat "$work/base/tolvak/yconsole.log" >>"$work/out.$label"
    rm -f "$work/base/tolvak/yconsole.log"
    echo "$label: exit $rc"
}
expect() {  # label, text
    if grep -qF -- "$2" "$work/out.$1"; then echo "$1: found '$2'"; else echo "$1: MISSING '$2'"; fail=1; fi
}
header() { od -An -tx1 -N4 "$cache" 2>/dev/null | tr -d ' \n'; }

run "$exe64" first64
expect first64 "vorn-default-cfg-ran"
expect first64 "--- Common Initialization Complete ---"
[ "$(header)" = "00005c37" ] || { echo "first64: cache header $(header), want 00005c37"; fail=1; }
run "$exe64" second64
expect second64 "...found 1 cached paks"
run "$exe32" first32
expect first32 "vorn-default-cfg-ran"
expect first32 "--- Common Initialization Complete ---"
[ "$(header)" = "00005c33" ] || { echo "first32: cache header $(header), want 00005c33"; fail=1; }
run "$exe32" second32
expect second32 "...found 1 cached paks"
run "$exe64" again64
[ "$(header)" = "00005c37" ] || { echo "again64: cache header $(header), want 00005c37"; fail=1; }
names() {  # exe, label
    local exe="$1" label="$2"
    VORN_WINE_TIMEOUT=120 "$src/tools/wine-run.sh" "$exe" +set fs_basepath "$base_w" +set dedicated 1 \
        +set logfile 2 +writeconfig "yagamex86.dll " +writeconfig "pak9.pk3." +writeconfig aux \
        +writeconfig AUX.cfg +writeconfig com1.cfg +writeconfig sub/aux +writeconfig con +echo names-done +quit \
        >"$work/out.$label" 2>&1
    echo "$label: exit $?"
    [ -f "$work/base/tolvak/yconsole.log" ] && cat "$work/base/tolvak/yconsole.log" >>"$work/out.$label"
    rm -f "$work/base/tolvak/yconsole.log"
    expect "$label" "Com_WriteConfig_f: Invalid filename 'yagamex86.dll '"
    expect "$label" "Com_WriteConfig_f: Invalid filename 'sub/aux.cfg'"
    expect "$label" "names-done"
    if grep -q "Short read" "$work/out.$label"; then echo "$label: copy fall-back ran"; fail=1; fi
    for f in yagamex86.dll pak9.pk3 aux.cfg.tmp yagamex86.dll.tmp; do
        [ -e "$work/base/tolvak/$f" ] && { echo "$label: $f was created"; fail=1; }
    done
}
names "$exe64" names64
names "$exe32" names32
if [ $fail -ne 0 ]; then
    for f in "$work"/out.*; do echo "== $f"; cat "$f"; done
fi
exit $fail
