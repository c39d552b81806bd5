// What the simulated ports say of the handshake monitor's findings on
// standard error: the first violation where the link stood, and the count
// by rule at the end of the run.
#pragma once

#include "sim/record/handshake_monitor.h"

// "PROGRAM: the peer broke the handshake at AT, in rl, byte 2 of 8 (peer to
// host): RULE", the byte as the link's progress has it.
void report_first_violation(const char* program, const char* at, int rule);
// "PROGRAM: the peer broke the handshake 2 times: busy without request 1, ...",
// nothing when it was kept.
void report_violation_counts(const char* program, const HandshakeMonitor* monitor);
