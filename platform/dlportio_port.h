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

// Ends the run before any byte moves: `line` (with its "\n") on standard
// error, status 2.
[[noreturn]] void port_refuse(const char* line);

// The ECP port's extended control register (platform/dlportio_ecr.cpp),
// reached at its own I/O address. Reads VEXLOR_ECR for a port at `base`;
// a bad value is refused before any port access.
void ecr_from_environment(uint32_t base);
// Finds the ECR and sets the mode the link needs: PS/2 for the
// handshake, EPP for `link_mode` LINK_EPP. Refuses an address VEXLOR_ECR
// names where no ECR answers. The registers are moved to the base by then.
void ecr_take(int link_mode);
// The value found, back in the ECR; nothing when none was taken.
void ecr_put_back();
