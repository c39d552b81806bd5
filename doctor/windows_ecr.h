// An ECP port's extended control register, looked for as Vexlor.exe
// looks for it, and set to PS/2 mode while the data lines are tried, as
// the program sets it for its run.
#pragma once

#include "doctor/findings.h"

#include <windows.h>

#include <cstdint>

struct EcrState {
    bool present;
    uint32_t address;
    uint8_t found;  // put back at the end
};

void check_ecr(void(__stdcall* write)(ULONG, UCHAR), UCHAR(__stdcall* read)(ULONG), uint32_t base, EcrState* ecr,
               Findings* findings);
void put_back_ecr(void(__stdcall* write)(ULONG, UCHAR), const EcrState* ecr);
