/*
 * Formats the monitor's rule numbers and counts as messages in the caller's buffer, where snprintf
 * cuts a line that is too long.
 */
#include "sim/record/handshake_report.h"

#include <cstdio>

void first_violation_line(char* line, int size, const char* program, const char* at, const char* where, int rule)
{
    snprintf(line, static_cast<size_t>(size), "%s: the peer broke the handshake at %s%s%s: %s", program, at,
             *where != '\0' ? ", " : "", where, monitor_rule_text(rule));
}

bool violation_counts_line(char* line, int size, const char* program, const HandshakeMonitor* monitor)
{
    if (monitor->total == 0) return false;
    int used = snprintf(line, static_cast<size_t>(size), "%s: the peer broke the handshake %lld time%s:", program,
                        static_cast<long long>(monitor->total), monitor->total == 1 ? "" : "s");
    // snprintf returns the length the uncut text needs, so a cut takes `used` to `size` or beyond
    // and ends the loop before `size - used` reaches zero.
    for (int rule = 0; rule < HANDSHAKE_RULES && used >= 0 && used < size; ++rule)
        used += snprintf(line + used, static_cast<size_t>(size - used), "%s %s %lld", rule == 0 ? "" : ",",
                         monitor_rule_name(rule), static_cast<long long>(monitor->counts[rule]));
    return true;
}
