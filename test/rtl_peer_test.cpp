// The Verilated peer at its pins, clock by clock: what the request filter
// lets through and when the peer lets go of the data lines.
#include "link/link.h"
#include "sim/rtl/rtl_peer.h"

#include <gtest/gtest.h>

static RtlPeer peer;

static void set_lines(uint8_t control, uint8_t data, uint32_t cycles)
{
    peer.control = control;
    peer.host_data = data;
    rtl_peer_run(&peer, cycles);
}

// Sends one byte with the request held for `request_cycles` clocks; the
// peer's answer comes within the synchronizer and filter delay.
static void send_with_request(uint8_t value, uint32_t request_cycles)
{
    set_lines(CTL_SEND, value, 20);
    set_lines(CTL_SEND_REQ, value, request_cycles);
    set_lines(CTL_SEND, value, 40);
}

TEST(RtlPeer, RequestShorterThanTheFilterStartsNothing)
{
    for (uint32_t cycles = 1; cycles < RTL_FILTER_CLOCKS; ++cycles) {
        rtl_peer_reset(&peer);
        send_with_request(0x5A, cycles);
        EXPECT_FALSE(peer.busy) << cycles << " clocks";
        EXPECT_EQ(peer.received_count, 0) << cycles << " clocks";
    }
    // As long as the filter: the byte is taken, and the release seen.
    rtl_peer_reset(&peer);
    send_with_request(0x5A, RTL_FILTER_CLOCKS);
    ASSERT_EQ(peer.received_count, 1);
    EXPECT_EQ(peer.received[0], 0x5A);
    EXPECT_FALSE(peer.busy);
}

TEST(RtlPeer, GlitchOnTheReleaseDoesNotEndTheTransfer)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_SEND, 0x11, 20);
    set_lines(CTL_SEND_REQ, 0x11, 40);
    ASSERT_TRUE(peer.busy);
    set_lines(CTL_SEND, 0x11, RTL_FILTER_CLOCKS - 1);
    set_lines(CTL_SEND_REQ, 0x11, 40);
    EXPECT_TRUE(peer.busy);
    set_lines(CTL_SEND, 0x11, 40);
    EXPECT_FALSE(peer.busy);
    EXPECT_EQ(peer.received_count, 1);
}

TEST(RtlPeer, DrivesTheLinesOnlyWhileInitIsHigh)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_RECEIVE, 0, 20);
    EXPECT_FALSE(peer.driving);
    set_lines(CTL_RECEIVE_REQ, 0, 40);
    ASSERT_TRUE(peer.busy);
    EXPECT_TRUE(peer.driving);
    EXPECT_EQ(rtl_peer_lines(&peer), 0x00);  // nothing queued
    // INIT falls while the request is still raised: the lines are let go
    // within the synchronizer's delay.
    set_lines(CTL_RECEIVE_REQ & ~0x04, 0, 3);
    EXPECT_FALSE(peer.driving);
    EXPECT_EQ(peer.clash_cycles, 0);
}

TEST(RtlPeer, HostDrivingIntoThePeerIsCounted)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_RECEIVE, 0, 20);
    set_lines(CTL_RECEIVE_REQ, 0, 40);
    ASSERT_TRUE(peer.driving);
    // The host turns its drivers on while the peer still drives.
    set_lines(CTL_RECEIVE_REQ & ~0x20, 0x33, 1);
    EXPECT_GT(peer.clash_cycles, 0);
}

// The rest runs at the board's clock. A port access of ours lasts at least
// 0.3 us, so a transfer's lines come that long or more before its request
// (12.6 clocks at 42 MHz), seen 12 or 13 clocks apart after the
// synchronizers, 11 when one of them loses a clock to a level caught
// changing. The lines of one port write reach the peer up to tens of ns
// apart: SKEW_CLOCKS (80 ns) at most.
static const uint32_t ACCESS_CLOCKS = (RTL_CLOCK_KHZ * 3 + 9999) / 10000;
static const uint32_t SKEW_CLOCKS = (RTL_CLOCK_KHZ * 80 + 999999) / 1000000;
// Long enough for a packet's work (the largest takes about 270 clocks).
static const uint32_t WAIT_CLOCKS = 2000;

// Records whether the peer ever raised BUSY or drove the lines.
struct Watch {
    bool busy;
    bool driving;
};

static void watched(Watch* watch, uint8_t control, uint8_t data, uint32_t cycles)
{
    peer.control = control;
    peer.host_data = data;
    for (uint32_t i = 0; i < cycles; ++i) {
        rtl_peer_run(&peer, 1);
        watch->busy = watch->busy || peer.busy;
        watch->driving = watch->driving || peer.driving;
    }
}

// Holds the lines until BUSY reads `level`; false if it never does.
static bool hold_until(uint8_t control, uint8_t data, bool level)
{
    peer.control = control;
    peer.host_data = data;
    for (uint32_t i = 0; i < WAIT_CLOCKS; ++i) {
        if (peer.busy == level) return true;
        rtl_peer_run(&peer, 1);
    }
    return peer.busy == level;
}

// Our transfers, with the lines set `setup` clocks before the request.
static void host_send(uint8_t control, uint8_t request, uint8_t value, uint32_t setup)
{
    set_lines(control, value, setup);
    ASSERT_TRUE(hold_until(request, value, true)) << "request not answered";
    ASSERT_TRUE(hold_until(control, value, false)) << "release not seen";
    set_lines(control, value, ACCESS_CLOCKS);
}

static int host_receive(uint32_t setup)
{
    set_lines(CTL_RECEIVE, 0, setup);
    if (!hold_until(CTL_RECEIVE_REQ, 0, true)) return -1;
    int value = rtl_peer_lines(&peer);
    if (!hold_until(CTL_RECEIVE, 0, false)) return -1;
    set_lines(CTL_RECEIVE, 0, ACCESS_CLOCKS);
    return value;
}

// A packet of -process and the answers it must give, read back.
static const uint8_t PACKET[] = {0x03, 0x0A, 0x14, 0x1E};
static const int ANSWERS[] = {0x03, 0x0F, 0x14, 0x19};

static void expect_process_answers(const char* after)
{
    int64_t taken = peer.received_count;
    set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
    for (uint8_t b : PACKET) host_send(CTL_SEND, CTL_SEND_REQ, b, ACCESS_CLOCKS);
    for (int expected : ANSWERS) EXPECT_EQ(host_receive(ACCESS_CLOCKS), expected) << after;
    set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
    EXPECT_EQ(peer.received_count - taken, static_cast<int64_t>(sizeof PACKET)) << after;
    EXPECT_EQ(peer.clash_cycles, 0) << after;
}

// The kernel's IEEE 1284 negotiation raises nAUTOFD and nSELECT IN in one
// write, 0x0C -> 0x06. `skew` is how many clocks nAUTOFD reaches the pins
// after nSELECT IN (negative: before), as two drivers' edges may differ.
static void negotiate(Watch* watch, int skew)
{
    watched(watch, 0x0C, 0x04, 3 * ACCESS_CLOCKS);
    if (skew > 0) watched(watch, 0x04, 0x04, static_cast<uint32_t>(skew));
    if (skew < 0) watched(watch, 0x0E, 0x04, static_cast<uint32_t>(-skew));
    // It waits some microseconds for an IEEE 1284 device's answer.
    watched(watch, 0x06, 0x04, 120);
    watched(watch, 0x07, 0x04, ACCESS_CLOCKS);
    watched(watch, 0x04, 0x04, ACCESS_CLOCKS);
    watched(watch, 0x0C, 0x04, 3 * ACCESS_CLOCKS);
}

// What parport_pc does to the pins when it loads: the SPP check, the PS/2
// check with the lines reversed, the IEEE 1284.3 daisy-chain commands and
// the device-ID negotiation, ended with 0x0E.
static void module_load_probe(Watch* watch, int skew)
{
    for (uint8_t b : {0xAA, 0x55}) watched(watch, 0x0C, b, 2 * ACCESS_CLOCKS);
    watched(watch, 0x2C, 0xAA, 2 * ACCESS_CLOCKS);
    watched(watch, 0x0C, 0xAA, 2 * ACCESS_CLOCKS);
    for (uint8_t b : {0xAA, 0x55, 0x00, 0xFF, 0x87, 0x78, 0xFF}) watched(watch, 0x0C, b, ACCESS_CLOCKS);
    negotiate(watch, skew);
    // The termination: nAUTOFD falls alone, INIT high, nSELECT IN low.
    watched(watch, 0x0E, 0x04, 60);
    watched(watch, 0x0C, 0x04, 3 * ACCESS_CLOCKS);
    negotiate(watch, skew);
}

TEST(RtlPeer, KernelProbesAreIgnoredAndAnswersStayUnchanged)
{
    for (int skew = -static_cast<int>(SKEW_CLOCKS); skew <= static_cast<int>(SKEW_CLOCKS); ++skew) {
        SCOPED_TRACE(testing::Message() << "nAUTOFD " << skew << " clocks after nSELECT IN");
        rtl_peer_reset(&peer);
        Watch watch = {false, false};
        module_load_probe(&watch, skew);
        EXPECT_FALSE(watch.busy);
        EXPECT_FALSE(watch.driving);
        EXPECT_EQ(peer.received_count, 0);
        EXPECT_EQ(peer.clash_cycles, 0);
        expect_process_answers("after the module-load probe");
        // A later device-ID negotiation (lp, CUPS, PPNEGOT) between commands.
        watch = {false, false};
        negotiate(&watch, skew);
        EXPECT_FALSE(watch.busy);
        EXPECT_FALSE(watch.driving);
        expect_process_answers("after a later negotiation");
    }
}

TEST(RtlPeer, OurRequestsAreTakenWithTheShortestSetup)
{
    // Setup seen on the synchronized side: ACCESS_CLOCKS or one less by
    // the phase of the peer's clock, one less again with a lost clock, and
    // down to the rule's own length; SKEW_CLOCKS and fewer are a single
    // write.
    const struct {
        uint32_t setup;
        bool taken;
    } cases[] = {{ACCESS_CLOCKS, true},      {ACCESS_CLOCKS - 2, true}, {RTL_SETTLE_CLOCKS, true},
                 {RTL_SETTLE_CLOCKS - 1, false}, {SKEW_CLOCKS, false},      {1, false},
                 {0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "lines set " << c.setup << " clocks before the request");
        rtl_peer_reset(&peer);
        // Each transfer's lines differ from the last one's in INIT.
        Watch watch = {false, false};
        set_lines(CTL_RECEIVE, 0, 20);
        set_lines(CTL_SEND, 0x5A, c.setup);
        watched(&watch, CTL_SEND_REQ, 0x5A, 40);
        EXPECT_EQ(watch.busy, c.taken);
        EXPECT_EQ(peer.received_count, c.taken ? 1 : 0);
        set_lines(CTL_SEND, 0x5A, 40);
        EXPECT_FALSE(peer.busy);

        watch = {false, false};
        set_lines(CTL_RECEIVE, 0, c.setup);
        watched(&watch, CTL_RECEIVE_REQ, 0, 40);
        EXPECT_EQ(watch.busy, c.taken);
        EXPECT_EQ(watch.driving, c.taken);
        set_lines(CTL_RECEIVE, 0, 40);
        watch = {false, false};
        set_lines(CTL_SEND, 0, 20);
        set_lines(CTL_DEBUG, 0xDD, c.setup);
        watched(&watch, CTL_DEBUG_REQ, 0xDD, 40);
        EXPECT_EQ(watch.busy, c.taken);
        EXPECT_EQ(peer.received_count, c.taken ? 2 : 0);
        set_lines(CTL_DEBUG, 0xDD, 40);
        EXPECT_EQ(peer.clash_cycles, 0);
    }
}

TEST(RtlPeer, EppCyclesTakeTheirDirectionFromNStrobe)
{
    // An EPP port holds control 0x04 and runs nSTROBE (write) and nAUTOFD
    // itself: nSTROBE falls with nAUTOFD or a little before it.
    for (uint32_t strobe_lead : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "nSTROBE " << strobe_lead << " clocks before nAUTOFD");
        rtl_peer_reset(&peer);
        const uint8_t bytes[] = {0x01, 0xC3};
        for (uint8_t b : bytes) {
            set_lines(0x04, b, 2 * ACCESS_CLOCKS);
            if (strobe_lead > 0) set_lines(0x05, b, strobe_lead);
            ASSERT_TRUE(hold_until(0x07, b, true));
            ASSERT_TRUE(hold_until(0x04, b, false));
        }
        ASSERT_EQ(peer.received_count, 2);
        EXPECT_EQ(peer.received[0], 0x01);
        EXPECT_EQ(peer.received[1], 0xC3);
        // An EPP read: lines reversed, nSTROBE high, the answer on BUSY.
        set_lines(0x24, 0, 2 * ACCESS_CLOCKS);
        ASSERT_TRUE(hold_until(0x26, 0, true));
        EXPECT_EQ(rtl_peer_lines(&peer), 0x01);
        ASSERT_TRUE(hold_until(0x24, 0, false));
        set_lines(0x24, 0, 2 * ACCESS_CLOCKS);
        ASSERT_TRUE(hold_until(0x26, 0, true));
        EXPECT_EQ(rtl_peer_lines(&peer), 0xC3);  // one sample is its own mean
        ASSERT_TRUE(hold_until(0x24, 0, false));
        EXPECT_EQ(peer.clash_cycles, 0);
    }
}

TEST(RtlPeer, LetsGoOfTheLinesWhenAnyReceiveLineChanges)
{
    // From the receive's lines (0x26), one line moved under the request.
    const struct {
        const char* line;
        uint8_t control;
    } cases[] = {{"nSTROBE low", 0x27}, {"INIT low", 0x22}, {"nSELECT IN low", 0x2E}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        rtl_peer_reset(&peer);
        set_lines(CTL_RECEIVE, 0, 20);
        set_lines(CTL_RECEIVE_REQ, 0, 40);
        ASSERT_TRUE(peer.driving);
        // Two synchronizer clocks and the register's.
        set_lines(c.control, 0, 3);
        EXPECT_FALSE(peer.driving);
    }
}

TEST(RtlPeer, BusyFallsAtTheReleaseAndTheWorkFollows)
{
    rtl_peer_reset(&peer);
    set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
    host_send(CTL_SEND, CTL_SEND_REQ, 0xFF, ACCESS_CLOCKS);
    for (int i = 0; i < 254; ++i) host_send(CTL_SEND, CTL_SEND_REQ, static_cast<uint8_t>(i), ACCESS_CLOCKS);
    // The last sample: BUSY falls within the synchronizer and filter delay
    // of the release, with the packet's work still to do.
    set_lines(CTL_SEND, 0xFE, ACCESS_CLOCKS);
    ASSERT_TRUE(hold_until(CTL_SEND_REQ, 0xFE, true));
    set_lines(CTL_SEND, 0xFE, 2 + RTL_FILTER_CLOCKS + 1);
    EXPECT_FALSE(peer.busy);
    // A read raised at once gets the count while the samples are still
    // being queued, as fast as any later read: an EPP port, which gives
    // the peer about 10 us, must not wait for the whole packet's work.
    int64_t before = peer.cycles;
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0xFF);
    int64_t first_read = peer.cycles - before;
    // Samples 0..254 have the mean 127.
    before = peer.cycles;
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0x3F);
    EXPECT_LE(first_read, peer.cycles - before);
    for (int i = 1; i < 255; ++i)
        ASSERT_EQ(host_receive(ACCESS_CLOCKS), i <= 127 ? i + (127 - i) / 2 : 127 + (i - 127 + 1) / 2) << i;
}

TEST(RtlPeer, IdleLinesStartANewPacket)
{
    // A stray byte (+41 or -debug between commands) and the idle lines
    // that end its command: the next packet is framed from its count.
    rtl_peer_reset(&peer);
    set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
    host_send(CTL_SEND, CTL_SEND_REQ, 0x41, ACCESS_CLOCKS);
    expect_process_answers("after a stray byte");

    // Between a receive and a send INIT may fall before nSTROBE, as long as
    // a write's lines take to arrive: the idle lines that long inside a
    // command start nothing.
    rtl_peer_reset(&peer);
    set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
    host_send(CTL_SEND, CTL_SEND_REQ, 0x02, ACCESS_CLOCKS);
    host_send(CTL_SEND, CTL_SEND_REQ, 0x10, ACCESS_CLOCKS);
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0x00);  // nothing queued yet
    set_lines(CTL_IDLE, 0, SKEW_CLOCKS);
    host_send(CTL_SEND, CTL_SEND_REQ, 0x20, ACCESS_CLOCKS);
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0x02);
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0x14);
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0x1C);
}

// Clocks from a send's request to the peer's answer.
static uint32_t timed_send(uint8_t value)
{
    set_lines(CTL_SEND, value, ACCESS_CLOCKS);
    int64_t raised = peer.cycles;
    EXPECT_TRUE(hold_until(CTL_SEND_REQ, value, true));
    uint32_t clocks = static_cast<uint32_t>(peer.cycles - raised);
    EXPECT_TRUE(hold_until(CTL_SEND, value, false));
    return clocks;
}

TEST(RtlPeer, TheNextPacketsBytesAreTakenDuringTheWork)
{
    // -timing sends packet after packet of 255 samples: an EPP port gives
    // each byte about 10 us, far less than a packet's work at 12 MHz.
    rtl_peer_reset(&peer);
    set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
    uint32_t plain = timed_send(0xFF);
    for (int i = 0; i < 255; ++i) timed_send(static_cast<uint8_t>(i));
    // The next packet starts at once; its bytes come as fast as ever, up
    // to the one that completes it.
    EXPECT_EQ(timed_send(0x02), plain);
    EXPECT_EQ(timed_send(0x10), plain);
    timed_send(0x20);
    // And a packet of one byte, which waits for nothing now.
    EXPECT_EQ(timed_send(0x00), plain);
    EXPECT_EQ(host_receive(ACCESS_CLOCKS), 0xFF);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(host_receive(ACCESS_CLOCKS), i <= 127 ? i + (127 - i) / 2 : 127 + (i - 127 + 1) / 2) << i;
    for (int expected : {0x02, 0x14, 0x1C, 0x00}) EXPECT_EQ(host_receive(ACCESS_CLOCKS), expected);
    EXPECT_EQ(peer.clash_cycles, 0);
}

// From a request that counts to BUSY: the synchronizer, the filter and the
// answer's register, FILTER_CLOCKS + 3 clocks, and one more for a read
// whose filter lets it through in the clock the work spends after its last
// push, when the queue's read port catches up. Reads raised at every clock
// around the end of a packet's work, the bytes sent before them, and EPP
// cycles, in the simulation's clocks as the board's: within 0.3 us at its
// pins with the FPGA's pins and the 74LVC244A's two channels (about 30 ns).
TEST(RtlPeer, EveryAnswerComesWithinTheBound)
{
    const int64_t bound = RTL_FILTER_CLOCKS + 4;
    int64_t slowest = 0;
    for (uint32_t delay = 0; delay < 24; ++delay) {
        SCOPED_TRACE(testing::Message() << "read raised " << delay << " clocks later");
        rtl_peer_reset(&peer);
        set_lines(CTL_IDLE, 0, ACCESS_CLOCKS);
        host_send(CTL_SEND, CTL_SEND_REQ, 40, ACCESS_CLOCKS);
        for (int i = 0; i < 40; ++i) host_send(CTL_SEND, CTL_SEND_REQ, static_cast<uint8_t>(i), ACCESS_CLOCKS);
        EXPECT_EQ(host_receive(ACCESS_CLOCKS + delay), 40);
        EXPECT_EQ(host_receive(ACCESS_CLOCKS), 9);  // 0 moved halfway to the mean 19
        // EPP cycles: a write and a read, as the port's machine runs them.
        set_lines(0x04, 0x01, 2 * ACCESS_CLOCKS);
        ASSERT_TRUE(hold_until(0x07, 0x01, true));
        ASSERT_TRUE(hold_until(0x04, 0x01, false));
        set_lines(0x24, 0, 2 * ACCESS_CLOCKS);
        ASSERT_TRUE(hold_until(0x26, 0, true));
        ASSERT_TRUE(hold_until(0x24, 0, false));
        EXPECT_EQ(peer.answers, 45);
        EXPECT_LE(peer.slowest_answer, bound);
        if (peer.slowest_answer > slowest) slowest = peer.slowest_answer;
    }
    // The bound is reached, not only approached.
    EXPECT_EQ(slowest, bound);
    EXPECT_LE(slowest * 1000000 / RTL_CLOCK_KHZ + 30, 300);
}
