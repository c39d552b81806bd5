#include "cli/command.h"
#include "cli/output.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/stop.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] void end_stopped_run()
{
    int signal_number = link_stop_signal;
    stop_watch_end();
    // An interrupt that came after the last wait stopped nothing itself:
    // the command is done, and there is no wait to report.
    if (!link_stopped()) link_stop(STOP_INTERRUPTED, "");
    int reason = link_progress.stop;
    // The port first: writing out the output may block on a pipe nobody
    // reads, and the peer must not be left with the request raised.
    leave_to_idle();
    port_finish();
    // Output that could not be written is reported on its own line. The
    // status of an interrupt or a time-out bound still tells of the stall;
    // a failure gives way to the lost output, as at a command's end.
    int status = finish_output(reason == STOP_FAILED ? EXIT_LINK_FAILED : 0);
    if (link_progress.stop_line[0] != '\0') {
        fputs(link_progress.stop_line, stderr);
        fflush(stderr);
    }
    if (reason == STOP_INTERRUPTED) end_interrupted(signal_number);
    exit(reason == STOP_TIMED_OUT ? EXIT_TIMED_OUT : with_handshake_status(status));
}

int with_handshake_status(int status)
{
    return status == 0 && port_handshake_broken() ? EXIT_HANDSHAKE_BROKEN : status;
}
