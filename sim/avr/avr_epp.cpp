#include "sim/avr/avr_peer.h"
#include "sim/port/epp_cycle.h"

// The chip's pins under a port's EPP machine: a change of the control
// lines lasts a clock (the port's strobes follow each other within tens
// of ns), a look at BUSY a port access's worth of clocks.
struct AvrPins {
    AvrPeer* peer;
    uint32_t clocks_per_look;
    AvrPinsChanged pins_changed;
};

static void avr_set_control(void* context, uint8_t control)
{
    AvrPins* pins = static_cast<AvrPins*>(context);
    pins->peer->control = control;
    avr_peer_run(pins->peer, 1);
    if (pins->pins_changed != nullptr) pins->pins_changed(pins->peer);
}

static void avr_set_data(void* context, uint8_t value)
{
    static_cast<AvrPins*>(context)->peer->host_data = value;
}

static bool avr_busy(void* context)
{
    AvrPins* pins = static_cast<AvrPins*>(context);
    avr_peer_run(pins->peer, pins->clocks_per_look);
    return pins->peer->busy;
}

static uint8_t avr_lines(void* context)
{
    return avr_peer_lines(static_cast<AvrPins*>(context)->peer);
}

bool avr_peer_epp_cycle(AvrPeer* peer, bool write, uint8_t* value, uint32_t clocks_per_look,
                        AvrPinsChanged pins_changed)
{
    AvrPins context = {peer, clocks_per_look, pins_changed};
    EppPins pins = {&context, static_cast<uint8_t>(peer->control & 0x2F), avr_set_control, avr_set_data, avr_busy,
                    avr_lines};
    return write ? epp_write(&pins, *value) : epp_read(&pins, value);
}
