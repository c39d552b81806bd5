// The Windows port layer over DlPortIO.dll. The program's own
// DlPortWritePortUchar and DlPortReadPortUchar add the port's base
// address (VEXLOR_PORT, 378 when unset) to the register they are given
// and pass the call on to the library, whose two functions the program
// imports under the names below (link/dlportio.def).
#pragma once

#include "link/port_io.h"

extern "C" {
void PORT_API dll_write_port_uchar(PortAddress port, PortByte value);
PortByte PORT_API dll_read_port_uchar(PortAddress port);
}

