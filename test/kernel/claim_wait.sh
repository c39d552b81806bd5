#!/usr/bin/env bash
# The claim of a port another program holds, through the real kernel:
# claim_wait (claim_wait.cpp) with the port held by hold_port; its lines
# say what it measured.
#   claim_wait.sh BUILD RECEIVED
set -u
BUILD=$1 RECEIVED=$2
. "$(dirname "$0")/kernel_lib.sh"
load_port 7
timeout 60 "$BUILD/test/claim_wait" "$BUILD/test/hold_port" /dev/parport0 "$work" > "$work/claim_wait.out" 2>&1
status=$?
cat "$work/claim_wait.out"
if [ $status = 0 ]; then pass; else fail "claim_wait: status $status"; fi
report claim_wait
