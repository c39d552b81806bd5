#!/usr/bin/env bash
# Vexlor.exe on an ECP port (the test library's chip, VEXLOR_SIM_CHIP):
# left in the standard mode (VEXLOR_ECR=none, or an ECR the program is not
# told of) the reads return the host's own byte and EPP bytes are lost;
# with the ECR set for the run both work, and the value found goes back at
# every end of the run. A card that decodes 10 address bits has no ECR;
# VEXLOR_ECR names an ECR elsewhere, and a bad value or an address where
# no ECR answers ends the program with one line and status 2.
#   ecr.sh WINE_LOADER Vexlor.exe     (the test DlPortIO.dll beside it)
set -u
loader=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME [VAR=VALUE...] -- ARGS...: the trace, standard output (without
# CR) and standard error of run NAME in $work, its status in $status.
run() {
    local name=$1; shift
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    rm -f "$work/$name".*
    env "${env[@]}" VEXLOR_SIM_TRACE="$work/$name.trace" timeout 60 "$loader" "$exe" "$@" \
        > "$work/$name.out" 2> "$work/$name.err"
    status=$?
    tr -d '\r' < "$work/$name.out" > "$work/$name.text"
}

. "$(dirname "$0")/expected.sh"

# check NAME STATUS STDOUT TRACE: the outcome of run NAME, standard error empty.
check() {
    local name=$1 want=$2 text=$3 accesses=$4
    if [ "$status" != "$want" ]; then fail "$name: exit status $status, wanted $want"; cat "$work/$name.err"; return; fi
    if [ "$(cat "$work/$name.text")" != "$text" ]; then fail "$name: printed $(cat "$work/$name.text")"; return; fi
    if [ -s "$work/$name.err" ]; then fail "$name: standard error $(cat "$work/$name.err")"; return; fi
    if ! diff <(printf '%s\n' "$accesses") "$work/$name.trace" > "$work/$name.diff"; then
        fail "$name: port accesses differ"; head -20 "$work/$name.diff"; return
    fi
    passes=$((passes + 1))
}

# The ECR at 77a found in the standard mode with its interrupts off (15),
# tried with the PS/2 mode; and put back.
TAKEN='w 37a 00\nr 77a 15\nw 77a 34\nr 77a 35\n'
PUT_BACK='w 77a 15\n'

# A read on the chip left in the standard mode returns the data register's
# own 00; set, the peer's c3.
run left_alone VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_PEER=bytes:c3 VEXLOR_ECR=none -- rb
check left_alone 0 "< 00" "$(framed receive 00)"
run taken VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_PEER=bytes:c3 -- rb
check taken 0 "< c3" "$(printf "$TAKEN"; framed receive c3; printf "$PUT_BACK")"

# -process in both link modes: left alone, the H/W column is the host's
# last byte (55) or, in EPP mode, lines nothing drives (ff), and no
# time-out says so; set, it agrees with the S/W column in every row.
rows() { grep -cE '^[0-9a-f]{2} +[0-9a-f]{2} +([0-9a-f]{2}) +\1$' "$work/$1.text"; }
hardware() { grep -E '^[0-9a-f]{2} +[0-9a-f]{2} +[0-9a-f]{2} +[0-9a-f]{2}$' "$work/$1.text" | awk '{print $4}' | sort -u; }
for mode in handshake epp; do
    lost=55
    [ $mode = epp ] && lost=ff
    setting=VEXLOR_MODE=
    [ $mode = epp ] && setting=VEXLOR_MODE=epp
    run "process_left_$mode" "$setting" VEXLOR_SIM_CHIP=ecp VEXLOR_ECR=none -- -process
    if [ "$status" = 0 ] && [ "$(rows "process_left_$mode")" = 0 ] && [ "$(hardware "process_left_$mode")" = $lost ] &&
       ! grep -q '^w 77a' "$work/process_left_$mode.trace"; then
        passes=$((passes + 1))
    else
        fail "-process ($mode) left in the standard mode: status $status, $(cat "$work/process_left_$mode.text")"
    fi
    run "process_$mode" "$setting" VEXLOR_SIM_CHIP=ecp -- -process
    mode_value=34
    [ $mode = epp ] && mode_value=94
    if [ "$status" = 0 ] && [ "$(rows "process_$mode")" = 12 ] &&
       [ "$(grep '^w 77a' "$work/process_$mode.trace" | tr '\n' ' ')" = "w 77a 34 $([ $mode = epp ] && echo 'w 77a 94 ')w 77a 15 " ] &&
       [ "$(tail -n 1 "$work/process_$mode.trace")" = "w 77a 15" ]; then
        passes=$((passes + 1))
    else
        fail "-process ($mode) with the ECR in mode $mode_value: status $status, $(cat "$work/process_$mode.text")"
        grep '77a' "$work/process_$mode.trace"
    fi
done

# The value found goes back after the port is left idle, also when a
# bound or the port's EPP time-out ends the run.
ends_put_back() {
    local name=$1 want=$2
    if [ "$status" = "$want" ] && [ "$(tail -n 2 "$work/$name.trace")" = "$(printf 'w 37a 00\nw 77a 15')" ] &&
       [ "$(tr -d '\r' < "$work/$name.err" | wc -l)" = 1 ]; then
        passes=$((passes + 1))
    else
        fail "$name: status $status, stderr $(cat "$work/$name.err"), trace ends $(tail -n 3 "$work/$name.trace" | tr '\n' ' ')"
    fi
}
run timed_out VEXLOR_SIM_CHIP=ecp VEXLOR_TIMEOUT=0.5 VEXLOR_SIM_PEER=bytes:5a VEXLOR_SIM_STALL_AFTER=0 -- rb
ends_put_back timed_out 4
run epp_timed_out VEXLOR_SIM_CHIP=ecp VEXLOR_MODE=epp VEXLOR_SIM_STALL_AFTER=0 -- +41
ends_put_back epp_timed_out 2

# A card that decodes 10 address bits: base + 402 is its control register,
# which reads back the idle value's 00: no ECR, and nothing written there.
run alias VEXLOR_SIM_CHIP=alias VEXLOR_SIM_PEER=bytes:c3 -- rb
check alias 0 "< c3" "$(printf 'w 37a 00\nr 77a 00\n'; framed receive c3)"

# A card with its ECR in the second I/O range (d000 - d007): found only
# where VEXLOR_ECR names it. Not named, nothing beyond the port's own
# registers is touched: base + 402 of a card is another device's.
moved() { sed -e "s/ 378 / d010 /;t" -e "s/ 379 / d011 /;t" -e "s/ 37a / d012 /"; }
run card_named VEXLOR_PORT=d010 VEXLOR_SIM_BASE=d010 VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_ECR=d002 VEXLOR_ECR=d002 \
    VEXLOR_SIM_PEER=bytes:c3 -- rb
check card_named 0 "< c3" \
    "$(printf 'w d012 00\nr d002 15\nw d002 34\nr d002 35\n'; framed receive c3 | moved; printf 'w d002 15\n')"
run card_not_named VEXLOR_PORT=d010 VEXLOR_SIM_BASE=d010 VEXLOR_SIM_CHIP=ecp VEXLOR_SIM_ECR=d002 \
    VEXLOR_SIM_PEER=bytes:c3 -- rb
check card_not_named 0 "< 00" "$(framed receive 00 | moved)"

# refused NAME LINE [TRACE]: status 2, nothing printed, one line on
# standard error, and the port accesses TRACE (none when not given).
refused() {
    local name=$1 line=$2
    if [ "$status" != 2 ] || [ -s "$work/$name.out" ] || [ "$(tr -d '\r' < "$work/$name.err" | wc -l)" != 1 ] ||
       ! tr -d '\r' < "$work/$name.err" | grep -qxF "$line"; then
        fail "$name: status $status, stdout $(wc -c < "$work/$name.out") bytes, stderr: $(cat "$work/$name.err")"
    elif [ $# = 2 ] && [ -e "$work/$name.trace" ]; then
        fail "$name: the port was touched: $(head -3 "$work/$name.trace" | tr '\n' ' ')"
    elif [ $# = 3 ] && [ "$(cat "$work/$name.trace")" != "$3" ]; then
        fail "$name: port accesses $(tr '\n' ' ' < "$work/$name.trace")"
    else
        passes=$((passes + 1))
    fi
}
ADVICE="on a port card it is the first address of the second I/O range on the port's Resources tab in Device Manager plus 2, e.g. VEXLOR_ECR=D002 for D000 - D007; VEXLOR_ECR=none leaves the port's mode as it is"

# Named where no ECR answers: refused after the look, before any byte moves.
run nothing_there VEXLOR_ECR=d002 -- rb
refused nothing_there "Vexlor: no extended control register answers at VEXLOR_ECR=d002 (it reads 0xff, not an ECR's empty FIFO; $ADVICE)" \
    "$(printf 'w 37a 00\nr d002 ff')"

# Not an address: refused before any port access, whatever the command.
while IFS= read -r value; do
    run bad VEXLOR_ECR="$value" -- +41
    refused bad "Vexlor: VEXLOR_ECR=$value is not an I/O port address or none (set it to the address of the port's extended control register in hexadecimal, 0 to FFFF: $ADVICE; unset, it is looked for at the port's base address + 402)"
done <<'CASES'
x
0x
10000
NONE
d002 
-1
CASES
for command in rb -process -timing -debug; do
    run "bad$command" VEXLOR_ECR=zz -- $command
    refused "bad$command" "Vexlor: VEXLOR_ECR=zz is not an I/O port address or none (set it to the address of the port's extended control register in hexadecimal, 0 to FFFF: $ADVICE; unset, it is looked for at the port's base address + 402)"
done
# The command line is judged first.
run usage VEXLOR_ECR=zz -- +100
if [ "$status" = 1 ] && grep -qx 'Error: The value exceeds a byte' "$work/usage.text" && [ ! -e "$work/usage.trace" ]; then
    passes=$((passes + 1))
else
    fail "usage error with VEXLOR_ECR=zz: status $status, stderr $(cat "$work/usage.err")"
fi

echo "ecr ($exe): $passes passed, $failures failed"
[ "$failures" = 0 ]
