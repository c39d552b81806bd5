/*
 * Flushes output first, so lost output outranks a broken handshake's status.
 */
#include "cli/command.h"
#include "cli/output.h"

#include <cstdlib>

[[noreturn]] void end_process(int status)
{
    exit(with_handshake_status(finish_output(status)));
}
