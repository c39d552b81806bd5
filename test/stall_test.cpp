// vexlor-sim against a peer that stops at one phase of the handshake: the
// program keeps polling and prints nothing it should not until an
// interrupt or VEXLOR_TIMEOUT ends the wait; it then leaves the port idle,
// writes out its buffered output, says where it stood and ends by the
// signal or with status 4. Every wait on the child is bounded.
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
        // An ignored or blocked signal would survive exec.
        for (int number : {SIGINT, SIGTERM, SIGHUP}) signal(number, SIG_DFL);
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
    bool by_signal;      // ended by the signal it was sent
    std::string after;   // output from the interrupt on
    std::string errors;
};

// Lets the child reach the stall (`stalled` tells, from its output so far)
// and wait on the peer a while longer, then sends it `number`.
Interrupted stall_and_interrupt(Child* child, const std::function<bool(const std::string&)>& stalled, int number)
{
    Interrupted run{};
    bool ended = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REACH_STALL_MS);
    while (!ended && !stalled(run.before) && std::chrono::steady_clock::now() < deadline)
        run.before += read_for(child->out, 20, &ended);
    if (!ended) run.before += read_for(child->out, STILL_WAITING_MS, &ended);
    run.ended_early = ended || wait_for_end(child, 0) != -1;
    if (!run.ended_early) {
        kill(child->pid, number);
        int status = wait_for_end(child, END_TIMEOUT_MS);
        run.by_signal = status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == number;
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
    const char* closing;   // the writes that bring the port back to idle
    const char* stood;     // where the report says the run stood
};

// The peer answers "rb"/"rw" with 5a. Each trace ends where the host is
// held: after the data write (first wait), the raised request (the answer
// never comes) or the release (the peer never gets ready again). The
// closing writes release the request, take INIT low and give the data
// lines back to the host, each only where it is not done yet, and end at
// the idle value.
const StallCase STALL_CASES[] = {
    {"+41", "0", "ready", "w 37a 00\nw 37a 01\nw 378 41\nr 379 0 1\n", "w 37a 00\n",
     "+41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer to be ready before the request"},
    {"+41", "0", "answer", "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\n", "w 37a 01\nw 37a 00\n",
     "+41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer's answer to the request"},
    {"+41", "0", "", "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\n", "w 37a 01\nw 37a 00\n",
     "+41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer's answer to the request"},
    {"+41", "0", "release", "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\n",
     "w 37a 00\n",
     "+41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer to be ready after the release"},
    {"rb", "0", "ready", "w 37a 00\nw 37a 24\nr 379 0 1\n", "w 37a 20\nw 37a 00\n",
     "rb, byte 1 of 1 (peer to host), waiting for the peer to be ready before the request"},
    {"rb", "0", "answer", "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\n", "w 37a 24\nw 37a 20\nw 37a 00\n",
     "rb, byte 1 of 1 (peer to host), waiting for the peer's answer to the request"},
    {"rb", "0", "release", "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\n",
     "w 37a 20\nw 37a 00\n", "rb, byte 1 of 1 (peer to host), waiting for the peer to be ready after the release"},
    // After one transfer: the second byte's first wait, not the last wait of the first.
    {"w1a2", "1", "ready",
     "w 37a 00\nw 37a 01\nw 378 01\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\nr 379 1 1\n"
     "w 37a 01\nw 378 a2\nr 379 0 1\n",
     "w 37a 00\n", "w01a2, byte 2 of 2 (host to peer, value 0xa2), waiting for the peer to be ready before the request"},
    {"rw", "1", "answer",
     "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\nr 379 1 1\n"
     "w 37a 24\nr 379 1 1\nw 37a 26\n",
     "w 37a 24\nw 37a 20\nw 37a 00\n", "rw, byte 2 of 2 (peer to host), waiting for the peer's answer to the request"},
    {"rw", "1", "release",
     "w 37a 00\nw 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\nr 379 1 1\n"
     "w 37a 24\nr 379 1 1\nw 37a 26\nr 379 0 1\nr 378 5a\nw 37a 24\n",
     "w 37a 20\nw 37a 00\n", "rw, byte 2 of 2 (peer to host), waiting for the peer to be ready after the release"},
    // The walk-through's own control values, SELECT IN among them, go back too.
    {"-debug", "0", "answer", "w 37a 00\nw 37a 09\nw 378 dd\nr 379 1 1\nw 37a 0b\n", "w 37a 09\nw 37a 00\n",
     "-debug, byte 1 of 1 (host to peer, value 0xdd), waiting for the peer's answer to the request"},
};

// The trace of a stopped run: what was on disk at the stall, the status
// reads made since (one folded line, at the level the stall holds), then
// the closing writes. The number of reads varies with the machine.
void expect_stopped_trace(const std::string& trace, const StallCase& c)
{
    std::string at_stall = c.trace;
    ASSERT_EQ(trace.compare(0, at_stall.size(), at_stall), 0) << trace;
    std::string rest = trace.substr(at_stall.size());
    size_t line_end = rest.find('\n');
    ASSERT_NE(line_end, std::string::npos) << trace;
    std::string polls = rest.substr(0, line_end);
    // The level the host waits for never comes: the reads see the other one.
    std::string waited = std::string(c.stall_at) == "answer" || *c.stall_at == '\0' ? "r 379 1 " : "r 379 0 ";
    EXPECT_EQ(polls.compare(0, waited.size(), waited), 0) << trace;
    EXPECT_EQ(rest.substr(line_end + 1), c.closing) << trace;
}

// "vexlor: interrupted in rb, ...; status 0x7f (advice)\n": one line
// that names where the run stood and the last status read.
// A peer held busy before a request raised BUSY with none: the handshake
// monitor says so first, once, and counts it at the end.
void expect_report(const std::string& all_errors, const char* how, const StallCase& c)
{
    std::string errors = all_errors;
    if (std::string(c.stall_at) == "ready") {
        std::string line = "vexlor-sim: the peer broke the handshake at port access ";
        ASSERT_EQ(errors.compare(0, line.size(), line), 0) << errors;
        size_t first_end = errors.find('\n');
        ASSERT_NE(first_end, std::string::npos) << errors;
        EXPECT_NE(errors.substr(0, first_end).find("in " + std::string(c.stood).substr(0, std::string(c.stood).find(',') + 1)), std::string::npos) << errors;
        EXPECT_NE(errors.substr(0, first_end).find(": the peer raised BUSY with no request raised"), std::string::npos)
            << errors;
        std::string count = "vexlor-sim: the peer broke the handshake 1 time: busy without request 1, busy fell "
                            "early 0, byte changed 0, data lines driven 0\n";
        ASSERT_EQ(errors.compare(first_end + 1, count.size(), count), 0) << errors;
        errors = errors.substr(first_end + 1 + count.size());
    }
    std::string start = std::string("vexlor: ") + how + " in " + c.stood + "; status 0x";
    ASSERT_EQ(errors.compare(0, start.size(), start), 0) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.back(), '\n');
    EXPECT_NE(errors.find(" (", start.size()), std::string::npos) << "no advice: " << errors;
}

std::vector<std::string> stall_settings(const StallCase& c, const std::string& trace)
{
    return {"VEXLOR_SIM_PEER=bytes:5a", std::string("VEXLOR_SIM_STALL_AFTER=") + c.stall_after,
            std::string("VEXLOR_SIM_STALL_AT=") + c.stall_at, "VEXLOR_SIM_TRACE=" + trace};
}

std::string case_name(const StallCase& c)
{
    return std::string(c.command) + " stalled at " + (*c.stall_at ? c.stall_at : "the default") + " after " +
           c.stall_after;
}

TEST(Stall, AnInterruptInEachPhaseLeavesThePortIdleAndSaysWhereItStood)
{
    for (const StallCase& c : STALL_CASES) {
        SCOPED_TRACE(case_name(c));
        std::string trace = trace_path();
        Child child = start_sim({c.command}, stall_settings(c, trace), false);
        ASSERT_GT(child.pid, 0);
        Interrupted run = stall_and_interrupt(&child, trace_written(trace), SIGINT);
        EXPECT_FALSE(run.ended_early) << "the program did not wait on the peer";
        EXPECT_EQ(run.before, "");
        EXPECT_TRUE(run.by_signal);
        EXPECT_EQ(run.after, "");
        expect_report(run.errors, "interrupted", c);
        expect_stopped_trace(read_file(trace), c);
        unlink(trace.c_str());
    }
}

// A bound set far below how long the peer is waited for: the same end,
// reported as a time-out, with its own status.
TEST(Stall, TheBoundEndsAWaitInEachPhaseTheSameWay)
{
    for (const StallCase& c : STALL_CASES) {
        SCOPED_TRACE(case_name(c));
        std::string trace = trace_path();
        std::vector<std::string> settings = stall_settings(c, trace);
        settings.push_back("VEXLOR_TIMEOUT=0.2");
        Child child = start_sim({c.command}, settings, false);
        ASSERT_GT(child.pid, 0);
        bool ended = false;
        std::string out = read_for(child.out, REACH_STALL_MS, &ended);
        std::string errors = read_for(child.err, END_TIMEOUT_MS, &ended);
        int status = wait_for_end(&child, END_TIMEOUT_MS);
        end_for_good(&child);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
        EXPECT_EQ(out, "");
        expect_report(errors, "timed out", c);
        expect_stopped_trace(read_file(trace), c);
        unlink(trace.c_str());
    }
}

// Every signal that asks a program to end gets the same clean end, and
// the program then ends by that very signal.
TEST(Stall, TermAndHangupEndTheRunLikeAnInterrupt)
{
    const StallCase& c = STALL_CASES[5];  // rb, the request never answered
    for (int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        std::string trace = trace_path();
        Child child = start_sim({c.command}, stall_settings(c, trace), false);
        ASSERT_GT(child.pid, 0);
        Interrupted run = stall_and_interrupt(&child, trace_written(trace), number);
        EXPECT_FALSE(run.ended_early);
        EXPECT_TRUE(run.by_signal);
        expect_report(run.errors, "interrupted", c);
        expect_stopped_trace(read_file(trace), c);
        unlink(trace.c_str());
    }
}

// The same settings, one transfer short of the stall: the program runs to
// its end, and the trace shows the closing reset the stalled runs lack. A
// peer that stalls at ready raises BUSY at that reset, with no request:
// the command ends, with the handshake monitor's status.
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
        int expected = std::string(phase) == "ready" ? 5 : 0;
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == expected) << status;
        EXPECT_EQ(read_file(trace), "w 37a 00\nw 37a 01\nw 378 41\nr 379 1 1\nw 37a 03\nr 379 0 1\nw 37a 01\n"
                                    "r 379 1 1\nw 37a 00\n");
        unlink(trace.c_str());
    }
}

const char* const PROCESS_HEADER =
    "\nStart Processing...\n\nProcessed Array Data\nIndex    Input    S/W Output    H/W Output\n"
    "___________________________________________\n\n";

struct PrintedCase {
    const char* command;
    const char* peer;
    const char* stall_after;
    const char* printed;  // all the output before the stall
    const char* stood;
};

// Output still in the 4096-byte buffer of a pipe or file when the peer
// stalls: the header of -process (twelve bytes sent, the first receive
// never answered), the first value of rl (four bytes of eight read).
const PrintedCase PRINTED_CASES[] = {
    {"-process", "process", "12", PROCESS_HEADER, "in -process, byte 1 of 12 (peer to host), "},
    {"rl", "bytes:0,1,2,3,4,5,6,7", "4", "< 00010203\n", "in rl, byte 5 of 8 (peer to host), "},
};

TEST(Stall, OutputPrintedBeforeTheStallArrivesWholeOnAPipe)
{
    for (const PrintedCase& c : PRINTED_CASES) {
        for (bool bounded : {false, true}) {
            SCOPED_TRACE(std::string(c.command) + (bounded ? " through the bound" : " through the signal"));
            std::string trace = trace_path();
            std::vector<std::string> settings = {std::string("VEXLOR_SIM_PEER=") + c.peer,
                                                 std::string("VEXLOR_SIM_STALL_AFTER=") + c.stall_after,
                                                 "VEXLOR_SIM_TRACE=" + trace};
            if (bounded) settings.push_back("VEXLOR_TIMEOUT=0.3");
            Child child = start_sim({c.command}, settings, false);
            ASSERT_GT(child.pid, 0);
            std::string out;
            std::string errors;
            if (bounded) {
                bool ended = false;
                out = read_for(child.out, REACH_STALL_MS, &ended);
                errors = read_for(child.err, END_TIMEOUT_MS, &ended);
                int status = wait_for_end(&child, END_TIMEOUT_MS);
                end_for_good(&child);
                EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
            } else {
                Interrupted run = stall_and_interrupt(&child, trace_written(trace), SIGINT);
                EXPECT_FALSE(run.ended_early);
                // Held in the buffer while the program waits, written out at the end.
                EXPECT_EQ(run.before, "");
                EXPECT_TRUE(run.by_signal);
                out = run.after;
                errors = run.errors;
            }
            EXPECT_EQ(out, c.printed);
            EXPECT_NE(errors.find(c.stood), std::string::npos) << errors;
            unlink(trace.c_str());
        }
    }
}

TEST(Stall, OutputPrintedBeforeTheStallArrivesWholeInAFile)
{
    for (const PrintedCase& c : PRINTED_CASES) {
        for (bool bounded : {false, true}) {
            SCOPED_TRACE(std::string(c.command) + (bounded ? " through the bound" : " through the signal"));
            std::vector<std::string> settings = {std::string("VEXLOR_SIM_PEER=") + c.peer,
                                                 std::string("VEXLOR_SIM_STALL_AFTER=") + c.stall_after,
                                                 "VEXLOR_SIM_TRACE=@trace"};
            if (bounded) settings.push_back("VEXLOR_TIMEOUT=0.3");
            SimRun run = run_sim({c.command}, settings, REACH_STALL_MS, bounded ? "" : "@trace");
            EXPECT_TRUE(run.finished);
            EXPECT_EQ(run.status, bounded ? 4 : 128 + SIGINT);
            EXPECT_EQ(run.out, c.printed);
            EXPECT_NE(run.err.find(c.stood), std::string::npos) << run.err;
            // Idle at the end: the data lines back to the host, then the idle value.
            std::string trace = run_file(run, "trace");
            EXPECT_GE(trace.size(), 18u);
            EXPECT_EQ(trace.substr(trace.size() - 18), "w 37a 20\nw 37a 00\n") << trace;
        }
    }
}

// On a terminal each print is out at its end: the header shows while the
// peer is stalled, the table never comes, and the report follows on the
// same terminal.
TEST(Stall, ProcessHeaderIsOnTheConsoleWhileThePeerIsStalled)
{
    Child child = start_sim({"-process"}, {"VEXLOR_SIM_STALL_AFTER=12"}, true);
    ASSERT_GT(child.pid, 0);
    std::string expected = PROCESS_HEADER;
    Interrupted run = stall_and_interrupt(
        &child,
        [&](const std::string& out) {
            return out.size() - static_cast<size_t>(std::count(out.begin(), out.end(), '\r')) >= expected.size();
        },
        SIGINT);
    EXPECT_FALSE(run.ended_early);
    std::string shown;
    for (char ch : run.before)
        if (ch != '\r') shown += ch;  // the terminal turns "\n" into "\r\n"
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(run.by_signal);
    EXPECT_EQ(run.after.find("vexlor: interrupted in -process, byte 1 of 12 (peer to host), "), 0u) << run.after;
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
