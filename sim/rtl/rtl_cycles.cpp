/*
 * Settles the clock count of a port access from one environment variable, with the default stored
 * before any parsing.
 */
#include "sim/rtl/rtl_peer.h"
#include "sim/peer/peer_config.h"

#include <cstdio>
#include <cstdlib>

bool rtl_cycles_from_environment(uint32_t* cycles, char* error, int error_size)
{
    *cycles = RTL_DEFAULT_CYCLES;
    const char* text = getenv("VEXLOR_RTL_CYCLES");
    if (text == nullptr || *text == '\0') return true;
    int64_t value = 0;
    // The parser accepts 0, which must be refused here: an access of no clocks would never advance
    // the peer.
    if (!sim_parse_count(text, RTL_MAX_CYCLES, &value) || value == 0) {
        snprintf(error, error_size,
                 "VEXLOR_RTL_CYCLES=%.40s is not a number of clock cycles per port access (1 to 1000000)", text);
        return false;
    }
    *cycles = static_cast<uint32_t>(value);
    return true;
}
