#include "sim/record/handshake_report.h"

#include "link/progress.h"

#include <cstdio>

void report_first_violation(const char* program, const char* at, int rule)
{
    const LinkProgress* progress = &link_progress;
    char where[160];
    bool sending = progress->direction == DIRECTION_TO_PEER;
    int32_t done = sending ? progress->sent : progress->received;
    if (done == 0)
        snprintf(where, sizeof where, "in %.40s, before its first byte", progress->command);
    else
        snprintf(where, sizeof where, "in %.40s, byte %ld of %ld (%s)", progress->command, static_cast<long>(done),
                 static_cast<long>(sending ? progress->sent_total : progress->received_total),
                 sending ? "host to peer" : "peer to host");
    fprintf(stderr, "%s: the peer broke the handshake at %s, %s: %s\n", program, at, where, monitor_rule_text(rule));
    fflush(stderr);
}

void report_violation_counts(const char* program, const HandshakeMonitor* monitor)
{
    if (monitor->total == 0) return;
    fprintf(stderr, "%s: the peer broke the handshake %lld time%s:", program, static_cast<long long>(monitor->total),
            monitor->total == 1 ? "" : "s");
    for (int rule = 0; rule < HANDSHAKE_RULES; ++rule)
        fprintf(stderr, "%s %s %lld", rule == 0 ? "" : ",", monitor_rule_name(rule),
                static_cast<long long>(monitor->counts[rule]));
    fputc('\n', stderr);
    fflush(stderr);
}
