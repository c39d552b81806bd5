/*
 * Fits the AVR peer to the generic clocked EPP cycle, through wrappers that cast its untyped
 * pointers back.
 */
#include "sim/avr/avr_peer.h"
#include "sim/port/epp_cycle.h"

static void avr_run(void* peer, uint32_t clocks)
{
    avr_peer_run(static_cast<AvrPeer*>(peer), clocks);
}

static uint8_t avr_lines(const void* peer)
{
    return avr_peer_lines(static_cast<const AvrPeer*>(peer));
}

static void avr_changed(void* context, const void* peer)
{
    (*static_cast<AvrPinsChanged*>(context))(static_cast<const AvrPeer*>(peer));
}

bool avr_peer_epp_cycle(AvrPeer* peer, bool write, uint8_t* value, uint32_t clocks_per_look,
                        AvrPinsChanged pins_changed)
{
    // The callback travels as the address of this parameter, since a function pointer need not fit
    // a void*; the address dies with this call.
    ClockedPins pins = {peer, &peer->control, &peer->host_data, &peer->busy, avr_run, avr_lines,
                        pins_changed != nullptr ? avr_changed : nullptr, &pins_changed};
    return epp_clocked_cycle(&pins, write, value, clocks_per_look);
}
