#include "doctor/interrupt.h"

#include <atomic>

// Set from a signal handler, or on Windows from the console's own thread.
static std::atomic<int> interrupts(0);
static_assert(std::atomic<int>::is_always_lock_free, "raised from a signal handler");

bool doctor_interrupted()
{
    return interrupts.load() != 0;
}

void note_interrupt(int signal_number)
{
    interrupts.store(1);
    interrupt_link(signal_number);
}
