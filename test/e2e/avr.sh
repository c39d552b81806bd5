#!/usr/bin/env bash
# End-to-end runs of vexlor-avr, the program against AVR firmware under
# simavr: the reference firmware's answers to every command form (exact
# standard output, the port accesses, the bytes it took) in the link mode
# VEXLOR_MODE selects; firmware that never answers, breaks the handshake,
# crashes or sleeps for ever; settings and files it cannot use.
#   [VEXLOR_MODE=epp] avr.sh build/linux/vexlor-avr FIRMWARE_DIR TEST_FIRMWARE_DIR
set -u
program=$1
reference=$2/peer_avr.elf
broken=$3
. "$(dirname "$0")/peer_run.sh"

# The number of status reads a wait takes depends on the firmware's speed,
# and a slow answer shows as reads of the old level first: of each run of
# status reads only the last level is compared.
# In EPP mode BUSY may still be high at the status read after a cycle,
# which looks at the time-out bit only.
levels() {
    sed -E 's/^(r 379 [01]) [0-9]+$/\1/' "$1" |
        awk '/^r 379 / { held = $0; next } held != "" { print held; held = "" } { print } END { if (held != "") print held }' |
        if [ "${VEXLOR_MODE:-}" = epp ]; then sed 's/^r 379 [01]$/r 379/'; else cat; fi
}
ANSWERS_LINE="^vexlor-avr: ([0-9]+ requests? answered, the slowest in [0-9]+ clocks \\([0-9]+ ns at the chip's 16 MHz\\)|no request answered); the chip ran [0-9]+ clocks$"

unset VEXLOR_AVR_MCU VEXLOR_AVR_HZ VEXLOR_AVR_SEED VEXLOR_AVR_FIRMWARE VEXLOR_AVR_VCD
export VEXLOR_TIMEOUT=20

PEER="the firmware"
RECEIVED_VARIABLE=VEXLOR_AVR_RECEIVED
RUN_ENV=()

# The reference firmware beside the program is the default; the variable
# names it as well.
run write_byte 0 "" -- +41
trace write_byte <(framed send 41)
received write_byte 41
run write_word 0 "" VEXLOR_AVR_FIRMWARE="$reference" -- w1a2
trace write_word <(framed send 01 a2)
if [ "${VEXLOR_MODE:-}" != epp ]; then
    run write_longs 0 "" -- 102 d16
    received write_longs 00 00 01 02 00 00 00 10
else
    run write_longs 0 "" -- 12345678 9abcdef0
    received write_longs 12 34 56 78 9a bc de f0
fi
run read_byte 0 '< 00\n' -- rb
trace read_byte <(framed receive 00)
run read_longs 0 '< 00000000\n< 00000000\n' -- rl

# -process: the firmware's column equals the host's, in the software
# handshake also with the host's accesses at random phases of the chip's
# clock. In EPP mode the port's time-out is ten accesses: accesses as short
# as 1/2 us leave the chip too few clocks (doc/mcu-peer.md).
settings=(VEXLOR_AVR_HZ=16000000)
[ "${VEXLOR_MODE:-}" = epp ] || settings+=("VEXLOR_AVR_SEED=12345")
for setting in "${settings[@]}"; do
    name=process_${setting//[^0-9]/_}
    env $setting VEXLOR_AVR_RECEIVED="$work/$name.received" timeout 120 "$program" -process > "$work/$name.out" 2>"$work/$name.err"
    status=$?
    printf "$TABLE" > "$work/table.expected"
    cmp -s <(head -c "$(stat -c %s "$work/table.expected")" "$work/$name.out") "$work/table.expected" &&
        [ $status = 0 ]
    check "$([ $? = 0 ] && echo ok)" "$name: status $status, $(cat "$work/$name.out" "$work/$name.err")"
    received "$name" 0b 00 01 02 04 08 10 20 40 80 aa 55
done
VEXLOR_AVR_RECEIVED="$work/timing.received" timeout 300 "$program" -timing > "$work/timing.out" 2>"$work/timing.err"
status=$?
check "$([ $status = 0 ] && cmp -s "$work/timing.received" \
    <(for ((i = 0; i < 102400; i++)); do printf '%02x\n' $((i & 255)); done) && echo ok)" \
    "timing: status $status, $(cat "$work/timing.out" "$work/timing.err"), $(wc -l < "$work/timing.received") bytes taken"


# The pins as VCD, and the chip's own pins and registers beside them.
VEXLOR_SIM_VCD="$work/wave.vcd" VEXLOR_AVR_VCD="$work/chip.vcd" "$program" +41 2> /dev/null
grep -q '^\$var wire 1 . BUSY \$end$' "$work/wave.vcd" && grep -q '^b01000001 )$' "$work/wave.vcd" &&
    grep -q 'PORTC' "$work/chip.vcd" && grep -q 'SPL' "$work/chip.vcd"
check "$([ $? = 0 ] && echo ok)" "waveforms: $(head -c 300 "$work/wave.vcd") $(head -c 300 "$work/chip.vcd")"

# A firmware of one's own wired otherwise names its wiring in its ELF file.
run rewired 0 "" VEXLOR_AVR_FIRMWARE="$broken/rewired.elf" -- +41
received rewired 41
run rewired_read 0 '< 00\n' VEXLOR_AVR_FIRMWARE="$broken/rewired.elf" -- rb

# A firmware that never answers ends at the time-out bound with where it
# stood; one that breaks a rule is failed by the monitor with its line.
# In EPP mode the port's own time-out ends the wait.
VEXLOR_TIMEOUT=0.5 VEXLOR_AVR_FIRMWARE="$broken/never_answers.elf" timeout 60 "$program" +41 > /dev/null 2> "$work/never.err"
status=$?
if [ "${VEXLOR_MODE:-}" = epp ]; then
    never="$([ $status = 2 ] && grep -q "^vexlor: the peer did not answer within the port's EPP time-out; 0 bytes were confirmed" "$work/never.err" && echo ok)"
else
    never="$([ $status = 4 ] && grep -q "^vexlor: timed out in +41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer's answer to the request" "$work/never.err" && echo ok)"
fi
check "$never" "never answers: status $status, $(cat "$work/never.err")"
VEXLOR_TIMEOUT=0.5 VEXLOR_AVR_FIRMWARE="$broken/busy_unasked.elf" timeout 60 "$program" +41 > /dev/null 2> "$work/unasked.err"
status=$?
check "$([ $status = 5 ] && grep -q "^vexlor-avr: the peer broke the handshake at clock [0-9]* (port access [0-9]*).*: the peer raised BUSY with no request raised" "$work/unasked.err" && echo ok)" \
    "breaks a rule: status $status, $(cat "$work/unasked.err")"

# A firmware that crashes in the middle of a run ends it there: the port
# left idle, the line that says why, status 2.
VEXLOR_TIMEOUT=5 VEXLOR_SIM_TRACE="$work/later.trace" VEXLOR_AVR_FIRMWARE="$broken/crash_later.elf" timeout 60 \
    "$program" w1a2 > /dev/null 2> "$work/later.err"
status=$?
check "$([ $status = 2 ] && grep -q "^vexlor-avr: the firmware crashed at clock [0-9]*, pc 0x" "$work/later.err" &&
    [ "$(tail -n 1 "$work/later.trace")" = "w 37a 00" ] && echo ok)" "crashes later: status $status, $(cat "$work/later.err")"

# Bad input: one line and a status each, the port never touched.
bad() {
    local name=$1 status=$2 pattern=$3; shift 3
    env VEXLOR_SIM_TRACE="$work/$name.trace" "$@" timeout 60 "$program" +41 > "$work/$name.out" 2> "$work/$name.err"
    local got=$?
    check "$([ $got = "$status" ] && [ "$(wc -l < "$work/$name.err")" = 1 ] && grep -Eq "$pattern" "$work/$name.err" &&
        [ ! -s "$work/$name.trace" ] && echo ok)" "$name: status $got, $(cat "$work/$name.err")"
}
bad missing 2 "^vexlor-avr: cannot open the firmware $work/none.elf: No such file or directory \\(check the path" \
    VEXLOR_AVR_FIRMWARE="$work/none.elf"
printf 'not an elf' > "$work/text.elf"
bad not_elf 2 "^vexlor-avr: $work/text.elf is not an AVR ELF file" VEXLOR_AVR_FIRMWARE="$work/text.elf"
bad host_elf 2 "is not an AVR ELF file" VEXLOR_AVR_FIRMWARE="$program"
bad hex 2 "is not an AVR ELF file" VEXLOR_AVR_FIRMWARE="${reference%.elf}.hex"
bad chip 2 "^vexlor-avr: VEXLOR_AVR_MCU=atmega9999 is not a chip simavr knows" VEXLOR_AVR_MCU=atmega9999
for hz in 0 999 32000001 16MHz -1; do
    bad "hz_$hz" 2 "^vexlor-avr: VEXLOR_AVR_HZ=$hz is not a clock in Hz from 1000 to 32000000" VEXLOR_AVR_HZ=$hz
done
bad seed 2 "^vexlor-avr: VEXLOR_AVR_SEED=x is not a seed" VEXLOR_AVR_SEED=x
bad jump 2 "^vexlor-avr: the firmware crashed at clock [0-9]+, pc 0x[0-9a-f]+" VEXLOR_AVR_FIRMWARE="$broken/jump_outside.elf"
bad stack 2 "^vexlor-avr: the firmware's stack grew into its variables" VEXLOR_AVR_FIRMWARE="$broken/stack_overflow.elf"
bad sleep 2 "^vexlor-avr: the firmware went to sleep with its interrupts off" VEXLOR_AVR_FIRMWARE="$broken/sleeps.elf"

echo "e2e ($program${VEXLOR_MODE:+, VEXLOR_MODE=$VEXLOR_MODE}): $passes passed, $failures failed"
[ "$failures" = 0 ]
