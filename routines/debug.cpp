#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

void link_debug(Link* link)
{
    // The phases of send_byte, slowed down and with SELECT IN set, so that
    // each one can be watched on the peer's side. A stopped run makes no
    // further access and no further pause.
    if (link_stopped(link)) return;
    progress_byte(link, DIRECTION_TO_PEER, DEBUG_TEST_BYTE);
    set_control(link, CTL_DEBUG);
    port_write(link, DATA_REG, DEBUG_TEST_BYTE);
    if (!wait_for_status(link, 1)) return;
    sleep_ms(DEBUG_PAUSE_MS);
    set_control(link, CTL_DEBUG_REQ);
    if (!wait_for_status(link, 0)) return;
    sleep_ms(DEBUG_PAUSE_MS);
    set_control(link, CTL_DEBUG);
    if (!wait_for_status(link, 1)) return;
    sleep_ms(DEBUG_PAUSE_MS);
}
