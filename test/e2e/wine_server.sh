#!/usr/bin/env bash
# start: make the Wine prefix and keep one wineserver for the whole run.
# stop: end that wineserver.
set -u
case $1 in
start)
    mkdir -p "$WINEPREFIX"
    wineboot -i > /dev/null 2>&1
    wineserver -p
    ;;
stop)
    wineserver -k 2>/dev/null
    exit 0
    ;;
esac
