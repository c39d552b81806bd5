// --link through the library, as vexlor -process runs it: the packet of
// eleven samples in each link mode the port offers, with every wait on
// the peer bounded so that a silent peer is a finding.
#include "doctor/interrupt.h"
#include "doctor/link_check.h"

#include "lib/vexlor.h"

#include <cstdint>
#include <cstring>

static const uint8_t SAMPLES[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55};
static const int32_t SAMPLE_COUNT = sizeof SAMPLES;
static const uint32_t WAIT_BOUND_MS = 2000;

// The library's line names the program; the finding needs only its text,
// which already says what to check.
static const char* without_program(const char* line)
{
    const char* text = strstr(line, ": ");
    return text != nullptr && text - line < 20 ? text + 2 : line;
}

static void process_round(const DoctorLink* door, const char* port, int mode, Findings* findings)
{
    const char* mode_name = mode == VEXLOR_MODE_EPP ? "EPP mode" : "the handshake";
    vexlor_link link = -1;
    if (open_doctor_link(door, mode, WAIT_BOUND_MS, &link) != VEXLOR_OK) {
        add_finding(findings, "link", LEVEL_PROBLEM, without_program(vexlor_message(-1)),
                    "%s: the link cannot be opened in %s", port, mode_name);
        return;
    }
    static vexlor_process_result result;
    int status = vexlor_process(link, SAMPLES, SAMPLE_COUNT, &result);
    if (status != VEXLOR_OK) {
        add_finding(findings, "link", LEVEL_PROBLEM, without_program(vexlor_message(link)),
                    "%s: -process in %s failed", port, mode_name);
    } else {
        int differ = -1;
        for (int32_t i = 0; i < result.length && differ < 0; ++i)
            if (result.host[i] != result.peer[i]) differ = i;
        if (differ < 0)
            add_finding(findings, "link", LEVEL_OK, nullptr,
                        "%s: -process in %s came back equal: %d bytes each way, the peer's answer as the host's",
                        port, mode_name, static_cast<int>(result.length));
        else
            add_finding(findings, "link", LEVEL_PROBLEM,
                        "check the data lines (pins 2-9) between the port and the peer, and the peer's processing",
                        "%s: -process in %s came back different: byte %d is %02x from the host, %02x from the peer",
                        port, mode_name, differ + 1, result.host[differ], result.peer[differ]);
    }
    vexlor_close(link);
}

void check_link(const DoctorLink* door, const char* shown, bool offers_epp, Findings* findings)
{
    process_round(door, shown, VEXLOR_MODE_HANDSHAKE, findings);
    if (offers_epp && !doctor_interrupted()) process_round(door, shown, VEXLOR_MODE_EPP, findings);
}

void interrupt_link(int signal_number)
{
    vexlor_interrupt(signal_number);
}
