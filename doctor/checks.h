// The checks of one platform (linux_checks.cpp, windows_checks.cpp).
#pragma once

#include "doctor/findings.h"
#include "doctor/options.h"

// The port looked at unless --port or VEXLOR_PORT names another.
extern const char* const DEFAULT_PORT;

void run_checks(const DoctorOptions* options, Findings* findings);
