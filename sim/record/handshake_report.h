// What the simulated ports say of the handshake monitor's findings: the
// first violation where the link stood, and the count by rule at the end
// of the run. Lines for a person, without their "\n".
#pragma once

#include "sim/record/handshake_monitor.h"

// "PROGRAM: the peer broke the handshake at AT, WHERE: RULE", WHERE as
// the link tells where its run stands ("in rl, byte 2 of 8 (peer to
// host)"); with an empty WHERE, "PROGRAM: ... at AT: RULE".
void first_violation_line(char* line, int size, const char* program, const char* at, const char* where, int rule);
// "PROGRAM: the peer broke the handshake 2 times: busy without request 1, ...";
// false, with no line, when it was kept.
bool violation_counts_line(char* line, int size, const char* program, const HandshakeMonitor* monitor);
