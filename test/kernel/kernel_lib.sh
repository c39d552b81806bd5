# Shared by the kernel tests, which run as root in the test guest against
# the port qemu emulates at 0x378 (sourced):
#   BUILD      the build folder (vexlor, test/hold_port, test/negotiate)
#   RECEIVED   the file where the host-side device writes each byte its
#              peer takes, "%02x\n", over the machine's whole life
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/expected.sh"
VEXLOR=$BUILD/vexlor
# The tests choose the port themselves.
unset VEXLOR_PORT
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passes=$((passes + 1)); }

# load_port IRQ: parport_pc on the port at 0x378 (IRQ a number or none),
# ppdev over it, and nothing else on the port. Each load runs the kernel's
# probe of the port again.
load_port() {
    modprobe -r lp ppdev parport_pc 2>/dev/null
    modprobe parport_pc io=0x378 irq="$1" && modprobe ppdev || { fail "cannot load parport_pc irq=$1 and ppdev"; return 1; }
    local irq
    read -r irq < /proc/sys/dev/parport/parport0/irq
    [ "$irq" = "$([ "$1" = none ] && echo -1 || echo "$1")" ] || fail "parport0 has irq $irq, wanted $1"
    [ -c /dev/parport0 ] || fail "no /dev/parport0 after loading parport_pc and ppdev"
}

# The port's data register and control lines (hex, the lines alone) as
# the port holds them, read through /dev/port: a ppdev claim would set the
# control lines itself before anything could read them.
port_registers() {
    local data control
    data=$(dd if=/dev/port bs=1 skip=$((0x378)) count=1 status=none | od -An -tx1 | tr -d ' \n')
    control=$(dd if=/dev/port bs=1 skip=$((0x37a)) count=1 status=none | od -An -tx1 | tr -d ' \n')
    printf '%s %02x\n' "$data" $((0x$control & 0x0f))
}
# set_data HH: the data register as a program left it.
set_data() { printf "\\x$1" | dd of=/dev/port bs=1 seek=$((0x378)) conv=notrunc status=none; }

# Bytes the peer has taken so far; the bytes taken since such a count.
taken_count() { wc -l < "$RECEIVED"; }
taken_since() { tail -n "+$(($1 + 1))" "$RECEIVED" | tr '\n' ' ' | sed 's/ $//'; }

# check NAME STATUS STDOUT STDERR TAKEN [VAR=VALUE...] -- COMMAND...: the
# command's exact status, standard output and error (printf formats) and
# the bytes the peer took while it ran.
check() {
    local name=$1 status=$2 stdout=$3 stderr=$4 taken=$5; shift 5
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    local before
    before=$(taken_count)
    env "${env[@]}" timeout 60 "$@" > "$work/$name.out" 2> "$work/$name.err"
    local got=$?
    if [ "$got" != "$status" ]; then
        fail "$name: exit status $got, wanted $status; stderr: $(cat "$work/$name.err")"; return
    fi
    if ! cmp -s "$work/$name.out" <(printf "$stdout"); then
        fail "$name: standard output differs"; diff <(printf "$stdout") "$work/$name.out" | head -20; return
    fi
    if ! cmp -s "$work/$name.err" <(printf "$stderr"); then
        fail "$name: standard error differs"; diff <(printf "$stderr") "$work/$name.err" | head -5; return
    fi
    local took
    took=$(taken_since "$before")
    [ "$took" = "$taken" ] || { fail "$name: the peer took [$took], wanted [$taken]"; return; }
    pass
}

# check_process NAME: -process prints the host's and the peer's results
# equal (only the two times vary), and the peer took the packet.
check_process() {
    local before
    before=$(taken_count)
    timeout 60 "$VEXLOR" -process > "$work/$1.out" 2> "$work/$1.err"
    local got=$? took
    took=$(taken_since "$before")
    if [ $got = 0 ] && [ ! -s "$work/$1.err" ] &&
       cmp -s <(head -c "$(printf "$TABLE" | wc -c)" "$work/$1.out") <(printf "$TABLE") &&
       tail -n 5 "$work/$1.out" | head -n 3 | grep -Eq '^Processing Time:  [0-9]+us           [0-9]+us$' &&
       [ "$(tail -c 18 "$work/$1.out" | od -c)" = "$(printf '\nEnd Processing.\n\n' | od -c)" ] &&
       [ "$took" = "0b 00 01 02 04 08 10 20 40 80 aa 55" ]; then
        pass
    else
        fail "$1: -process status $got, bytes taken [$took]:"; cat "$work/$1.out" "$work/$1.err"
    fi
}

report() {
    echo "$1: $passes passed, $failures failed"
    [ "$failures" = 0 ]
}
