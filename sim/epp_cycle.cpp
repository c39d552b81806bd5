#include "sim/epp_cycle.h"

static const uint8_t CONTROL_STROBE = 0x01;  // nSTROBE low: nWRITE, the host writes
static const uint8_t CONTROL_AUTOFD = 0x02;  // nAUTOFD low: the data strobe
static const uint8_t BUSY_LOW = 0x80;        // status bit 7 reads 1 while BUSY is low

static void set_pins(Peer* peer, uint8_t control, EppPinsChanged pins_changed)
{
    peer_write(peer, peer->config.base + 2, control);
    if (pins_changed != nullptr) pins_changed(peer);
}

// nWAIT as the machine samples it, for at most EPP_WAIT_POLLS reads.
static bool wait_busy(Peer* peer, bool high)
{
    uint8_t wanted = high ? 0 : BUSY_LOW;
    for (int poll = 0; poll < EPP_WAIT_POLLS; ++poll)
        if ((peer_read(peer, peer->config.base + 1) & BUSY_LOW) == wanted) return true;
    return false;
}

// Ports of EPP 1.9 wait for BUSY low before they start a cycle; the
// earlier 1.7 ones do not, and lose the byte to a peer that is still busy.
// Built to 1.9: the stricter port for the peer.
static bool peer_idle(Peer* peer, uint8_t idle)
{
    return (peer->control & 0x2F) == idle && wait_busy(peer, false);
}

bool epp_cycle_write(Peer* peer, uint8_t value, EppPinsChanged pins_changed)
{
    if (!peer_idle(peer, EPP_IDLE_WRITE)) return false;
    peer_write(peer, peer->config.base, value);
    set_pins(peer, EPP_IDLE_WRITE | CONTROL_STROBE, pins_changed);
    set_pins(peer, EPP_IDLE_WRITE | CONTROL_STROBE | CONTROL_AUTOFD, pins_changed);
    bool answered = wait_busy(peer, true);
    // The machine ends the cycle whether or not the peer answered.
    set_pins(peer, EPP_IDLE_WRITE | CONTROL_STROBE, pins_changed);
    set_pins(peer, EPP_IDLE_WRITE, pins_changed);
    return answered;
}

bool epp_cycle_read(Peer* peer, uint8_t* value, EppPinsChanged pins_changed)
{
    *value = 0xFF;
    if (!peer_idle(peer, EPP_IDLE_READ)) return false;
    set_pins(peer, EPP_IDLE_READ | CONTROL_AUTOFD, pins_changed);
    bool answered = wait_busy(peer, true);
    // Undriven lines float high; a peer that has not answered drives none.
    if (answered) *value = peer_read(peer, peer->config.base);
    set_pins(peer, EPP_IDLE_READ, pins_changed);
    return answered;
}
