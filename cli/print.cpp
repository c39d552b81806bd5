#include "cli/command.h"
#include "cli/output.h"
#include "lib/open.h"
#include "routines/routines.h"

// Here, beside the commands that print, which the dispatcher runs: it
// asks this too, and nothing here reaches back into it.
bool command_done(vexlor_link link, int status)
{
    return status == VEXLOR_OK || library_command_done(link);
}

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

void print_process_heading()
{
    out_print("\nStart Processing...\n\n");
    out_print("Processed Array Data\n");
    out_print("Index    Input    S/W Output    H/W Output\n");
    out_print("___________________________________________\n");
    out_print("\n");
}

void print_process_table(const vexlor_process_result* result)
{
    for (int i = 0; i < result->length; ++i)
        out_print("%02x       %02x       %02x            %02x\n", static_cast<unsigned>(i),
                  static_cast<unsigned>(result->input[i]), static_cast<unsigned>(result->host[i]),
                  static_cast<unsigned>(result->peer[i]));
    // 64-bit so that "%lld" prints the digits a 32-bit "%ld" would.
    out_print("\nProcessing Time:  %lldus           %lldus\n", static_cast<long long>(result->host_us),
              static_cast<long long>(result->peer_us));
    out_print("\nEnd Processing.\n\n");
}

// The heading is out before the first byte: on a console it shows while
// the peer is waited on. A port that cannot run the command shows none of
// it. A table with answers the peer never gave would mislead: a stopped
// run shows the heading alone.
void run_process(vexlor_link link)
{
    int ready = library_ready(link, true);
    if (ready != VEXLOR_OK) end_stopped_run(link, ready);
    print_process_heading();
    vexlor_process_result result;
    int status = vexlor_process(link, PROCESS_PACKET + 1, PROCESS_PACKET[0], &result);
    if (command_done(link, status))
        print_process_table(&result);
    if (status != VEXLOR_OK) end_stopped_run(link, status);
}

// The time of a stream cut short is no figure of the link.
void run_timing(vexlor_link link)
{
    vexlor_timing_result result;
    int status = vexlor_timing(link, &result);
    if (command_done(link, status))
        print_timing_line(result.elapsed_ms);
    if (status != VEXLOR_OK) end_stopped_run(link, status);
}

void run_debug(vexlor_link link)
{
    int status = vexlor_debug(link);
    if (status != VEXLOR_OK) end_stopped_run(link, status);
}
