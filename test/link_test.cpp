#include "cli/command.h"
#include "link/link.h"
#include "link/progress.h"
#include "routines/routines.h"
#include "sim/port/sim_port.h"
#include "test/capture.h"
#include "test/fake_clock.h"
#include "test/sim_link.h"
#include "test/trace_text.h"

#include <gtest/gtest.h>

namespace {

void use_peer(int answer, const char* list = "", uint32_t latency = 0)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = answer;
    config.latency = latency;
    for (const char* p = list; *p; ++p) config.list[config.list_length++] = static_cast<uint8_t>(*p);
    sim_configure(&config);
    test_link_reset();
}

const char* const SEND_5A = "C01 D5a S1 C03 S0 C01 S1";

TEST(Link, SendByteFollowsTheHandshake)
{
    use_peer(PEER_ANSWER_LOOPBACK);
    send_byte(&test_link, 0x5A);
    EXPECT_EQ(trace_text(sim_peer()), SEND_5A);
    EXPECT_EQ(sim_peer()->received_count, 1);
    EXPECT_EQ(sim_peer()->received[0], 0x5A);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Link, ReceiveByteReadsDataOnceWhileThePeerAnswers)
{
    use_peer(PEER_ANSWER_BYTES, "\x05");
    EXPECT_EQ(receive_byte(&test_link), 0x05);
    EXPECT_EQ(trace_text(sim_peer()), "C24 S1 C26 S0 d05 C24 S1");
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Link, ResetControlWritesIdleOnly)
{
    use_peer(PEER_ANSWER_LOOPBACK);
    reset_control(&test_link);
    EXPECT_EQ(trace_text(sim_peer()), "C00");
}

TEST(Link, WaitsPollUntilASlowPeerAnswers)
{
    use_peer(PEER_ANSWER_BYTES, "\xab", 3);
    send_byte(&test_link, 0x11);
    EXPECT_EQ(receive_byte(&test_link), 0xAB);
    // A ready peer lets the first wait end after one read; each answer
    // comes after three more reads of the old level.
    EXPECT_EQ(trace_text(sim_peer(), true), "C01 D11 S1 C03 S1*3 S0 C01 S0*3 S1 C24 S1 C26 S1*3 S0 dab C24 S0*3 S1");
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

struct DispatchCase {
    const char* args[2];
    int count;
    const char* peer_answers;
    const char* trace;
    const char* printed;
};

const DispatchCase DISPATCH_CASES[] = {
    {{"+41"}, 1, "", "C00 C01 D41 S1 C03 S0 C01 S1 C00", ""},
    {{"w1a2"}, 1, "",
     "C00 C01 D01 S1 C03 S0 C01 S1 C01 Da2 S1 C03 S0 C01 S1 C00", ""},
    {{"rb"}, 1, "\x05", "C00 C24 S1 C26 S0 d05 C24 S1 C00", "< 05\n"},
    {{"rw"}, 1, "\xab\xcd", "C00 C24 S1 C26 S0 dab C24 S1 C24 S1 C26 S0 dcd C24 S1 C00", "< abcd\n"},
};

struct DispatchRun {
    CommandKind kind;
    CommandArgs args;
    int status;
};

TEST(Dispatch, RunsEachCommandBetweenTwoResets)
{
    for (const DispatchCase& c : DISPATCH_CASES) {
        SCOPED_TRACE(c.args[0]);
        use_peer(PEER_ANSWER_BYTES, c.peer_answers);
        if (*c.peer_answers == 0) use_peer(PEER_ANSWER_LOOPBACK);
        CommandArgs args;
        CommandKind kind = parse_command_line(c.count, c.args, &args);
        begin_capture();
        EXPECT_EQ(run_command(kind, &args), 0);
        EXPECT_EQ(end_capture(), c.printed);
        EXPECT_EQ(trace_text(sim_peer()), c.trace);
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
    }
}

TEST(Dispatch, LongsTravelMostSignificantByteFirst)
{
    use_peer(PEER_ANSWER_LOOPBACK);
    const char* args[] = {"102", "d16"};
    CommandArgs parsed;
    EXPECT_EQ(run_command(parse_command_line(2, args, &parsed), &parsed), 0);
    const uint8_t expected[] = {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x10};
    ASSERT_EQ(sim_peer()->received_count, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(sim_peer()->received[i], expected[i]) << i;
}

TEST(Dispatch, ReadLongsPrintsTwoValuesFirstByteMostSignificant)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_BYTES;
    for (int i = 0; i < 8; ++i) config.list[config.list_length++] = static_cast<uint8_t>(i);
    sim_configure(&config);
    const char* args[] = {"rl"};
    CommandArgs parsed;
    begin_capture();
    EXPECT_EQ(run_command(parse_command_line(1, args, &parsed), &parsed), 0);
    EXPECT_EQ(end_capture(), "< 00010203\n< 04050607\n");
}

TEST(Debug, StepsThroughOneSlowedTransferOfDD)
{
    use_peer(PEER_ANSWER_LOOPBACK);
    fake_clock_reset(0, 0);
    const char* args[] = {"-debug"};
    CommandArgs parsed;
    begin_capture();
    EXPECT_EQ(run_command(parse_command_line(1, args, &parsed), &parsed), 0);
    EXPECT_EQ(end_capture(), "");
    EXPECT_EQ(trace_text(sim_peer()), "C00 C09 Ddd S1 C0b S0 C09 S1 C00");
    ASSERT_EQ(fake_clock.sleep_count, 3);
    // Each pause comes right after its wait: after the status reads that
    // follow the data write, the raised and the released request.
    const int64_t expected_accesses[] = {4, 6, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(fake_clock.sleeps[i], 1000u);
        EXPECT_EQ(fake_clock.accesses_at_sleep[i], expected_accesses[i]);
    }
    EXPECT_EQ(sim_peer()->received[0], 0xDD);
}

// VEXLOR_TIMEOUT as users write it. A value is kept in whole
// milliseconds, rounded up, so that no positive value becomes "no bound".
struct TimeoutCase {
    const char* text;
    bool accepted;
    uint32_t ms;
};

const TimeoutCase TIMEOUT_CASES[] = {
    {"1", true, 1000},
    {"2.5", true, 2500},
    {"0.001", true, 1},
    {"0.0001", true, 1},
    {"0.0015", true, 2},
    {"1.0000", true, 1000},
    {".5", true, 500},
    {"5.", true, 5000},
    {"007", true, 7000},
    {"1000000", true, 1000000000u},
    {"", false, 0},
    {"0", false, 0},
    {"0.0000", false, 0},
    {".", false, 0},
    {"-1", false, 0},
    {"+1", false, 0},
    {"1e3", false, 0},
    {"2,5", false, 0},
    {" 1", false, 0},
    {"1 ", false, 0},
    {"1s", false, 0},
    {"1.2.3", false, 0},
    {"1000000.001", false, 0},
    {"1000001", false, 0},
    {"99999999999999999999999", false, 0},
};

TEST(Link, TimeoutSetting)
{
    for (const TimeoutCase& c : TIMEOUT_CASES) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        uint32_t ms = 12345;
        EXPECT_EQ(parse_timeout(c.text, &ms), c.accepted);
        EXPECT_EQ(ms, c.accepted ? c.ms : 12345u);
    }
}

// A bounded wait reads the clock every POLLS_PER_CLOCK_READ polls; the
// first reading starts its time. Through a real port 2^32 polls take
// about 72 minutes, in the simulator 49 s: a wait that lasts that long
// must still be ended by its bound, not have its time started again.
TEST(WaitBound, EndsAWaitPast2To32Polls)
{
    const uint32_t bound = 100;
    fake_clock_reset(1000, 0);
    WaitTime time = {0, 0};
    for (uint32_t i = 0; i < POLLS_PER_CLOCK_READ; ++i) ASSERT_FALSE(wait_outlasted(&time, bound));
    // Three polls short of 2^32, the next reading at 2^32 itself.
    time.polls = (1ull << 32) - 3;
    fake_clock.now = 1000 + bound;
    for (int i = 0; i < 3; ++i) ASSERT_FALSE(wait_outlasted(&time, bound)) << i;
    fake_clock.now = 1000 + bound + 1;
    for (uint32_t i = 1; i < POLLS_PER_CLOCK_READ; ++i) ASSERT_FALSE(wait_outlasted(&time, bound)) << i;
    EXPECT_TRUE(wait_outlasted(&time, bound));
}

// The peer never gets ready; the fake clock moves `step` ms at each
// reading. The wait ends at the first reading that is more than the bound
// after the first one, also where the 32-bit millisecond counter wraps in
// between (Windows' GetTickCount every 49.7 days), and for the longest
// bound the program accepts. The stopped byte makes no further access.
TEST(WaitBound, EndsAtTheFirstReadingPastTheBound)
{
    struct Case {
        uint32_t start;
        uint32_t step;
        uint32_t bound_ms;
        uint32_t readings;
    };
    const Case cases[] = {
        {0, 1, 1, 3},
        {0xFFFFFFF0u, 7, 100, 16},
        {5, TIMEOUT_MAX_SECONDS * 1000, TIMEOUT_MAX_SECONDS * 1000, 3},
        {0xC0000000u, 1u << 20, TIMEOUT_MAX_SECONDS * 1000, 955},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bound " << c.bound_ms << " ms, start " << c.start << ", step " << c.step);
        PeerConfig config;
        peer_default_config(&config);
        config.stall_after = 0;
        config.stall_at = PEER_STALL_READY;
        sim_configure(&config);
        test_link_reset(PORT_MODE_HANDSHAKE, c.bound_ms);
        progress_begin(&test_link, "+41", 1, 0);
        fake_clock_reset(c.start, c.step);
        send_byte(&test_link, 0x41);
        EXPECT_EQ(fake_clock.now - c.start, c.readings * c.step);
        EXPECT_EQ(sim_peer()->access_count, 2 + static_cast<int64_t>(c.readings) * POLLS_PER_CLOCK_READ);
        EXPECT_EQ(test_link.stop.reason, STOP_TIMED_OUT);
        EXPECT_EQ(std::string(test_link.stop.line)
                      .find("vexlor: timed out in +41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer "
                            "to be ready before the request; status 0x"),
                  0u)
            << test_link.stop.line;
        EXPECT_EQ(trace_text(sim_peer()), "C01 D41 S0");
    }
}

}  // namespace
