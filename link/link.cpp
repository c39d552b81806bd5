#include "link/link.h"
#include "link/epp.h"
#include "link/progress.h"

void set_control(Link* link, uint8_t value)
{
    uint8_t before = link->progress.control;
    link->progress.control = value;
    port_write(link, CONTROL_REG, value);
    // Never called once the run has stopped (but by leave_to_idle): a stop
    // now is this write failing, which may have changed some lines and not
    // others. The way back to idle takes the lines of both values back.
    if (link_stopped(link)) link->progress.control = static_cast<uint8_t>(before | value);
}

void reset_control(Link* link)
{
    if (link_stopped(link)) return;
    if (link->mode == PORT_MODE_EPP && !epp_release_lines(link)) return;
    set_control(link, CTL_IDLE);
    epp_control_reset(link);
}

// Inline in the link's own transfers: most of their waits end at the
// first status read, and a call would cost about as much as the wait.
static inline bool wait_level(Link* link, int level)
{
    LinkProgress* progress = &link->progress;
    uint8_t wanted = level ? STATUS_READY : 0;
    // A wait for the peer's ready after it has answered is the release's.
    progress->phase = level == 0 ? PHASE_ANSWER : progress->answered ? PHASE_RELEASE : PHASE_READY;
    uint8_t status = port_read(link, STATUS_REG);
    // The interrupt is looked at even when the peer has answered at once:
    // against such a peer no wait ever polls twice. A stop the port layer
    // recorded since the last wait is found here too.
    if ((status & STATUS_READY) != wanted || link_interrupted(link) || link_stopped(link)) {
        status = wait_on(link, wanted, status);
        if (link_stopped(link)) return false;
    }
    progress->status = status;
    if (level == 0) {
        progress->answered = true;
        ++link->history.answered;
    }
    return true;
}

bool wait_for_status(Link* link, int level)
{
    return wait_level(link, level);
}

void send_byte(Link* link, uint8_t value)
{
    if (link_stopped(link)) return;
    progress_byte(link, DIRECTION_TO_PEER, value);
    if (link->mode == PORT_MODE_EPP) return epp_send_bytes(link, &value, 1);
    // Control first: after a receive this turns the data lines back to
    // output before the byte goes on them.
    set_control(link, CTL_SEND);
    port_write(link, DATA_REG, value);
    if (!wait_level(link, 1)) return;
    set_control(link, CTL_SEND_REQ);
    if (!wait_level(link, 0)) return;
    set_control(link, CTL_SEND);
    wait_level(link, 1);
}

void send_bytes(Link* link, const uint8_t* bytes, int32_t count)
{
    if (count <= 0 || link_stopped(link)) return;
    if (link->mode == PORT_MODE_EPP) {
        progress_byte(link, DIRECTION_TO_PEER, bytes[0]);
        return epp_send_bytes(link, bytes, count);
    }
    for (int32_t i = 0; i < count; ++i) send_byte(link, bytes[i]);
}

uint8_t receive_byte(Link* link)
{
    if (link_stopped(link)) return 0;
    progress_byte(link, DIRECTION_FROM_PEER, 0);
    if (link->mode == PORT_MODE_EPP) return epp_receive_byte(link);
    set_control(link, CTL_RECEIVE);
    if (!wait_level(link, 1)) return 0;
    set_control(link, CTL_RECEIVE_REQ);
    if (!wait_level(link, 0)) return 0;
    // The peer drives the lines only until the request is released.
    uint8_t value = port_read(link, DATA_REG);
    set_control(link, CTL_RECEIVE);
    wait_level(link, 1);
    return value;
}

void receive_bytes(Link* link, uint8_t* bytes, int32_t count)
{
    if (count <= 0 || link_stopped(link)) return;
    if (link->mode == PORT_MODE_EPP) {
        progress_byte(link, DIRECTION_FROM_PEER, 0);
        return epp_receive_bytes(link, bytes, count);
    }
    for (int32_t i = 0; i < count; ++i) {
        uint8_t value = receive_byte(link);
        if (link_stopped(link)) return;
        bytes[i] = value;
    }
}
