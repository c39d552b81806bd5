#include "doctor/ecr_check.h"

#include "port/port_address.h"
#include "port/registers.h"

#include <cstdio>
#include <cstring>

static const char* const MODE_NAMES[] = {"standard", "PS/2 (bidirectional)", "parallel-port FIFO", "ECP FIFO",
                                         "EPP", "reserved", "test", "configuration"};

static const char* const SECOND_RANGE =
    "the first address of the second I/O range on the port's Resources tab in Device Manager plus 2, e.g. "
    "VEXLOR_ECR=D002 for D000 - D007";

static const uint8_t MODE_STANDARD = 0;
static const uint8_t MODE_PS2 = 1;
static const uint8_t MODE_EPP = 4;

static uint8_t mode_of(uint8_t value)
{
    return static_cast<uint8_t>(value >> 5);
}

void check_ecr(const DlportioCalls* dll, uint32_t base, const char* named, EcrState* ecr, Findings* findings)
{
    memset(ecr, 0, sizeof *ecr);
    if (named != nullptr && strcmp(named, "none") == 0) {
        add_finding(findings, "ecr", LEVEL_OK, nullptr, "VEXLOR_ECR=none: the port's mode is left as it is");
        return;
    }
    bool given = named != nullptr && *named != '\0';
    ecr->address = base + ECR_OFFSET;
    if (given && !parse_io_address(named, IO_ADDRESS_MAX, &ecr->address)) {
        add_finding(findings, "ecr", LEVEL_PROBLEM,
                    "set it to the address of the port's extended control register in hexadecimal, or none",
                    "VEXLOR_ECR=%.40s is not an I/O port address or none", named);
        return;
    }
    // Base + 402 of a card is another device's I/O range: its ECR is in
    // the card's second range, which only the user can name.
    if (!given && !dlportio_board_base(base)) {
        char next[FINDING_TEXT_SIZE];
        snprintf(next, sizeof next,
                 "if the port is on a card, set VEXLOR_ECR to %s, and run the doctor again; VEXLOR_ECR=none leaves "
                 "the port's mode as it is",
                 SECOND_RANGE);
        add_finding(findings, "ecr", LEVEL_WARNING, next,
                    "the port at %X is not a board's port at 378, 278 or 3BC: its extended control register, if it "
                    "has one, is not looked for unless VEXLOR_ECR names it, and its mode stays as the card's driver "
                    "left it",
                    static_cast<unsigned>(base));
        return;
    }
    // As the program looks: the control register at the idle value (no
    // request), whose bits 1-0 a card decoding 10 address bits shows at
    // the ECR's address as 00, never an ECR's empty FIFO (01); then the
    // PS/2 mode written and read back.
    uint8_t control = dll->read(base + CONTROL_OFFSET);
    dll->write(base + CONTROL_OFFSET, CTL_IDLE);
    uint8_t value = dll->read(ecr->address);
    bool present = (value & ECR_FIFO_BITS) == ECR_FIFO_EMPTY;
    if (present) {
        dll->write(ecr->address, ECR_PS2);
        uint8_t kept = dll->read(ecr->address);
        present = kept == (ECR_PS2 | ECR_FIFO_EMPTY);
        if (!present) dll->write(ecr->address, value);
    }
    dll->write(base + CONTROL_OFFSET, control);
    if (!present) {
        add_finding(findings, "ecr", given ? LEVEL_PROBLEM : LEVEL_OK,
                    "on a port card it is the first address of the second I/O range on the port's Resources tab in "
                    "Device Manager plus 2; VEXLOR_ECR=none leaves the port's mode alone",
                    "no extended control register at %X (it reads %02x): the port's mode is as the BIOS setup sets "
                    "it",
                    static_cast<unsigned>(ecr->address), value);
        return;
    }
    ecr->present = true;
    ecr->found = value;
    uint8_t mode = mode_of(value);
    if (ecr_offers_epp(ecr))
        add_finding(findings, "ecr", LEVEL_OK, nullptr,
                    "an extended control register answers at %X: mode %u%u%u, %s (Vexlor.exe sets PS/2 or EPP for "
                    "its run and puts it back)",
                    static_cast<unsigned>(ecr->address), (mode >> 2) & 1, (mode >> 1) & 1, mode & 1,
                    MODE_NAMES[mode]);
    else
        add_finding(findings, "ecr", LEVEL_OK, nullptr,
                    "an extended control register answers at %X: mode %u%u%u, %s, not one the firmware leaves a "
                    "port set to ECP+EPP in: EPP mode is not tried (Vexlor.exe sets PS/2 for its run and puts it back; "
                    "for VEXLOR_MODE=epp set the port to ECP+EPP or EPP in the BIOS setup)",
                    static_cast<unsigned>(ecr->address), (mode >> 2) & 1, (mode >> 1) & 1, mode & 1,
                    MODE_NAMES[mode]);
}

// The chip's EPP mode runs EPP cycles. A firmware that sets the port to
// ECP+EPP leaves the chip in that mode or in a plain one (standard, PS/2),
// from which Vexlor.exe sets it; one set to ECP alone leaves the ECP FIFO
// mode, whose chip may have its EPP mode turned off.
bool ecr_offers_epp(const EcrState* ecr)
{
    if (!ecr->present) return false;
    uint8_t mode = mode_of(ecr->found);
    return mode == MODE_EPP || mode == MODE_STANDARD || mode == MODE_PS2;
}

// A chip goes from one of the modes 010 to 111 to another only by way of
// 000 or 001; the probe left it in 001.
void put_back_ecr(const DlportioCalls* dll, const EcrState* ecr)
{
    if (ecr->present) dll->write(ecr->address, ecr->found);
}
