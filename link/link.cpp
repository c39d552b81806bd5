#include "link/link.h"
#include "link/epp.h"
#include "link/port_io.h"
#include "link/progress.h"

void set_control(uint8_t value)
{
    link_progress.control = value;
    DlPortWritePortUchar(CONTROL_REG, value);
}

void reset_control()
{
    if (link_mode == LINK_EPP) epp_release_lines();
    set_control(CTL_IDLE);
    epp_control_reset();
}

void wait_for_status(int level)
{
    uint8_t wanted = level ? STATUS_READY : 0;
    // A wait for the peer's ready after it has answered is the release's.
    link_progress.phase = level == 0 ? PHASE_ANSWER : link_progress.answered ? PHASE_RELEASE : PHASE_READY;
    uint8_t status = DlPortReadPortUchar(STATUS_REG);
    // The interrupt is looked at even when the peer has answered at once:
    // against such a peer no wait ever polls twice.
    if ((status & STATUS_READY) != wanted || link_stop_signal != 0) status = wait_on(wanted, status);
    link_progress.status = status;
    if (level == 0) link_progress.answered = true;
}

void send_byte(uint8_t value)
{
    progress_byte(DIRECTION_TO_PEER, value);
    if (link_mode == LINK_EPP) return epp_send_bytes(&value, 1);
    // Control first: after a receive this turns the data lines back to
    // output before the byte goes on them.
    set_control(CTL_SEND);
    DlPortWritePortUchar(DATA_REG, value);
    wait_for_status(1);
    set_control(CTL_SEND_REQ);
    wait_for_status(0);
    set_control(CTL_SEND);
    wait_for_status(1);
}

void send_bytes(const uint8_t* bytes, int32_t count)
{
    if (count <= 0) return;
    if (link_mode == LINK_EPP) {
        progress_byte(DIRECTION_TO_PEER, bytes[0]);
        return epp_send_bytes(bytes, count);
    }
    for (int32_t i = 0; i < count; ++i) send_byte(bytes[i]);
}

uint8_t receive_byte()
{
    progress_byte(DIRECTION_FROM_PEER, 0);
    if (link_mode == LINK_EPP) return epp_receive_byte();
    set_control(CTL_RECEIVE);
    wait_for_status(1);
    set_control(CTL_RECEIVE_REQ);
    wait_for_status(0);
    // The peer drives the lines only until the request is released.
    uint8_t value = DlPortReadPortUchar(DATA_REG);
    set_control(CTL_RECEIVE);
    wait_for_status(1);
    return value;
}
