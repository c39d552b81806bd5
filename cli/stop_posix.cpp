#include "cli/stop.h"

#include "lib/vexlor.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

static const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

static std::atomic<int> signal_seen{0};

static void on_stop_signal(int number)
{
    signal_seen = number;
    vexlor_interrupt(number);
}

int stop_signal_number()
{
    return signal_seen;
}

void stop_watch_start()
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_stop_signal;
    // Restarted: the port's ioctls and the writes to standard output go on.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : STOP_SIGNALS) {
        struct sigaction previous;
        sigaction(number, nullptr, &previous);
        // A signal ignored by whoever started us (nohup, a background job
        // of a shell without job control) stays ignored.
        if (previous.sa_handler != SIG_IGN) sigaction(number, &action, nullptr);
    }
}

void stop_watch_end()
{
    for (int number : STOP_SIGNALS) {
        struct sigaction previous;
        sigaction(number, nullptr, &previous);
        if (previous.sa_handler == on_stop_signal) signal(number, SIG_DFL);
    }
}

[[noreturn]] void end_interrupted(int signal_number)
{
    // The files still in stdio's buffers (the simulator's trace among them)
    // would be lost: a signal runs no exit handlers.
    fflush(nullptr);
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);  // only where the signal could not end us
}
