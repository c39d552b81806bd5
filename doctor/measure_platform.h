// What --measure takes from its platform (linux_measure.cpp,
// windows_measure.cpp): the monotonic clock, whether the port offers EPP
// mode, and how the report names them.
#pragma once

#include <cstdint>

// Nanoseconds since an arbitrary start; only differences count.
int64_t measure_now_ns();
// The clock's step in nanoseconds, as the system states it.
int64_t measure_clock_step_ns();

extern const char* const MEASURE_PLATFORM;  // "linux", "windows"
extern const char* const MEASURE_CLOCK;     // the clock's name, for the report

// Whether to measure EPP mode on `port`, as --link decides it; false with
// the reason in `reason`.
bool measure_offers_epp(const char* port, char* reason, int size);
