#include "cli/output.h"
#include "link/link.h"
#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

void print_timing_line(uint32_t elapsed_ms)
{
    // 64-bit: d * 10000 leaves the 32-bit range after about 3.5 minutes.
    long long d = elapsed_ms;
    long long per_byte_tenths = d * 10000 / TIMING_BYTE_COUNT;
    if (d == 0) {
        // Under one tick: the throughput is only bounded, not measured.
        out_print("0ms/100KB = 0.0us/B = >100000KB/s\n");
        return;
    }
    out_print("%lldms/%lldKB = %lld.%lldus/B = %lld.%lldKB/s\n", d, 100LL, d * 1000 / TIMING_BYTE_COUNT,
              per_byte_tenths % 10, 100000 / d, (1000000 / d) % 10);
}

// The stream is 00..ff over and over: one table, sent whole each time.
const int32_t TIMING_TABLE_LENGTH = 256;
static_assert(TIMING_BYTE_COUNT % TIMING_TABLE_LENGTH == 0, "the stream is whole tables");

void run_timing()
{
    uint8_t table[TIMING_TABLE_LENGTH];
    for (int32_t i = 0; i < TIMING_TABLE_LENGTH; ++i) table[i] = static_cast<uint8_t>(i);
    uint32_t t0 = tick_count();
    for (int32_t sent = 0; sent < TIMING_BYTE_COUNT && !link_stopped(); sent += TIMING_TABLE_LENGTH)
        send_bytes(table, TIMING_TABLE_LENGTH);
    // The time of a stream cut short is no figure of the link.
    if (!link_stopped()) print_timing_line(tick_count() - t0);
}
