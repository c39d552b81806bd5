// VEXLOR_RTL_TRACE: every signal of the peer's design as Verilator traces
// it, in Value Change Dump form, on the time base of the pin waveform
// (sim/vcd_file.h): the levels after its time step k stand at k us here
// too, and the clocks between two steps are spread evenly over the step.
// The resolution is 1 fs: a step may hold an EPP cycle's waits at a
// million clocks per access, with its own instant for each edge.
#pragma once

#include "sim/rtl/peer_model.h"

#include <cstdint>

// True while the trace is written.
extern bool rtl_tracing;

// Opens the file VEXLOR_RTL_TRACE names, if any, and writes the signals as
// they are now at time 0. When it cannot be written: the reason in
// `error`, and false.
bool rtl_trace_from_environment(const PeerModel* model, char* error, int error_size);
// The levels after one evaluation of the model, at the next half clock.
void rtl_trace_dump();
// Writes the end of the last step and closes the file.
void rtl_trace_finish();

void rtl_trace_set_pace(uint32_t clocks);
void rtl_trace_next_step();

// The clocks until the pin waveform's next step are at most `clocks`: each
// takes that part of the step.
inline void rtl_trace_pace(uint32_t clocks)
{
    if (rtl_tracing) rtl_trace_set_pace(clocks);
}

// The pin waveform's next time step: a port access, or a change of the
// lines in an EPP cycle.
inline void rtl_trace_step()
{
    if (rtl_tracing) rtl_trace_next_step();
}
