// An ECP port's extended control register, looked for as Vexlor.exe
// looks for it (beside a board's port at 378, 278 or 3BC, elsewhere only
// where VEXLOR_ECR names it), and set to PS/2 mode while the data lines
// are tried, as the program sets it for its run.
#pragma once

#include "backends/dlportio.h"
#include "doctor/findings.h"

#include <cstdint>

struct EcrState {
    bool present;
    uint32_t address;
    uint8_t found;  // put back at the end
};

// `named` is VEXLOR_ECR as set (null when unset).
void check_ecr(const DlportioCalls* dll, uint32_t base, const char* named, EcrState* ecr, Findings* findings);
void put_back_ecr(const DlportioCalls* dll, const EcrState* ecr);

// Whether the port runs EPP cycles in its ECR's EPP mode (100), as far as
// the mode the firmware left tells: not where it left the ECP FIFO mode
// (011) or another of the FIFO, test and configuration modes.
bool ecr_offers_epp(const EcrState* ecr);
