// --measure on Linux: the link through ppdev, timed by CLOCK_MONOTONIC.
// EPP mode is always tried: the port layer asks ppdev for the port's modes
// at the first byte, and its line says why where there is none.
#include "doctor/measure_platform.h"

#include <ctime>

const char* const MEASURE_PLATFORM = "linux";
const char* const MEASURE_CLOCK = "CLOCK_MONOTONIC";

int64_t measure_now_ns()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t measure_clock_step_ns()
{
    timespec step;
    if (clock_getres(CLOCK_MONOTONIC, &step) != 0) return 0;
    return static_cast<int64_t>(step.tv_sec) * 1000000000 + step.tv_nsec;
}

bool measure_offers_epp(const char*, char*, int)
{
    return true;
}

