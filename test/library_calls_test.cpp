// The shared library as programs call it, on the simulated peer: notes
// that call back into it (closing their own link among them), each
// refusal's own message, and interrupts that end what they should and
// nothing after.
#include "vexlor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace {

bool starts_with(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// What a note does when it comes.
struct NoteAction {
    vexlor_link link;
    int notes = 0;
    int close_status = 99;   // of the first close from a note
    int later_close_status = 99;
    int nested_status = 99;  // a command on the same link from the note
    int other_status = 99;   // a command on another link from the note
    vexlor_link other = -1;
    bool close = false;
    bool nested = false;
};

void on_note(void* user, const char* line)
{
    NoteAction* action = static_cast<NoteAction*>(user);
    ++action->notes;
    // A note must never be reached again from the calls it makes itself.
    if (action->notes > 5) return;
    if (action->nested) {
        action->nested_status = vexlor_write_byte(action->link, 0x55);
        if (action->other >= 0) action->other_status = vexlor_write_byte(action->other, 0x66);
    }
    if (action->close) (action->close_status == 99 ? action->close_status : action->later_close_status) =
        vexlor_close(action->link);
    (void)line;
}

// The peer breaks the handshake in the first transfer (it answers, then
// lowers BUSY before the request is released): the simulated port says so
// in a note, in the middle of the command.
const char* const BREAKING_PEER = "sim:loopback:fault=early";

TEST(LibraryCalls, ANoteMayCloseItsOwnLinkMidCommand)
{
    NoteAction action;
    ASSERT_EQ(vexlor_open(BREAKING_PEER, VEXLOR_MODE_HANDSHAKE, 1000, &action.link), VEXLOR_OK);
    action.close = true;
    ASSERT_EQ(vexlor_set_notes(action.link, on_note, &action), VEXLOR_OK);
    EXPECT_EQ(vexlor_write_longs(action.link, 0x01020304, 0x05060708), VEXLOR_BAD_LINK);
    // The break, then the closing counts, whose close finds the link closed.
    EXPECT_EQ(action.notes, 2);
    EXPECT_EQ(action.close_status, VEXLOR_OK);
    EXPECT_EQ(action.later_close_status, VEXLOR_BAD_LINK);
    EXPECT_EQ(vexlor_write_byte(action.link, 1), VEXLOR_BAD_LINK);
    EXPECT_EQ(vexlor_close(action.link), VEXLOR_BAD_LINK);
    // Its slot and its port are free again: the whole pool opens.
    vexlor_link links[VEXLOR_LINKS_MAX];
    for (vexlor_link& link : links) ASSERT_EQ(vexlor_open("sim", VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_OK);
    for (vexlor_link link : links) EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

// The closing counts come as a note of the close itself: a note that
// closes again is told the link is closed, and is not called again.
TEST(LibraryCalls, ANoteOfTheCloseMayCloseAgain)
{
    NoteAction action;
    ASSERT_EQ(vexlor_open(BREAKING_PEER, VEXLOR_MODE_HANDSHAKE, 1000, &action.link), VEXLOR_OK);
    ASSERT_EQ(vexlor_set_notes(action.link, on_note, &action), VEXLOR_OK);
    EXPECT_EQ(vexlor_write_byte(action.link, 0x41), VEXLOR_OK);
    int broken = -1;
    EXPECT_EQ(vexlor_handshake_broken(action.link, &broken), VEXLOR_OK);
    EXPECT_EQ(broken, 1);
    int notes = action.notes;
    action.close = true;
    EXPECT_EQ(vexlor_close(action.link), VEXLOR_OK);
    EXPECT_EQ(action.notes, notes + 1);
    EXPECT_EQ(action.close_status, VEXLOR_BAD_LINK);
    EXPECT_EQ(action.later_close_status, 99);
    broken = -1;
    EXPECT_EQ(vexlor_handshake_broken(action.link, &broken), VEXLOR_BAD_LINK);
    EXPECT_EQ(broken, -1);
}

// A note may use other links; a second command on its own link is refused
// with a line of its own, and the first command goes on.
TEST(LibraryCalls, ANoteMayUseOtherLinksButNotStartASecondCommand)
{
    NoteAction action;
    ASSERT_EQ(vexlor_open(BREAKING_PEER, VEXLOR_MODE_HANDSHAKE, 1000, &action.link), VEXLOR_OK);
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 1000, &action.other), VEXLOR_OK);
    action.nested = true;
    ASSERT_EQ(vexlor_set_notes(action.link, on_note, &action), VEXLOR_OK);
    EXPECT_EQ(vexlor_write_byte(action.link, 0x41), VEXLOR_OK);
    EXPECT_EQ(action.nested_status, VEXLOR_BAD_ARGUMENT);
    EXPECT_EQ(action.other_status, VEXLOR_OK);
    EXPECT_STREQ(vexlor_message(action.link), "");
    uint8_t value = 0;
    EXPECT_EQ(vexlor_read_byte(action.other, &value), VEXLOR_OK);
    EXPECT_EQ(value, 0x66);
    EXPECT_EQ(vexlor_close(action.other), VEXLOR_OK);
    EXPECT_EQ(vexlor_close(action.link), VEXLOR_OK);
}

// Each refusal leaves its own line, never the last failure's.
TEST(LibraryCalls, ARefusedCallGivesItsOwnLine)
{
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open("sim:loopback:stall_after=0:stall_at=answer", VEXLOR_MODE_HANDSHAKE, 1, &link), VEXLOR_OK);
    ASSERT_EQ(vexlor_write_byte(link, 0x42), VEXLOR_TIMED_OUT);
    struct vexlor_process_result result;
    uint8_t byte = 0;
    struct Case {
        std::function<int()> call;
        const char* line;  // how it begins
    };
    const Case cases[] = {
        {[&] { return vexlor_process(link, &byte, 0, &result); },
         "vexlor: the processing comparison takes 1 to 255 samples, not 0"},
        {[&] { return vexlor_process(link, nullptr, 3, &result); }, "vexlor: no samples for the processing comparison"},
        {[&] { return vexlor_send(link, &byte, -1); }, "vexlor: a send of -1 bytes (give a count from 0 to 2147483647)"},
        {[&] { return vexlor_receive(link, nullptr, 2); }, "vexlor: a receive of 2 bytes with no buffer"},
        {[&] { return vexlor_read_byte(link, nullptr); }, "vexlor: no place for the value read"},
        {[&] { return vexlor_timing(link, nullptr); }, "vexlor: no place for the timing's result"},
        {[&] { return vexlor_stall(link, nullptr); }, "vexlor: no place for the stall facts"},
        {[&] { return vexlor_handshake_broken(link, nullptr); }, "vexlor: no place for the answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.call(), VEXLOR_BAD_ARGUMENT);
        EXPECT_TRUE(starts_with(vexlor_message(link), c.line)) << vexlor_message(link);
    }
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

TEST(LibraryCalls, NamesTakeWhatTheSimulatorTakes)
{
    std::string list = "sim:bytes:";
    for (int i = 0; i < 256; ++i) list += (i ? "," : "") + std::string("a5");
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open(list.c_str(), VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_OK) << vexlor_message(-1);
    uint8_t value = 0;
    EXPECT_EQ(vexlor_read_byte(link, &value), VEXLOR_OK);
    EXPECT_EQ(value, 0xA5);
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
    // A setting is named as the name gives it, also in the advice.
    EXPECT_EQ(vexlor_open("sim:ecr=d002", VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_BAD_ARGUMENT);
    std::string line = vexlor_message(-1);
    EXPECT_NE(line.find("ecr=d002 places the ECR of a chip that has none (set chip=ecp)"), std::string::npos) << line;
    EXPECT_EQ(line.find("VEXLOR_"), std::string::npos) << line;
}

// An interrupt asked for while no call runs ends the next call, on
// whichever link, and nothing after it: the link it stopped runs on, as
// do the others. Several asked for add up to that one call;
// vexlor_interrupt(0) drops them before any call has met them.
TEST(LibraryCalls, AnInterruptEndsWhatRunsAndNothingAfter)
{
    vexlor_link stopped = -1;
    vexlor_link healthy = -1;
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &stopped), VEXLOR_OK);
    ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &healthy), VEXLOR_OK);
    vexlor_interrupt(SIGINT);
    vexlor_interrupt(SIGTERM);
    EXPECT_EQ(vexlor_write_byte(stopped, 0x41), VEXLOR_INTERRUPTED);
    EXPECT_EQ(vexlor_write_byte(healthy, 0x42), VEXLOR_OK);
    EXPECT_EQ(vexlor_write_byte(stopped, 0x43), VEXLOR_OK);
    vexlor_interrupt(SIGINT);
    vexlor_interrupt(0);
    EXPECT_EQ(vexlor_write_byte(stopped, 0x44), VEXLOR_OK);
    uint8_t value = 0;
    EXPECT_EQ(vexlor_read_byte(healthy, &value), VEXLOR_OK);
    EXPECT_EQ(value, 0x42);
    // The loopback's bytes in turn: both after the interrupted one came.
    for (uint8_t sent : {0x43, 0x44}) {
        EXPECT_EQ(vexlor_read_byte(stopped, &value), VEXLOR_OK);
        EXPECT_EQ(value, sent);
    }
    for (vexlor_link link : {stopped, healthy}) EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

// Calls under way on several threads, each in one of -debug's pauses of a
// second: an interrupt from another thread ends every one of them within
// a slice of the pause, not at its end, and the next call on each link
// runs.
TEST(LibraryCalls, AnInterruptEndsTheDebugPausesOnEveryThread)
{
    const int THREADS = 2;
    vexlor_link links[THREADS];
    for (vexlor_link& link : links) ASSERT_EQ(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_OK);
    int statuses[THREADS];
    std::chrono::steady_clock::time_point ended[THREADS];
    std::thread walkers[THREADS];
    for (int i = 0; i < THREADS; ++i)
        walkers[i] = std::thread([&, i] {
            statuses[i] = vexlor_debug(links[i]);
            ended[i] = std::chrono::steady_clock::now();
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto sent = std::chrono::steady_clock::now();
    vexlor_interrupt(SIGINT);
    for (std::thread& walker : walkers) walker.join();
    for (int i = 0; i < THREADS; ++i) {
        EXPECT_EQ(statuses[i], VEXLOR_INTERRUPTED);
        // The rest of the pause would be 0.8 s; a slice is 0.05 s, and a
        // loaded machine may add to it.
        EXPECT_LT(ended[i] - sent, std::chrono::milliseconds(500));
        EXPECT_TRUE(starts_with(vexlor_message(links[i]), "vexlor: interrupted in -debug")) << vexlor_message(links[i]);
        EXPECT_EQ(vexlor_write_byte(links[i], 0x41), VEXLOR_OK);
        EXPECT_EQ(vexlor_close(links[i]), VEXLOR_OK);
    }
}

}  // namespace

namespace {

// The library's own advice names what its caller gave it, no variable of
// the programs'.
TEST(LibraryCalls, AdviceSpeaksOfTheCallersOwnChoice)
{
    vexlor_link link = -1;
    ASSERT_EQ(vexlor_open("sim:loopback:stall_after=0", VEXLOR_MODE_EPP, 1000, &link), VEXLOR_OK);
    EXPECT_EQ(vexlor_write_byte(link, 0x41), VEXLOR_PORT_ERROR);
    std::string line = vexlor_message(link);
    EXPECT_NE(line.find("or open the link in handshake mode)"), std::string::npos) << line;
    EXPECT_EQ(line.find("VEXLOR_"), std::string::npos) << line;
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
}

}  // namespace

namespace {

// The line of an interrupted call on `name`: the run under way when
// another thread interrupts it after `after_ms`, or the next one.
std::string interrupted_line(const char* name, int after_ms)
{
    vexlor_link link = -1;
    if (vexlor_open(name, VEXLOR_MODE_HANDSHAKE, 5000, &link) != VEXLOR_OK) return "not opened";
    std::thread interrupter([after_ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
        vexlor_interrupt(SIGINT);
    });
    // Runs until the interrupt comes, however late the thread runs.
    struct vexlor_timing_result timing;
    int status = VEXLOR_OK;
    for (int run = 0; run < 100 && status == VEXLOR_OK; ++run) status = vexlor_timing(link, &timing);
    interrupter.join();
    std::string line = status == VEXLOR_INTERRUPTED ? vexlor_message(link) : "not interrupted";
    vexlor_close(link);
    vexlor_interrupt(0);
    return line;
}

// A run interrupted while the peer answers names no fault; one whose peer
// had stopped answering long before says where to look.
TEST(LibraryCalls, AnInterruptNamesAFaultOnlyWhereThePeerStalled)
{
    std::string healthy = interrupted_line("sim:loopback", 5);
    EXPECT_NE(healthy.find("(the wait had only begun: nothing points to a fault of the peer's)"), std::string::npos)
        << healthy;
    std::string stalled = interrupted_line("sim:loopback:stall_after=3:stall_at=answer", 200);
    EXPECT_NE(stalled.find("(the peer never raised BUSY: check pin 14"), std::string::npos) << stalled;
}

}  // namespace

namespace {

// The same through the Verilated peer, where every status read runs the
// peer's clocks: a run interrupted while it answers names no fault.
TEST(LibraryCalls, AnInterruptOfAHealthyVerilatedPeerNamesNoFault)
{
    std::string healthy = interrupted_line("rtl", 50);
    if (healthy == "not opened") GTEST_SKIP() << "no Verilated peer in this library";
    EXPECT_NE(healthy.find("(the wait had only begun: nothing points to a fault of the peer's)"), std::string::npos)
        << healthy;
}

}  // namespace
