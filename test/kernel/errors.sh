#!/usr/bin/env bash
# The port errors as the real kernel makes them: each with its exact
# message, status 2, nothing on standard output and no byte to the peer;
# then what lp on the port really does.
#   errors.sh BUILD RECEIVED
set -u
BUILD=$1 RECEIVED=$2
. "$(dirname "$0")/kernel_lib.sh"

# The states of the drivers and the port the cases start from.
ppdev_without_port() { modprobe -r lp ppdev parport_pc 2>/dev/null; modprobe ppdev; }
port_without_ppdev() { modprobe -r lp ppdev parport_pc 2>/dev/null; modprobe parport_pc io=0x378 irq=7; }
port() { load_port 7; }
# A node for the second port number, which no driver has registered.
node_without_port() { load_port 7 && rm -f /run/parport1 && mknod /run/parport1 c 99 1; }
hold() {
    rm -f "$work/held"
    "$BUILD/test/hold_port" /dev/parport0 "$work/held" "$@" &
    holder=$!
    for _ in $(seq 100); do [ -e "$work/held" ] && return; sleep 0.1; done
    fail "hold_port $* did not claim the port"
}
port_held() { load_port 7 && hold; }
port_held_exclusively() { load_port 7 && hold exclusive; }

holder=
# name|state|VEXLOR_PORT|run as|standard error
while IFS='|' read -r name state device user message; do
    $state
    runner=()
    [ "$user" = nobody ] && runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    check "$name" 2 "" "$message\n" "" VEXLOR_PORT="$device" -- "${runner[@]}" "$VEXLOR" rb
    if [ -n "$holder" ]; then kill "$holder"; wait "$holder" 2>/dev/null; holder=; fi
done <<'EOF_CASES'
no_port_driver|ppdev_without_port||root|vexlor: cannot open /dev/parport0: No such file or directory (ppdev is loaded, but no port driver has registered this port: try 'modprobe parport_pc', or name the port in VEXLOR_PORT)
no_ppdev|port_without_ppdev||root|vexlor: cannot open /dev/parport0: No such file or directory (no such port, or the ppdev module is not loaded: try 'modprobe ppdev', or name the port in VEXLOR_PORT)
outside_the_group|port||nobody|vexlor: cannot open /dev/parport0: Permission denied (add your user to the group that owns the device, usually lp, and log in again)
no_port_behind_the_node|node_without_port|/run/parport1|root|vexlor: cannot claim /run/parport1: No such device or address (no port behind the device, or a driver such as lp holds it for itself: /proc/sys/dev/parport/ lists the ports and who uses them; 'modprobe -r lp' frees it)
held_by_another_client|port_held||root|vexlor: cannot claim /dev/parport0: Device or resource busy (another program still holds the port after 5 s; stop it and try again)
held_exclusively|port_held_exclusively||root|vexlor: cannot claim /dev/parport0: No such device or address (no port behind the device, or a driver such as lp holds it for itself: /proc/sys/dev/parport/ lists the ports and who uses them; 'modprobe -r lp' frees it)
EOF_CASES

# lp registers on the port but claims it only while it prints: vexlor
# still gets the port, and the peer gets its bytes.
load_port 7
modprobe lp || fail "cannot load lp"
[ -e /proc/sys/dev/parport/parport0/devices/lp ] || fail "lp did not register on parport0"
check lp_loaded_write 0 "" "" "41" -- "$VEXLOR" +41
check_process lp_loaded_process
modprobe -r lp
report errors
