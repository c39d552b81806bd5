#include "link/link.h"
#include "link/epp.h"
#include "link/port_io.h"
#include "link/progress.h"

void set_control(uint8_t value)
{
    uint8_t before = link_progress.control;
    link_progress.control = value;
    DlPortWritePortUchar(CONTROL_REG, value);
    // Never called once the run has stopped (but by leave_to_idle): a stop
    // now is this write failing, which may have changed some lines and not
    // others. The way back to idle takes the lines of both values back.
    if (link_stopped()) link_progress.control = static_cast<uint8_t>(before | value);
}

void reset_control()
{
    if (link_stopped()) return;
    if (link_mode == LINK_EPP && !epp_release_lines()) return;
    set_control(CTL_IDLE);
    epp_control_reset();
}

// Inline in the link's own transfers: most of their waits end at the
// first status read, and a call would cost about as much as the wait.
static inline bool wait_level(int level)
{
    uint8_t wanted = level ? STATUS_READY : 0;
    // A wait for the peer's ready after it has answered is the release's.
    link_progress.phase = level == 0 ? PHASE_ANSWER : link_progress.answered ? PHASE_RELEASE : PHASE_READY;
    uint8_t status = DlPortReadPortUchar(STATUS_REG);
    // The interrupt is looked at even when the peer has answered at once:
    // against such a peer no wait ever polls twice. A stop the port layer
    // recorded since the last wait is found here too.
    if ((status & STATUS_READY) != wanted || link_stop_signal != 0 || link_stopped()) {
        status = wait_on(wanted, status);
        if (link_stopped()) return false;
    }
    link_progress.status = status;
    if (level == 0) link_progress.answered = true;
    return true;
}

bool wait_for_status(int level)
{
    return wait_level(level);
}

void send_byte(uint8_t value)
{
    if (link_stopped()) return;
    progress_byte(DIRECTION_TO_PEER, value);
    if (link_mode == LINK_EPP) return epp_send_bytes(&value, 1);
    // Control first: after a receive this turns the data lines back to
    // output before the byte goes on them.
    set_control(CTL_SEND);
    DlPortWritePortUchar(DATA_REG, value);
    if (!wait_level(1)) return;
    set_control(CTL_SEND_REQ);
    if (!wait_level(0)) return;
    set_control(CTL_SEND);
    wait_level(1);
}

void send_bytes(const uint8_t* bytes, int32_t count)
{
    if (count <= 0 || link_stopped()) return;
    if (link_mode == LINK_EPP) {
        progress_byte(DIRECTION_TO_PEER, bytes[0]);
        return epp_send_bytes(bytes, count);
    }
    for (int32_t i = 0; i < count; ++i) send_byte(bytes[i]);
}

uint8_t receive_byte()
{
    if (link_stopped()) return 0;
    progress_byte(DIRECTION_FROM_PEER, 0);
    if (link_mode == LINK_EPP) return epp_receive_byte();
    set_control(CTL_RECEIVE);
    if (!wait_level(1)) return 0;
    set_control(CTL_RECEIVE_REQ);
    if (!wait_level(0)) return 0;
    // The peer drives the lines only until the request is released.
    uint8_t value = DlPortReadPortUchar(DATA_REG);
    set_control(CTL_RECEIVE);
    wait_level(1);
    return value;
}
