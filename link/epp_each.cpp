/*
 * Moves a block one EPP cycle per byte for epp_block, which takes a short count as a time-out.
 */
#include "link/epp.h"

int32_t epp_write_each(Link* link, const uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        port_write(link, EPP_DATA_REG, bytes[i]);
        // A time-out at bytes[3] returns 3, the bytes confirmed before it.
        if ((port_read(link, STATUS_REG) & STATUS_EPP_TIMEOUT) != 0) return i;
    }
    return count;
}

int32_t epp_read_each(Link* link, uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint8_t value = port_read(link, EPP_DATA_REG);
        // Checked before the store, so a timed-out read leaves bytes[i] as it was.
        if ((port_read(link, STATUS_REG) & STATUS_EPP_TIMEOUT) != 0) return i;
        bytes[i] = value;
    }
    return count;
}
