#include "doctor/windows_ecr.h"

#include "port/port_address.h"
#include "port/registers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>


static const char* const MODE_NAMES[] = {"standard", "PS/2 (bidirectional)", "parallel-port FIFO", "ECP FIFO",
                                         "EPP", "reserved", "test", "configuration"};

void check_ecr(void(__stdcall* write)(ULONG, UCHAR), UCHAR(__stdcall* read)(ULONG), uint32_t base, EcrState* ecr,
               Findings* findings)
{
    memset(ecr, 0, sizeof *ecr);
    const char* named = getenv("VEXLOR_ECR");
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
    if (ecr->address > IO_ADDRESS_MAX) return;
    // As the program looks: the control register at the idle value (no
    // request), whose bits 1-0 a card decoding 10 address bits shows at
    // the ECR's address as 00, never an ECR's empty FIFO (01); then the
    // PS/2 mode written and read back.
    uint8_t control = read(base + 2);
    write(base + CONTROL_OFFSET, CTL_IDLE);
    uint8_t value = read(ecr->address);
    bool present = (value & ECR_FIFO_BITS) == ECR_FIFO_EMPTY;
    if (present) {
        write(ecr->address, ECR_PS2);
        uint8_t kept = read(ecr->address);
        present = kept == (ECR_PS2 | ECR_FIFO_EMPTY);
        if (!present) write(ecr->address, value);
    }
    write(base + 2, control);
    if (!present) {
        add_finding(findings, "ecr", given ? LEVEL_PROBLEM : LEVEL_OK,
                    "on a port card it is the first address of the second I/O range on the port's Resources tab in "
                    "Device Manager plus 2; VEXLOR_ECR=none leaves the port's mode alone",
                    "no extended control register at %X (it reads %02x): the port's mode is as the BIOS setup sets "
                    "it", static_cast<unsigned>(ecr->address), value);
        return;
    }
    ecr->present = true;
    ecr->found = value;
    add_finding(findings, "ecr", LEVEL_OK, nullptr,
                "an extended control register answers at %X: mode %u%u%u, %s (Vexlor.exe sets PS/2 or EPP for its "
                "run and puts it back)",
                static_cast<unsigned>(ecr->address), (value >> 7) & 1, (value >> 6) & 1, (value >> 5) & 1,
                MODE_NAMES[value >> 5]);
}

// A chip goes from one of the modes 010 to 111 to another only by way of
// 000 or 001; the probe left it in 001.
void put_back_ecr(void(__stdcall* write)(ULONG, UCHAR), const EcrState* ecr)
{
    if (ecr->present) write(ecr->address, ecr->found);
}
