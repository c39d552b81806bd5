#!/usr/bin/env bash
# The simulated chip's speed: vexlor-avr -timing with the reference
# firmware, the chip's clocks run per second of wall time (at least its
# own 16 MHz: the simulated peer is as fast as the real one) and per
# second of CPU time (what a machine shared with other work still gives),
# best of RUNS.
#   avr_speed.sh build/linux/vexlor-avr [RUNS]
set -eu
program=$1
runs=${2:-3}
best_wall=0
best_cpu=0
rate() { printf '%d.%01d' $(($1 / 1000000)) $(($1 % 1000000 / 100000)); }
for ((run = 1; run <= runs; run++)); do
    TIMEFORMAT='%R %U %S'
    { times=$( { time env -u VEXLOR_MODE -u VEXLOR_AVR_SEED -u VEXLOR_AVR_HZ -u VEXLOR_AVR_MCU -u VEXLOR_AVR_FIRMWARE \
        "$program" -timing > /dev/null 2> "${TMPDIR:-/tmp}/avr_speed.$$"; } 2>&1 ); }
    clocks=$(sed -nE 's/.*the chip ran ([0-9]+) clocks$/\1/p' "${TMPDIR:-/tmp}/avr_speed.$$")
    rm -f "${TMPDIR:-/tmp}/avr_speed.$$"
    read -r wall user system <<< "$times"
    wall_ms=$(awk -v t="$wall" 'BEGIN { printf "%d", t * 1000 }')
    cpu_ms=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%d", (u + s) * 1000 }')
    wall_rate=$((clocks * 1000 / (wall_ms > 0 ? wall_ms : 1)))
    cpu_rate=$((clocks * 1000 / (cpu_ms > 0 ? cpu_ms : 1)))
    echo "run $run: $clocks clocks in $wall_ms ms ($cpu_ms ms of CPU): $(rate $wall_rate) M clocks/s of wall time, $(rate $cpu_rate) of CPU time"
    [ "$wall_rate" -gt "$best_wall" ] && best_wall=$wall_rate
    [ "$cpu_rate" -gt "$best_cpu" ] && best_cpu=$cpu_rate
done
echo "vexlor-avr -timing: best $(rate $best_wall) M chip clocks per second of wall time, $(rate $best_cpu) per second of CPU time (the chip's own: 16)"
