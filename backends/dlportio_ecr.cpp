// The extended control register (ECR) of an ECP port: ports set to "ECP"
// or "ECP+EPP" in the firmware and the chips of PCI and PCIe port cards
// have one. Its mode field (bits 7-5) decides what the port does: in the
// standard mode (000), which the firmware and the OS's driver often
// leave, the port drives the data lines whatever control bit 5 says and
// runs no EPP cycle, so reads return the host's own byte and EPP bytes
// are lost without a time-out. The open sets PS/2 (001) or EPP (100)
// and the close puts back the value it found, which the OS's driver and
// the next program expect.
#include "backends/dlportio.h"

#include "port/port_address.h"
#include "port/registers.h"

#include <cstdio>
#include <cstring>

// A board's port has the ECP registers 0x400 above its own; a card has
// them in its second I/O range, the ECR two above its start, and base +
// 402 there is another device's, which a look would read and write: it is
// looked at only where the caller names it. An ECR reads empty and not
// full between transfers; the PS/2 value, with the chip's error and
// service interrupts and its DMA off as Linux's parport_pc sets it, is
// also the test that an ECR is there.
static const int LOOK_BESIDE_BASE = 0;
static const int LOOK_WHERE_NAMED = 1;
static const int LEAVE_ALONE = 2;

bool ecr_looked_for(const DlportioPort* port)
{
    return port->ecr.choice != LEAVE_ALONE;
}

bool ecr_from_text(DlportioPort* port, const char* text, uint32_t base)
{
    DlportioEcr* ecr = &port->ecr;
    ecr->taken = false;
    if (text == nullptr || *text == '\0') {
        ecr->address = base + ECR_OFFSET;
        ecr->choice = dlportio_board_base(base) ? LOOK_BESIDE_BASE : LEAVE_ALONE;
        return true;
    }
    if (strcmp(text, "none") == 0) {
        ecr->choice = LEAVE_ALONE;
        return true;
    }
    if (!parse_io_address(text, IO_ADDRESS_MAX, &ecr->address)) {
        const DlportioWords* words = port->words;
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "%s: %s%.40s is not an I/O port address or none (%s: %s; %s)\n",
                 port->host.program, words->ecr, text, words->bad_ecr, words->ecr_where,
                 dlportio_board_base(base) ? words->ecr_unnamed_board : words->ecr_unnamed_card);
        run_stop(port->host.stop, STOP_FAILED, line);
        return false;
    }
    ecr->choice = LOOK_WHERE_NAMED;
    return true;
}

static void write_ecr(DlportioPort* port, uint8_t value)
{
    port->calls.write(port->ecr.address, value);
    port->ecr.written = value;
}

// Linux's parport_pc looks the same way, with one difference: where bits
// 1-0 read 00 it raises the request line (control bit 1) to tell a card
// that decodes 10 address bits, where the ECR's address reaches the
// control register, from an ECR whose FIFO holds bytes; it takes neither
// for an ECR, so neither is this, and the request line stays down. The
// control register holds the idle value every command begins with, whose
// bits 1-0 read back 00 through such a card, never an ECR's 01.
static bool ecr_answers(const DlportioPort* port, uint8_t* value)
{
    const DlportioCalls* calls = &port->calls;
    DllAddress address = port->ecr.address;
    calls->write(CONTROL_REG + port->shift, CTL_IDLE);
    *value = calls->read(address);
    if ((*value & ECR_FIFO_BITS) != ECR_FIFO_EMPTY) return false;
    calls->write(address, ECR_PS2);
    uint8_t kept = calls->read(address);
    if (kept == (ECR_PS2 | ECR_FIFO_EMPTY)) return true;
    // Whatever answered there is no ECR: it gets its value back.
    calls->write(address, *value);
    *value = kept;
    return false;
}

bool ecr_take(DlportioPort* port, const char* ecr_text)
{
    DlportioEcr* ecr = &port->ecr;
    if (ecr->choice == LEAVE_ALONE) return true;
    uint8_t value = 0;
    if (!ecr_answers(port, &value)) {
        if (ecr->choice == LOOK_BESIDE_BASE) return true;
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line,
                 "%s: no extended control register answers at %s%.40s (it reads 0x%02x, not an ECR's empty FIFO; "
                 "%s)\n",
                 port->host.program, port->words->ecr, ecr_text, static_cast<unsigned>(value),
                 port->words->ecr_where);
        run_stop(port->host.stop, STOP_FAILED, line);
        return false;
    }
    ecr->found = value;
    ecr->written = ECR_PS2;
    ecr->taken = true;
    if (port->host.mode == PORT_MODE_EPP) write_ecr(port, ECR_EPP);
    return true;
}

static bool advanced(uint8_t value)
{
    return (value & ECR_ADVANCED_MODES) != 0;
}

void ecr_put_back(DlportioPort* port)
{
    DlportioEcr* ecr = &port->ecr;
    if (!ecr->taken) return;
    ecr->taken = false;
    if ((ecr->written & ~ECR_FIFO_BITS) == (ecr->found & ~ECR_FIFO_BITS)) return;
    // A chip goes from one of the modes 010 to 111 to another only by way
    // of 000 or 001.
    if (advanced(ecr->written) && advanced(ecr->found) &&
        (ecr->written & ECR_MODE_BITS) != (ecr->found & ECR_MODE_BITS))
        write_ecr(port, ECR_PS2);
    write_ecr(port, ecr->found);
}
