// The peer's record of port accesses as compact text: "C01" a control
// write, "D5a" a data write, "d5a" a data read, "S1"/"S0" a run of status
// reads that saw bit 7 at that level ("S1*3" when the run had 3 reads).
#pragma once

#include "sim/peer/peer.h"

#include <string>

inline std::string trace_text(const Peer* peer, bool show_counts = false)
{
    std::string text;
    char token[32];
    int64_t n = peer->access_count < PEER_TRACE_CAPACITY ? peer->access_count : PEER_TRACE_CAPACITY;
    for (int64_t i = 0; i < n; ++i) {
        const PortAccess& a = peer->trace[i];
        if (!a.write && a.port == 0x379) {
            int level = a.value >> 7;
            int64_t run = 1;
            while (i + run < n && !peer->trace[i + run].write && peer->trace[i + run].port == 0x379 &&
                   (peer->trace[i + run].value >> 7) == level)
                ++run;
            i += run - 1;
            if (show_counts && run > 1)
                snprintf(token, sizeof token, "S%d*%lld", level, static_cast<long long>(run));
            else
                snprintf(token, sizeof token, "S%d", level);
        } else {
            char kind = a.port == 0x37A ? 'C' : a.port == 0x378 ? (a.write ? 'D' : 'd') : '?';
            if (!a.write && a.port != 0x378) kind = 'r';
            snprintf(token, sizeof token, "%c%02x", kind, a.value);
        }
        if (!text.empty()) text += ' ';
        text += token;
    }
    return text;
}
