#include "link/epp.h"

#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int link_mode = LINK_HANDSHAKE;

// What the EPP layer last wrote to the control register, -1 unknown: a
// value the register already holds is not written again, so that a byte
// costs its one cycle and one status read.
static int control_written = -1;
static bool timeout_clear = false;
static int64_t confirmed = 0;
static bool peer_may_drive = false;  // a read cycle was the last

bool parse_link_mode(const char* text, int* mode)
{
    if (text == nullptr || *text == '\0') {
        *mode = LINK_HANDSHAKE;
        return true;
    }
    if (strcmp(text, "epp") == 0) {
        *mode = LINK_EPP;
        return true;
    }
    return false;
}

void epp_control_reset()
{
    control_written = -1;
    peer_may_drive = false;
    timeout_clear = false;
    confirmed = 0;
}

int64_t epp_confirmed_bytes()
{
    return confirmed;
}

// What the command printed came from bytes the peer did answer: it is
// written out, before the report, on every C runtime alike (some flush
// at any exit, others at none).
[[noreturn]] static void stop(const char* line)
{
    // The lines may still be turned to the peer: the port goes back to
    // idle in the same safe order as after a stalled wait.
    leave_to_idle();
    port_finish();
    fflush(stdout);
    fputs(line, stderr);
    fflush(stderr);
    _Exit(2);
}

// Ports differ in how the flag goes away: some chips clear it when status
// is read (some only at the second read), some when a 1 is written to it,
// others when a 0 is. This does all of them, in an order that none of
// them minds. True when the flag reads clear afterwards.
static bool clear_timeout()
{
    DlPortReadPortUchar(STATUS_REG);
    uint8_t status = DlPortReadPortUchar(STATUS_REG);
    DlPortWritePortUchar(STATUS_REG, static_cast<uint8_t>(status | STATUS_EPP_TIMEOUT));
    DlPortWritePortUchar(STATUS_REG, static_cast<uint8_t>(status & ~STATUS_EPP_TIMEOUT));
    return (DlPortReadPortUchar(STATUS_REG) & STATUS_EPP_TIMEOUT) == 0;
}

// A flag left set from before this run would be taken for the first
// byte's time-out, and on some chips it holds every later cycle back.
static void make_timeout_clear()
{
    if (timeout_clear) return;
    if ((DlPortReadPortUchar(STATUS_REG) & STATUS_EPP_TIMEOUT) != 0 && !clear_timeout())
        stop("vexlor: the port's EPP time-out flag (status bit 0) stays set and cannot be cleared "
             "(check that the port is in EPP mode in the BIOS setup, or run without VEXLOR_MODE=epp)\n");
    timeout_clear = true;
}

// The cycle after the confirmed ones timed out: its flag is cleared, so
// that the port is left as it was found, and the run ends.
[[noreturn]] static void timed_out()
{
    clear_timeout();
    char line[300];
    snprintf(line, sizeof line,
             "vexlor: the peer did not answer within the port's EPP time-out; %lld byte%s confirmed before it, "
             "none is sent again (check the peer and its wiring, or run without VEXLOR_MODE=epp)\n",
             static_cast<long long>(confirmed), confirmed == 1 ? " was" : "s were");
    stop(line);
}

// After the cycle: its outcome is in status bit 0 until it is cleared.
static void check_cycle()
{
    if ((DlPortReadPortUchar(STATUS_REG) & STATUS_EPP_TIMEOUT) != 0) timed_out();
    ++confirmed;
}

// After a read cycle the peer still drives the lines until it has seen
// the release, and the port's machine does not wait for that. As in the
// handshake, a peer lets go of the lines before it reports ready (BUSY
// low): the host turns them back to output only then, within the port's
// time-out.
void epp_release_lines()
{
    if (!peer_may_drive) return;
    peer_may_drive = false;
    for (int poll = 0; poll < EPP_READY_POLLS; ++poll)
        if ((DlPortReadPortUchar(STATUS_REG) & STATUS_READY) != 0) return;
    timed_out();
}

static void epp_set_control(uint8_t value)
{
    if (control_written == value) return;
    if ((value & CTL_BIT_LINES_INPUT) == 0) epp_release_lines();
    set_control(value);
    control_written = value;
}

void epp_send_bytes(const uint8_t* bytes, int32_t count)
{
    // Control first: after a read this turns the lines back to output
    // before the cycle drives them.
    epp_set_control(CTL_EPP_WRITE);
    make_timeout_clear();
    int32_t done = port_epp_write(bytes, count);
    confirmed += done;
    // Begun: the confirmed bytes and the one that timed out.
    int32_t begun = done < count ? done + 1 : count;
    progress_more_bytes(begun - 1, bytes[begun - 1]);
    if (done < count) timed_out();
}

uint8_t epp_receive_byte()
{
    epp_set_control(CTL_EPP_READ);
    make_timeout_clear();
    uint8_t value = DlPortReadPortUchar(EPP_DATA_REG);
    peer_may_drive = true;
    check_cycle();
    return value;
}
