// --measure: what one port access and one byte of the link cost on this
// PC, through the port layer the link itself runs on.
#pragma once

#include "doctor/options.h"

// Prints the figures (as JSON with --json) and returns the exit status:
// 0 measured, 2 with one line on standard error where nothing could be
// measured (no peer or loopback plug answers, the port cannot be opened,
// the link failed mid-way).
int run_measure(const DoctorOptions* options);
