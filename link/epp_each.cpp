// The block of EPP writes on a port the program reaches register by
// register (the DLL, the simulated ports): the same two accesses a byte
// as a byte sent on its own, so that a time-out is seen at the byte it
// hit and nothing after it is tried.
#include "link/epp.h"
#include "link/link.h"
#include "link/port_io.h"

int32_t port_epp_write(const uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        DlPortWritePortUchar(EPP_DATA_REG, bytes[i]);
        if ((DlPortReadPortUchar(STATUS_REG) & STATUS_EPP_TIMEOUT) != 0) return i;
    }
    return count;
}
