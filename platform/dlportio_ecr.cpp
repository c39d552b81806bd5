// The extended control register (ECR) of an ECP port: ports set to "ECP"
// or "ECP+EPP" in the firmware and the chips of PCI and PCIe port cards
// have one. Its mode field (bits 7-5) decides what the port does: in the
// standard mode (000), which the firmware and the OS's driver often
// leave, the port drives the data lines whatever control bit 5 says and
// runs no EPP cycle, so reads return the host's own byte and EPP bytes
// are lost without a time-out. The run sets PS/2 (001) or EPP (100) and
// puts back the value it found, which the OS's driver and the next
// program expect.
#include "platform/dlportio_port.h"

#include "link/epp.h"
#include "link/link.h"
#include "port/port_address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// A board's port has the ECP registers 0x400 above its own; a card has
// them in its second I/O range, the ECR two above its start.
static const uint32_t ECR_BESIDE_BASE = ECR_OFFSET;

// The mode bits, the FIFO's (read only: an ECR reads empty and not full
// between transfers) and the two modes the link uses come from the register
// map: PS/2 (001) and EPP (100), each with the chip's error and service
// interrupts and its DMA off, as Linux's parport_pc sets them; the PS/2
// value is also the test that an ECR is there.

static const int LOOK_BESIDE_BASE = 0;
static const int LOOK_WHERE_NAMED = 1;  // VEXLOR_ECR
static const int LEAVE_ALONE = 2;

static int choice = LEAVE_ALONE;
static uint32_t ecr_address = 0;
static const char* named = nullptr;
static bool taken = false;  // the ECR's value has changed and is to be put back
static uint8_t found = 0;
static uint8_t written = 0;

static const char* const ECR_ADVICE =
    "on a port card it is the first address of the second I/O range on the port's Resources tab in Device "
    "Manager plus 2, e.g. VEXLOR_ECR=D002 for D000 - D007; VEXLOR_ECR=none leaves the port's mode as it is";

void ecr_from_environment(uint32_t base)
{
    taken = false;
    const char* text = getenv("VEXLOR_ECR");
    if (text == nullptr || *text == '\0') {
        // Past FFFF there is no I/O address: a library would wrap it round
        // to the bottom of the space, where no port is.
        ecr_address = base + ECR_BESIDE_BASE;
        choice = ecr_address <= IO_ADDRESS_MAX ? LOOK_BESIDE_BASE : LEAVE_ALONE;
        return;
    }
    if (strcmp(text, "none") == 0) {
        choice = LEAVE_ALONE;
        return;
    }
    if (!parse_io_address(text, IO_ADDRESS_MAX, &ecr_address)) {
        char line[500];
        snprintf(line, sizeof line,
                 "Vexlor: VEXLOR_ECR=%.40s is not an I/O port address or none (set it to the address of the port's "
                 "extended control register in hexadecimal, 0 to FFFF: %s; unset, it is looked for at the port's "
                 "base address + 402)\n",
                 text, ECR_ADVICE);
        port_refuse(line);
    }
    choice = LOOK_WHERE_NAMED;
    named = text;
}

static void write_ecr(uint8_t value)
{
    dll_write_port_uchar(ecr_address, value);
    written = value;
}

// Linux's parport_pc looks the same way, with one difference: where bits
// 1-0 read 00 it raises the request line (control bit 1) to tell a card
// that decodes 10 address bits, where the ECR's address reaches the
// control register, from an ECR whose FIFO holds bytes; it takes neither
// for an ECR, so neither is this, and the request line stays down. The
// control register holds the idle value every command begins with, whose
// bits 1-0 read back 00 through such a card, never an ECR's 01.
static bool ecr_answers(uint8_t* value)
{
    DlPortWritePortUchar(CONTROL_REG, CTL_IDLE);
    *value = dll_read_port_uchar(ecr_address);
    if ((*value & ECR_FIFO_BITS) != ECR_FIFO_EMPTY) return false;
    dll_write_port_uchar(ecr_address, ECR_PS2);
    uint8_t kept = dll_read_port_uchar(ecr_address);
    if (kept == (ECR_PS2 | ECR_FIFO_EMPTY)) return true;
    // Whatever answered there is no ECR: it gets its value back.
    dll_write_port_uchar(ecr_address, *value);
    *value = kept;
    return false;
}

void ecr_take(int mode)
{
    if (choice == LEAVE_ALONE) return;
    uint8_t value = 0;
    if (!ecr_answers(&value)) {
        if (choice == LOOK_BESIDE_BASE) return;
        char line[500];
        snprintf(line, sizeof line,
                 "Vexlor: no extended control register answers at VEXLOR_ECR=%.40s (it reads 0x%02x, not an ECR's "
                 "empty FIFO; %s)\n",
                 named, static_cast<unsigned>(value), ECR_ADVICE);
        port_refuse(line);
    }
    found = value;
    written = ECR_PS2;
    taken = true;
    if (mode == LINK_EPP) write_ecr(ECR_EPP);
}

static bool advanced(uint8_t value)
{
    return (value & ECR_ADVANCED_MODES) != 0;
}

void ecr_put_back()
{
    if (!taken) return;
    taken = false;
    if ((written & ~ECR_FIFO_BITS) == (found & ~ECR_FIFO_BITS)) return;
    // A chip goes from one of the modes 010 to 111 to another only by way
    // of 000 or 001.
    if (advanced(written) && advanced(found) && (written & ECR_MODE_BITS) != (found & ECR_MODE_BITS))
        write_ecr(ECR_PS2);
    write_ecr(found);
}
