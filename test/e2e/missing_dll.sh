#!/usr/bin/env bash
# Without DlPortIO.dll beside it (nor anywhere Windows looks), the loader
# refuses to start Vexlor.exe: under Wine the status is 53.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/Vexlor.exe"
out=$(timeout 300 "$WINE_LOADER" "$dir/Vexlor.exe" +41 2>/dev/null)
status=$?
if [ $status = 53 ] && [ -z "$out" ]; then echo "missing_dll: 1 passed, 0 failed"; exit 0; fi
echo "FAIL: status $status, output: $out"
exit 1
