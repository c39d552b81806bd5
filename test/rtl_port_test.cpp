// vexlor-rtl's port layer at the end of a run: what it records, and the
// contention it saw on the data lines, are written out by port_finish on
// the run's one end path, so that an interrupted program, which runs no
// exit handlers, loses none of it. The port is started from the
// environment at its first access, once a process: each run here is a
// child of its own.
#include "cli/command.h"
#include "link/link.h"
#include "link/progress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A byte to the peer, then the lines turned back to the host while the
// peer answers a read (which the handshake monitor reports too), then an
// interrupt after the last wait.
void interrupted_run_with_contention()
{
    progress_begin("test", 1, 1);
    send_byte(0x00);  // a packet of no samples, whose answer is queued
    set_control(CTL_RECEIVE);
    wait_for_status(1);
    set_control(CTL_RECEIVE_REQ);
    wait_for_status(0);
    set_control(CTL_RECEIVE_REQ & ~CTL_BIT_LINES_INPUT);
    for (int i = 0; i < 3; ++i) wait_for_status(0);
    link_stop_signal = SIGINT;
    end_stopped_run();
}

TEST(RtlPortDeathTest, AnInterruptedRunWritesOutItsRecordingsAndTheContention)
{
    std::string prefix = testing::TempDir() + "vexlor_rtl_port_" + std::to_string(getpid());
    std::string received = prefix + ".received";
    std::string waveform = prefix + ".vcd";
    setenv("VEXLOR_RTL_RECEIVED", received.c_str(), 1);
    setenv("VEXLOR_SIM_VCD", waveform.c_str(), 1);
    EXPECT_EXIT(interrupted_run_with_contention(), testing::KilledBySignal(SIGINT),
                "^vexlor-rtl: the peer broke the handshake at clock [0-9]+ \\(port access 12\\), in test, byte 1 of "
                "1 \\(host to peer\\): the peer drove the data lines while the host drove them, or outside a read "
                "request\n"
                "vexlor-rtl: host and peer drove the data lines together for [0-9]+ clocks\n"
                "vexlor-rtl: [0-9]+ requests? answered, the slowest in [0-9]+ clocks [^\n]*\n"
                "vexlor-rtl: the peer broke the handshake 1 time: busy without request 0, busy fell early 0, byte "
                "changed 0, data lines driven 1\n$");
    EXPECT_EQ(file_text(received), "00\n");
    // Its last levels held for a closing step: "#N" after the last change.
    std::string vcd = file_text(waveform);
    size_t last = vcd.rfind('\n', vcd.size() - 2);
    ASSERT_NE(last, std::string::npos) << vcd;
    EXPECT_EQ(vcd[last + 1], '#') << vcd.substr(last);
    EXPECT_NE(vcd[vcd.rfind('\n', last - 1) + 1], '#') << vcd.substr(vcd.rfind('\n', last - 1));
    unlink(received.c_str());
    unlink(waveform.c_str());
}

}  // namespace
