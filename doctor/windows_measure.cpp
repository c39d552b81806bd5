// --measure on Windows: the link through the port-I/O DLL, timed by the
// performance counter (monotonic; its frequency is fixed at boot).
#include "doctor/measure_clock.h"

#include <windows.h>

const char* const MEASURE_PLATFORM = "windows";
const char* const MEASURE_CLOCK = "QueryPerformanceCounter";

static int64_t frequency()
{
    LARGE_INTEGER value;
    return QueryPerformanceFrequency(&value) && value.QuadPart > 0 ? value.QuadPart : 1;
}

int64_t measure_now_ns()
{
    static const int64_t PER_SECOND = frequency();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // In two parts, so that a counter of days at 10 MHz does not overflow.
    int64_t ticks = count.QuadPart;
    return ticks / PER_SECOND * 1000000000 + ticks % PER_SECOND * 1000000000 / PER_SECOND;
}

int64_t measure_clock_step_ns()
{
    int64_t per_second = frequency();
    return per_second >= 1000000000 ? 1 : 1000000000 / per_second;
}
