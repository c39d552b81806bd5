// The handshake monitor through vexlor-sim: each way the simulated peer
// can break the handshake gives its rule in one line where it happened,
// the run goes on, the count comes at the end and the status is 5 where
// the command itself would have ended with 0.
#include "test/sim_run.h"

#include <gtest/gtest.h>

namespace {

const int RUN_TIMEOUT_MS = 20000;

struct MonitorCase {
    const char* name;
    std::vector<std::string> settings;
    const char* command;
    const char* printed;
    const char* first;   // the first line, after "vexlor-sim: the peer broke the handshake at "
    const char* counts;  // the closing count, after "vexlor-sim: the peer broke the handshake "
    int status;
};

const char* const READ_LONGS = "< 00000000\n< 00000000\n";

const MonitorCase MONITOR_CASES[] = {
    {"unasked", {"VEXLOR_SIM_FAULT=unasked", "VEXLOR_SIM_FAULT_AFTER=1"}, "w01a2", "",
     "port access 9, in w01a2, byte 2 of 2 (host to peer): the peer raised BUSY with no request raised",
     "1 time: busy without request 1, busy fell early 0, byte changed 0, data lines driven 0", 5},
    {"early", {"VEXLOR_SIM_FAULT=early", "VEXLOR_SIM_FAULT_AFTER=1"}, "rl", READ_LONGS,
     "port access 12, in rl, byte 2 of 8 (peer to host): the peer lowered BUSY before the request was released",
     "1 time: busy without request 0, busy fell early 1, byte changed 0, data lines driven 0", 5},
    {"data", {"VEXLOR_SIM_FAULT=data", "VEXLOR_SIM_FAULT_AFTER=1"}, "rl", READ_LONGS,
     "port access 13, in rl, byte 2 of 8 (peer to host): the peer changed its byte between its answer and the "
     "release",
     "1 time: busy without request 0, busy fell early 0, byte changed 1, data lines driven 0", 5},
    // Busy right after the host saw it ready: BUSY rose with no request.
    {"busy", {"VEXLOR_SIM_FAULT=busy", "VEXLOR_SIM_FAULT_AFTER=1"}, "rl", "< 00ff0000\n< 00000000\n",
     "port access 10, in rl, byte 2 of 8 (peer to host): the peer raised BUSY with no request raised",
     "1 time: busy without request 1, busy fell early 0, byte changed 0, data lines driven 0", 5},
    // The same rules on an EPP cycle's lines.
    {"early, EPP", {"VEXLOR_MODE=epp", "VEXLOR_SIM_FAULT=early", "VEXLOR_SIM_FAULT_AFTER=1"}, "rl", READ_LONGS,
     "port access 6, in rl, byte 2 of 8 (peer to host): the peer lowered BUSY before the request was released",
     "1 time: busy without request 0, busy fell early 1, byte changed 0, data lines driven 0", 5},
    {"data, EPP", {"VEXLOR_MODE=epp", "VEXLOR_SIM_FAULT=data", "VEXLOR_SIM_FAULT_AFTER=1"}, "rl", READ_LONGS,
     "port access 6, in rl, byte 2 of 8 (peer to host): the peer changed its byte between its answer and the "
     "release",
     "1 time: busy without request 0, busy fell early 0, byte changed 1, data lines driven 0", 5},
    // BUSY raised in the write that raises the request shows on the pins
    // as an answer at once, and lowered at the next poll as a let-go.
    {"unasked, EPP", {"VEXLOR_MODE=epp", "VEXLOR_SIM_FAULT=unasked", "VEXLOR_SIM_FAULT_AFTER=1"}, "rl",
     "< 00ff0000\n< 00000000\n",
     "port access 6, in rl, byte 2 of 8 (peer to host): the peer lowered BUSY before the request was released",
     "1 time: busy without request 0, busy fell early 1, byte changed 0, data lines driven 0", 5},
    // A peer slower than the port's time-out answers a request already
    // released, and drives the lines under no read: the command's own
    // status stands.
    {"late, EPP", {"VEXLOR_MODE=epp", "VEXLOR_SIM_LATENCY=10"}, "rb", "",
     "port access 5, in rb, byte 1 of 1 (peer to host): the peer raised BUSY with no request raised",
     "2 times: busy without request 1, busy fell early 0, byte changed 0, data lines driven 1", 2},
};

TEST(Monitor, EachBrokenRuleIsSaidOnceCountedAndFailsTheRun)
{
    for (const MonitorCase& c : MONITOR_CASES) {
        SCOPED_TRACE(c.name);
        SimRun run = run_sim({c.command}, c.settings, RUN_TIMEOUT_MS);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.printed);
        std::string lines = std::string("vexlor-sim: the peer broke the handshake at ") + c.first +
                            "\nvexlor-sim: the peer broke the handshake " + c.counts + "\n";
        EXPECT_EQ(run.err.substr(0, lines.size()), lines);
        // Only a failure of the command itself says more.
        if (c.status == 5) EXPECT_EQ(run.err.size(), lines.size()) << run.err;
    }
}

// The reference peer keeps to the handshake in both link modes, with a
// slow answer and a stall-free run of every kind of command.
TEST(Monitor, TheReferencePeerBreaksNoRule)
{
    for (const char* mode : {"", "epp"}) {
        for (const char* latency : {"0", "3"}) {
            for (const char* command : {"w01a2", "rl", "+41", "-process", "-debug"}) {
                SCOPED_TRACE(std::string(mode) + " latency " + latency + " " + command);
                SimRun run = run_sim({command}, {std::string("VEXLOR_MODE=") + mode,
                                                  std::string("VEXLOR_SIM_LATENCY=") + latency},
                                     RUN_TIMEOUT_MS);
                ASSERT_TRUE(run.finished);
                EXPECT_EQ(run.status, 0) << run.err;
                EXPECT_EQ(run.err, "");
            }
        }
    }
}

}  // namespace
