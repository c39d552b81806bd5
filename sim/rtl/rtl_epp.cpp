#include "sim/port/epp_cycle.h"
#include "sim/rtl/rtl_peer.h"
#include "sim/rtl/rtl_trace.h"

static void rtl_run(void* peer, uint32_t clocks)
{
    rtl_peer_run(static_cast<RtlPeer*>(peer), clocks);
}

static uint8_t rtl_lines(const void* peer)
{
    return rtl_peer_lines(static_cast<const RtlPeer*>(peer));
}

// The trace keeps each change of the control lines as a step.
static void rtl_changed(void* context, const void* peer)
{
    rtl_trace_step();
    RtlPinsChanged pins_changed = *static_cast<RtlPinsChanged*>(context);
    if (pins_changed != nullptr) pins_changed(static_cast<const RtlPeer*>(peer));
}

bool rtl_peer_epp_cycle(RtlPeer* peer, bool write, uint8_t* value, uint32_t clocks_per_look,
                        RtlPinsChanged pins_changed)
{
    // A time step of the waveforms holds at most the waits on BUSY before
    // a change of the lines, and the change.
    rtl_trace_pace(static_cast<uint32_t>(EPP_WAIT_POLLS) * clocks_per_look + 1);
    ClockedPins pins = {peer, &peer->control, &peer->host_data, &peer->busy, rtl_run, rtl_lines, rtl_changed,
                        &pins_changed};
    return epp_clocked_cycle(&pins, write, value, clocks_per_look);
}
