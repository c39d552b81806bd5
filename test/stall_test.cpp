// vexlor-sim against a peer that stops at one phase of the handshake: the
// program keeps polling, prints nothing it should not, and an interrupt
// ends it at once, without the closing reset and with its buffered output
// lost. Every wait on the child is bounded.
#include "test/sim_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How long the child gets to reach the stall, on a slow or loaded machine,
// and how long it must then go on waiting.
const int REACH_STALL_MS = 20000;
const int STILL_WAITING_MS = 300;
const int END_TIMEOUT_MS = 5000;

struct Child {
    pid_t pid;
    int out;     // standard output: a pipe, or the pty's master side
    int err;     // standard error, -1 on a pty (it shares the terminal)
    bool ended;  // reaped: its pid may belong to another process by now
    int status;
};

Child start_sim(const std::vector<std::string>& args, const std::vector<std::string>& settings, bool on_pty)
{
    std::vector<std::string> argv_strings{sim_binary()};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = sim_environment(settings);
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);

    Child child{-1, -1, -1, false, 0};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (on_pty) {
        child.pid = forkpty(&child.out, nullptr, nullptr, nullptr);
    } else {
        if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return child;
        child.pid = fork();
    }
    if (child.pid == 0) {
        // An ignored or blocked SIGINT would survive exec.
        signal(SIGINT, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (!on_pty) {
            dup2(out_pipe[1], STDOUT_FILENO);
            dup2(err_pipe[1], STDERR_FILENO);
            close(out_pipe[0]);
            close(err_pipe[0]);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (!on_pty) {
        close(out_pipe[1]);
        close(err_pipe[1]);
        child.out = out_pipe[0];
        child.err = err_pipe[0];
    }
    return child;
}

// What arrives on `fd` within `ms`; *ended tells whether the writer is gone.
std::string read_for(int fd, int ms, bool* ended)
{
    std::string text;
    *ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return text;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {  // end of file; EIO on a pty whose child is gone
            *ended = true;
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// The child's wait status, or -1 if it is still running after `ms`.
int wait_for_end(Child* child, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!child->ended) {
        if (waitpid(child->pid, &child->status, WNOHANG) == child->pid) {
            child->ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return -1;
        usleep(2000);
    }
    return child->status;
}

void end_for_good(Child* child)
{
    if (wait_for_end(child, 0) == -1) {
        kill(child->pid, SIGKILL);
        wait_for_end(child, END_TIMEOUT_MS);
    }
    close(child->out);
    if (child->err >= 0) close(child->err);
}

struct Interrupted {
    std::string before;  // output while the peer was stalled
    bool ended_early;
    bool by_sigint;
    std::string after;   // output from the interrupt on
    std::string errors;
};

// Lets the child reach the stall (`stalled` tells, from its output so far)
// and wait on the peer a while longer, then interrupts it.
Interrupted stall_and_interrupt(Child* child, const std::function<bool(const std::string&)>& stalled)
{
    Interrupted run{};
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REACH_STALL_MS);
    while (!ended && !stalled(run.before) && std::chrono::steady_clock::now() < deadline)
        run.before += read_for(child->out, 20, &ended);
    if (!ended) run.before += read_for(child->out, STILL_WAITING_MS, &ended);
    run.ended_early = ended || wait_for_end(child, 0) != -1;
    if (!run.ended_early) {
        kill(child->pid, SIGINT);
        int status = wait_for_end(child, END_TIMEOUT_MS);
        run.by_sigint = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGINT;
        run.after = read_for(child->out, END_TIMEOUT_MS, &ended);
        if (child->err >= 0) run.errors = read_for(child->err, END_TIMEOUT_MS, &ended);
    }
    end_for_good(child);
    return run;
}

std::string trace_path()
{
    return testing::TempDir() + "vexlor_stall_trace_" + std::to_string(getpid()) + ".txt";
}

// The simulator writes its trace out when the peer stalls.
std::function<bool(const std::string&)> trace_written(const std::string& trace)
{
    return [trace](const std::string&) { return !read_file(trace).empty(); };
}

struct StallCase {
    const char* command;
    const char* stall_after;
    const char* stall_at;  // "" leaves the default
    const char* trace;     // the whole trace on disk while the host waits
};

// The peer answers "rb"/"rw" with 5a. Each trace ends where the host is
// held: after the data write (first wait), the raised request (the answer
// never comes) or the release (the peer never gets ready again).
const StallCase STALL_CASES[] = {
    {"+41", "0", "ready", "w 37a 00\nw 37a 01\nw 378 41\nr 379 0 1\n"},
    {"+41", "0", "answer", "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\n"},
    {"+41", "0", "", "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\n"},
    {"+41", "0", "release", "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\n"},
    {"rb", "0", "ready", "w 37a 00\nw 37a 24\nr 379 0 1\n"},
    {"rb", "0", "answer", "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\n"},
    {"rb", "0", "release", "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\n"},
    // After one transfer: the second byte's first wait, not the last wait of the first.
    {"w1a2", "1", "ready",
     "w 37a 00\nw 37a 01\nw 378 01\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\nr 379 1 1\n"
     "w 37a 01\nw 378 a2\nr 379 0 1\n"},
    {"rw", "1", "release",
     "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\nr 379 1 1\n"
     "w 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\n"},
};

TEST(Stall, EachPhaseHoldsTheProgramUntilAnInterruptEndsIt)
{
    for (const StallCase& c : STALL_CASES) {
        SCOPED_TRACE(std::string(c.command) + " stalled at " + (*c.stall_at ? c.stall_at : "the default") +
                     " after " + c.stall_after);
        std::string trace = trace_path();
        Child child = start_sim({c.command},
                                {"VEXLOR_SIM_PEER=bytes:5a", std::string("VEXLOR_SIM_STALL_AFTER=") + c.stall_after,
                                 std::string("VEXLOR_SIM_STALL_AT=") + c.stall_at, "VEXLOR_SIM_TRACE=" + trace},
                                false);
        ASSERT_GT(child.pid, 0);
        Interrupted run = stall_and_interrupt(&child, trace_written(trace));
        EXPECT_FALSE(run.ended_early) << "the program did not wait on the peer";
        EXPECT_EQ(run.before, "");
        EXPECT_TRUE(run.by_sigint);
        EXPECT_EQ(run.after, "");
        EXPECT_EQ(run.errors, "");
        // No closing "w 37a 00": the interrupt ended the program in its wait.
        EXPECT_EQ(read_file(trace), c.trace);
        unlink(trace.c_str());
    }
}

// The same settings, one transfer short of the stall: the program runs to
// its end, and the trace shows the closing reset the stalled runs lack.
TEST(Stall, APeerThatStallsAfterTheLastTransferLetsTheCommandEnd)
{
    for (const char* phase : {"ready", "answer", "release"}) {
        SCOPED_TRACE(phase);
        std::string trace = trace_path();
        Child child = start_sim({"+41"},
                                {"VEXLOR_SIM_STALL_AFTER=1", std::string("VEXLOR_SIM_STALL_AT=") + phase,
                                 "VEXLOR_SIM_TRACE=" + trace},
                                false);
        ASSERT_GT(child.pid, 0);
        int status = wait_for_end(&child, END_TIMEOUT_MS);
        end_for_good(&child);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_file(trace), "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\n"
                                    "r 379 1 1\nw 37a 00\n");
        unlink(trace.c_str());
    }
}

const char* const PROCESS_HEADER =
    "\nStart Processing...\n\nProcessed Array Data\nIndex    Input    S/W Output    H/W Output\n"
    "___________________________________________\n\n";

// Twelve bytes sent, the first receive never answered: the header has been
// printed, but on a pipe it is still in the 4096-byte buffer and the
// interrupt loses it.
TEST(Stall, ProcessHeaderStaysInThePipeBufferAndIsLost)
{
    std::string trace = trace_path();
    Child child = start_sim({"-process"}, {"VEXLOR_SIM_STALL_AFTER=12", "VEXLOR_SIM_TRACE=" + trace}, false);
    ASSERT_GT(child.pid, 0);
    Interrupted run = stall_and_interrupt(&child, trace_written(trace));
    EXPECT_FALSE(run.ended_early);
    EXPECT_EQ(run.before, "");
    EXPECT_TRUE(run.by_sigint);
    EXPECT_EQ(run.after, "");
    EXPECT_EQ(run.errors, "");
    std::string text = read_file(trace);
    size_t data_writes = 0;
    for (size_t at = text.find("w 378 "); at != std::string::npos; at = text.find("w 378 ", at + 1)) ++data_writes;
    EXPECT_EQ(data_writes, 12u);
    EXPECT_EQ(text.find("w 37a 00", 1), std::string::npos) << text;
    EXPECT_GE(text.size(), 9u);
    EXPECT_EQ(text.substr(text.size() - 9), "w 37a 26\n");
    unlink(trace.c_str());
}

// On a terminal each print is out at its end: the header shows while the
// peer is stalled, the table never comes.
TEST(Stall, ProcessHeaderIsOnTheConsoleWhileThePeerIsStalled)
{
    Child child = start_sim({"-process"}, {"VEXLOR_SIM_STALL_AFTER=12"}, true);
    ASSERT_GT(child.pid, 0);
    std::string expected = PROCESS_HEADER;
    Interrupted run = stall_and_interrupt(&child, [&](const std::string& out) {
        return out.size() - static_cast<size_t>(std::count(out.begin(), out.end(), '\r')) >= expected.size();
    });
    EXPECT_FALSE(run.ended_early);
    std::string shown;
    for (char ch : run.before)
        if (ch != '\r') shown += ch;  // the terminal turns "\n" into "\r\n"
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(run.by_sigint);
    EXPECT_EQ(run.after, "");
}

TEST(Stall, UnknownPhaseIsRejected)
{
    Child child = start_sim({"+41"}, {"VEXLOR_SIM_STALL_AFTER=0", "VEXLOR_SIM_STALL_AT=later"}, false);
    ASSERT_GT(child.pid, 0);
    bool ended = false;
    std::string out = read_for(child.out, END_TIMEOUT_MS, &ended);
    std::string errors = read_for(child.err, END_TIMEOUT_MS, &ended);
    int status = wait_for_end(&child, END_TIMEOUT_MS);
    end_for_good(&child);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(out, "");
    EXPECT_NE(errors.find("VEXLOR_SIM_STALL_AT=later"), std::string::npos) << errors;
    EXPECT_NE(errors.find("ready, answer or release"), std::string::npos) << errors;
}

}  // namespace
