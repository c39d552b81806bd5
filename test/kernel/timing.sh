#!/usr/bin/env bash
# -timing through parport_pc and ppdev: one line, and all 102400 bytes
# taken by the peer in the order sent. The stream forms packets whose
# answers fill the peer's queue, so this runs last on a guest.
#   timing.sh BUILD RECEIVED
set -u
BUILD=$1 RECEIVED=$2
. "$(dirname "$0")/kernel_lib.sh"
load_port 7
before=$(taken_count)
timeout 120 "$VEXLOR" -timing > "$work/timing.out" 2> "$work/timing.err"
status=$?
tail -n "+$((before + 1))" "$RECEIVED" > "$work/timing.taken"
if [ $status = 0 ] && [ ! -s "$work/timing.err" ] && [ "$(wc -l < "$work/timing.out")" = 1 ] &&
   grep -Eqx '[0-9]+ms/100KB = [0-9]+\.[0-9]us/B = >?[0-9]+(\.[0-9])?KB/s' "$work/timing.out" &&
   cmp -s "$work/timing.taken" <(awk 'BEGIN { for (i = 0; i < 102400; i++) printf "%02x\n", i % 256 }'); then
    pass
else
    fail "timing: status $status, $(wc -l < "$work/timing.taken") bytes taken, output: $(cat "$work/timing.out" "$work/timing.err")"
fi
echo "vexlor -timing${VEXLOR_MODE:+ (VEXLOR_MODE=$VEXLOR_MODE)}: $(cat "$work/timing.out")"
report timing
