#include "cli/stop.h"

#include "lib/vexlor.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <windows.h>

// What a program ended by Ctrl-C returns on Windows (STATUS_CONTROL_C_EXIT).
static const UINT EXIT_CONTROL_C = 0xC000013A;

// Set and cleared by the main thread, read by the handler's.
static std::atomic<bool> watching{false};
static std::atomic<int> signal_seen{0};

// Runs on a thread of its own, so the flag it raises is an atomic the
// main thread's polls read. It only raises the flag and then waits: the
// main thread's next poll of the peer stops the run, whose end leaves the
// port idle, reports and ends the process, and with it this thread. Returning would let Windows
// end the process at once for a closed console.
static BOOL WINAPI on_console_event(DWORD event)
{
    if (!watching) return FALSE;
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    signal_seen = SIGINT;
    vexlor_interrupt(SIGINT);
    for (;;) Sleep(INFINITE);
}

int stop_signal_number()
{
    return signal_seen;
}

void stop_watch_start()
{
    watching = true;
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void stop_watch_end()
{
    watching = false;
}

[[noreturn]] void end_interrupted(int)
{
    fflush(nullptr);
    ExitProcess(EXIT_CONTROL_C);
}
