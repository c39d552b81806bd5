#!/usr/bin/env bash
# Draws a run of vexlor-sim with the sigrok decoder's annotations under the
# pins: the run is made twice, once with the data lines as eight signals for
# sigrok-cli and once as one bus for the picture (the peer model is
# deterministic, so both have the same time steps).
#   decoded_wave.sh VEXLOR_SIM VCD2SVG DECODERS_DIR WORK_DIR OUT.svg [VCD2SVG OPTION...] -- ARGS...
set -eu
sim=$1 vcd2svg=$2 decoders=$3 work=$4 out=$5
shift 5
options=()
while [ "$1" != -- ]; do options+=("$1"); shift; done
shift
VEXLOR_SIM_VCD="$work/decoded.vcd" VEXLOR_SIM_VCD_DATA=lines "$sim" "$@" > /dev/null
VEXLOR_SIM_VCD="$work/drawn.vcd" VEXLOR_SIM_VCD_DATA=bus "$sim" "$@" > /dev/null
pins=nautofd=nAUTOFD:busy=BUSY:nstrobe=nSTROBE:init=INIT:nselectin=nSELECT_IN
for i in 0 1 2 3 4 5 6 7; do pins=$pins:d$i=D$i; done
rows=()
for row in bytes phases warnings timing; do
    SIGROKDECODE_DIR=$decoders sigrok-cli -I vcd -i "$work/decoded.vcd" -P "vexlor:$pins" -A "vexlor=$row" \
        --protocol-decoder-samplenum > "$work/$row.txt"
    rows+=(--row "$row=$work/$row.txt")
done
"$vcd2svg" "${options[@]}" "${rows[@]}" "$work/drawn.vcd" "$out"
