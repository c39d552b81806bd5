#!/usr/bin/env bash
# Every command form through parport_pc and ppdev, in a row against one
# peer as a user runs them: exact output and the bytes the peer took.
#   commands.sh BUILD RECEIVED IRQ     (IRQ: 7 or none)
set -u
BUILD=$1 RECEIVED=$2 IRQ=$3
. "$(dirname "$0")/kernel_lib.sh"
load_port "$IRQ" || { report "commands, irq $IRQ"; exit 1; }

# A write leaves nothing in the peer's answer queue, and a command's
# stray bytes must not shift the packet that the next command sends.
while IFS='|' read -r name args stdout taken; do
    read -r -a argv <<< "$args"
    check "$name" 0 "$stdout" "" "$taken" -- "$VEXLOR" "${argv[@]}"
done <<'EOF_CASES'
write_byte|+41||41
write_byte_decimal|+d65||41
write_word|w1a2||01 a2
write_longs|102 d16||00 00 01 02 00 00 00 10
debug|-debug||dd
read_byte_empty_queue|rb|< 00\n|
EOF_CASES
check_process process_after_writes
# The answer has been read out: the queue is empty again.
while IFS='|' read -r name args stdout; do
    check "$name" 0 "$stdout" "" "" -- "$VEXLOR" $args
done <<'EOF_CASES'
read_byte|rb|< 00\n
read_word|rw|< 0000\n
read_longs|rl|< 00000000\n< 00000000\n
EOF_CASES
check usage 1 "$USAGE" "" "" -- "$VEXLOR"
check byte_too_big 1 "${USAGE}Error: The value exceeds a byte\n" "" "" -- "$VEXLOR" +100

# -timing: one line, and all 102400 bytes taken in the order sent.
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
check_process process_after_timing
report "commands, irq $IRQ"
