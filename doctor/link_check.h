// --link: one -process round through the library in each link mode the
// port offers; host and peer must agree.
#pragma once

#include "doctor/findings.h"
#include "lib/vexlor.h"

#include <cstdint>

struct DlportioCalls;

// How the doctor opens its link: by name (Linux), or on Windows with the
// DLL's two functions it loaded itself and the ECR VEXLOR_ECR names.
struct DoctorLink {
    const char* name;  // as vexlor_open takes it; on Windows the base address
    const DlportioCalls* dll;
    const char* ecr_text;
};

// `shown` as the findings name the port.
void check_link(const DoctorLink* door, const char* shown, bool offers_epp, Findings* findings);

// The platform's open (linux_link.cpp, windows_link.cpp): as vexlor_open.
int open_doctor_link(const DoctorLink* door, int mode, uint32_t bound_ms, vexlor_link* link);
