// Ctrl-C, Ctrl-Break and the console's closing on Windows, whose handler
// runs on a thread of its own: it raises the flags and waits, so that the
// main thread's next look stops the doctor, puts the port back and ends
// the process (and this thread). Returning would let Windows end the
// process at once, the port as it stood.
#include "doctor/interrupt.h"

#include <windows.h>

#include <csignal>

static BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    note_interrupt(SIGINT);
    for (;;) Sleep(INFINITE);
}

void catch_interrupt()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}
