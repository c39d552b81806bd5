#!/usr/bin/env bash
# Vexlor.exe imports exactly the two port operations, by their plain
# names, and needs no DLL beyond DlPortIO.dll, KERNEL32.dll and msvcrt.dll.
set -u
objdump=$1 exe=$2
table=$("$objdump" -p "$exe") || exit 1
status=0
dlls=$(printf '%s\n' "$table" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort | tr '\n' ' ')
[ "$dlls" = "DlPortIO.dll KERNEL32.dll msvcrt.dll " ] || { echo "FAIL: imported DLLs: $dlls"; status=1; }
port=$(printf '%s\n' "$table" | awk '/DLL Name: DlPortIO.dll/{on=1; next} /DLL Name:/{on=0} on && NF==3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $NF}' | sort | tr '\n' ' ')
[ "$port" = "DlPortReadPortUchar DlPortWritePortUchar " ] || { echo "FAIL: DlPortIO.dll imports: $port"; status=1; }
kernel=$(printf '%s\n' "$table" | awk '/DLL Name: KERNEL32.dll/{on=1; next} /DLL Name:/{on=0} on && NF==3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $NF}')
for name in GetTickCount Sleep; do
    printf '%s\n' "$kernel" | grep -qx "$name" || { echo "FAIL: KERNEL32.dll $name not imported"; status=1; }
done
[ $status = 0 ] && echo "imports: 4 passed, 0 failed"
exit $status
