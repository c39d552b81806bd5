#!/usr/bin/env bash
# The guest of the kernel tests for one peer: the test guest with a
# PC-style port at 0x378, IRQ 7, whose register accesses qemu passes to
# libvexlor-qemu-port.so, preloaded into qemu and serving the peer.
#   kernel_guest.sh start GUEST_DIR BUILD_DIR PEER DEVICE_LIBRARY [NAME]   (PEER: rtl, process, plug or none;
#                                                     VEXLOR_PLUG_BROKEN set: the plug with that pin's wire broken)
#   kernel_guest.sh stop GUEST_DIR PEER [NAME]
# NAME (kernel_PEER unless given) tells guests side by side apart, such as
# the benchmark's from the tests'. Its state is in GUEST_DIR/run-NAME/, with "received" (each byte
# the peer took) and qemu.log (qemu's standard error). stop powers it off
# and then requires the device's closing line in qemu.log: over the
# machine's whole life, from the drivers' probes to power-off, the peer
# never drove the data lines while the host did.
set -u
here=$(cd "$(dirname "$0")" && pwd)
guest=$here/../guest/guest.sh
# One emulated CPU and little memory are enough, and stop a forgotten
# guest early.
export GUEST_CPUS=1 GUEST_MEMORY=512 GUEST_LIFETIME=900

fail() {
    echo "FAIL: $*"
    exit 1
}

case $1 in
start)
    dir=$2 build=$3 peer=$4 library=$5
    export GUEST_NAME=${6:-kernel_$peer}
    run=$dir/run-$GUEST_NAME
    [ -r "$library" ] || fail "the port device $library was not built"
    export GUEST_QEMU_ARGS="-chardev parallel,id=pp,path=/dev/vexlor-port -device isa-parallel,chardev=pp,iobase=0x378,irq=7"
    # 13 clocks of the peer per port access stand for a fast port at the
    # board's 42 MHz: about 0.3 us.
    export GUEST_QEMU_ENV="LD_PRELOAD=$library VEXLOR_QEMU_PORT=/dev/vexlor-port VEXLOR_SIM_PEER=$peer VEXLOR_RTL_CYCLES=13 VEXLOR_QEMU_RECEIVED=$run/received${VEXLOR_PLUG_BROKEN:+ VEXLOR_PLUG_BROKEN=$VEXLOR_PLUG_BROKEN}"
    # The drivers need the guest wherever this machine runs Windows programs.
    unset WINE_LOADER
    exec bash "$guest" start "$dir" "$build"
    ;;
stop)
    export GUEST_NAME=${4:-kernel_$3}
    run=$2/run-$GUEST_NAME
    bash "$guest" stop "$2" || exit 1
    stats=$(grep '^vexlor port: ' "$run/qemu.log" 2>/dev/null)
    [ -n "$stats" ] || fail "no closing line from the port device in $run/qemu.log: $(tail -n 5 "$run/qemu.log" 2>/dev/null)"
    echo "$stats"
    [ "$(wc -l <<< "$stats")" = 1 ] || fail "more than one closing line from the port device"
    grep -Eqx 'vexlor port: [0-9]+ accesses, [0-9]+ bytes taken, [0-9]+ bytes given, contention in [0-9]+ accesses, violations: busy without request [0-9]+, busy fell early [0-9]+, byte changed [0-9]+, data lines driven [0-9]+' <<< "$stats" ||
        fail "the port device's closing line is not in its format"
    [[ $stats == *", contention in 0 accesses, "* ]] ||
        fail "the peer drove the data lines while the host drove them"
    [[ $stats == *", violations: busy without request 0, busy fell early 0, byte changed 0, data lines driven 0" ]] ||
        fail "the peer broke the handshake"
    exit 0
    ;;
esac
echo "usage: kernel_guest.sh start GUEST_DIR BUILD_DIR PEER DEVICE_LIBRARY [NAME] | stop GUEST_DIR PEER [NAME]" >&2
exit 2
