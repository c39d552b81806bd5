/*
 * Time advances as the program reads it or sleeps, so timeouts run out without real waiting.
 */
#include "test/fake_clock.h"

#include "platform/clock.h"
#include "sim/port/sim_port.h"

#include <csignal>

FakeClock fake_clock;

void fake_clock_reset(uint32_t start, uint32_t step)
{
    fake_clock = FakeClock();
    fake_clock.now = start;
    fake_clock.step = step;
}

uint32_t tick_count()
{
    // With start 100 and step 5, readings give 100, then 105.
    uint32_t value = fake_clock.now;
    fake_clock.now += fake_clock.step;
    return value;
}

void sleep_ms(uint32_t ms)
{
    // Pauses past the sixteenth still count and advance the clock, but go unrecorded.
    if (fake_clock.sleep_count < FAKE_CLOCK_SLEEPS) {
        fake_clock.sleeps[fake_clock.sleep_count] = ms;
        fake_clock.accesses_at_sleep[fake_clock.sleep_count] = sim_peer()->access_count;
    }
    ++fake_clock.sleep_count;
    fake_clock.now += ms;
    // As if the user pressed Ctrl-C while the program pauses.
    if (fake_clock.sleep_count == fake_clock.signal_at_sleep) raise(fake_clock.signal_number);
}
