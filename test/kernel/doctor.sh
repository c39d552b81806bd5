#!/usr/bin/env bash
# vexlor-doctor through parport_pc and ppdev, against what is on the
# guest's port (the guest's peer: process, none or plug) and the states of
# the drivers and the node a user meets: each case's exit status and the
# findings that tell what is wrong and what to do.
#   doctor.sh BUILD RECEIVED ON_PORT     (ON_PORT: peer, none, plug, plug_broken)
set -u
BUILD=$1 RECEIVED=$2 ON_PORT=$3
. "$(dirname "$0")/kernel_lib.sh"
DOCTOR=$BUILD/doctor/vexlor-doctor
NOBODY=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# doctor_case NAME STATUS [VAR=VALUE...] -- COMMAND... <<< LINES: the exit
# status, and each line given (a whole line of the output, fixed text; an
# extended regular expression after ~) found in what the doctor printed;
# no byte reached the peer unless TAKEN names them. With 3c left on the
# data register by a program before, the doctor leaves the port as it
# found it: the data register 3c, and the control lines as ppdev's claim
# gave them (0c), or as they were where it never claimed the port.
TAKEN=
doctor_case() {
    local name=$1 status=$2; shift 2
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    local before got line missing= registers wanted
    before=$(taken_count)
    set_data 3c
    wanted=$(port_registers)
    env "${env[@]}" timeout 60 "$@" > "$work/$name.out" 2> "$work/$name.err"
    got=$?
    grep -q ': claimed, shared with the port.s other users$' "$work/$name.out" && wanted="3c 0c"
    registers=$(port_registers)
    [ "$registers" = "$wanted" ] || missing+="
  the port left as $registers, found as $wanted (data, control lines)"
    while IFS= read -r line; do
        [ -z "$line" ] && continue
        if [ "${line:0:1}" = "~" ]; then
            grep -Exq -- "${line:1}" "$work/$name.out" || missing+="
  $line"
            continue
        fi
        grep -Fxq -- "$line" "$work/$name.out" || missing+="
  $line"
    done
    if [ "$got" != "$status" ] || [ -n "$missing" ] || [ -s "$work/$name.err" ] || [ "$(taken_since "$before")" != "$TAKEN" ]; then
        fail "$name: status $got (wanted $status), missing:$missing
--- printed:
$(cat "$work/$name.out" "$work/$name.err")
--- the peer took: $(taken_since "$before")"
        return
    fi
    pass
}

# The node as a Debian system makes it: root:lp, 0660.
debian_node() { chgrp lp /dev/parport0 && chmod 0660 /dev/parport0; }
hold() {
    rm -f "$work/held"
    "$BUILD/test/hold_port" /dev/parport0 "$work/held" "$@" &
    holder=$!
    for _ in $(seq 100); do [ -e "$work/held" ] && return; sleep 0.1; done
    fail "hold_port $* did not claim the port"
}
release() { kill "$holder"; wait "$holder" 2>/dev/null; }

case $ON_PORT in
peer)
    load_port 7
    doctor_case peer 0 -- "$DOCTOR" <<'EOF_LINES'
ok: parport0: base 0x378, second range 0x778, IRQ 7, modes PCSPP,TRISTATE,EPP; registered: none; held by: none
ok: parport_pc, the PC port driver, is loaded
ok: ppdev, through which vexlor reaches the port, is loaded
ok: lp, the printer driver, is not loaded
ok: /dev/parport0: root:root, mode 0600; this user may open it
ok: /dev/parport0: claimed, shared with the port's other users
ok: /dev/parport0 offers EPP mode: VEXLOR_MODE=epp runs the link in the port's hardware
ok: /dev/parport0: the data register keeps what is written (aa, 55)
ok: /dev/parport0: the data lines turn to input, so the peer can send
ok: /dev/parport0: the peer is ready (BUSY, pin 11, low; status fe)
EOF_LINES
    # The same findings as JSON, read by a JSON parser.
    if timeout 60 "$DOCTOR" --json | /usr/bin/python3 -c '
import json, sys
report = json.load(sys.stdin)
assert report["status"] == 0, report
levels = {f["level"] for f in report["findings"]}
assert levels == {"ok"}, levels
assert any(f["check"] == "peer" and "ready" in f["what"] for f in report["findings"]), report
'; then pass; else fail "--json: not the findings as JSON"; fi

    # One -process round through the library in each link mode: the
    # peer takes the packet twice.
    PACKET="0b 00 01 02 04 08 10 20 40 80 aa 55"
    TAKEN="$PACKET $PACKET" doctor_case link 0 -- "$DOCTOR" --link <<'EOF_LINES'
ok: /dev/parport0: -process in the handshake came back equal: 12 bytes each way, the peer's answer as the host's
ok: /dev/parport0: -process in EPP mode came back equal: 12 bytes each way, the peer's answer as the host's
EOF_LINES

    # A user outside the node's group, and one in it whose login is older.
    debian_node
    doctor_case outside_the_group 2 -- "${NOBODY[@]}" "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0: user nobody may not open it: it is not in group lp, which may (add your user to the group: 'sudo usermod -aG lp nobody', then log in again)
EOF_LINES
    # A user the user database does not know, as one of a directory the
    # lookup cannot reach: no number where usermod takes a name.
    doctor_case nameless_user 2 -- setpriv --reuid=54321 --regid=54321 --clear-groups "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0: user ID 54321 may not open it: it is not in group lp, which may, and it has no name in the user database ('getent passwd 54321' finds none) (a group takes a user by its login name: run the doctor as a user that has one, and add that user with 'sudo usermod -aG lp NAME', then log in again; or give user ID 54321 a name where the users are kept: /etc/passwd, LDAP or sssd)
EOF_LINES
    sed 's/^lp:\([^:]*\):\([^:]*\):$/lp:\1:\2:nobody/' /etc/group > "$work/group"
    mount --bind "$work/group" /etc/group
    doctor_case log_in_again 2 -- "${NOBODY[@]}" "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0: user nobody is in group lp, which may open it, but this login session is not yet (log in again, or start a shell with 'newgrp lp': a login takes its groups when it starts)
EOF_LINES
    umount /etc/group
    chmod 0600 /dev/parport0
    doctor_case owner_only 2 -- "${NOBODY[@]}" "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0: user nobody may not open it: only its owner may (mode 0600) (run it as root, or have udev give the node a group that may read and write it: a rule KERNEL=="parport[0-9]*", GROUP="lp", MODE="0660" in /etc/udev/rules.d/, then add your user to that group and log in again)
EOF_LINES

    doctor_case no_such_port 2 -- "$DOCTOR" --port /dev/parport3 <<'EOF_LINES'
problem: /dev/parport3 does not exist (no such port: ppdev has /dev/parport0; name one with --port or VEXLOR_PORT)
EOF_LINES

    # Others on the port: lp registered, a program holding it, a driver
    # holding it for itself.
    modprobe lp
    doctor_case lp_registered 1 -- "$DOCTOR" <<'EOF_LINES'
warning: parport0: lp is registered on it: it takes the port while it prints, and it and printing services look for a printer with IEEE 1284 negotiations on the request line (pin 14) (if the port is only for the peer, 'modprobe -r lp' frees it, and blacklisting lp keeps it free)
warning: lp, the printer driver, is loaded: it registers on every port ('modprobe -r lp' if no printer is on a parallel port)
ok: /dev/parport0: the peer is ready (BUSY, pin 11, low; status fe)
EOF_LINES
    modprobe -r lp
    hold
    doctor_case held 2 -- "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0: another program holds the port and did not let go within 2 s (stop the program that holds it, then try again; 'fuser -v' on the node shows which)
EOF_LINES
    # Ctrl-C while the claim waits for it: one line and status 2 at once,
    # not the findings at the claim's bound.
    timeout 60 "$DOCTOR" > "$work/interrupted.out" 2> "$work/interrupted.err" &
    waiter=$!
    # Once the doctor has the node open, the claim comes next.
    for _ in $(seq 100); do
        doctor=
        read -r doctor _ < "/proc/$waiter/task/$waiter/children" 2>/dev/null
        [ -n "$doctor" ] && ls -l "/proc/$doctor/fd" 2>/dev/null | grep -q /dev/parport0 && break
        sleep 0.1
    done
    kill -INT "$waiter"
    wait "$waiter"
    got=$?
    [ "$got" = 2 ] && [ ! -s "$work/interrupted.out" ] &&
        [ "$(cat "$work/interrupted.err")" = "vexlor-doctor: /dev/parport0: interrupted: the checks stopped, the port is left as it was found" ] &&
        pass || fail "interrupted in the claim: status $got: $(cat "$work/interrupted.out" "$work/interrupted.err")"
    release
    hold exclusive
    doctor_case held_exclusively 2 -- "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0 cannot be claimed: No such device or address: no port behind the node, or a driver holds it for itself (/proc/sys/dev/parport/ lists the ports and who uses them; 'modprobe -r lp' frees a port lp holds)
EOF_LINES
    release

    # The drivers missing.
    modprobe -r ppdev
    doctor_case no_ppdev 2 -- "$DOCTOR" <<'EOF_LINES'
problem: ppdev, through which vexlor reaches the port, is not loaded ('modprobe ppdev' loads it; ppdev in /etc/modules loads it at boot)
problem: /dev/parport0 does not exist ('modprobe ppdev' loads the driver that makes the node)
EOF_LINES
    # A node made by hand that no driver answers: ppdev not loaded, nor
    # loaded on demand at the open.
    modprobe_path=$(cat /proc/sys/kernel/modprobe)
    echo /bin/false > /proc/sys/kernel/modprobe
    mknod /dev/parport0 c 99 0
    doctor_case node_without_driver 2 -- "$DOCTOR" <<'EOF_LINES'
problem: /dev/parport0 is there, but no driver answers it: No such device or address ('modprobe ppdev' loads ppdev, the driver that answers it; ppdev in /etc/modules loads it at boot)
EOF_LINES
    rm -f /dev/parport0
    echo "$modprobe_path" > /proc/sys/kernel/modprobe
    modprobe -r parport_pc
    modprobe ppdev
    doctor_case no_port_driver 2 -- "$DOCTOR" <<'EOF_LINES'
problem: the kernel knows no parallel port: /proc/sys/dev/parport lists none (load the port driver with 'modprobe parport_pc'; a port on the board must be enabled in the BIOS setup, and a PCI or PCIe card needs parport_pc or parport_serial)
problem: /dev/parport0 does not exist ('modprobe parport_pc' loads the port driver, and ppdev then makes the node)
EOF_LINES
    load_port 7
    # The peer still answers after all this.
    check_process process_after_doctor
    ;;
none)
    load_port 7
    doctor_case no_peer 1 -- "$DOCTOR" <<'EOF_LINES'
ok: /dev/parport0: the data lines turn to input, so the peer can send
warning: /dev/parport0: BUSY (pin 11) is high and so is every other status input (status 7e): as with no peer or one not powered, or a peer that is busy; the port cannot tell these apart (check that the peer is connected and powered, configured and out of reset, and that it holds BUSY (pin 11) low while idle)
EOF_LINES
    # With nobody to answer, the library's bound on each wait ends the round.
    doctor_case link_no_peer 2 -- "$DOCTOR" --link <<'EOF_LINES'
~problem: /dev/parport0: -process in the handshake failed \(timed out in -process, byte 1 of 12 \(host to peer, value 0x0b\), waiting for the peer to be ready before the request; .*\)
~problem: /dev/parport0: -process in EPP mode failed \(the peer did not answer within the port's EPP time-out; .*\)
EOF_LINES
    doctor_case no_plug 2 -- "$DOCTOR" --loopback <<'EOF_LINES'
problem: /dev/parport0: no status input follows any line: no loopback plug answers (put the loopback plug on this port (it joins pin 1 to 13, 2 to 15, 14 to 12, 16 to 10 and 17 to 11), or check that the port is the one the plug is on)
EOF_LINES
    ;;
plug)
    load_port 7
    doctor_case plug 0 -- "$DOCTOR" --loopback <<'EOF_LINES'
ok: /dev/parport0: every line of the loopback plug reaches its input (pins 1-13, 2-15, 14-12, 16-10, 17-11)
EOF_LINES
    # Without --loopback, the plug is told for what it is, not a ready peer.
    doctor_case plug_not_a_peer 1 -- "$DOCTOR" <<'EOF_LINES'
~warning: /dev/parport0: a loopback plug is on the port: run --loopback to check it \(BUSY, pin 11, follows nSELECT IN, pin 17; status [0-9a-f]{2} at idle\) \(the link needs the peer on the port in its place\)
EOF_LINES
    grep -q 'the peer is ready' "$work/plug_not_a_peer.out" && fail "the plug taken for a ready peer"
    ;;
plug_broken)
    load_port 7
    doctor_case plug_broken_wire 2 -- "$DOCTOR" --loopback <<'EOF_LINES'
problem: pin 14 (nAUTOFD) does not reach pin 12 (PAPER OUT): pin 12 stays high whatever pin 14 does (check the plug's wire between these pins and the port's line driver and input)
EOF_LINES
    [ "$(grep -c '^problem: ' "$work/plug_broken_wire.out")" = 1 ] && pass || fail "more than the broken wire named"
    ;;
esac
report "doctor, $ON_PORT"
