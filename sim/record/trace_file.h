// A text record of every port access, written when VEXLOR_SIM_TRACE names
// a file. One line per access: "w 37a 01" for a write, "r 378 5a" for a
// data read; consecutive status reads that see the same bit 7 fold into
// one line "r 379 <bit 7> <number of reads>".
#pragma once

#include <cstdint>

// Opens the file VEXLOR_SIM_TRACE names: RECORDER_ON, _OFF or _FAILED
// (sim/record/record_file.h). status_port is the address whose reads
// fold into runs.
int trace_file_open(uint32_t status_port, char* error, int error_size);
void trace_file_record(bool write, uint32_t port, uint8_t value);
// Writes out what the trace holds so far, the status reads under way
// included: at the run's end (port_finish) and when the peer stalls.
void trace_file_flush();
