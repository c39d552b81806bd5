// A clock the test sets: tick_count answers from a script, sleep_ms
// records its pauses and advances the ticks.
#pragma once

#include <cstdint>

const int FAKE_CLOCK_SLEEPS = 16;

struct FakeClock {
    uint32_t now;
    uint32_t step;             // added after every tick_count reading
    int sleep_count;
    uint32_t sleeps[FAKE_CLOCK_SLEEPS];
    int64_t accesses_at_sleep[FAKE_CLOCK_SLEEPS];  // port accesses made before each pause
    int signal_at_sleep;       // raise `signal_number` during this pause (from 1); 0 never
    int signal_number;
};

extern FakeClock fake_clock;
void fake_clock_reset(uint32_t start, uint32_t step);
