#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

// One of the walk's pauses, cut short by an interrupt at the end of a
// slice: the wait that follows finds it and stops the run there, as it
// would after the whole pause.
static void debug_pause(const Link* link, uint32_t slice_ms)
{
    if (slice_ms == 0) slice_ms = DEBUG_PAUSE_MS;
    for (uint32_t left = DEBUG_PAUSE_MS; left > 0;) {
        uint32_t part = left < slice_ms ? left : slice_ms;
        sleep_ms(part);
        left -= part;
        if (link_interrupted(link)) return;
    }
}

void link_debug(Link* link, uint32_t slice_ms)
{
    // The phases of send_byte, slowed down and with SELECT IN set, so that
    // each one can be watched on the peer's side. A stopped run makes no
    // further access and no further pause.
    if (link_stopped(link)) return;
    progress_byte(link, DIRECTION_TO_PEER, DEBUG_TEST_BYTE);
    set_control(link, CTL_DEBUG);
    port_write(link, DATA_REG, DEBUG_TEST_BYTE);
    if (!wait_for_status(link, 1)) return;
    debug_pause(link, slice_ms);
    set_control(link, CTL_DEBUG_REQ);
    if (!wait_for_status(link, 0)) return;
    debug_pause(link, slice_ms);
    set_control(link, CTL_DEBUG);
    if (!wait_for_status(link, 1)) return;
    debug_pause(link, slice_ms);
}
