# Holds vexlor-rtl's trace of the whole design (VEXLOR_RTL_TRACE) against
# its pin waveform (VEXLOR_SIM_VCD, data lines as a bus): at each time step
# k of the waveform the trace's top-level pins at k us must show the same
# levels, and both must end at the same time. Prints one line per
# difference, and the last value of the design's signal INTERNAL (a
# scope.name path below the top module), for the caller to check.
#   awk -v INTERNAL=queue.count -f lineup.awk pins.vcd trace.vcd

function scope_path(    path, i) {
    path = ""
    for (i = 3; i <= depth; ++i) path = path (path == "" ? "" : ".") scopes[i]
    return path
}

# The trace's time stamps are fs, the waveform's us.
function settle(limit) {
    while (checked <= last_step && checked * 1000000000 < limit) {
        compare(checked)
        ++checked
    }
}

function compare(k,    i, pin, wire, want) {
    for (i = 1; i <= 5; ++i) {
        pin = PINS[i]; wire = WIRES[i]
        if (at[k, pin] != now[wire]) {
            printf "at %d us: %s is %s in the waveform, %s is %s in the trace\n", k, pin, at[k, pin], wire, now[wire]
            ++differences
        }
    }
    # The lines as the peer sees them: a byte when either side drives them.
    want = at[k, "D"]
    if (want !~ /[zx]/ && want != now["d_in"]) {
        printf "at %d us: D is %s in the waveform, d_in is %s in the trace\n", k, want, now["d_in"]
        ++differences
    }
}

BEGIN {
    split("nSTROBE nAUTOFD INIT nSELECT_IN BUSY", PINS, " ")
    split("nstrobe nautofd init nselect_in busy", WIRES, " ")
    file = 0
    checked = 0
}

FNR == 1 { ++file; depth = 0; step = 0 }

$1 == "$scope" { scopes[++depth] = $3; next }
$1 == "$upscope" { --depth; next }
$1 == "$var" {
    if (file == 1) pin_name[$4] = $5
    else if (depth == 1) wire_name[$4] = $5
    else if (scope_path() "." $5 == INTERNAL) internal_id = $4
    next
}
/^#/ {
    time = substr($0, 2) + 0
    if (file == 1) {
        # Steps without a change keep the levels before them.
        for (; step < time; ++step) for (name in levels) at[step + 1, name] = levels[name]
        last_step = time
    } else {
        settle(time)
        last_time = time
    }
    next
}
/^b/ || /^[01xz]/ {
    if (/^b/) { value = $1; id = $2 } else { value = substr($0, 1, 1); id = substr($0, 2) }
    if (file == 1) {
        if (id in pin_name) { levels[pin_name[id]] = value; at[step, pin_name[id]] = value }
    } else {
        if (id in wire_name) now[wire_name[id]] = value
        if (id == internal_id) internal = value
    }
}

END {
    settle(last_time + 1)
    if (last_time != last_step * 1000000000) {
        printf "the trace ends at %d fs, the waveform at %d us\n", last_time, last_step
        ++differences
    }
    if (checked == 0) print "no time step compared"
    print "internal " INTERNAL " " internal
    exit differences > 0 || checked == 0
}
