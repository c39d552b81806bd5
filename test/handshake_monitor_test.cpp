// The handshake monitor on sequences of pins no port layer makes on its
// own: the kernel's requests a peer must leave alone, and a peer that
// answers them or breaks a rule around them.
#include "sim/record/handshake_monitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One step: the control register's pin bits, BUSY, and the peer's drive.
struct Step {
    uint8_t control;
    bool busy;
    bool drives;
    uint8_t data;
};

struct MonitorCase {
    const char* name;
    std::vector<Step> steps;
    int first;  // the first rule broken, or HANDSHAKE_KEPT
    int64_t total;
};

const uint8_t WRITE = 0x05;                // nSTROBE low, INIT high
const uint8_t READ = 0x24;                 // INIT high, the host's drivers off
const uint8_t NEGOTIATION_START = 0x0C;    // INIT high, nSELECT IN low
const uint8_t NEGOTIATION_REQUEST = 0x06;  // nSELECT IN high and nAUTOFD low in one write

const MonitorCase CASES[] = {
    {"a write answered and released", {{WRITE, false, false, 0}, {WRITE | 0x02, true, false, 0}, {WRITE, false, false, 0}},
     HANDSHAKE_KEPT, 0},
    {"a read answered, its byte held to the release",
     {{READ, false, false, 0}, {READ | 0x02, false, true, 0x5a}, {READ | 0x02, true, true, 0x5a}, {READ, true, true, 0x5a},
      {READ, false, false, 0}},
     HANDSHAKE_KEPT, 0},
    // The kernel's IEEE 1284 negotiation, left alone by the peer.
    {"the negotiation ignored",
     {{NEGOTIATION_START, false, false, 0}, {NEGOTIATION_REQUEST, false, false, 0}, {NEGOTIATION_START, false, false, 0}},
     HANDSHAKE_KEPT, 0},
    {"the negotiation answered",
     {{NEGOTIATION_START, false, false, 0}, {NEGOTIATION_REQUEST, false, false, 0}, {NEGOTIATION_REQUEST, true, false, 0}},
     HANDSHAKE_UNASKED, 1},
    // A request under lines that are neither a write's nor a read's.
    {"a probe answered", {{0x0E & ~0x02, false, false, 0}, {0x0E, true, false, 0}}, HANDSHAKE_UNASKED, 1},
    // INIT falling under a request not yet answered takes it back.
    {"a request taken back, then answered",
     {{WRITE, false, false, 0}, {WRITE | 0x02, false, false, 0}, {0x03, false, false, 0}, {0x03, true, false, 0}},
     HANDSHAKE_UNASKED, 1},
    {"let go early, then driving past the read",
     {{READ, false, false, 0}, {READ | 0x02, true, true, 0x11}, {READ | 0x02, false, true, 0x11}, {0x04, false, true, 0x11}},
     HANDSHAKE_LET_GO, 2},
    {"a byte changed before the release",
     {{READ, false, false, 0}, {READ | 0x02, true, true, 0x11}, {READ | 0x02, true, true, 0x12},
      {READ | 0x02, true, true, 0x13}},
     HANDSHAKE_DATA, 1},
    {"driving against the host", {{WRITE, false, false, 0}, {WRITE | 0x02, true, true, 0}, {WRITE, false, true, 0}},
     HANDSHAKE_CONTENTION, 1},
};

TEST(HandshakeMonitor, TellsOurRequestsFromTheKernelsAndFindsEachRule)
{
    for (const MonitorCase& c : CASES) {
        SCOPED_TRACE(c.name);
        HandshakeMonitor monitor;
        HandshakePins idle = {0x00, false, false, 0};
        monitor_begin(&monitor, &idle);
        int first = HANDSHAKE_KEPT;
        for (const Step& step : c.steps) {
            HandshakePins pins = {step.control, step.busy, step.drives, step.data};
            int rule = monitor_step(&monitor, &pins);
            if (first == HANDSHAKE_KEPT) first = rule;
        }
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(monitor.total, c.total);
    }
}

}  // namespace
