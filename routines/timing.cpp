/*
 * Times a repeating byte pattern sent to the peer, looking for a stopped link before each table.
 */
#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

// The stream is 00..ff over and over: one table, sent whole each time.
const int32_t TIMING_TABLE_LENGTH = 256;
// The loop steps by 256 and tests only for less, so another total would overshoot; 102400 is 400
// tables.
static_assert(TIMING_BYTE_COUNT % TIMING_TABLE_LENGTH == 0, "the stream is whole tables");

void link_timing(Link* link, TimingFigures* figures)
{
    uint8_t table[TIMING_TABLE_LENGTH];
    for (int32_t i = 0; i < TIMING_TABLE_LENGTH; ++i) table[i] = static_cast<uint8_t>(i);
    uint32_t t0 = tick_count();
    int32_t sent = 0;
    for (; sent < TIMING_BYTE_COUNT && !link_stopped(link); sent += TIMING_TABLE_LENGTH)
        send_bytes(link, table, TIMING_TABLE_LENGTH);
    figures->elapsed_ms = tick_count() - t0;
    figures->bytes = sent;
}
