#include "platform/dlportio_port.h"

#include "link/link.h"
#include "link/port_address.h"

#include <cstdio>
#include <cstdlib>

// The program names the registers at 0x378; a port elsewhere gets them
// moved here, below every module of the program, so that each access is
// still exactly one call into the library.
static PortAddress register_shift = 0;

static const char* const ADDRESS_ADVICE =
    "set it to the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the "
    "port's Resources tab, e.g. VEXLOR_PORT=D010; unset, the port is at 378";

// Before the first port access, so that a bad address never reaches the
// library. The DLL itself needs no set-up call; whether it can drive the
// data lines cannot be asked of it.
void port_prepare(bool)
{
    const char* text = getenv("VEXLOR_PORT");
    uint32_t base = DATA_REG;
    if (text != nullptr && *text != '\0' && !parse_port_address(text, &base)) {
        char line[400];
        snprintf(line, sizeof line, "Vexlor: VEXLOR_PORT=%.40s is not an I/O port address (%s)\n", text,
                 ADDRESS_ADVICE);
        fputs(line, stderr);
        fflush(stderr);
        _Exit(2);
    }
    register_shift = static_cast<PortAddress>(base - DATA_REG);
}

void port_finish()
{
}

extern "C" void PORT_API DlPortWritePortUchar(PortAddress port, PortByte value)
{
    dll_write_port_uchar(port + register_shift, value);
}

extern "C" PortByte PORT_API DlPortReadPortUchar(PortAddress port)
{
    return dll_read_port_uchar(port + register_shift);
}
