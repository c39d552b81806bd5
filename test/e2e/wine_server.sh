#!/usr/bin/env bash
# start: make the Wine prefix and keep one wineserver for the whole run.
# stop: end that wineserver.
set -u
case $1 in
start)
    mkdir -p "$WINEPREFIX"
    wineserver -k 2>/dev/null
    wineserver -p < /dev/null > /dev/null 2>&1 || exit 1
    "$WINE_LOADER" wineboot -i < /dev/null > /dev/null 2>&1
    exit 0
    ;;
stop)
    wineserver -k 2>/dev/null
    exit 0
    ;;
esac
