// The advice of a stopped run draws only on what was seen. A layer that
// sees the pins may have watched the peer break the handshake where the
// status reads saw nothing: here a peer whose BUSY pulse was too short for
// any status read, so BUSY always reads low.
#include "link/link.h"
#include "link/progress.h"
#include "port/registers.h"
#include "test/fake_clock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

struct BriefPeer {
    bool broken;       // what the layer's monitor found
    bool busy;         // BUSY as every status read finds it
    bool epp_timeout;  // the port's EPP flag, set by a data cycle nobody saw answered
};

void brief_write(void* port, uint32_t reg, uint8_t)
{
    BriefPeer* peer = static_cast<BriefPeer*>(port);
    if (reg == EPP_DATA_REG) peer->epp_timeout = true;
    if (reg == STATUS_REG) peer->epp_timeout = false;
}

uint8_t brief_read(void* port, uint32_t reg)
{
    const BriefPeer* peer = static_cast<const BriefPeer*>(port);
    if (reg != STATUS_REG) return 0xFF;
    return static_cast<uint8_t>((peer->busy ? 0 : STATUS_READY) | (peer->epp_timeout ? STATUS_EPP_TIMEOUT : 0));
}

void brief_begin(void*, bool)
{
}

bool brief_broken(void* port)
{
    return static_cast<BriefPeer*>(port)->broken;
}

void brief_close(void*)
{
}

const PortOps BRIEF_OPS = {"brief", brief_write, brief_read, nullptr, brief_begin, brief_broken, brief_close, nullptr};

struct Case {
    const char* name;
    int mode;
    bool interrupted;  // an interrupt at the first poll, else the bound ends the wait
    bool broken;
    bool busy;
    const char* wanted;     // in the stop's line
    const char* unwanted;   // never in it
};

const char* const BREAK = "(the peer broke the handshake on this link, as reported: mend that before looking at the pins)";

// BUSY read high is what it is: the advice for a peer that holds it stays.
const Case CASES[] = {
    {"a stall, nothing else seen", PORT_MODE_HANDSHAKE, false, false, false,
     "waiting for the peer's answer to the request; status 0x80 (the peer never raised BUSY: check pin 14", BREAK},
    {"a stall after a break", PORT_MODE_HANDSHAKE, false, true, false, BREAK, "pin 14"},
    {"BUSY held high after a break", PORT_MODE_HANDSHAKE, false, true, true,
     "waiting for the peer to be ready before the request; status 0x00 (the peer holds BUSY high", BREAK},
    {"an interrupt as the wait begins", PORT_MODE_HANDSHAKE, true, false, false,
     "(the wait had only begun: nothing points to a fault of the peer's)", BREAK},
    {"an interrupt after a break", PORT_MODE_HANDSHAKE, true, true, false, BREAK, "nothing points to a fault"},
    {"an EPP time-out, nothing else seen", PORT_MODE_EPP, false, false, false,
     "vexlor: the peer did not answer within the port's EPP time-out; 0 bytes were confirmed", BREAK},
    {"an EPP time-out after a break", PORT_MODE_EPP, false, true, false,
     "vexlor: the port's EPP cycle timed out; 0 bytes were confirmed before it, none is sent again (the peer broke",
     "did not answer"},
    {"an EPP time-out with BUSY high after a break", PORT_MODE_EPP, false, true, true,
     "vexlor: the peer did not answer within the port's EPP time-out; 0 bytes were confirmed", BREAK},
};

TEST(StopAdvice, NeverContradictsWhatTheLayerSaw)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        fake_clock_reset(0, 1);
        BriefPeer peer = {c.broken, c.busy, false};
        Link link = {};  // the host's fields link_init leaves to the caller stay empty
        link_init(&link, &BRIEF_OPS, &peer, c.mode, 5);
        progress_begin(&link, "+41", 1, 0);
        if (c.interrupted) interrupt_calls_under_way(SIGINT);
        send_byte(&link, 0x41);
        std::string line = link.stop.line;
        interrupts_clear();
        ASSERT_NE(link.stop.reason, STOP_NONE);
        EXPECT_NE(line.find(c.wanted), std::string::npos) << line;
        EXPECT_EQ(line.find(c.unwanted), std::string::npos) << line;
    }
}

// A slow, healthy peer: it answers every request, and the release, after
// `latency` status reads, until it has answered `answers` requests; then
// it never answers, and Ctrl-C comes at the `interrupt_at`th status read
// of that wait.
struct SlowPeer {
    uint64_t latency;
    int answers;
    uint64_t interrupt_at;
    bool request;
    bool ready;
    uint64_t reads;  // since the request last changed
    int answered;
};

void slow_write(void* port, uint32_t reg, uint8_t value)
{
    SlowPeer* peer = static_cast<SlowPeer*>(port);
    bool request = reg == CONTROL_REG && (value & CTL_BIT_REQUEST) != 0;
    if (reg == CONTROL_REG && request != peer->request) {
        peer->request = request;
        peer->reads = 0;
    }
}

uint8_t slow_read(void* port, uint32_t reg)
{
    SlowPeer* peer = static_cast<SlowPeer*>(port);
    if (reg != STATUS_REG) return 0xFF;
    ++peer->reads;
    bool stalled = peer->request && peer->answered >= peer->answers;
    if (peer->ready == peer->request && !stalled && peer->reads >= peer->latency) {
        peer->ready = !peer->request;
        if (peer->request) ++peer->answered;
    }
    if (stalled && peer->reads == peer->interrupt_at) interrupt_calls_under_way(SIGINT);
    return peer->ready ? STATUS_READY : 0;
}

const PortOps SLOW_OPS = {"slow", slow_write, slow_read, nullptr, brief_begin, nullptr, brief_close, nullptr};

struct SlowCase {
    int answers;
    uint64_t interrupt_at;
    const char* advice;  // the stop line's, in its brackets
};

// Ctrl-C during a wait no longer than the slow answers before it (twice
// the slowest) names no fault and says what is known; one that clearly
// outlasted them, or with nothing answered yet, keeps the advice of where
// it stood.
TEST(StopAdvice, ASlowPeerIsJudgedByItsOwnAnswers)
{
    const char* const PIN_14 = "(the peer never raised BUSY: check pin 14 (the request) at the peer, then pin 11)";
    const SlowCase cases[] = {
        {0, 15000, PIN_14},
        {50, 15000,
         "(the peer had answered 50 requests on this link, the slowest after 20000 status reads; this wait had "
         "lasted 15000: nothing points to a fault of the peer's)"},
        {1, 35000,
         "(the peer had answered 1 request on this link, the slowest after 20000 status reads; this wait had "
         "lasted 35000: nothing points to a fault of the peer's)"},
        {50, 45000, PIN_14},
        {50, 100, "(the wait had only begun: nothing points to a fault of the peer's)"},
    };
    for (const SlowCase& c : cases) {
        SCOPED_TRACE(c.interrupt_at);
        SlowPeer peer = {20000, c.answers, c.interrupt_at, false, true, 0, 0};
        Link link = {};
        link_init(&link, &SLOW_OPS, &peer, PORT_MODE_HANDSHAKE, 0);
        uint8_t bytes[60] = {};
        progress_begin(&link, "send", 60, 0);
        send_bytes(&link, bytes, 60);
        std::string line = link.stop.line;
        ASSERT_EQ(link.stop.reason, STOP_INTERRUPTED);
        EXPECT_NE(line.find("waiting for the peer's answer to the request; status 0x80 " + std::string(c.advice)),
                  std::string::npos)
            << line;
    }
}

}  // namespace
