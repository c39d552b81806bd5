// The interrupt flag raised from a thread of its own, as the Windows
// console's control handler raises it, while the link waits on a peer
// that never answers: the wait returns with the run stopped as
// interrupted. Built with
// ThreadSanitizer, which ends the test with its own status if the raise
// and the wait's polls race.
#include "link/link.h"
#include "link/progress.h"
#include "platform/clock.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

// A peer that holds BUSY high for ever.
static uint8_t read_busy(void*, uint32_t)
{
    return 0x00;
}

static void write_nothing(void*, uint32_t, uint8_t)
{
}

static const PortOps BUSY_OPS = {"busy", write_nothing, read_busy, nullptr, nullptr, nullptr, nullptr, nullptr};

void set_control(Link* link, uint8_t value)
{
    link->progress.control = value;
}

uint32_t tick_count()
{
    return 0;
}

int main()
{
    static Link link;
    link_init(&link, &BUSY_OPS, nullptr, PORT_MODE_HANDSHAKE, 0);
    std::thread console([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link_interrupt_signal = SIGINT;
        ++link_interrupts;
    });
    console.detach();
    wait_on(&link, STATUS_READY, 0);
    if (link.stop.reason != STOP_INTERRUPTED || link_interrupt_signal != SIGINT) {
        fprintf(stderr, "the wait ended with stop %d, signal %d\n", link.stop.reason,
                static_cast<int>(link_interrupt_signal));
        return 1;
    }
    return 0;
}
