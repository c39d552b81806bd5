// The C side of bench/python_cost.py: the same calls into libvexlor as the
// Python package makes, from C, timed in the same process on the same link.
#include "lib/vexlor.h"

#include <stdint.h>
#include <time.h>

static int64_t now_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Nanoseconds for `count` calls of vexlor_write_byte; -1 if one failed.
extern "C" int64_t call_cost_write_byte(vexlor_link link, int64_t count)
{
    int64_t start = now_ns();
    for (int64_t i = 0; i < count; ++i) {
        if (vexlor_write_byte(link, static_cast<uint8_t>(i)) != VEXLOR_OK) return -1;
    }
    return now_ns() - start;
}

// Nanoseconds for `count` calls of vexlor_read_byte; -1 if one failed.
extern "C" int64_t call_cost_read_byte(vexlor_link link, int64_t count)
{
    uint8_t value = 0;
    int64_t start = now_ns();
    for (int64_t i = 0; i < count; ++i) {
        if (vexlor_read_byte(link, &value) != VEXLOR_OK) return -1;
    }
    return now_ns() - start;
}
