#include "cli/command.h"
#include "cli/output.h"
#include "cli/stop.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

static bool peer_broke_handshake = false;

void end_run(vexlor_link link)
{
    // Asked before the close, which frees the port layer's record.
    int broken = 0;
    peer_broke_handshake = vexlor_handshake_broken(link, &broken) == VEXLOR_OK && broken == 1;
    vexlor_close(link);
}

int with_handshake_status(int status)
{
    return status == 0 && peer_broke_handshake ? EXIT_HANDSHAKE_BROKEN : status;
}

void print_note(void*, const char* line)
{
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
}

// Output that could not be written is reported on its own line before
// the stop's. The status of an interrupt or a time-out bound still tells
// of the stall; a failure gives way to the lost output, as at a command's
// end.
[[noreturn]] void end_stopped_run(vexlor_link link, int status)
{
    int signal_number = stop_signal_number();
    stop_watch_end();
    char line[VEXLOR_MESSAGE_SIZE];
    snprintf(line, sizeof line, "%s", vexlor_message(link));
    // The port first (the library has left it idle): writing out the
    // output may block on a pipe nobody reads.
    end_run(link);
    int exit_status = finish_output(status == VEXLOR_PORT_ERROR ? EXIT_LINK_FAILED : 0);
    if (line[0] != '\0') {
        fprintf(stderr, "%s\n", line);
        fflush(stderr);
    }
    if (status == VEXLOR_INTERRUPTED) end_interrupted(signal_number != 0 ? signal_number : SIGINT);
    exit(status == VEXLOR_TIMED_OUT ? EXIT_TIMED_OUT : with_handshake_status(exit_status));
}

[[noreturn]] void end_failed_open(int status)
{
    int signal_number = stop_signal_number();
    stop_watch_end();
    int exit_status = finish_output(EXIT_LINK_FAILED);
    const char* line = vexlor_message(-1);
    if (*line != '\0') {
        fprintf(stderr, "%s\n", line);
        fflush(stderr);
    }
    if (status == VEXLOR_INTERRUPTED) end_interrupted(signal_number != 0 ? signal_number : SIGINT);
    exit(exit_status);
}
