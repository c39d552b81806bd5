// Ctrl-C and SIGTERM on Linux: the handler only raises the flags; the
// port's ioctls go on (SA_RESTART), a claim's sleep ends with EINTR and
// the waits look at the flags.
#include "doctor/interrupt.h"

#include <csignal>
#include <cstring>

static void on_signal(int number)
{
    note_interrupt(number);
}

void catch_interrupt()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int numbers[] = {SIGINT, SIGTERM};
    for (int number : numbers) {
        struct sigaction previous;
        sigaction(number, nullptr, &previous);
        if (previous.sa_handler != SIG_IGN) sigaction(number, &action, nullptr);
    }
}
