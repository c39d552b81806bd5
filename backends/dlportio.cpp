#include "backends/dlportio.h"

#include "port/port_address.h"
#include "port/registers.h"

#include <cstdio>

static DlportioPort records[PORT_RECORDS_MAX];

static const char* const ADDRESS_ADVICE =
    "set it to the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the "
    "port's Resources tab, e.g. VEXLOR_PORT=D010; unset, the port is at 378";

// LPT1 of the old monochrome adapters: ports there have no EPP mode, and
// their base + 4 is the VGA controller's first register.
static const uint32_t MONOCHROME_PORT = 0x3BC;

static bool refuse(const PortHost* host, const char* line)
{
    run_stop(host->stop, STOP_FAILED, line);
    return false;
}

// EPP cycles use base + 3 and base + 4, which must be the port's own: a
// library with a 16-bit port number would put base + 4 past FFFF on the
// DMA controller at 0.
static bool check_epp_registers(const PortHost* host, const char* text, uint32_t base)
{
    char line[STOP_LINE_SIZE];
    if (base == MONOCHROME_PORT) {
        snprintf(line, sizeof line,
                 "%s: VEXLOR_PORT=%.40s is a port without EPP mode, which VEXLOR_MODE=epp needs: its base + 4 "
                 "is 3C0, the VGA controller's (set the port to 378 or 278 in the BIOS setup and VEXLOR_PORT to "
                 "match, or run without VEXLOR_MODE=epp)\n",
                 host->program, text);
        return refuse(host, line);
    }
    if (base > EPP_PORT_ADDRESS_MAX) {
        snprintf(line, sizeof line,
                 "%s: VEXLOR_PORT=%.40s leaves no room for the EPP registers at base + 3 and base + 4, which "
                 "VEXLOR_MODE=epp needs: they would pass FFFF, the end of the I/O space (set it to the port's base "
                 "address as Device Manager shows it, at most FFFB in EPP mode, or run without VEXLOR_MODE=epp)\n",
                 host->program, text);
        return refuse(host, line);
    }
    return true;
}

// At open, so that a bad address never reaches the library. The DLL
// itself needs no set-up call; whether it can drive the data lines cannot
// be asked of it, but an ECP port's mode can be set.
bool dlportio_open(const char* base_text, const char* ecr_text, const PortHost* host, void** opened)
{
    DlportioPort* port = nullptr;
    for (DlportioPort& record : records)
        if (!record.in_use && port == nullptr) port = &record;
    char line[STOP_LINE_SIZE];
    if (port == nullptr) {
        snprintf(line, sizeof line, "%s: cannot open the port: all %d links of this process are in use (close one first)\n",
                 host->program, PORT_RECORDS_MAX);
        return refuse(host, line);
    }
    uint32_t base = DEFAULT_BASE;
    if (base_text != nullptr && *base_text != '\0' && !parse_port_address(base_text, &base)) {
        snprintf(line, sizeof line, "%s: VEXLOR_PORT=%.40s is not an I/O port address (%s)\n", host->program,
                 base_text, ADDRESS_ADVICE);
        return refuse(host, line);
    }
    if (host->mode == PORT_MODE_EPP && !check_epp_registers(host, base_text, base)) return false;
    *port = DlportioPort();
    port->host = *host;
    if (!ecr_from_text(port, ecr_text, base)) return false;
    port->shift = static_cast<DllAddress>(base - DATA_REG);
    if (!ecr_take(port, ecr_text)) return false;
    port->in_use = true;
    *opened = port;
    return true;
}

// The program names the registers at 0x378; a port elsewhere gets them
// moved here, below every module of the program, so that each access is
// still exactly one call into the library.
static void dlportio_write(void* opened, uint32_t reg, uint8_t value)
{
    dll_write_port_uchar(reg + static_cast<DlportioPort*>(opened)->shift, value);
}

static uint8_t dlportio_read(void* opened, uint32_t reg)
{
    return dll_read_port_uchar(reg + static_cast<DlportioPort*>(opened)->shift);
}

// The library cannot be asked whether the port turns its lines round.
static void begin(void*, bool)
{
}

// No pins to watch: the peer is beyond the port.
static bool handshake_broken(void*)
{
    return false;
}

static void close_port(void* opened)
{
    DlportioPort* port = static_cast<DlportioPort*>(opened);
    ecr_put_back(port);
    port->in_use = false;
}

// No block transfer: the link makes one access to the EPP data register
// and one status read a byte, each a call into the library.
const PortOps DLPORTIO_OPS = {"dlportio", dlportio_write, dlportio_read, nullptr, begin, handshake_broken, close_port};
