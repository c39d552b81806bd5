/*
 * Checks the processing and timing routines against a simulated peer and a clock that moves a
 * fixed step per reading, which makes the printed times exact. The peer is shared state: use_peer
 * sets its answer and resets test_link, and sim_peer() shows afterwards what crossed the link. One
 * test hands test_link to link_process directly; the tests of printed output open a library link
 * first, then configure the peer and the clock, and capture the text last.
 */
#include "cli/command.h"
#include "lib/vexlor.h"
#include "link/progress.h"
#include "routines/routines.h"
#include "sim/port/sim_port.h"
#include "test/capture.h"
#include "test/fake_clock.h"
#include "test/sim_link.h"

#include <gtest/gtest.h>

namespace {

void use_peer(int answer)
{
    PeerConfig config;
    peer_default_config(&config);
    // Set after the defaults are loaded, so that loading them cannot overwrite it.
    config.answer = answer;
    sim_configure(&config);
    test_link_reset();
}

// A link of the library's over the peer use_peer configured.
vexlor_link open_link()
{
    vexlor_link link = -1;
    // A failed open does not end the test: the caller goes on with whatever link then holds, -1 if
    // the call left it alone.
    EXPECT_EQ(vexlor_open("sim", VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_OK);
    return link;
}

const char* const PROCESS_HEAD =
    "\nStart Processing...\n\n"
    "Processed Array Data\n"
    "Index    Input    S/W Output    H/W Output\n"
    "___________________________________________\n"
    "\n";

TEST(Process, HostColumnMovesSamplesHalfwayToTheMean)
{
    uint8_t result[PROCESS_PACKET_LENGTH];
    process_samples(PROCESS_PACKET, result);
    // The first byte, 0x0B, stays as it is and is left out of the mean: the other 11 add up to
    // 510, mean 46. Half the distance to it is cut toward zero, so 0x01 gives 1 + 45/2 = 23 (0x17)
    // and 0x55 gives 85 - 39/2 = 66 (0x42), where halving the sum would give 65.
    const uint8_t expected[PROCESS_PACKET_LENGTH] = {0x0B, 0x17, 0x17, 0x18, 0x19, 0x1B,
                                                     0x1F, 0x27, 0x37, 0x57, 0x6C, 0x42};
    for (int i = 0; i < PROCESS_PACKET_LENGTH; ++i) EXPECT_EQ(result[i], expected[i]) << i;
}

// The packets as they crossed the link and the two times, as tick
// differences.
TEST(Process, GivesThePacketsAndBothTimes)
{
    use_peer(PEER_ANSWER_PROCESS);
    fake_clock_reset(5000, 3);  // every reading 3 ms after the one before
    ProcessFigures figures;
    link_process(&test_link, PROCESS_PACKET, &figures);
    const uint8_t expected[PROCESS_PACKET_LENGTH] = {0x0B, 0x17, 0x17, 0x18, 0x19, 0x1B,
                                                     0x1F, 0x27, 0x37, 0x57, 0x6C, 0x42};
    // Fatal on a mismatch, since the loop below relies on this length.
    ASSERT_EQ(figures.length, PROCESS_PACKET_LENGTH);
    for (int i = 0; i < PROCESS_PACKET_LENGTH; ++i) {
        EXPECT_EQ(figures.input[i], PROCESS_PACKET[i]) << i;
        EXPECT_EQ(figures.host[i], expected[i]) << i;
        EXPECT_EQ(figures.peer[i], expected[i]) << i;
    }
    // One clock step each: the two readings around each measurement are adjacent.
    EXPECT_EQ(figures.host_ms, 3u);
    EXPECT_EQ(figures.peer_ms, 3u);
    EXPECT_FALSE(link_stopped(&test_link));
}

TEST(Process, PrintsTheTableWithBothTimes)
{
    vexlor_link link = open_link();
    use_peer(PEER_ANSWER_PROCESS);
    fake_clock_reset(5000, 3);  // every reading 3 ms after the one before
    begin_capture();
    run_process(link);
    std::string expected = std::string(PROCESS_HEAD) +
                           "00       0b       0b            0b\n"
                           "01       00       17            17\n"
                           "02       01       17            17\n"
                           "03       02       18            18\n"
                           "04       04       19            19\n"
                           "05       08       1b            1b\n"
                           "06       10       1f            1f\n"
                           "07       20       27            27\n"
                           "08       40       37            37\n"
                           "09       80       57            57\n"
                           "0a       aa       6c            6c\n"
                           "0b       55       42            42\n"
                           "\nProcessing Time:  3000us           3000us\n"
                           "\nEnd Processing.\n\n";
    EXPECT_EQ(end_capture(), expected);
    EXPECT_EQ(sim_peer()->received_count, 12);
    EXPECT_EQ(sim_peer()->sent_count, 12);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

TEST(Process, LoopbackPeerEchoesTheInputColumn)
{
    vexlor_link link = open_link();
    use_peer(PEER_ANSWER_LOOPBACK);
    fake_clock_reset(0, 0);
    begin_capture();
    run_process(link);
    std::string text = end_capture();
    // Host and peer columns differ here, so swapping them would show; in the full table above they
    // are equal.
    EXPECT_NE(text.find("0a       aa       6c            aa\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nProcessing Time:  0us           0us\n"), std::string::npos) << text;
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

struct TimingCase {
    uint32_t elapsed_ms;
    const char* line;
};

// Figures are cut, not rounded, and 100KB is 102400 bytes: 1000 ms gives 9.765 us/B, printed 9.7.
// 214748 is the largest time whose product with 10000 fits a signed 32-bit integer. Zero has its
// own line, as the rate would divide by it.
const TimingCase TIMING_CASES[] = {
    {800, "800ms/100KB = 7.8us/B = 125.0KB/s\n"},
    {1000, "1000ms/100KB = 9.7us/B = 100.0KB/s\n"},
    {1, "1ms/100KB = 0.0us/B = 100000.0KB/s\n"},
    {0, "0ms/100KB = 0.0us/B = >100000KB/s\n"},
    {214748, "214748ms/100KB = 2097.1us/B = 0.4KB/s\n"},
    {300000, "300000ms/100KB = 2929.6us/B = 0.3KB/s\n"},  // 5 minutes: past 32-bit d * 10000
    {4000000000u, "4000000000ms/100KB = 39062500.0us/B = 0.0KB/s\n"},
};

TEST(Timing, LineAsAFunctionOfTheElapsedTime)
{
    for (const TimingCase& c : TIMING_CASES) {
        begin_capture();
        print_timing_line(c.elapsed_ms);
        EXPECT_EQ(end_capture(), c.line);
    }
}

TEST(Timing, SendsTheCountingPatternAndTimesIt)
{
    vexlor_link link = open_link();
    use_peer(PEER_ANSWER_LOOPBACK);
    // The start is 256 ticks below the wrap, so 800 more ends at 544; unsigned subtraction still
    // yields 800.
    fake_clock_reset(0xFFFFFF00u, 800);  // the tick counter wraps in between
    begin_capture();
    run_timing(link);
    EXPECT_EQ(end_capture(), "800ms/100KB = 7.8us/B = 125.0KB/s\n");
    EXPECT_EQ(sim_peer()->received_count, TIMING_BYTE_COUNT);
    // Each byte equals its index, so one lost or doubled here would shift those after it.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(sim_peer()->received[i], i);
    EXPECT_EQ(sim_peer()->transfers, TIMING_BYTE_COUNT);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

}  // namespace
