// Millisecond tick counter and pause of the platform.
#pragma once

#include <cstdint>

// Milliseconds since an arbitrary start; wraps at 2^32. Only differences count.
uint32_t tick_count();
// Suspends the process for at least ms milliseconds.
void sleep_ms(uint32_t ms);
