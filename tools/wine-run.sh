#!/usr/bin/env bash
# Runs a Windows program under Wine for tests: one prefix per test run
# (VORN_WINEPREFIX, made on first use), Wine's own chatter silenced, a display
# from DISPLAY (start Xvfb first), and a time limit (VORN_WINE_TIMEOUT, seconds).
set -u
prefix="${VORN_WINEPREFIX:-${TMPDIR:-/tmp}/vorn-wineprefix-$(id -u)}"
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    ( flock 9; [ -f "$prefix/system.reg" ] || wineboot -i >/dev/null 2>&1; wineserver -w ) 9>"$prefix.lock"
fi
exec timeout -k 5 "${VORN_WINE_TIMEOUT:-300}" wine "$@"
