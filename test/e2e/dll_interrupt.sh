#!/usr/bin/env bash
# Ctrl-C to a program blocked in a call into vexlor.dll, and again while
# no call runs: Wine hands the SIGINT to the console program as a Ctrl-C
# event. Run from a copy of its
# folder, as dll_run.sh runs the others.
#   dll_interrupt.sh LOADER FOLDER dll_interrupt_test.exe
set -u
loader=$1 folder=$2 program=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
cp -r "$folder"/. "$work/run/" || exit 1
cd "$work/run" || exit 1
VEXLOR_SIM_PEER=bytes:5a VEXLOR_SIM_STALL_AFTER=0 "$loader" "$work/run/$program" > "$work/out" 2>&1 &
running=$!
# Each Ctrl-C once the program says it is ready for it; it may take long
# to start (an emulated machine).
for ready in waiting idle; do
    for _ in $(seq 600); do
        grep -q "^$ready" "$work/out" && break
        kill -0 $running 2>/dev/null || break
        sleep 0.2
    done
    sleep 0.5
    kill -INT $running
done
for _ in $(seq 150); do kill -0 $running 2>/dev/null || break; sleep 0.2; done
if kill -0 $running 2>/dev/null; then
    echo "FAIL: the program did not end after the interrupt"
    kill -KILL $running
fi
wait $running
status=$?
tr -d '\r' < "$work/out"
[ "$status" = 0 ] || { echo "FAIL: status $status"; exit 1; }
