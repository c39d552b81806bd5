#include "sim/port/epp_cycle.h"
#include "sim/rtl/rtl_peer.h"
#include "sim/rtl/rtl_trace.h"

// The Verilated peer's pins under a port's EPP machine: a change of the
// control lines lasts a clock (the port's strobes follow each other within
// tens of ns), a look at BUSY a port access's worth of clocks.
struct RtlPins {
    RtlPeer* peer;
    uint32_t clocks_per_look;
    RtlPinsChanged pins_changed;
};

static void rtl_set_control(void* context, uint8_t control)
{
    RtlPins* pins = static_cast<RtlPins*>(context);
    pins->peer->control = control;
    rtl_peer_run(pins->peer, 1);
    rtl_trace_step();
    if (pins->pins_changed != nullptr) pins->pins_changed(pins->peer);
}

static void rtl_set_data(void* context, uint8_t value)
{
    static_cast<RtlPins*>(context)->peer->host_data = value;
}

static bool rtl_busy(void* context)
{
    RtlPins* pins = static_cast<RtlPins*>(context);
    rtl_peer_run(pins->peer, pins->clocks_per_look);
    return pins->peer->busy;
}

static uint8_t rtl_lines(void* context)
{
    return rtl_peer_lines(static_cast<RtlPins*>(context)->peer);
}

bool rtl_peer_epp_cycle(RtlPeer* peer, bool write, uint8_t* value, uint32_t clocks_per_look,
                        RtlPinsChanged pins_changed)
{
    // A time step of the waveforms holds at most the waits on BUSY before
    // a change of the lines, and the change.
    rtl_trace_pace(static_cast<uint32_t>(EPP_WAIT_POLLS) * clocks_per_look + 1);
    RtlPins context = {peer, clocks_per_look, pins_changed};
    EppPins pins = {&context, static_cast<uint8_t>(peer->control & 0x2F), rtl_set_control, rtl_set_data, rtl_busy,
                    rtl_lines};
    return write ? epp_write(&pins, *value) : epp_read(&pins, value);
}
