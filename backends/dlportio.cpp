#include "backends/dlportio.h"

#include "port/port_address.h"
#include "port/registers.h"

#include <cstdio>

// One record a link; taken and given back under the pool's lock, as
// links are opened and closed from any thread.
static DlportioPort records[PORT_RECORDS_MAX];
static PoolLock pool = POOL_LOCK_INIT;

// A library opened by name speaks of the parts of its name; it reads no
// environment.
const DlportioWords DLPORTIO_NAME_WORDS = {
    "the base address ",
    "ecr=",
    "EPP mode",
    "give the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the port's Resources "
    "tab, e.g. D010",
    "set the port to 378 or 278 in the BIOS setup and open it there",
    "open the link in the handshake mode",
    "give the port's base address as Device Manager shows it, at most FFFB in EPP mode",
    "give the address of the port's extended control register in hexadecimal, 0 to FFFF, as in D010:ecr=D002",
    "on a port card it is the first address of the second I/O range on the port's Resources tab in Device Manager "
    "plus 2, e.g. ecr=D002 for D000 - D007; ecr=none leaves the port's mode as it is",
    "without ecr=, it is looked for at the port's base address + 402",
    "without ecr=, none is looked for on a port elsewhere than 378, 278 or 3BC",
};

// LPT1 of the old monochrome adapters: ports there have no EPP mode, and
// their base + 4 is the VGA controller's first register.
static const uint32_t MONOCHROME_PORT = 0x3BC;

// Where a board's (ISA) port can be, as Linux's parport_pc has it: only
// there is base + 402 the port's own ECR. A card's base + 402 lies in
// another device's I/O range.
bool dlportio_board_base(uint32_t base)
{
    return base == 0x378 || base == 0x278 || base == MONOCHROME_PORT;
}

static bool refuse(const PortHost* host, const char* line)
{
    run_stop(host->stop, STOP_FAILED, line);
    return false;
}

// EPP cycles use base + 3 and base + 4, which must be the port's own: a
// library with a 16-bit port number would put base + 4 past FFFF on the
// DMA controller at 0.
static bool check_epp_registers(const PortHost* host, const DlportioWords* words, const char* text, uint32_t base)
{
    char line[STOP_LINE_SIZE];
    if (base == MONOCHROME_PORT) {
        snprintf(line, sizeof line,
                 "%s: %s%.40s is a port without EPP mode, which %s needs: its base + 4 is 3C0, the VGA "
                 "controller's (%s, or %s)\n",
                 host->program, words->port, text, words->epp, words->move_port, words->without_epp);
        return refuse(host, line);
    }
    if (base > EPP_PORT_ADDRESS_MAX) {
        snprintf(line, sizeof line,
                 "%s: %s%.40s leaves no room for the EPP registers at base + 3 and base + 4, which %s needs: they "
                 "would pass FFFF, the end of the I/O space (%s, or %s)\n",
                 host->program, words->port, text, words->epp, words->port_too_high, words->without_epp);
        return refuse(host, line);
    }
    return true;
}

// One cable, one link: a second link on a port would put the ECR's value
// back under the first while it still runs. The link that holds the base
// or the ECR `port` wants, or null. Under the pool's lock.
static const DlportioPort* holder_of(const DlportioPort* port)
{
    for (const DlportioPort& record : records) {
        if (!record.in_use) continue;
        if (record.base == port->base) return &record;
        if (ecr_looked_for(port) && ecr_looked_for(&record) && record.ecr.address == port->ecr.address)
            return &record;
    }
    return nullptr;
}

static DlportioPort* take_record(const DlportioPort* wanted)
{
    pool_lock(&pool);
    const DlportioPort* holder = holder_of(wanted);
    // What the line needs of the holder, read while it is still its.
    uint32_t held_base = holder != nullptr ? holder->base : 0;
    DlportioPort* free_record = nullptr;
    for (DlportioPort& record : records)
        if (!record.in_use && free_record == nullptr) free_record = &record;
    if (holder == nullptr && free_record != nullptr) {
        *free_record = *wanted;
        free_record->in_use = true;
    }
    pool_unlock(&pool);
    if (holder == nullptr && free_record != nullptr) return free_record;
    const PortHost* host = &wanted->host;
    char line[STOP_LINE_SIZE];
    if (holder != nullptr && held_base == wanted->base)
        snprintf(line, sizeof line,
                 "%s: cannot open the port at %X: another link of this process has it open (use the link already "
                 "open, or close it first)\n",
                 host->program, static_cast<unsigned>(wanted->base));
    else if (holder != nullptr)
        snprintf(line, sizeof line,
                 "%s: cannot open the port at %X: its extended control register at %X is that of the port at %X, "
                 "which another link of this process has open (use the link already open, or close it first)\n",
                 host->program, static_cast<unsigned>(wanted->base), static_cast<unsigned>(wanted->ecr.address),
                 static_cast<unsigned>(held_base));
    else
        snprintf(line, sizeof line,
                 "%s: cannot open the port: all %d links of this process are in use (close one first)\n",
                 host->program, PORT_RECORDS_MAX);
    refuse(host, line);
    return nullptr;
}

static void give_back(DlportioPort* port)
{
    dlportio_unload(port);
    pool_lock(&pool);
    port->in_use = false;
    pool_unlock(&pool);
}

// At open, so that a bad address never reaches the library. The DLL
// itself needs no set-up call; whether it can drive the data lines cannot
// be asked of it, but an ECP port's mode can be set.
bool dlportio_open(const DlportioSettings* settings, const PortHost* host, void** opened)
{
    DlportioPort wanted = DlportioPort();
    wanted.host = *host;
    wanted.words = settings->words != nullptr ? settings->words : &DLPORTIO_NAME_WORDS;
    const char* base_text = settings->base_text;
    wanted.base = DEFAULT_BASE;
    if (base_text != nullptr && *base_text != '\0' && !parse_port_address(base_text, &wanted.base)) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: %s%.40s is not an I/O port address (%s)\n", host->program,
                 wanted.words->port, base_text, wanted.words->bad_port);
        return refuse(host, line);
    }
    if (host->mode == PORT_MODE_EPP && !check_epp_registers(host, wanted.words, base_text, wanted.base)) return false;
    if (!ecr_from_text(&wanted, settings->ecr_text, wanted.base)) return false;
    wanted.shift = static_cast<DllAddress>(wanted.base - DATA_REG);
    DlportioPort* port = take_record(&wanted);
    if (port == nullptr) return false;
    // The record is this link's from here on: the port is touched with the
    // lock given back.
    if (settings->calls != nullptr)
        port->calls = *settings->calls;
    else if (!dlportio_load(port)) {
        give_back(port);
        return false;
    }
    if (!ecr_take(port, settings->ecr_text)) {
        give_back(port);
        return false;
    }
    *opened = port;
    return true;
}

// The program names the registers at 0x378; a port elsewhere gets them
// moved here, below every module of the program, so that each access is
// still exactly one call into the library.
static void dlportio_write(void* opened, uint32_t reg, uint8_t value)
{
    DlportioPort* port = static_cast<DlportioPort*>(opened);
    port->calls.write(reg + port->shift, value);
}

static uint8_t dlportio_read(void* opened, uint32_t reg)
{
    DlportioPort* port = static_cast<DlportioPort*>(opened);
    return port->calls.read(reg + port->shift);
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
    give_back(port);
}

// No block transfer: the link makes one access to the EPP data register
// and one status read a byte, each a call into the library.
const PortOps DLPORTIO_OPS = {"dlportio", dlportio_write, dlportio_read, nullptr, begin, handshake_broken, close_port, nullptr};
