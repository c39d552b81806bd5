#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

void run_debug()
{
    // The phases of send_byte, slowed down and with SELECT IN set, so that
    // each one can be watched on the peer's side.
    progress_byte(DIRECTION_TO_PEER, DEBUG_TEST_BYTE);
    set_control(CTL_DEBUG);
    DlPortWritePortUchar(DATA_REG, DEBUG_TEST_BYTE);
    wait_for_status(1);
    sleep_ms(DEBUG_PAUSE_MS);
    set_control(CTL_DEBUG_REQ);
    wait_for_status(0);
    sleep_ms(DEBUG_PAUSE_MS);
    set_control(CTL_DEBUG);
    wait_for_status(1);
    sleep_ms(DEBUG_PAUSE_MS);
}
