#include "link/link.h"
#include "link/epp.h"
#include "link/port_io.h"

void reset_control()
{
    DlPortWritePortUchar(CONTROL_REG, CTL_IDLE);
    epp_control_reset();
}

void wait_for_status(int level)
{
    uint8_t wanted = level ? STATUS_READY : 0;
    while ((DlPortReadPortUchar(STATUS_REG) & STATUS_READY) != wanted) {
    }
}

void send_byte(uint8_t value)
{
    if (link_mode == LINK_EPP) return epp_send_byte(value);
    // Control first: after a receive this turns the data lines back to
    // output before the byte goes on them.
    DlPortWritePortUchar(CONTROL_REG, CTL_SEND);
    DlPortWritePortUchar(DATA_REG, value);
    wait_for_status(1);
    DlPortWritePortUchar(CONTROL_REG, CTL_SEND_REQ);
    wait_for_status(0);
    DlPortWritePortUchar(CONTROL_REG, CTL_SEND);
    wait_for_status(1);
}

uint8_t receive_byte()
{
    if (link_mode == LINK_EPP) return epp_receive_byte();
    DlPortWritePortUchar(CONTROL_REG, CTL_RECEIVE);
    wait_for_status(1);
    DlPortWritePortUchar(CONTROL_REG, CTL_RECEIVE_REQ);
    wait_for_status(0);
    // The peer drives the lines only until the request is released.
    uint8_t value = DlPortReadPortUchar(DATA_REG);
    DlPortWritePortUchar(CONTROL_REG, CTL_RECEIVE);
    wait_for_status(1);
    return value;
}
