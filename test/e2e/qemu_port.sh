#!/usr/bin/env bash
# The Linux vexlor, as built, against libvexlor-qemu-port.so preloaded: the
# port device qemu passes its parallel port through to, here without qemu.
# Exact standard output, the bytes the peer took, the figures at exit.
#   qemu_port.sh build/linux/vexlor build/linux/libvexlor-qemu-port.so
set -u
program=$1
library=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$1" = ok ]; then passes=$((passes + 1)); else fail "$2"; fi; }

. "$(dirname "$0")/expected.sh"

STATS_LINE='^vexlor port: [0-9]+ accesses, [0-9]+ bytes taken, [0-9]+ bytes given, contention in 0 accesses, violations: busy without request 0, busy fell early 0, byte changed 0, data lines driven 0$'

# device VAR=VALUE... -- ARGS...: vexlor on the device, in $work/run.*
device() {
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    rm -f "$work/run.received"
    env -u VEXLOR_QEMU_PORT -u VEXLOR_RTL_CYCLES VEXLOR_PORT=/dev/vexlor-port VEXLOR_QEMU_RECEIVED="$work/run.received" \
        "${env[@]}" LD_PRELOAD="$library" timeout 120 "$program" "$@" > "$work/run.out" 2> "$work/run.err"
}

# Each peer as a user picks it, and the Verilated one behind the fastest
# port: 13 of its clocks (0.3 us at the board's 42 MHz) an access. All
# again in EPP mode: the device runs each EPP cycle on the peer's pins, and
# gives up after 10 looks at BUSY, 10 us of a port's time (3 us at 13
# clocks a look, still more than the peer needs, also beside the work of a
# long packet of -timing).
PEERS=("VEXLOR_SIM_PEER=process" "VEXLOR_SIM_PEER=rtl" "VEXLOR_SIM_PEER=rtl VEXLOR_RTL_CYCLES=13"
    "VEXLOR_MODE=epp VEXLOR_SIM_PEER=process" "VEXLOR_MODE=epp VEXLOR_SIM_PEER=rtl"
    "VEXLOR_MODE=epp VEXLOR_SIM_PEER=rtl VEXLOR_RTL_CYCLES=13")

# name | arguments | standard output | bytes the peer took
CASES='write_byte|+41||41
write_word|w1a2||01 a2
write_longs|102 d16||00 00 01 02 00 00 00 10
read_byte|rb|< 00\n|
read_word|rw|< 0000\n|
read_longs|rl|< 00000000\n< 00000000\n|
read_ignores_more|rb 1 2|< 00\n|
debug|-debug||dd'

for peer in "${PEERS[@]}"; do
    while IFS='|' read -r name arguments expected taken; do
        # shellcheck disable=SC2086
        device $peer -- $arguments
        status=$?
        want_taken=$(printf '%s\n' $taken)
        [ $status = 0 ] && cmp -s "$work/run.out" <(printf "$expected") &&
            [ "$(cat "$work/run.received" 2>/dev/null)" = "$want_taken" ] &&
            [ "$(wc -l < "$work/run.err")" = 1 ] && grep -Eq "$STATS_LINE" "$work/run.err"
        check "$([ $? = 0 ] && echo ok)" "$peer $name: status $status, stdout $(od -c "$work/run.out" | head -3),
    took $(tr '\n' ' ' < "$work/run.received" 2>/dev/null), stderr $(cat "$work/run.err")"
    done <<< "$CASES"

    # -process: equal columns, and the peer took the packet.
    device $peer -- -process
    status=$?
    printf "$TABLE" > "$work/table.expected"
    [ $status = 0 ] && cmp -s <(head -c "$(stat -c %s "$work/table.expected")" "$work/run.out") "$work/table.expected" &&
        [ "$(tr '\n' ' ' < "$work/run.received")" = "0b 00 01 02 04 08 10 20 40 80 aa 55 " ] &&
        grep -Eq "$STATS_LINE" "$work/run.err"
    check "$([ $? = 0 ] && echo ok)" "$peer process: $(cat "$work/run.out" "$work/run.err")"

    # -timing: all 102400 bytes taken, in order.
    device $peer -- -timing
    status=$?
    [ $status = 0 ] && grep -Eqx '[0-9]+ms/100KB = [0-9]+\.[0-9]us/B = >?[0-9]+(\.[0-9])?KB/s' "$work/run.out" &&
        cmp -s "$work/run.received" <(for ((i = 0; i < 102400; i++)); do printf '%02x\n' $((i & 255)); done) &&
        grep -Eq "$STATS_LINE" "$work/run.err"
    check "$([ $? = 0 ] && echo ok)" "$peer timing: $(cat "$work/run.out" "$work/run.err"), $(wc -l < "$work/run.received") bytes taken"
done

# The C++ model's other answers reach the host through the device too.
device VEXLOR_SIM_PEER=bytes:ab,cd -- rw
check "$([ "$(cat "$work/run.out")" = '< abcd' ] && echo ok)" "bytes peer: $(cat "$work/run.out" "$work/run.err")"

# The figures for known commands: every ioctl of ppdev_port is one access,
# from its first control write (the idle value over the claim's 0x0C) to
# its last. +41: idle, the byte's 7 accesses, idle. rb: the direction
# turned, then 0x04 and the request as lines, a status read, the data
# read, the release, a status read; then forward and idle.
# In EPP mode a byte is one read() or write() (one access here), whose
# count is its time-out check; the control value is written when the
# direction changes (back to the host after reads only once a status read
# shows the peer ready), and the time-out flag is read once before a
# command's first byte.
# name | peer | arguments | figures
FIGURES='send|process|+41|9 accesses, 1 bytes taken, 0 bytes given
send|rtl|+41|9 accesses, 1 bytes taken, 0 bytes given
receive|process|rb|11 accesses, 0 bytes taken, 1 bytes given
process|process|-process|150 accesses, 12 bytes taken, 12 bytes given
epp send|process VEXLOR_MODE=epp|+41|5 accesses, 1 bytes taken, 0 bytes given
epp send|rtl VEXLOR_MODE=epp|+41|5 accesses, 1 bytes taken, 0 bytes given
epp receive|process VEXLOR_MODE=epp|rb|8 accesses, 0 bytes taken, 1 bytes given
epp process|process VEXLOR_MODE=epp|-process|31 accesses, 12 bytes taken, 12 bytes given'
while IFS='|' read -r name peer arguments figures; do
    # shellcheck disable=SC2086
    device VEXLOR_SIM_PEER=$peer -- $arguments
    check "$([ "$(cat "$work/run.err")" = "vexlor port: $figures, contention in 0 accesses, violations: busy without request 0, busy fell early 0, byte changed 0, data lines driven 0" ] && echo ok)" \
        "figures $name ($peer): $(cat "$work/run.err")"
done <<< "$FIGURES"

# A peer that breaks the handshake: the closing line counts it by rule, in
# both link modes.
for mode in "" epp; do
    device VEXLOR_MODE=$mode VEXLOR_SIM_PEER=bytes:ab,cd VEXLOR_SIM_FAULT=data VEXLOR_SIM_FAULT_AFTER=1 -- rw
    check "$(grep -Eqx 'vexlor port: [0-9]+ accesses, 0 bytes taken, 2 bytes given, contention in 0 accesses, violations: busy without request 0, busy fell early 0, byte changed 1, data lines driven 0' \
        "$work/run.err" && echo ok)" "broken handshake ${mode:-handshake}: $(cat "$work/run.err")"
done

# Another path, and the trace and waveform over the whole run.
device VEXLOR_QEMU_PORT="$work/port" VEXLOR_PORT="$work/port" VEXLOR_SIM_TRACE="$work/run.trace" \
    VEXLOR_SIM_VCD="$work/run.vcd" -- +41
[ $? = 0 ] && [ ! -e "$work/port" ] && [ "$(head -n 2 "$work/run.trace")" = "$(printf 'w 37a 0c\nw 37a 00')" ] &&
    grep -q '^b01000001 )$' "$work/run.vcd"
check "$([ $? = 0 ] && echo ok)" "path and records: $(cat "$work/run.err"), trace $(head -3 "$work/run.trace" 2>/dev/null)"

# The received file grows over runs: a machine's life is many commands.
rm -f "$work/kept"
for value in 41 42; do
    env VEXLOR_PORT=/dev/vexlor-port VEXLOR_QEMU_RECEIVED="$work/kept" LD_PRELOAD="$library" "$program" +$value 2> /dev/null
done
check "$([ "$(tr '\n' ' ' < "$work/kept")" = "41 42 " ] && echo ok)" "appended: $(cat "$work/kept")"

# A setting the device cannot use: one line, status 2, before any access.
# peer | setting | its line on standard error
BAD="process|VEXLOR_SIM_PEER=verilog|vexlor port: VEXLOR_SIM_PEER=verilog is not a peer (use process, loopback, bytes:HH,HH,..., rtl, plug or none)
process|VEXLOR_SIM_PEER=bytes:1x2|vexlor port: VEXLOR_SIM_PEER=bytes:1x2 is not a peer (use process, loopback, bytes:HH,HH,..., rtl, plug or none)
process|VEXLOR_SIM_LATENCY=soon|vexlor port: VEXLOR_SIM_LATENCY=soon is not a count of status reads (0 to 1000000000)
rtl|VEXLOR_RTL_CYCLES=0|vexlor port: VEXLOR_RTL_CYCLES=0 is not a number of clock cycles per port access (1 to 1000000)
rtl|VEXLOR_RTL_CYCLES=1000001|vexlor port: VEXLOR_RTL_CYCLES=1000001 is not a number of clock cycles per port access (1 to 1000000)
rtl|VEXLOR_QEMU_RECEIVED=$work/none/received|vexlor port: cannot write $work/none/received: No such file or directory (check VEXLOR_QEMU_RECEIVED)"
while IFS='|' read -r peer setting line; do
    device VEXLOR_SIM_PEER=$peer "$setting" -- +41
    status=$?
    check "$([ $status = 2 ] && [ "$(cat "$work/run.err")" = "$line" ] && [ ! -s "$work/run.out" ] && echo ok)" \
        "$setting ($peer): status $status, $(cat "$work/run.err")"
done <<< "$BAD"

echo "qemu port device ($program): $passes passed, $failures failed"
[ "$failures" = 0 ]
