// vexlor-rtl's port layer through its table of operations: at the close
// it writes out what it records and notes the contention it saw on the
// data lines, so that a link ended by an interrupt loses none of it; the
// Verilated peer is one link's at a time; a refusal is a recorded stop.
#include "backends/rtl.h"
#include "port/registers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

struct Fixture {
    RunStop stop;
    std::string notes;
    PortHost host;
    void* port;
};

void take_note(void* user, const char* line)
{
    static_cast<Fixture*>(user)->notes += std::string(line) + "\n";
}

void tell_where(void*, char* text, int size)
{
    snprintf(text, static_cast<size_t>(size), "in test, byte 1 of 1 (host to peer)");
}

bool open_link(Fixture* f, bool recorders)
{
    f->stop.reason = STOP_NONE;
    f->stop.line[0] = '\0';
    f->notes.clear();
    f->host = PortHost();
    f->host.stop = &f->stop;
    f->host.note = take_note;
    f->host.user = f;
    f->host.where = tell_where;
    f->host.mode = PORT_MODE_HANDSHAKE;
    f->host.program = "vexlor-rtl";
    f->port = nullptr;
    RtlSettings settings = {RTL_DEFAULT_CYCLES, false, 0};
    return rtl_open(&settings, recorders, &f->host, &f->port);
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void wait_ready(Fixture* f, bool ready)
{
    for (int poll = 0; poll < 1000; ++poll)
        if (((RTL_OPS.read(f->port, STATUS_REG) & STATUS_READY) != 0) == ready) return;
    ADD_FAILURE() << "the peer did not answer";
}

// A byte to the peer, then the lines turned back to the host while the
// peer answers a read (which the handshake monitor reports too); then the
// link ends, as an interrupt would end it, without the way back to idle.
TEST(RtlPort, TheCloseWritesOutItsRecordingsAndTheContention)
{
    std::string prefix = testing::TempDir() + "vexlor_rtl_port_" + std::to_string(getpid());
    std::string received = prefix + ".received";
    std::string waveform = prefix + ".vcd";
    setenv("VEXLOR_RTL_RECEIVED", received.c_str(), 1);
    setenv("VEXLOR_SIM_VCD", waveform.c_str(), 1);
    Fixture f;
    ASSERT_TRUE(open_link(&f, true));
    RTL_OPS.begin(f.port, false);
    RTL_OPS.write(f.port, CONTROL_REG, CTL_SEND);
    RTL_OPS.write(f.port, DATA_REG, 0x00);  // a packet of no samples, whose answer is queued
    wait_ready(&f, true);
    RTL_OPS.write(f.port, CONTROL_REG, CTL_SEND_REQ);
    wait_ready(&f, false);
    RTL_OPS.write(f.port, CONTROL_REG, CTL_SEND);
    wait_ready(&f, true);
    RTL_OPS.write(f.port, CONTROL_REG, CTL_RECEIVE);
    wait_ready(&f, true);
    RTL_OPS.write(f.port, CONTROL_REG, CTL_RECEIVE_REQ);
    wait_ready(&f, false);
    EXPECT_EQ(f.notes, "");
    RTL_OPS.write(f.port, CONTROL_REG, CTL_RECEIVE_REQ & ~CTL_BIT_LINES_INPUT);
    for (int i = 0; i < 3; ++i) RTL_OPS.read(f.port, STATUS_REG);
    EXPECT_TRUE(RTL_OPS.handshake_broken(f.port));
    // Noted at the access, where the link stood.
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        f.notes, "vexlor-rtl: the peer broke the handshake at clock [0-9]+ \\(port access [0-9]+\\), in test, byte 1 "
                 "of 1 \\(host to peer\\): the peer drove the data lines while the host drove them, or outside a "
                 "read request\n"))
        << f.notes;
    EXPECT_EQ(rtl_link_peer(f.port)->received_count, 1);
    RTL_OPS.close(f.port);
    EXPECT_TRUE(testing::internal::RE::FullMatch(
        f.notes, "vexlor-rtl: the peer broke the handshake at [^\n]*\n"
                 "vexlor-rtl: host and peer drove the data lines together for [0-9]+ clocks\n"
                 "vexlor-rtl: [0-9]+ requests? answered, the slowest in [0-9]+ clocks [^\n]*\n"
                 "vexlor-rtl: the peer broke the handshake 1 time: busy without request 0, busy fell early 0, byte "
                 "changed 0, data lines driven 1\n"))
        << f.notes;
    EXPECT_EQ(f.stop.reason, STOP_NONE);
    EXPECT_EQ(file_text(received), "00\n");
    // Its last levels held for a closing step: "#N" after the last change.
    std::string vcd = file_text(waveform);
    size_t last = vcd.rfind('\n', vcd.size() - 2);
    ASSERT_NE(last, std::string::npos) << vcd;
    EXPECT_EQ(vcd[last + 1], '#') << vcd.substr(last);
    EXPECT_NE(vcd[vcd.rfind('\n', last - 1) + 1], '#') << vcd.substr(vcd.rfind('\n', last - 1));
    unsetenv("VEXLOR_RTL_RECEIVED");
    unsetenv("VEXLOR_SIM_VCD");
    unlink(received.c_str());
    unlink(waveform.c_str());
}

// The model is the process's: a second link is refused while one is open,
// and taken once it is closed; a received file that cannot be written is
// refused; either is a recorded stop with the program's line, no exit.
TEST(RtlPort, OpenFailuresAreRecordedStops)
{
    Fixture first;
    Fixture second;
    ASSERT_TRUE(open_link(&first, false));
    EXPECT_FALSE(open_link(&second, false));
    EXPECT_EQ(second.stop.reason, STOP_FAILED);
    EXPECT_STREQ(second.stop.line, "vexlor-rtl: cannot open the Verilated peer: it is the process's one and another "
                                   "link has it open (close that link first)\n");
    RTL_OPS.close(first.port);
    setenv("VEXLOR_RTL_RECEIVED", "/nonexistent/vexlor/received", 1);
    EXPECT_FALSE(open_link(&second, true));
    EXPECT_STREQ(second.stop.line, "vexlor-rtl: cannot write /nonexistent/vexlor/received: No such file or directory "
                                   "(check VEXLOR_RTL_RECEIVED)\n");
    unsetenv("VEXLOR_RTL_RECEIVED");
    ASSERT_TRUE(open_link(&second, false));
    RTL_OPS.close(second.port);
}

TEST(RtlPort, SettingsFromTheEnvironment)
{
    struct Case {
        const char* cycles;  // VEXLOR_RTL_CYCLES
        const char* seed;    // VEXLOR_RTL_SEED
        const char* error;   // "" valid
        uint32_t cycles_per_access;
        bool jittered;
    };
    const Case cases[] = {
        {"", "", "", RTL_DEFAULT_CYCLES, false},
        {"10", "7", "", 10, true},
        {"", "x", "VEXLOR_RTL_SEED=x is not a seed (a decimal number up to 10^18)", 0, false},
        {"", "1000000000000000001", "VEXLOR_RTL_SEED=1000000000000000001 is not a seed (a decimal number up to 10^18)",
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cycles) + ", " + c.seed);
        setenv("VEXLOR_RTL_CYCLES", c.cycles, 1);
        setenv("VEXLOR_RTL_SEED", c.seed, 1);
        RtlSettings settings;
        char error[200] = "";
        EXPECT_EQ(rtl_settings_from_environment(&settings, error, sizeof error), *c.error == '\0');
        EXPECT_STREQ(error, c.error);
        if (*c.error == '\0') {
            EXPECT_EQ(settings.cycles_per_access, c.cycles_per_access);
            EXPECT_EQ(settings.jittered, c.jittered);
        }
    }
    unsetenv("VEXLOR_RTL_CYCLES");
    unsetenv("VEXLOR_RTL_SEED");
}

}  // namespace
