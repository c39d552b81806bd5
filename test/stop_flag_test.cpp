// The interrupt flag raised from a thread of its own, as the Windows
// console's control handler raises it, while the link waits on a peer
// that never answers: the wait returns with the run stopped as
// interrupted. Built with
// ThreadSanitizer, which ends the test with its own status if the raise
// and the wait's polls race.
#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/clock.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

// A peer that holds BUSY high for ever.
extern "C" PortByte DlPortReadPortUchar(PortAddress)
{
    return 0x00;
}

extern "C" void DlPortWritePortUchar(PortAddress, PortByte)
{
}

void set_control(uint8_t value)
{
    link_progress.control = value;
}

uint32_t tick_count()
{
    return 0;
}

int main()
{
    std::thread console([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        link_stop_signal = SIGINT;
    });
    console.detach();
    wait_on(STATUS_READY, 0);
    if (link_progress.stop != STOP_INTERRUPTED || link_stop_signal != SIGINT) {
        fprintf(stderr, "the wait ended with stop %d, flag %d\n", link_progress.stop,
                static_cast<int>(link_stop_signal));
        return 1;
    }
    return 0;
}
