#include "cli/output.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/stop.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] void end_stopped_run(int reason)
{
    int signal_number = link_stop_signal;
    stop_watch_end();
    // The port first: writing out the output may block on a pipe nobody
    // reads, and the peer must not be left with the request raised.
    leave_to_idle();
    port_finish();
    char line[512];
    format_stop_report(&link_progress, reason, line, sizeof line);
    // Output that could not be written is reported on its own line; the
    // status still tells of the stall.
    finish_output(0);
    if (line[0] != '\0') {
        fputs(line, stderr);
        fflush(stderr);
    }
    if (reason == STOP_INTERRUPTED) end_interrupted(signal_number);
    exit(EXIT_TIMED_OUT);
}
