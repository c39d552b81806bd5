/*
 * Moves samples towards their mean on the host, has the peer answer the same packet, and times the
 * two separately.
 */
#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

#include <cstring>

void process_samples(const uint8_t* packet, uint8_t* result)
{
    int count = packet[0];
    result[0] = packet[0];
    // Without samples there is no mean, and the division below would be by zero.
    if (count == 0) return;
    int32_t sum = 0;
    for (int i = 1; i <= count; ++i) sum += packet[i];
    // Both divisions cut off: PROCESS_PACKET sums to 510 over 11 samples, so the mean is 46, 0
    // becomes 23 and 170 becomes 170 - 62 = 108.
    int mean = static_cast<uint8_t>(sum / count);
    for (int i = 1; i <= count; ++i) {
        int x = packet[i];
        if (x < mean)
            result[i] = static_cast<uint8_t>(x + (mean - x) / 2);
        else if (x > mean)
            result[i] = static_cast<uint8_t>(x - (x - mean) / 2);
        else
            result[i] = static_cast<uint8_t>(mean);
    }
}

void link_process(Link* link, const uint8_t* packet, ProcessFigures* figures)
{
    int32_t length = packet[0] + 1;
    memset(figures, 0, sizeof *figures);
    figures->length = length;
    memcpy(figures->input, packet, static_cast<size_t>(length));
    uint32_t t0 = tick_count();
    process_samples(packet, figures->host);
    uint32_t t1 = tick_count();
    uint32_t t2 = tick_count();
    send_bytes(link, packet, length);
    receive_bytes(link, figures->peer, length);
    uint32_t t3 = tick_count();
    figures->host_ms = t1 - t0;
    figures->peer_ms = t3 - t2;
}
