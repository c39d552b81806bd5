// The platform's monotonic clock for --measure (linux_measure.cpp,
// windows_measure.cpp), and how the report names what was measured.
#pragma once

#include <cstdint>

// Nanoseconds since an arbitrary start; only differences count.
int64_t measure_now_ns();
// The clock's step in nanoseconds, as the system states it.
int64_t measure_clock_step_ns();

extern const char* const MEASURE_PLATFORM;  // "linux", "windows"
extern const char* const MEASURE_CLOCK;     // the clock's name, for the report
