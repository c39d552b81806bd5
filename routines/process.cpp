#include "cli/output.h"
#include "link/link.h"
#include "link/progress.h"
#include "platform/clock.h"
#include "routines/routines.h"

void process_samples(const uint8_t* packet, uint8_t* result)
{
    int count = packet[0];
    result[0] = packet[0];
    if (count == 0) return;
    int32_t sum = 0;
    for (int i = 1; i <= count; ++i) sum += packet[i];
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

void run_process()
{
    uint8_t host_result[PROCESS_PACKET_LENGTH];
    uint8_t peer_result[PROCESS_PACKET_LENGTH];

    out_print("\nStart Processing...\n\n");
    out_print("Processed Array Data\n");
    out_print("Index    Input    S/W Output    H/W Output\n");
    out_print("___________________________________________\n");
    out_print("\n");

    uint32_t t0 = tick_count();
    process_samples(PROCESS_PACKET, host_result);
    uint32_t t1 = tick_count();
    uint32_t t2 = tick_count();
    send_bytes(PROCESS_PACKET, PROCESS_PACKET_LENGTH);
    for (int i = 0; i < PROCESS_PACKET_LENGTH && !link_stopped(); ++i) peer_result[i] = receive_byte();
    uint32_t t3 = tick_count();
    // A table with answers the peer never gave would mislead: a stopped
    // run shows the heading alone.
    if (link_stopped()) return;

    for (int i = 0; i < PROCESS_PACKET_LENGTH; ++i)
        out_print("%02x       %02x       %02x            %02x\n", static_cast<unsigned>(i),
                  static_cast<unsigned>(PROCESS_PACKET[i]), static_cast<unsigned>(host_result[i]),
                  static_cast<unsigned>(peer_result[i]));

    // 64-bit so that "%lld" prints the digits a 32-bit "%ld" would.
    long long host_us = static_cast<long long>(t1 - t0) * 1000;
    long long link_us = static_cast<long long>(t3 - t2) * 1000;
    out_print("\nProcessing Time:  %lldus           %lldus\n", host_us, link_us);
    out_print("\nEnd Processing.\n\n");
}
