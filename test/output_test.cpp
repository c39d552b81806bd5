// vexlor-sim with a standard output that cannot take what it prints, and
// with standard streams closed: lost output is never reported as success,
// and the trace and waveform files get only their own records.
#include "cli/output.h"
#include "test/sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum StandardOutput {
    OUT_FULL,               // /dev/full: every write fails with ENOSPC
    OUT_CLOSED,             // descriptor 1 closed
    OUT_GONE_READER,        // a pipe whose reader has gone
    OUT_GONE_READER_NO_SIGPIPE,  // the same, with SIGPIPE ignored by whoever started us
    OUT_FILE,
};

struct OutputRun {
    int status;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    std::string trace;
    std::string vcd;
};

const int RUN_TIMEOUT_MS = 10000;  // a run takes milliseconds; ten seconds means it hangs

// Runs vexlor-sim with standard output as `kind` and, if `closed` is a
// standard descriptor, that one closed; the trace and the waveform are
// written when `recorded`. `more` settings come after the peer's.
OutputRun run_with(const std::vector<std::string>& args, StandardOutput kind, int closed = -1, bool recorded = false,
                   const std::vector<std::string>& more = {})
{
    std::vector<std::string> settings{"VEXLOR_SIM_PEER=bytes:5a"};
    settings.insert(settings.end(), more.begin(), more.end());
    if (recorded) {
        settings.push_back("VEXLOR_SIM_TRACE=@trace");
        settings.push_back("VEXLOR_SIM_VCD=@vcd");
    }
    int gone[2] = {-1, -1};
    if ((kind == OUT_GONE_READER || kind == OUT_GONE_READER_NO_SIGPIPE) && pipe(gone) != 0) return {-1, "", "", "", ""};
    if (gone[0] >= 0) close(gone[0]);
    // Standard output already goes to the run's own file, which OUT_FILE keeps.
    auto in_child = [&] {
        int out = -1;
        if (kind == OUT_FULL) out = open("/dev/full", O_WRONLY);
        if (gone[1] >= 0) out = gone[1];
        signal(SIGPIPE, kind == OUT_GONE_READER_NO_SIGPIPE ? SIG_IGN : SIG_DFL);
        if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(125);
        if (kind == OUT_CLOSED) close(STDOUT_FILENO);
        if (closed >= 0) close(closed);
        for (int fd = 3; fd < 64; ++fd) close(fd);
    };
    SimRun run = run_sim(args, settings, RUN_TIMEOUT_MS, "", in_child);
    if (gone[1] >= 0) close(gone[1]);
    return {run.status, run.out, run.err, run_file(run, "trace"), run_file(run, "vcd")};
}

struct LostCase {
    const char* name;
    std::vector<std::string> args;
    StandardOutput kind;
    const char* reason;
};

TEST(LostOutput, EndsWithOneLineOnStandardErrorAndStatusThree)
{
    const LostCase cases[] = {
        {"a read", {"rb"}, OUT_FULL, "No space left on device"},
        {"two reads", {"rl"}, OUT_FULL, "No space left on device"},
        {"the processing table", {"-process"}, OUT_FULL, "No space left on device"},
        {"the timing line", {"-timing"}, OUT_FULL, "No space left on device"},
        {"the usage text", {}, OUT_FULL, "No space left on device"},
        {"a range error", {"+100"}, OUT_FULL, "No space left on device"},
        {"a read", {"rb"}, OUT_CLOSED, "Bad file descriptor"},
        {"a read to a reader gone, SIGPIPE ignored", {"rb"}, OUT_GONE_READER_NO_SIGPIPE, "Broken pipe"},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRun r = run_with(c.args, c.kind);
        EXPECT_EQ(r.status, EXIT_OUTPUT_LOST);
        EXPECT_EQ(r.err, std::string("vexlor: cannot write standard output: ") + c.reason + "\n");
    }
}

// A run the peer stopped, whose output printed before the stop cannot be
// written: the lost output has its line first, then the stop's report.
// A failure of the link gives way to the lost output (status 3, as at a
// command's end); a time-out bound keeps its own status.
TEST(LostOutput, AStoppedRunReportsTheLostOutputToo)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> settings;
        int status;
        const char* report;  // how the second line begins
    };
    const Case cases[] = {
        {"EPP time-out", {"-process"}, {"VEXLOR_MODE=epp", "VEXLOR_SIM_PEER=process", "VEXLOR_SIM_STALL_AFTER=12"},
         EXIT_OUTPUT_LOST, "vexlor: the peer did not answer within the port's EPP time-out; 12 bytes were confirmed"},
        {"EPP peer busy after a read", {"rb"},
         {"VEXLOR_MODE=epp", "VEXLOR_SIM_STALL_AFTER=0", "VEXLOR_SIM_STALL_AT=release"}, EXIT_OUTPUT_LOST,
         "vexlor: the peer answered the read but did not report ready after it"},
        {"the bound", {"rl"}, {"VEXLOR_SIM_PEER=bytes:1,2,3,4", "VEXLOR_SIM_STALL_AFTER=4", "VEXLOR_TIMEOUT=0.2"}, 4,
         "vexlor: timed out in rl, byte 5 of 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputRun r = run_with(c.args, OUT_FULL, -1, false, c.settings);
        EXPECT_EQ(r.status, c.status);
        std::string lost = "vexlor: cannot write standard output: No space left on device\n";
        EXPECT_EQ(r.err.substr(0, lost.size()), lost) << r.err;
        EXPECT_EQ(r.err.find(c.report, lost.size()), lost.size()) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
}

TEST(LostOutput, NothingPrintedNothingLost)
{
    for (StandardOutput kind : {OUT_FULL, OUT_CLOSED}) {
        OutputRun r = run_with({"+41"}, kind);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST(LostOutput, ReaderGoneEndsTheProgramBySigpipe)
{
    OutputRun r = run_with({"rb"}, OUT_GONE_READER);
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
}

TEST(RecordFiles, GetOnlyTheirOwnRecordsWhenAStandardStreamIsClosed)
{
    OutputRun reference = run_with({"rb"}, OUT_FILE, -1, true);
    ASSERT_EQ(reference.status, 0);
    ASSERT_EQ(reference.out, "< 5a\n");
    ASSERT_NE(reference.trace, "");
    for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        OutputRun r = run_with({"rb"}, OUT_FILE, closed, true);
        EXPECT_EQ(r.trace, reference.trace);
        // The waveform's header carries the date: compare from the signals on.
        EXPECT_EQ(r.vcd.substr(r.vcd.find("$scope")), reference.vcd.substr(reference.vcd.find("$scope")));
        if (closed == STDOUT_FILENO) {
            EXPECT_EQ(r.status, EXIT_OUTPUT_LOST);
            EXPECT_EQ(r.err, "vexlor: cannot write standard output: Bad file descriptor\n");
        } else {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "< 5a\n");
        }
    }
}

}  // namespace
