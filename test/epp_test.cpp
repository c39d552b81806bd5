// The link in EPP mode against the simulated port: the cycle each byte
// makes on the peer's pins, the bound on the peer's answer, the time-out
// flag left set from before, and the stop of a run whose peer stops
// answering.
#include "cli/command.h"

#include "port/registers.h"
#include "link/epp.h"
#include "link/link.h"
#include "link/progress.h"
#include "sim/port/epp_cycle.h"
#include "sim/port/sim_port.h"
#include "test/sim_link.h"
#include "test/trace_text.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

struct EppMode {
    EppMode() { test_link.mode = PORT_MODE_EPP; }
    ~EppMode() { test_link.mode = PORT_MODE_HANDSHAKE; }
};

void use_peer(int answer, const char* list = "", uint32_t latency = 0)
{
    PeerConfig config;
    peer_default_config(&config);
    config.answer = answer;
    config.latency = latency;
    for (const char* p = list; *p; ++p) config.list[config.list_length++] = static_cast<uint8_t>(*p);
    sim_configure(&config);
    reset_control(&test_link);
    sim_peer()->access_count = 0;
}

TEST(LinkMode, ParsesWhatTheUserGives)
{
    struct Case {
        const char* text;  // null: unset
        bool valid;
        int mode;
    };
    const Case cases[] = {
        {nullptr, true, PORT_MODE_HANDSHAKE}, {"", true, PORT_MODE_HANDSHAKE}, {"epp", true, PORT_MODE_EPP},
        {"EPP", false, PORT_MODE_HANDSHAKE},  {"epp ", false, PORT_MODE_HANDSHAKE}, {"ecp", false, PORT_MODE_HANDSHAKE},
        {"1", false, PORT_MODE_HANDSHAKE},    {"handshake", false, PORT_MODE_HANDSHAKE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
        int mode = PORT_MODE_HANDSHAKE;
        EXPECT_EQ(parse_link_mode(c.text, &mode), c.valid);
        EXPECT_EQ(mode, c.mode);
    }
}

// What the peer's pins see, step by step: C the control lines (bit 0
// nSTROBE low, bit 1 nAUTOFD low, bit 2 INIT high, bit 5 lines towards the
// host), D/d the data lines written/read, S a run of status reads.
TEST(Epp, EachByteIsOneCycleOnThePinsAndOneTimeOutCheck)
{
    EppMode epp;
    use_peer(PEER_ANSWER_LOOPBACK);
    send_byte(&test_link, 0x41);
    // The control value, the time-out flag read once per command, then the
    // cycle: BUSY low first (EPP 1.9), the byte with nSTROBE low, the data
    // strobe, BUSY high, both strobes released; then the flag again.
    EXPECT_EQ(trace_text(sim_peer()), "C04 S1 D41 C05 C07 S0 C05 C04 S1");
    sim_peer()->access_count = 0;
    EXPECT_EQ(receive_byte(&test_link), 0x41);
    // Lines turned to the host first; nSTROBE stays high: the peer drives.
    EXPECT_EQ(trace_text(sim_peer()), "C24 S1 C26 S0 d41 C24 S1");
    sim_peer()->access_count = 0;
    send_byte(&test_link, 0x42);
    // The lines turn back to the host once the peer reports ready: it has
    // let go of them.
    EXPECT_EQ(trace_text(sim_peer()), "S1 C04 S1 D42 C05 C07 S0 C05 C04 S1");
    EXPECT_EQ(sim_peer()->received[1], 0x42);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
    EXPECT_EQ(epp_confirmed_bytes(&test_link), 3);
}

// A block on a port reached register by register is its bytes one by one:
// the same cycles and the same check after each, in either mode; the
// stall report's count goes on from the block's last byte.
TEST(Epp, ABlockMakesTheAccessesOfItsBytesOneByOne)
{
    const uint8_t bytes[] = {0x41, 0x00, 0xff, 0x5a};
    for (int mode : {PORT_MODE_HANDSHAKE, PORT_MODE_EPP}) {
        SCOPED_TRACE(mode);
        test_link.mode = mode;
        use_peer(PEER_ANSWER_LOOPBACK);
        progress_begin(&test_link, "test", 6, 0);
        for (uint8_t b : bytes) send_byte(&test_link, b);
        std::string alone = trace_text(sim_peer());
        use_peer(PEER_ANSWER_LOOPBACK);
        send_bytes(&test_link, bytes, 4);
        EXPECT_EQ(trace_text(sim_peer()), alone);
        EXPECT_EQ(test_link.progress.sent, 8);
        EXPECT_EQ(test_link.progress.value, 0x5a);
        send_bytes(&test_link, bytes, 1);
        EXPECT_EQ(test_link.progress.sent, 9);
        EXPECT_EQ(test_link.progress.value, 0x41);
        EXPECT_EQ(sim_peer()->received_count, 5);
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
        // Reads the same way: the block's bytes are those read one by one.
        use_peer(PEER_ANSWER_BYTES, "\x11\x22\x33");
        progress_begin(&test_link, "test", 0, 9);
        uint8_t each[4];
        for (uint8_t& b : each) b = receive_byte(&test_link);
        alone = trace_text(sim_peer());
        use_peer(PEER_ANSWER_BYTES, "\x11\x22\x33");
        uint8_t block[4] = {};
        receive_bytes(&test_link, block, 4);
        EXPECT_EQ(trace_text(sim_peer()), alone);
        EXPECT_EQ(memcmp(block, each, 4), 0);
        EXPECT_EQ(block[3], 0x11);
        EXPECT_EQ(test_link.progress.received, 8);
        receive_bytes(&test_link, block, 1);
        EXPECT_EQ(test_link.progress.received, 9);
        EXPECT_EQ(test_link.progress.sent, 0);
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
    }
    test_link.mode = PORT_MODE_HANDSHAKE;
}

// A layer with block transfers that take every byte, and an interrupt
// that comes during the first block.
int block_calls = 0;

int32_t take_block(void*, const uint8_t*, int32_t count)
{
    if (block_calls++ == 0) link_interrupts.fetch_add(1);
    return count;
}

int32_t give_block(void*, uint8_t* bytes, int32_t count)
{
    memset(bytes, 0x5a, static_cast<size_t>(count));
    return take_block(nullptr, bytes, count);
}

// A long block goes in pieces, each a look at the interrupt: one that
// comes during a piece stops the run before the next, at the byte after
// the confirmed ones, and nothing of the rest is tried.
TEST(Epp, AnInterruptStopsALongBlockBetweenItsPieces)
{
    PortOps ops = SIM_TEST_OPS;
    ops.epp_write = take_block;
    ops.epp_read = give_block;
    static uint8_t bytes[40000];
    for (bool sending : {true, false}) {
        SCOPED_TRACE(sending ? "send" : "receive");
        EppMode epp;
        use_peer(PEER_ANSWER_LOOPBACK);
        test_link.ops = &ops;
        block_calls = 0;
        memset(bytes, 0xEE, sizeof bytes);
        progress_begin(&test_link, "test", sending ? 40000 : 0, sending ? 0 : 40000);
        if (sending)
            send_bytes(&test_link, bytes, 40000);
        else
            receive_bytes(&test_link, bytes, 40000);
        EXPECT_EQ(block_calls, 1);
        EXPECT_EQ(test_link.stop.reason, STOP_INTERRUPTED);
        EXPECT_STREQ(test_link.stop.line,
                     sending ? "vexlor: interrupted in test, byte 16385 of 40000 (host to peer), between the port's "
                               "EPP cycles; 16384 bytes were confirmed before it\n"
                             : "vexlor: interrupted in test, byte 16385 of 40000 (peer to host), between the port's "
                               "EPP cycles; 16384 bytes were confirmed before it\n");
        if (!sending) EXPECT_EQ(bytes[16383], 0x5a);
        EXPECT_EQ(bytes[16384], 0xEE);
        test_link.ops = &SIM_TEST_OPS;
        interrupts_clear();
        progress_begin(&test_link, "", 0, 0);
    }
}

// The same packet through both modes: the peer must take the same bytes
// and give the same answers.
TEST(Epp, ProcessingPeerAnswersAsThroughTheHandshake)
{
    uint8_t answers[2][12];
    for (int mode : {PORT_MODE_HANDSHAKE, PORT_MODE_EPP}) {
        test_link.mode = mode;
        use_peer(PEER_ANSWER_PROCESS);
        for (int i = 0; i < 12; ++i) send_byte(&test_link, static_cast<uint8_t>(i == 0 ? 11 : i * 23));
        for (uint8_t& b : answers[mode]) b = receive_byte(&test_link);
        EXPECT_EQ(sim_peer()->received_count, 12);
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
    }
    test_link.mode = PORT_MODE_HANDSHAKE;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(answers[PORT_MODE_EPP][i], answers[PORT_MODE_HANDSHAKE][i]) << i;
    EXPECT_EQ(answers[PORT_MODE_EPP][0], 11);
}

// The port waits about 10 us for BUSY: a peer that answers within the
// bound keeps the link going, one that answers later times the cycle out.
TEST(EppCycle, WaitsForThePeerUpToItsBound)
{
    struct Case {
        uint32_t latency;  // status reads that still see the old BUSY level
        bool answered;
    };
    const Case cases[] = {{0, true}, {5, true}, {EPP_WAIT_POLLS - 1, true}, {EPP_WAIT_POLLS, false}, {50, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        use_peer(PEER_ANSWER_BYTES, "\x5a", c.latency);
        Peer* peer = sim_peer();
        peer_write(peer, 0x37A, CTL_EPP_WRITE);
        EXPECT_EQ(epp_cycle_write(peer, 0x11, nullptr), c.answered);
        EXPECT_EQ(peer->received_count, c.answered ? 1 : 0);
        // The machine ends its cycle either way: both strobes released.
        EXPECT_EQ(peer->control, CTL_EPP_WRITE);
        peer_write(peer, 0x37A, CTL_EPP_READ);
        uint8_t value = 0;
        bool read = epp_cycle_read(peer, &value, nullptr);
        // A read after a late answer still finds the peer busy at its start.
        if (c.answered) {
            EXPECT_TRUE(read);
            EXPECT_EQ(value, 0x5A);
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(value, 0xFF);
        }
    }
}

// A cycle starts only from the two control values a port runs it from,
// and only towards a peer that is not busy (EPP 1.9).
TEST(EppCycle, StartsOnlyFromItsIdleStateTowardsAReadyPeer)
{
    struct Case {
        const char* name;
        uint8_t control;
        bool writing;
        bool peer_busy;
        bool runs;
    };
    const Case cases[] = {
        {"write from 04", 0x04, true, false, true},
        {"read from 24", 0x24, false, false, true},
        {"write with the lines reversed", 0x24, true, false, false},
        {"read with the lines forward", 0x04, false, false, false},
        {"write with SELECT IN set", 0x0C, true, false, false},
        {"write with INIT low", 0x00, true, false, false},
        {"write with nSTROBE set by the host", 0x05, true, false, false},
        {"write to a busy peer", 0x04, true, true, false},
        {"read from a busy peer", 0x24, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_peer(PEER_ANSWER_LOOPBACK);
        Peer* peer = sim_peer();
        if (c.peer_busy) peer->ready = false;
        peer_write(peer, 0x37A, c.control);
        int64_t before = peer->access_count;
        uint8_t value = 0;
        bool ran = c.writing ? epp_cycle_write(peer, 0x33, nullptr) : epp_cycle_read(peer, &value, nullptr);
        EXPECT_EQ(ran, c.runs);
        if (!c.runs) {
            // Nothing but status reads reached the pins.
            for (int64_t i = before; i < peer->access_count; ++i) EXPECT_FALSE(peer->trace[i].write) << i;
        }
    }
}

TEST(Epp, AFlagLeftSetFromBeforeIsClearedNotTakenForATimeOut)
{
    EppMode epp;
    use_peer(PEER_ANSWER_LOOPBACK);
    sim_peer()->epp_timeout = true;
    send_byte(&test_link, 0x77);
    send_byte(&test_link, 0x78);
    EXPECT_EQ(sim_peer()->received_count, 2);
    EXPECT_EQ(epp_confirmed_bytes(&test_link), 2);
    EXPECT_FALSE(sim_peer()->epp_timeout);
}

std::string timed_out_line(const char* confirmed)
{
    return std::string("vexlor: the peer did not answer within the port's EPP time-out; ") + confirmed +
           " before it, none is sent again (check the peer and its wiring, or run without VEXLOR_MODE=epp)\n";
}

std::string not_ready_line(const char* confirmed)
{
    return std::string("vexlor: the peer answered the read but did not report ready after it (BUSY stayed high for "
                       "10 status reads), so it may still drive the data lines; ") +
           confirmed +
           " (check that the peer lets go of the data lines and lowers BUSY after each read cycle, or run without "
           "VEXLOR_MODE=epp)\n";
}

// A peer that stops answering, at each place it can, in both directions:
// the run stops with one line that says what the peer did and counts the
// bytes it answered, and from then on no link operation touches the port
// (the entry then ends the run, status 2). `steps`: w a byte sent, r a
// byte read, b the ten bytes in one send_bytes, i the idle value that
// ends a command.
TEST(Epp, APeerThatStopsAnsweringStopsTheRunWithOneLine)
{
    struct Case {
        const char* name;
        int stall_at;
        int64_t stall_after;
        const char* steps;
        std::string line;
    };
    const Case cases[] = {
        {"never answers a write", PEER_STALL_ANSWER, 3, "wwwwwwwwww", timed_out_line("3 bytes were confirmed")},
        {"never answers a read", PEER_STALL_ANSWER, 3, "rrrrrrrrrr", timed_out_line("3 bytes were confirmed")},
        {"never answers the first byte", PEER_STALL_ANSWER, 0, "wwwwwwwwww", timed_out_line("0 bytes were confirmed")},
        {"stays busy after one byte", PEER_STALL_READY, 1, "wwwwwwwwww", timed_out_line("1 byte was confirmed")},
        // The fifth byte was taken; the sixth cycle never starts.
        {"never ready after its answer", PEER_STALL_RELEASE, 4, "wwwwwwwwww", timed_out_line("5 bytes were confirmed")},
        {"never ready for the read after a read", PEER_STALL_RELEASE, 4, "rrrrrrrrrr",
         timed_out_line("5 bytes were confirmed")},
        {"never answers a write in a block", PEER_STALL_ANSWER, 3, "b", timed_out_line("3 bytes were confirmed")},
        {"never answers a block's first byte", PEER_STALL_ANSWER, 0, "b", timed_out_line("0 bytes were confirmed")},
        {"stays busy in a block", PEER_STALL_READY, 1, "b", timed_out_line("1 byte was confirmed")},
        {"never ready in a block", PEER_STALL_RELEASE, 4, "b", timed_out_line("5 bytes were confirmed")},
        {"never answers a block's last byte", PEER_STALL_ANSWER, 9, "b", timed_out_line("9 bytes were confirmed")},
        {"never answers a read in a block", PEER_STALL_ANSWER, 3, "R", timed_out_line("3 bytes were confirmed")},
        {"never answers a block read's first byte", PEER_STALL_ANSWER, 0, "R",
         timed_out_line("0 bytes were confirmed")},
        {"never ready in a block read", PEER_STALL_RELEASE, 4, "R", timed_out_line("5 bytes were confirmed")},
        // The read was answered: the peer holds BUSY high after it, where
        // the lines would turn back to the host.
        {"never ready after a read, before a write", PEER_STALL_RELEASE, 0, "rw",
         not_ready_line("1 byte was confirmed")},
        {"never ready after a read, at the command's end", PEER_STALL_RELEASE, 2, "wwri",
         not_ready_line("3 bytes were confirmed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EppMode epp;
        uint8_t block[10];
        for (int i = 0; i < 10; ++i) block[i] = static_cast<uint8_t>(i);
        progress_begin(&test_link, "", 0, 0);
        use_peer(PEER_ANSWER_BYTES, "\x5a");
        sim_peer()->config.stall_at = c.stall_at;
        sim_peer()->config.stall_after = c.stall_after;
        for (const char* step = c.steps; *step != '\0'; ++step) {
            if (*step == 'w') send_byte(&test_link, static_cast<uint8_t>(step - c.steps));
            if (*step == 'r') receive_byte(&test_link);
            if (*step == 'b') send_bytes(&test_link, block, 10);
            if (*step == 'R') {
                // The bytes the peer answered, and none after them.
                uint8_t got[10];
                memset(got, 0xEE, sizeof got);
                receive_bytes(&test_link, got, 10);
                int64_t kept = epp_confirmed_bytes(&test_link);
                for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], i < kept ? 0x5a : 0xEE) << i;
                EXPECT_EQ(test_link.progress.received, kept + 1);
            }
            if (*step == 'i') reset_control(&test_link);
        }
        EXPECT_EQ(test_link.stop.reason, STOP_FAILED);
        EXPECT_EQ(test_link.stop.line, c.line);
        int64_t accesses = sim_peer()->access_count;
        send_byte(&test_link, 0x77);
        send_bytes(&test_link, block, 10);
        receive_byte(&test_link);
        receive_bytes(&test_link, block, 10);
        reset_control(&test_link);
        EXPECT_EQ(sim_peer()->access_count, accesses) << "the port was touched after the stop";
    }
    progress_begin(&test_link, "", 0, 0);
}

}  // namespace
