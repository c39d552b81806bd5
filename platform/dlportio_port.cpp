#include "platform/dlportio_port.h"

#include "link/epp.h"
#include "link/link.h"
#include "port/port_address.h"

#include <cstdio>
#include <cstdlib>

// The program names the registers at 0x378; a port elsewhere gets them
// moved here, below every module of the program, so that each access is
// still exactly one call into the library.
static PortAddress register_shift = 0;

static const char* const ADDRESS_ADVICE =
    "set it to the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the "
    "port's Resources tab, e.g. VEXLOR_PORT=D010; unset, the port is at 378";

// LPT1 of the old monochrome adapters: ports there have no EPP mode, and
// their base + 4 is the VGA controller's first register.
static const uint32_t MONOCHROME_PORT = 0x3BC;

void port_refuse(const char* line)
{
    fputs(line, stderr);
    fflush(stderr);
    _Exit(2);
}

// EPP cycles use base + 3 and base + 4, which must be the port's own: a
// library with a 16-bit port number would put base + 4 past FFFF on the
// DMA controller at 0.
static void check_epp_registers(const char* text, uint32_t base)
{
    char line[400];
    if (base == MONOCHROME_PORT) {
        snprintf(line, sizeof line,
                 "Vexlor: VEXLOR_PORT=%.40s is a port without EPP mode, which VEXLOR_MODE=epp needs: its base + 4 "
                 "is 3C0, the VGA controller's (set the port to 378 or 278 in the BIOS setup and VEXLOR_PORT to "
                 "match, or run without VEXLOR_MODE=epp)\n",
                 text);
        port_refuse(line);
    }
    if (base > EPP_PORT_ADDRESS_MAX) {
        snprintf(line, sizeof line,
                 "Vexlor: VEXLOR_PORT=%.40s leaves no room for the EPP registers at base + 3 and base + 4, which "
                 "VEXLOR_MODE=epp needs: they would pass FFFF, the end of the I/O space (set it to the port's base "
                 "address as Device Manager shows it, at most FFFB in EPP mode, or run without VEXLOR_MODE=epp)\n",
                 text);
        port_refuse(line);
    }
}

// Before the first port access, so that a bad address never reaches the
// library. The DLL itself needs no set-up call; whether it can drive the
// data lines cannot be asked of it, but an ECP port's mode can be set.
void port_prepare(bool)
{
    const char* text = getenv("VEXLOR_PORT");
    uint32_t base = DATA_REG;
    if (text != nullptr && *text != '\0' && !parse_port_address(text, &base)) {
        char line[400];
        snprintf(line, sizeof line, "Vexlor: VEXLOR_PORT=%.40s is not an I/O port address (%s)\n", text,
                 ADDRESS_ADVICE);
        port_refuse(line);
    }
    if (link_mode == LINK_EPP) check_epp_registers(text, base);
    ecr_from_environment(base);
    register_shift = static_cast<PortAddress>(base - DATA_REG);
    ecr_take(link_mode);
}

void port_finish()
{
    ecr_put_back();
}

// No pins to watch: the peer is beyond the port.
bool port_handshake_broken()
{
    return false;
}

extern "C" void PORT_API DlPortWritePortUchar(PortAddress port, PortByte value)
{
    dll_write_port_uchar(port + register_shift, value);
}

extern "C" PortByte PORT_API DlPortReadPortUchar(PortAddress port)
{
    return dll_read_port_uchar(port + register_shift);
}
