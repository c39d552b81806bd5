// The library's C interface over the in-process simulated peer
// (test/fake_backends.cpp): what it refuses before any port access, its
// handles, a stopped run's status, message and stall facts, and the
// figures of its routines.
#include "lib/vexlor.h"
#include "sim/port/sim_port.h"
#include "test/fake_clock.h"
#include "test/sim_link.h"
#include "test/trace_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// A text shorter than `start` compares as unequal, so a message that was cut short or left empty
// fails the check instead of passing.
bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// Each row goes to vexlor_open alone, and three things must hold besides the status: the handle
// comes back as -1, the message explains the refusal, and neither the count of opens nor the
// peer's count of accesses has moved. The end of the test opens a good name at the edge of what is
// accepted.
TEST(Library, RefusesWhatItCannotUseBeforeAnyPortAccess)
{
    struct Case {
        const char* name;
        int mode;
        uint32_t timeout_ms;
        int status;
        const char* message;  // how the line begins
    };
    // Most rows spoil one thing in an otherwise usable call. In sim:bytes:1,234 it is the second
    // entry: the list is read as hex, and 234 does not fit a byte. The mode rows go just outside
    // the two modes, and the time-out row is one past the maximum.
    const Case cases[] = {
        {"sim:echo", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: sim:echo is not a link name (use sim, "},
        {"sim:bytes:", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: sim:bytes: is not a link name"},
        {"sim:bytes:1,234", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: sim:bytes:1,234 is not"},
        {"simulator", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: simulator is not a link name"},
        {"avr:", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: avr: is not a link name"},
        {"sim:loopback:stall_after=x", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT,
         "vexlor: in the link name sim:loopback:stall_after=x: stall_after=x is not a count of transfers"},
        {"sim:stall_at=later", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT,
         "vexlor: in the link name sim:stall_at=later: stall_at=later is not a phase of the handshake"},
        {"sim:latenzy=3", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT,
         "vexlor: latenzy is not a setting of the simulated peer"},
        {"sim:loopback:process", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: sim:loopback:process is not"},
        {"sim:loopback:", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: sim:loopback: is not a link name"},
        {"", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor:  is not a link name"},
        {"10000", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: 10000 is not a link name"},
        {nullptr, VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_BAD_ARGUMENT, "vexlor: (null) is not a link name"},
        {"sim", 2, 0, VEXLOR_BAD_ARGUMENT, "vexlor: 2 is not a link mode (use VEXLOR_MODE_HANDSHAKE"},
        {"sim", -1, 0, VEXLOR_BAD_ARGUMENT, "vexlor: -1 is not a link mode"},
        {"sim", VEXLOR_MODE_EPP, VEXLOR_TIMEOUT_MAX_MS + 1, VEXLOR_BAD_ARGUMENT,
         "vexlor: a time-out of 1000000001 ms is longer than the longest bound, 1000000000 ms"},
        // Names the library knows that this test build has no layer for.
        {"/dev/parport0", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_PORT_ERROR, "vexlor: no such port in the tests"},
        {"0x378", VEXLOR_MODE_HANDSHAKE, 0, VEXLOR_PORT_ERROR, "vexlor: no such port in the tests"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
        // Both counts are taken afresh for each row, so a failure points at the row that caused
        // it.
        int opens = sim_test_opens;
        int64_t accesses = sim_peer()->access_count;
        // Starts as neither a handle nor -1, so that the -1 expected below can only have been
        // written by the call.
        vexlor_link link = 99;
        EXPECT_EQ(vexlor_open(c.name, c.mode, c.timeout_ms, &link), c.status);
        EXPECT_EQ(link, -1);
        // A failed open leaves no link to ask, so its message is read through the handle -1.
        EXPECT_TRUE(starts_with(vexlor_message(-1), c.message)) << vexlor_message(-1);
        // The message is a single line without its end, which is left to whoever prints it.
        EXPECT_EQ(std::string(vexlor_message(-1)).find('\n'), std::string::npos);
        EXPECT_EQ(sim_test_opens, opens);
        EXPECT_EQ(sim_peer()->access_count, accesses);
    }
    // The longest time-out itself is accepted, and list entries may have one hex digit or two.
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open("sim:bytes:0,5a,ff", VEXLOR_MODE_HANDSHAKE, VEXLOR_TIMEOUT_MAX_MS, &link), VEXLOR_OK);
    // An open that succeeds clears the line the last refused one left under -1.
    EXPECT_STREQ(vexlor_message(-1), "");
    uint16_t word = 0;
    EXPECT_EQ(vexlor_read_word(link, &word), VEXLOR_OK);
    // The first byte received is the more significant: 00 then 5a gives 0x005A, and ff stays
    // unread.
    EXPECT_EQ(word, 0x005A);
    EXPECT_EQ(vexlor_send(link, nullptr, -1), VEXLOR_BAD_ARGUMENT);
    EXPECT_EQ(vexlor_process(link, reinterpret_cast<const uint8_t*>("ab"), 0, nullptr), VEXLOR_BAD_ARGUMENT);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

// The simulated peer's settings in the name, as its variables give them
// to vexlor-sim: the peer stalls where the name says, the bytes list still
// takes its commas.
TEST(Library, SimulatorSettingsInTheName)
{
    // The fake clock starts at 0 and moves 1 ms at each reading, so the 50 ms bound runs out
    // without any real waiting.
    fake_clock_reset(0, 1);
    vexlor_link link = -1;
    // Colons part the settings and commas part the bytes, so the list here is 5a and 07. With
    // stall_after=2 both are delivered, and the third read finds a peer that never gets ready.
    ASSERT_EQ(vexlor_open("sim:bytes:5a,7:stall_after=2:stall_at=ready", VEXLOR_MODE_HANDSHAKE, 50, &link), VEXLOR_OK);
    uint8_t value = 0;
    EXPECT_EQ(vexlor_read_byte(link, &value), VEXLOR_OK);
    EXPECT_EQ(value, 0x5A);
    EXPECT_EQ(vexlor_read_byte(link, &value), VEXLOR_OK);
    EXPECT_EQ(value, 0x07);
    EXPECT_EQ(vexlor_read_byte(link, &value), VEXLOR_TIMED_OUT);
    struct vexlor_stall stall;
    ASSERT_EQ(vexlor_stall(link, &stall), VEXLOR_OK);
    EXPECT_EQ(stall.phase, VEXLOR_PHASE_READY);
    // The stalled transfer was a read, so the direction is from the peer, although the wait ended
    // before any data came.
    EXPECT_EQ(stall.direction, VEXLOR_FROM_PEER);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

// A handle reaches only the link it was opened for: once closed it is
// refused, also after its slot holds another link, and no call with it
// touches the port.
TEST(Library, StaleAndMadeUpHandlesAreRefused)
{
    vexlor_link first = -1;
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &first), VEXLOR_OK);
    EXPECT_EQ(vexlor_close(first), VEXLOR_OK);
    vexlor_link second = -1;
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &second), VEXLOR_OK);
    // Holds even if the second link took the slot the first one left: a handle is not given out
    // again just because its slot is.
    EXPECT_NE(second, first);
    // Taken after the second open, so that the port accesses of opening and closing are not
    // counted against the refused calls.
    int64_t accesses = sim_peer()->access_count;
    // The closed handle, some made-up ones, and second + VEXLOR_LINKS_MAX, which leaves the same
    // remainder by the pool's size as the live handle: a check of that remainder alone would let
    // it through.
    for (vexlor_link stale : {first, 0, -1, -7, second + VEXLOR_LINKS_MAX, INT32_MAX}) {
        SCOPED_TRACE(stale);
        uint8_t value = 0;
        struct vexlor_stall stall;
        EXPECT_EQ(vexlor_write_byte(stale, 0x41), VEXLOR_BAD_LINK);
        EXPECT_EQ(vexlor_read_byte(stale, &value), VEXLOR_BAD_LINK);
        // The result pointer is null as well, yet the answer is VEXLOR_BAD_LINK: the handle is
        // judged before the other arguments.
        EXPECT_EQ(vexlor_timing(stale, nullptr), VEXLOR_BAD_LINK);
        EXPECT_EQ(vexlor_stall(stale, &stall), VEXLOR_BAD_LINK);
        EXPECT_EQ(vexlor_set_notes(stale, nullptr, nullptr), VEXLOR_BAD_LINK);
        EXPECT_EQ(vexlor_close(stale), VEXLOR_BAD_LINK);
    }
    EXPECT_EQ(sim_peer()->access_count, accesses);
    // The refused calls, a close among them, have left the live link working.
    EXPECT_EQ(vexlor_write_byte(second, 0x41), VEXLOR_OK);
    EXPECT_EQ(vexlor_close(second), VEXLOR_OK);
    EXPECT_EQ(vexlor_close(second), VEXLOR_BAD_LINK);
}

// Fills the pool, then asks for one link more. That open must fail with a status of its own and
// still set the handle to -1.
TEST(Library, APoolOfLinks)
{
    vexlor_link links[VEXLOR_LINKS_MAX];
    for (vexlor_link& link : links) ASSERT_EQ(vexlor_open("sim", VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_OK);
    vexlor_link one_more = 5;
    EXPECT_EQ(vexlor_open("sim", VEXLOR_MODE_HANDSHAKE, 0, &one_more), VEXLOR_NO_LINK_FREE);
    EXPECT_EQ(one_more, -1);
    EXPECT_STREQ(vexlor_message(-1), "vexlor: 8 links are open already (close one first)");
    // Gives the whole pool back; links left open would use up the places of later tests in the
    // same process.
    for (vexlor_link link : links) EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

// The peer stays busy: the bound ends the wait, the call says so with the
// line the program prints and the stall facts, and the port is left idle;
// the link goes on with the next call.
TEST(Library, ATimedOutWaitGivesItsLineAndStallFacts)
{
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 1, &link), VEXLOR_OK);
    // One transfer completes before the stall: 0x12 gets through, and 0x34 is the byte left
    // without an answer. That is why the message and the stall facts speak of byte 2 of 2.
    sim_peer()->config.stall_after = 1;
    sim_peer()->config.stall_at = PEER_STALL_ANSWER;
    sim_peer()->access_count = 0;
    // With 1 ms a reading and a bound of 1 ms, a wait ends at its third reading, the first that is
    // more than 1 ms after its first.
    fake_clock_reset(0, 1);
    EXPECT_EQ(vexlor_write_word(link, 0x1234), VEXLOR_TIMED_OUT);
    // The comparison stops at "status 0x", which leaves the digits that follow open.
    EXPECT_TRUE(starts_with(vexlor_message(link),
                            "vexlor: timed out in w1234, byte 2 of 2 (host to peer, value 0x34), waiting for the "
                            "peer's answer to the request; status 0x"))
        << vexlor_message(link);
    struct vexlor_stall stall;
    ASSERT_EQ(vexlor_stall(link, &stall), VEXLOR_OK);
    EXPECT_STREQ(stall.command, "w1234");
    EXPECT_EQ(stall.byte, 2);
    EXPECT_EQ(stall.total, 2);
    EXPECT_EQ(stall.direction, VEXLOR_TO_PEER);
    EXPECT_EQ(stall.phase, VEXLOR_PHASE_ANSWER);
    EXPECT_EQ(stall.value, 0x34);
    // Bit 7 of a PC port's status register is the BUSY line inverted. Set, it says that the peer
    // had not raised BUSY, the very answer the wait was for.
    EXPECT_EQ(stall.status & 0x80, 0x80);
    std::string trace = trace_text(sim_peer());
    // The last 7 characters are the last two control writes: C01 takes the request back (it was
    // C03 while raised), and C00 leaves the port idle.
    EXPECT_EQ(trace.substr(trace.size() - 7), "C01 C00") << trace;
    // A copy with only the stall changed, so the peer is still the loopback when it is configured
    // again.
    PeerConfig config = sim_peer()->config;
    config.stall_after = PEER_NEVER_STALL;
    sim_configure(&config);
    EXPECT_EQ(vexlor_write_byte(link, 0x41), VEXLOR_OK);
    // A call that succeeds clears the link's message and sets the stall phase back to none, so
    // both always describe the last command.
    EXPECT_STREQ(vexlor_message(link), "");
    ASSERT_EQ(vexlor_stall(link, &stall), VEXLOR_OK);
    EXPECT_EQ(stall.phase, VEXLOR_PHASE_NONE);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

// An interrupt asked for between calls ends the next one, with its line,
// and nothing after it.
TEST(Library, AnInterruptEndsTheNextCallOnly)
{
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open("sim:bytes:7", VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_OK);
    vexlor_interrupt(SIGINT);
    EXPECT_EQ(vexlor_write_byte(link, 0x41), VEXLOR_INTERRUPTED);
    EXPECT_TRUE(starts_with(vexlor_message(link), "vexlor: interrupted in +41, byte 1 of 1")) << vexlor_message(link);
    uint8_t value = 0;
    EXPECT_EQ(vexlor_read_byte(link, &value), VEXLOR_OK);
    // The list's only byte is still there to be read after the interrupted write.
    EXPECT_EQ(value, 7);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

TEST(Library, ProcessAndTimingGiveTheirFigures)
{
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open("sim:process", VEXLOR_MODE_EPP, 0, &link), VEXLOR_OK);
    const uint8_t samples[] = {0x10, 0x20, 0x90};
    vexlor_process_result result;
    // Each reading moves the clock 2 ms, so a stretch timed by two successive readings comes out
    // as 2000 us. Both figures below rest on that.
    fake_clock_reset(100, 2);
    ASSERT_EQ(vexlor_process(link, samples, 3, &result), VEXLOR_OK);
    EXPECT_EQ(result.length, 4);
    // The first byte is the count. The mean is (0x10 + 0x20 + 0x90) / 3 = 0x40, and each sample
    // moves halfway to it: 0x10 to 0x28, 0x20 to 0x30, and 0x90 down to 0x68.
    const uint8_t expected[] = {3, 0x28, 0x30, 0x68};  // halfway to the mean, 0x40
    for (int i = 0; i < 4; ++i) {
        // The input is kept as it was sent, count first, so sample i - 1 stands at place i.
        EXPECT_EQ(result.input[i], i == 0 ? 3 : samples[i - 1]) << i;
        EXPECT_EQ(result.host[i], expected[i]) << i;
        EXPECT_EQ(result.peer[i], expected[i]) << i;
    }
    EXPECT_EQ(result.host_us, 2000);
    EXPECT_EQ(result.peer_us, 2000);
    vexlor_timing_result timing;
    fake_clock_reset(0, 250);
    ASSERT_EQ(vexlor_timing(link, &timing), VEXLOR_OK);
    EXPECT_EQ(timing.bytes, 102400);
    // One step of the clock: the run is timed by two readings with no other between them. A
    // further reading inside the run would make this 500.
    EXPECT_EQ(timing.elapsed_ms, 250u);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

TEST(Library, Version)
{
    // Compared whole, so a new version string in the library needs the same change here.
    EXPECT_STREQ(vexlor_version(), "1.1.0");
}

}  // namespace
