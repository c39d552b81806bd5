#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

void run_debug()
{
    // The phases of send_byte, slowed down and with SELECT IN set, so that
    // each one can be watched on the peer's side. A stopped run makes no
    // further access and no further pause.
    if (link_stopped()) return;
    progress_byte(DIRECTION_TO_PEER, DEBUG_TEST_BYTE);
    set_control(CTL_DEBUG);
    DlPortWritePortUchar(DATA_REG, DEBUG_TEST_BYTE);
    if (!wait_for_status(1)) return;
    sleep_ms(DEBUG_PAUSE_MS);
    set_control(CTL_DEBUG_REQ);
    if (!wait_for_status(0)) return;
    sleep_ms(DEBUG_PAUSE_MS);
    set_control(CTL_DEBUG);
    if (!wait_for_status(1)) return;
    sleep_ms(DEBUG_PAUSE_MS);
}
