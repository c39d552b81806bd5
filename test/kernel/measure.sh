#!/usr/bin/env bash
# vexlor-doctor --measure through parport_pc and ppdev: with the peer the
# figures are measured and agree with each other, and the peer took each
# round's packet, in the handshake and in EPP mode; with a loopback plug
# the accesses only; with nothing on the port one line and status 2,
# nothing sent. The figures are printed for the performance page.
#   measure.sh BUILD RECEIVED ON_PORT     (ON_PORT: peer, plug, none)
set -u
BUILD=$1 RECEIVED=$2 ON_PORT=$3
. "$(dirname "$0")/kernel_lib.sh"
DOCTOR=$BUILD/doctor/vexlor-doctor
CHECK=$(dirname "$0")/../e2e/measure_check.py
ROUNDS=9

load_port 7
before=$(taken_count)
# A program left 3c on the data register; the measurement leaves it so,
# and the control lines as ppdev's claim gave them.
set_data 3c
wanted=$(port_registers)
[ "$ON_PORT" = none ] || wanted="3c 0c"
timeout 120 "$DOCTOR" --measure --json > "$work/measure.out" 2> "$work/measure.err"
got=$?
took=$(taken_since "$before")
registers=$(port_registers)
[ "$registers" = "$wanted" ] && pass || fail "the port left as $registers, found as $wanted (data, control lines)"
case $ON_PORT in
peer)
    # The packet: its count, 255, and the samples (37 i) mod 256, each
    # round once in each mode.
    packet=$(awk 'BEGIN { printf "ff"; for (i = 1; i < 256; i++) printf " %02x", (i * 37) % 256 }')
    wanted=$packet
    for _ in $(seq $((2 * ROUNDS - 1))); do wanted+=" $packet"; done
    if [ "$got" = 0 ] && [ ! -s "$work/measure.err" ] &&
       /usr/bin/python3 "$CHECK" /dev/parport0 peer handshake epp < "$work/measure.out" && [ "$took" = "$wanted" ]; then
        pass
    else
        fail "peer: status $got, $(wc -w <<< "$took") bytes taken of $(wc -w <<< "$wanted"): $(cat "$work/measure.err")"
    fi
    # The peer still answers: nothing of the rounds is left in its queue.
    check_process process_after_measure
    ;;
plug)
    [ "$got" = 0 ] && [ ! -s "$work/measure.err" ] && [ -z "$took" ] &&
        /usr/bin/python3 "$CHECK" /dev/parport0 "loopback plug" < "$work/measure.out" && pass ||
        fail "plug: status $got, bytes taken [$took]: $(cat "$work/measure.err")"
    # The port by a name that is not UTF-8 (a symlink a udev rule made):
    # the report still reads as JSON.
    odd=$'/dev/par\xe9port\x7f'
    ln -sf /dev/parport0 "$odd"
    timeout 120 "$DOCTOR" --measure --json --port "$odd" > "$work/odd.out" 2> "$work/odd.err"
    got=$?
    rm -f "$odd"
    [ "$got" = 0 ] && /usr/bin/python3 -c '
import json, sys
report = json.load(sys.stdin)
assert report["port"] == "/dev/par\ufffdport\u007f", report["port"]
' < "$work/odd.out" && pass || fail "a port name not UTF-8: status $got: $(cat "$work/odd.err")"
    # Ctrl-C while the registers are timed (the whole measurement with a
    # plug, some 25000 accesses, too quick to hit by the clock): strace
    # raises it at the 2000th ioctl. One line, status 2, no figures, the
    # port as found.
    set_data 3c
    timeout 120 strace -o /dev/null -e trace=ioctl -e inject=ioctl:signal=SIGINT:when=2000 \
        "$DOCTOR" --measure > "$work/int.out" 2> "$work/int.err"
    got=$?
    registers=$(port_registers)
    [ "$got" = 2 ] && [ ! -s "$work/int.out" ] && [ "$registers" = "3c 0c" ] &&
        [ "$(cat "$work/int.err")" = "vexlor-doctor: /dev/parport0: the measurement stopped: interrupted while timing the port's registers" ] &&
        pass || fail "interrupted: status $got, the port left as $registers: $(cat "$work/int.out" "$work/int.err")"
    ;;
none)
    line='vexlor-doctor: /dev/parport0: no peer is ready and no loopback plug answers (BUSY, pin 11, is high; status 7e): the measurement would wait on nothing: connect and power the peer and let it hold BUSY low while idle, or put the loopback plug on the port; vexlor-doctor without --measure tells more'
    [ "$got" = 2 ] && [ ! -s "$work/measure.out" ] && [ "$(cat "$work/measure.err")" = "$line" ] && [ -z "$took" ] &&
        pass || fail "none: status $got, bytes taken [$took]: $(cat "$work/measure.out" "$work/measure.err")"
    ;;
esac
echo "vexlor-doctor --measure ($ON_PORT):"
cat "$work/measure.out"
report "measure, $ON_PORT"
