#!/usr/bin/env bash
# The kernel's own IEEE 1284 traffic must not change the peer's answers:
# -process right after the module-load probe, and again after a device-ID
# negotiation of the kind lp and CUPS make.
#   negotiation.sh BUILD RECEIVED
set -u
BUILD=$1 RECEIVED=$2
. "$(dirname "$0")/kernel_lib.sh"
load_port 7
check_process process_after_probe
"$BUILD/test/negotiate" /dev/parport0 > "$work/negotiate.out" 2>&1 || fail "negotiate: $(cat "$work/negotiate.out")"
cat "$work/negotiate.out"
check_process process_after_negotiation
report negotiation
