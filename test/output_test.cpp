// vexlor-sim with a standard output that cannot take what it prints, and
// with standard streams closed: lost output is never reported as success,
// and the trace and waveform files get only their own records.
#include "cli/output.h"
#include "test/sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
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

// Runs vexlor-sim with standard output as `kind` and, if `closed` is a
// standard descriptor, that one closed; the trace and the waveform are
// written when `recorded`.
OutputRun run_with(const std::vector<std::string>& args, StandardOutput kind, int closed = -1, bool recorded = false)
{
    OutputRun result = {-1, "", "", "", ""};
    std::string folder = testing::TempDir() + "vexlor_output.XXXXXX";
    if (mkdtemp(&folder[0]) == nullptr) {
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
        return result;
    }
    std::string out_path = folder + "/out", err_path = folder + "/err";
    std::string trace_path = folder + "/trace", vcd_path = folder + "/vcd";
    std::vector<std::string> settings{"VEXLOR_SIM_PEER=bytes:5a"};
    if (recorded) {
        settings.push_back("VEXLOR_SIM_TRACE=" + trace_path);
        settings.push_back("VEXLOR_SIM_VCD=" + vcd_path);
    }
    std::vector<std::string> argv_strings{sim_binary()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = sim_environment(settings);
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);

    int gone[2] = {-1, -1};
    if ((kind == OUT_GONE_READER || kind == OUT_GONE_READER_NO_SIGPIPE) && pipe(gone) != 0) return result;
    if (gone[0] >= 0) close(gone[0]);
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = -1;
        if (kind == OUT_FULL) out = open("/dev/full", O_WRONLY);
        if (kind == OUT_FILE) out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (gone[1] >= 0) out = gone[1];
        signal(SIGPIPE, kind == OUT_GONE_READER_NO_SIGPIPE ? SIG_IGN : SIG_DFL);
        if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(125);
        if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(125);
        if (kind == OUT_CLOSED) close(STDOUT_FILENO);
        if (closed >= 0) close(closed);
        for (int fd = 3; fd < 64; ++fd) close(fd);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    if (gone[1] >= 0) close(gone[1]);
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) result.status = 128 + WTERMSIG(wait_status);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    result.trace = read_file(trace_path);
    result.vcd = read_file(vcd_path);
    for (const std::string& path : {out_path, err_path, trace_path, vcd_path}) unlink(path.c_str());
    rmdir(folder.c_str());
    return result;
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
