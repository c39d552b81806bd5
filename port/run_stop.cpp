#include "port/port_ops.h"

#include <cstdio>

void run_stop(RunStop* stop, int reason, const char* line)
{
    // What follows the first stop is its consequence (a port access that
    // fails while the port is left idle): the first one is reported.
    if (stop->reason != STOP_NONE) return;
    stop->reason = reason;
    snprintf(stop->line, sizeof stop->line, "%s", line);
}

void advise_without_epp(const PortHost* host, char* text, int size)
{
    if (host->mode_setting != nullptr)
        snprintf(text, static_cast<size_t>(size), "run without %s", host->mode_setting);
    else
        snprintf(text, static_cast<size_t>(size), "open the link in handshake mode");
}
