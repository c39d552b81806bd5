#include "link/epp.h"

#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"

#include <cstdio>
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
// False when the run has stopped.
static bool clear_left_flag()
{
    bool set = (DlPortReadPortUchar(STATUS_REG) & STATUS_EPP_TIMEOUT) != 0;
    if (link_stopped()) return false;
    if (set && !clear_timeout()) {
        link_stop(STOP_FAILED, "vexlor: the port's EPP time-out flag (status bit 0) stays set and cannot be cleared "
                               "(check that the port is in EPP mode in the BIOS setup, or run without "
                               "VEXLOR_MODE=epp)\n");
        return false;
    }
    timeout_clear = true;
    return true;
}

// Once a command: every byte asks.
static inline bool make_timeout_clear()
{
    return timeout_clear || clear_left_flag();
}

static const char* bytes_were(int64_t count)
{
    return count == 1 ? " was" : "s were";
}

// The cycle after the confirmed ones timed out: its flag is cleared, so
// that the port is left as it was found, and the run stops. A port that
// failed in the cycle has stopped the run already: it is touched no more.
static void timed_out()
{
    if (link_stopped()) return;
    clear_timeout();
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line,
             "vexlor: the peer did not answer within the port's EPP time-out; %lld byte%s confirmed before it, "
             "none is sent again (check the peer and its wiring, or run without VEXLOR_MODE=epp)\n",
             static_cast<long long>(confirmed), bytes_were(confirmed));
    link_stop(STOP_FAILED, line);
}

// After the cycle: its outcome is in status bit 0 until it is cleared.
static void check_cycle()
{
    if ((DlPortReadPortUchar(STATUS_REG) & STATUS_EPP_TIMEOUT) != 0)
        timed_out();
    else
        ++confirmed;
}

// After a read cycle the peer still drives the lines until it has seen
// the release, and the port's machine does not wait for that. As in the
// handshake, a peer lets go of the lines before it reports ready (BUSY
// low): the host turns them back to output only then, within the port's
// time-out. A peer that answered the read and then stays busy has not
// timed out: it may still drive the lines, and the host leaves them to it
// until the run's end takes INIT low first.
bool epp_release_lines()
{
    if (!peer_may_drive) return true;
    peer_may_drive = false;
    for (int poll = 0; poll < EPP_READY_POLLS; ++poll)
        if ((DlPortReadPortUchar(STATUS_REG) & STATUS_READY) != 0) return !link_stopped();
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line,
             "vexlor: the peer answered the read but did not report ready after it (BUSY stayed high for %d status "
             "reads), so it may still drive the data lines; %lld byte%s confirmed (check that the peer lets go of "
             "the data lines and lowers BUSY after each read cycle, or run without VEXLOR_MODE=epp)\n",
             EPP_READY_POLLS, static_cast<long long>(confirmed), bytes_were(confirmed));
    link_stop(STOP_FAILED, line);
    return false;
}

// False when the run has stopped.
static bool epp_set_control(uint8_t value)
{
    if (control_written == value) return true;
    if ((value & CTL_BIT_LINES_INPUT) == 0 && !epp_release_lines()) return false;
    set_control(value);
    control_written = value;
    return !link_stopped();
}

void epp_send_bytes(const uint8_t* bytes, int32_t count)
{
    // Control first: after a read this turns the lines back to output
    // before the cycle drives them.
    if (!epp_set_control(CTL_EPP_WRITE) || !make_timeout_clear()) return;
    int32_t done = port_epp_write(bytes, count);
    confirmed += done;
    // Begun: the confirmed bytes and the one that timed out.
    int32_t begun = done < count ? done + 1 : count;
    progress_more_bytes(begun - 1, bytes[begun - 1]);
    if (done < count) timed_out();
}

uint8_t epp_receive_byte()
{
    if (!epp_set_control(CTL_EPP_READ) || !make_timeout_clear()) return 0;
    uint8_t value = DlPortReadPortUchar(EPP_DATA_REG);
    peer_may_drive = true;
    check_cycle();
    return value;
}
