# The work folder, the counts and the checks of the end-to-end runs
# against a simulated peer (rtl.sh, avr.sh). The script sets `program`
# before it sources this, and before its first run a function levels
# (what of the status reads it compares), ANSWERS_LINE, PEER ("the peer":
# who took the bytes), RECEIVED_VARIABLE (where the program writes them)
# and RUN_ENV (env's arguments for every run, such as -u VAR).

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { if [ "$1" = ok ]; then passes=$((passes + 1)); else fail "$2"; fi; }

. "$(dirname "$0")/expected.sh"

# run NAME STATUS EXPECTED_STDOUT [VAR=VALUE...] -- ARGS...
run() {
    local name=$1 status=$2 expected=$3; shift 3
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env "${RUN_ENV[@]}" VEXLOR_SIM_TRACE="$work/$name.trace" "$RECEIVED_VARIABLE=$work/$name.received" "${env[@]}" \
        timeout 120 "$program" "$@" > "$work/$name.out" 2> "$work/$name.err"
    local got=$?
    printf "$expected" > "$work/$name.expected"
    if [ "$got" != "$status" ]; then fail "$name: exit status $got, wanted $status"; cat "$work/$name.err"; return; fi
    if ! cmp -s "$work/$name.out" "$work/$name.expected"; then
        fail "$name: standard output differs"; diff "$work/$name.expected" "$work/$name.out" | head -20; return
    fi
    # Standard error would say that host and peer drove the data lines
    # together, before the answers' line.
    if [ "$status" = 0 ] && ! { [ "$(wc -l < "$work/$name.err")" = 1 ] && grep -Eq "$ANSWERS_LINE" "$work/$name.err"; }; then
        fail "$name: $(cat "$work/$name.err")"; return
    fi
    passes=$((passes + 1))
}

# trace NAME EXPECTED_TRACE_FILE
trace() {
    if ! diff <(levels "$2") <(levels "$work/$1.trace") > "$work/$1.tracediff" 2>&1; then
        fail "$1: port accesses differ"; head -20 "$work/$1.tracediff"; return
    fi
    passes=$((passes + 1))
}

# received NAME BYTE...: what the peer took, in order.
received() {
    local name=$1; shift
    if [ "$(cat "$work/$name.received")" != "$(printf '%s\n' "$@" | sed '/^$/d')" ]; then
        fail "$name: $PEER took $(tr '\n' ' ' < "$work/$name.received"), wanted $*"; return
    fi
    passes=$((passes + 1))
}
