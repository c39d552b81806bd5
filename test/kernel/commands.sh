#!/usr/bin/env bash
# Every command form but -timing through parport_pc and ppdev, in a row
# against one peer as a user runs them: exact output and the bytes the
# peer took. The peer's answer queue is empty before and after.
#   commands.sh BUILD RECEIVED IRQ     (IRQ: 7 or none)
set -u
BUILD=$1 RECEIVED=$2 IRQ=$3
. "$(dirname "$0")/kernel_lib.sh"
load_port "$IRQ" || { report "commands, irq $IRQ"; exit 1; }

# Stray bytes form no packet: the peer drops them at the idle value that
# ends each command, queues nothing, and the packet -process sends next is
# framed as sent. Bytes that do form whole packets (a count, then that
# many samples; a count of 0 is a whole packet) are answered, and reads
# give the answers. Each table runs in a row against one peer.
run_table() {
    while IFS='|' read -r name args stdout taken; do
        read -r -a argv <<< "$args"
        check "$name" 0 "$stdout" "" "$taken" -- "$VEXLOR" "${argv[@]}"
    done
}
run_table <<'EOF_CASES'
write_byte|+41||41
write_byte_decimal|+d65||41
debug|-debug||dd
read_byte_nothing_queued|rb|< 00\n|
EOF_CASES
check_process process_after_stray_bytes
run_table <<'EOF_CASES'
read_byte_answer_read_out|rb|< 00\n|
read_word_answer_read_out|rw|< 0000\n|
read_longs_answer_read_out|rl|< 00000000\n< 00000000\n|
write_word_one_sample_packet|w1a2||01 a2
read_word_its_answer|rw|< 01a2\n|
write_longs_packets_and_a_stray_count|102 d16||00 00 01 02 00 00 00 10
read_longs_their_answers_then_nothing|rl|< 00000102\n< 00000000\n|
read_ignores_more_arguments|rb 1 2|< 00\n|
EOF_CASES
check usage 1 "$USAGE" "" "" -- "$VEXLOR"
check byte_too_big 1 "${USAGE}Error: The value exceeds a byte\n" "" "" -- "$VEXLOR" +100
check_process process_after_reads
report "commands, irq $IRQ"
