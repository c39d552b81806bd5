# What the program prints and the port accesses it makes, for the
# end-to-end tests of every build of it (sourced).

# The usage text, the same for every program name.
USAGE='Usage: Vexlor <long1> <long2>\nUsage: Vexlor w<word>\nUsage: Vexlor +<byte>\nUsage: Vexlor r{b,w,l}\nUsage: Vexlor -process\nUsage: Vexlor -debug\nUsage: Vexlor -timing\n  <long> := 8-digit hex or d########## for decimal\n  <word> := 4-digit hex or d##### for decimal\n  <byte> := 2-digit hex or d### for decimal\n'

# The port accesses of one byte sent or received, as the trace records
# them against a peer that answers at once, and of a whole command, in the
# link mode VEXLOR_MODE selects. In EPP mode a byte is one access to the
# EPP data register and one status read for the time-out bit; the control
# value is written once, and the first EPP transfer of a command reads
# the time-out bit once more, beforehand. The data register's writes:
# DATA_WRITE. After the last byte received the lines turn back to the host
# once the peer reports ready: in EPP mode one more status read, which the
# trace counts with the byte's own (RECEIVE_LAST).
if [ "${VEXLOR_MODE:-}" = epp ]; then
    SEND='w 37c %s\nr 379 1 1\n'
    RECEIVE='r 37c %s\nr 379 1 1\n'
    RECEIVE_LAST='r 37c %s\nr 379 1 2\n'
    SEND_START='w 37a 04\nr 379 1 1\n'
    RECEIVE_START='w 37a 24\nr 379 1 1\n'
    DATA_WRITE='w 37c'
else
    SEND='w 37a 01\nw 378 %s\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\nr 379 1 1\n'
    RECEIVE='w 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 %s\nw 37a 24\nr 379 1 1\n'
    RECEIVE_LAST=$RECEIVE
    SEND_START=''
    RECEIVE_START=''
    DATA_WRITE='w 378'
fi
send() { printf "$SEND_START"; for b in "$@"; do printf "$SEND" "$b"; done; }
receive() {
    printf "$RECEIVE_START"
    while [ $# -gt 1 ]; do printf "$RECEIVE" "$1"; shift; done
    [ $# = 0 ] || printf "$RECEIVE_LAST" "$1"
}
framed() { printf 'w 37a 00\n'; "$@"; printf 'w 37a 00\n'; }

# -process against a peer that processes the packet as the host does.
TABLE='\nStart Processing...\n\nProcessed Array Data\nIndex    Input    S/W Output    H/W Output\n___________________________________________\n\n00       0b       0b            0b\n01       00       17            17\n02       01       17            17\n03       02       18            18\n04       04       19            19\n05       08       1b            1b\n06       10       1f            1f\n07       20       27            27\n08       40       37            37\n09       80       57            57\n0a       aa       6c            6c\n0b       55       42            42\n'
