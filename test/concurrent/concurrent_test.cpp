// The real handshake code against a peer that runs beside it on its own
// thread and answers each phase after a random delay.
#include "link/link.h"
#include "link/progress.h"
#include "routines/routines.h"
#include "test/concurrent/threaded_peer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// VEXLOR_PEER_SEED replays another sequence of delays.
uint64_t seed()
{
    const char* text = getenv("VEXLOR_PEER_SEED");
    return text != nullptr && *text != '\0' ? strtoull(text, nullptr, 0) : 0x5EED0F7E57ull;
}

// Up to 64 pause spins per phase, and now and then a sleep, long enough
// for the host to poll many times through one phase.
Link link;

void start_peer()
{
    link_init(&link, &THREADED_PEER_OPS, nullptr, PORT_MODE_HANDSHAKE, 0);
    ThreadedPeerConfig config;
    config.seed = seed();
    config.max_delay_spins = 64;
    config.long_delay_odds = 512;
    threaded_peer_start(config);
}

std::string violations()
{
    std::string text = std::to_string(threaded_peer.violations.load()) + " violation(s):";
    for (const char* note : threaded_peer_violation_notes()) text += std::string(" [") + note + "]";
    return text;
}

// Where the first byte differs, or -1.
int64_t first_difference(const std::vector<uint8_t>& got, uint8_t (*expected)(int64_t))
{
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != expected(static_cast<int64_t>(i))) return static_cast<int64_t>(i);
    return -1;
}

uint8_t timing_byte(int64_t n)
{
    return static_cast<uint8_t>(n & 0xFF);
}

TEST(ConcurrentPeer, TimingRunDeliversEveryByteOnceInOrder)
{
    SCOPED_TRACE("seed " + std::to_string(seed()));
    start_peer();
    TimingFigures figures;
    link_timing(&link, &figures);
    threaded_peer_stop();

    EXPECT_EQ(threaded_peer.violations.load(), 0) << violations();
    EXPECT_FALSE(link_stopped(&link));
    EXPECT_EQ(figures.bytes, TIMING_BYTE_COUNT);
    ASSERT_EQ(threaded_peer.received.size(), size_t(TIMING_BYTE_COUNT));
    EXPECT_EQ(first_difference(threaded_peer.received, timing_byte), -1);
    EXPECT_EQ(threaded_peer.transfers.load(), TIMING_BYTE_COUNT);
}

TEST(ConcurrentPeer, HostReceivesEveryPeerByteOnceInOrder)
{
    SCOPED_TRACE("seed " + std::to_string(seed()));
    start_peer();
    std::vector<uint8_t> got(TIMING_BYTE_COUNT);
    for (uint8_t& byte : got) byte = receive_byte(&link);
    threaded_peer_stop();

    EXPECT_EQ(threaded_peer.violations.load(), 0) << violations();
    EXPECT_EQ(threaded_peer.sent, TIMING_BYTE_COUNT);
    EXPECT_EQ(first_difference(got, peer_byte), -1);
    EXPECT_EQ(threaded_peer.transfers.load(), TIMING_BYTE_COUNT);
}

// The data lines change hands at every turn: the host must take them back
// only after the peer has let go.
TEST(ConcurrentPeer, AlternatingDirectionsKeepBothStreamsWhole)
{
    SCOPED_TRACE("seed " + std::to_string(seed()));
    start_peer();
    std::vector<uint8_t> got;
    int64_t sent = 0;
    uint64_t pick = seed();
    for (int i = 0; i < 20000; ++i) {
        pick = pick * 6364136223846793005ull + 1442695040888963407ull;
        if ((pick >> 40) & 1)
            send_byte(&link, timing_byte(sent++));
        else
            got.push_back(receive_byte(&link));
    }
    threaded_peer_stop();

    EXPECT_EQ(threaded_peer.violations.load(), 0) << violations();
    ASSERT_EQ(threaded_peer.received.size(), size_t(sent));
    EXPECT_EQ(first_difference(threaded_peer.received, timing_byte), -1);
    EXPECT_EQ(first_difference(got, peer_byte), -1);
}

// The window check itself: a host that reads the lines before the peer's
// answer or after its own release is caught, every time.
struct BadRead {
    const char* name;
    bool read_before_request;
    bool read_after_release;
};

void receive_with(const BadRead& bad)
{
    port_write(&link, CONTROL_REG, CTL_RECEIVE);
    wait_for_status(&link, 1);
    if (bad.read_before_request) port_read(&link, DATA_REG);
    port_write(&link, CONTROL_REG, CTL_RECEIVE_REQ);
    wait_for_status(&link, 0);
    port_write(&link, CONTROL_REG, CTL_RECEIVE);
    if (bad.read_after_release) port_read(&link, DATA_REG);
    wait_for_status(&link, 1);
    if (bad.read_after_release) port_read(&link, DATA_REG);
}

TEST(ConcurrentPeer, ReadsOutsideTheAnswerAreViolations)
{
    const BadRead cases[] = {
        {"before the request", true, false},
        {"after the release", false, true},
    };
    for (const BadRead& bad : cases) {
        SCOPED_TRACE(bad.name);
        start_peer();
        for (int i = 0; i < 100; ++i) receive_with(bad);
        threaded_peer_stop();
        EXPECT_EQ(threaded_peer.violations.load(), bad.read_after_release ? 200 : 100) << violations();
    }
}

}  // namespace
