// Whole runs over a ppdev link, against the stand-in device
// (test/fake_device.h): through the library's opening by path, and
// through the vexlor program's front end (cli/) in a child process where
// its status, output and messages are what a run shows.
#include "backends/ppdev.h"
#include "cli/command.h"
#include "cli/output.h"
#include "lib/vexlor.h"
#include "port/registers.h"
#include "test/fake_clock.h"
#include "test/fake_device.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/parport.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void fresh_device(int answer = PEER_ANSWER_LOOPBACK)
{
    fake_device_reset();
    PeerConfig config;
    peer_default_config(&config);
    config.answer = answer;
    config.list[0] = 0x5A;
    config.list_length = 1;
    fake_peer_configure(&config);
    fake_clock_reset(0, 0);
    // Short enough for the tests; the program waits 5 s.
    ppdev_claim_timeout_ms = 300;
}

void stall_peer(int64_t after, int at = PEER_STALL_ANSWER)
{
    PeerConfig config = fake_peer()->config;
    config.stall_after = after;
    config.stall_at = at;
    fake_peer_configure(&config);
}

vexlor_link open_link(int mode = VEXLOR_MODE_HANDSHAKE)
{
    vexlor_link link = -1;
    EXPECT_EQ(vexlor_open("/dev/parport0", mode, 0, &link), VEXLOR_OK) << vexlor_message(-1);
    return link;
}

// The processing comparison's packet as the program sends it.
const uint8_t SAMPLES[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55};
const int32_t SAMPLE_COUNT = sizeof SAMPLES;

TEST(PpdevRun, ProcessRunsWithoutAClashOnTheDataLines)
{
    fresh_device(PEER_ANSWER_PROCESS);
    vexlor_link link = open_link();
    vexlor_process_result result;
    EXPECT_EQ(vexlor_process(link, SAMPLES, SAMPLE_COUNT, &result), VEXLOR_OK) << vexlor_message(link);
    EXPECT_EQ(result.length, SAMPLE_COUNT + 1);
    EXPECT_EQ(result.peer[SAMPLE_COUNT], 0x42);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(result.peer), result.length),
              std::string(reinterpret_cast<char*>(result.host), result.length));
    EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
    EXPECT_EQ(fake_device.clashes, 0);
    EXPECT_EQ(fake_peer()->protocol_errors, 0);
}

// Whole commands: one ioctl per register access that the pins can tell
// from no access, six per byte once running; in EPP mode one read() or
// write() for each run of bytes the command reads or sends without a turn
// of the lines between them (timing: its 256-byte table 400 times), whose
// count is its time-out check. Counted up to the command's end, before
// the close.
enum Command { TIMING, READ_LONGS, WRITE_LONGS, WRITE_WORD, PROCESS };

int run(vexlor_link link, Command command)
{
    uint32_t first = 0;
    uint32_t second = 0;
    vexlor_timing_result timing;
    vexlor_process_result process;
    switch (command) {
    case TIMING:
        return vexlor_timing(link, &timing);
    case READ_LONGS:
        return vexlor_read_longs(link, &first, &second);
    case WRITE_LONGS:
        return vexlor_write_longs(link, 0x01020304, 0x05060708);
    case WRITE_WORD:
        return vexlor_write_word(link, 0x1A2);
    case PROCESS:
        return vexlor_process(link, SAMPLES, SAMPLE_COUNT, &process);
    }
    return VEXLOR_BAD_ARGUMENT;
}

TEST(PpdevRun, IoctlsPerCommand)
{
    struct CallCount {
        const char* name;  // of the figure the test reports
        Command command;
        int mode;
        int bytes;
        int calls;
        int transfers;  // read() and write()
    };
    const int HANDSHAKE = VEXLOR_MODE_HANDSHAKE;
    const int EPP = VEXLOR_MODE_EPP;
    const CallCount cases[] = {
        // The first reset, 7 for the first byte, 6 for each other, the last reset.
        {"timing_calls_per_byte", TIMING, HANDSHAKE, 102400, 1 + 7 + 6 * 102399 + 1, 0},
        // The first reset, 8 for the first byte (with the direction change),
        // 6 for each other, the last reset and the direction change.
        {"rl_calls_per_byte", READ_LONGS, HANDSHAKE, 8, 1 + 8 + 6 * 7 + 2, 0},
        // The first reset, the control value, the time-out flag read once,
        // the mode, the last reset.
        {"epp_timing_calls_per_byte", TIMING, EPP, 102400, 1 + 1 + 1 + 1 + 1, 400},
        // The same with the direction changes, and before the lines turn
        // back one status read: the peer has let go of them.
        {"epp_rl_calls_per_byte", READ_LONGS, EPP, 8, 1 + 2 + 1 + 1 + 1 + 2, 1},
        // Both longs in one write().
        {"epp_longs_calls_per_byte", WRITE_LONGS, EPP, 8, 1 + 1 + 1 + 1 + 1, 1},
        {"epp_word_calls_per_byte", WRITE_WORD, EPP, 2, 1 + 1 + 1 + 1 + 1, 1},
        // The packet in one write(), the answer in one read().
        {"epp_process_calls_per_byte", PROCESS, EPP, 24, 1 + 1 + 1 + 1 + 1 + 1 + 2, 1 + 1},
    };
    for (const CallCount& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        vexlor_link link = open_link(c.mode);
        EXPECT_EQ(run(link, c.command), VEXLOR_OK) << vexlor_message(link);
        EXPECT_EQ(fake_device.register_calls, c.calls);
        EXPECT_EQ(fake_device.transfer_calls, c.transfers);
        EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
        EXPECT_EQ(fake_peer()->protocol_errors, 0);
        RecordProperty(c.name, std::to_string(static_cast<double>(c.calls + c.transfers) / c.bytes));
    }
}

TEST(PpdevRun, WriteCommandsStillRunOnAPortWithoutInputMode)
{
    for (int command = 0; command < 4; ++command) {
        SCOPED_TRACE(command);
        fresh_device();
        fake_device.modes = PARPORT_MODE_PCSPP;
        vexlor_link link = open_link();
        int status = command == 0   ? vexlor_write_byte(link, 0x41)
                     : command == 1 ? vexlor_write_word(link, 0x1A2)
                     : command == 2 ? vexlor_write_longs(link, 1, 2)
                                    : vexlor_debug(link);
        EXPECT_EQ(status, VEXLOR_OK) << vexlor_message(link);
        EXPECT_EQ(vexlor_close(link), VEXLOR_OK);
        EXPECT_EQ(fake_device.log.find("GETMODES"), std::string::npos) << fake_device.log;
        EXPECT_EQ(fake_peer()->protocol_errors, 0);
        EXPECT_GT(fake_peer()->received_count, 0);
    }
}

// The vexlor program in a child process, from its settings to the exit
// status after the last flush: status, output, messages and the device's
// calls as the run made them.
struct ChildRun {
    int status;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    std::string device_log;
};

CommandKind child_command = CMD_NONE;
void (*child_setup)() = nullptr;

std::string file_text(int fd)
{
    std::string text = descriptor_text(fd);
    close(fd);
    return text;
}

// closed_fd: a standard descriptor the child starts without, -1 none.
ChildRun run_child(CommandKind command, int closed_fd = -1)
{
    ChildRun run = {-1, "", "", ""};
    int out = memfd_create("out", MFD_CLOEXEC);
    int err = memfd_create("err", MFD_CLOEXEC);
    int log = memfd_create("log", MFD_CLOEXEC);
    child_command = command;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (closed_fd >= 0) close(closed_fd);
        fake_device.log_fd = log;
        if (child_setup != nullptr) child_setup();
        CommandArgs args = {0x01020304, 0x05060708, 0x1A2, 0x41};
        exit(with_handshake_status(finish_output(run_command(child_command, &args))));
    }
    int wait_status = 0;
    for (int waited_ms = 0; waitpid(pid, &wait_status, WNOHANG) != pid; waited_ms += 5) {
        if (waited_ms > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            ADD_FAILURE() << "the child did not end";
            break;
        }
        usleep(5000);
    }
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) run.status = 128 + WTERMSIG(wait_status);
    run.out = file_text(out);
    run.err = file_text(err);
    run.device_log = file_text(log);
    child_setup = nullptr;
    return run;
}

void epp_mode()
{
    setenv("VEXLOR_MODE", "epp", 1);
}

TEST(PpdevChild, EppModeOnAPortWithoutEppIsRefusedBeforeAnyRegisterAccess)
{
    struct Case {
        CommandKind command;
        const char* device_log;
    };
    const Case cases[] = {
        {CMD_WRITE_BYTE, "/dev/parport0, CLAIM, GETMODES, close"},
        {CMD_TIMING, "/dev/parport0, CLAIM, GETMODES, close"},
        // Input first, then EPP.
        {CMD_READ_BYTE, "/dev/parport0, CLAIM, GETMODES, GETMODES, close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fresh_device(PEER_ANSWER_BYTES);
        child_setup = epp_mode;
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, EXIT_LINK_FAILED);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "vexlor: /dev/parport0 has no EPP mode, which VEXLOR_MODE=epp needs (set the port to EPP or ECP+EPP "
                  "in the BIOS setup, until /proc/sys/dev/parport/*/modes lists EPP, or run without "
                  "VEXLOR_MODE=epp)\n");
        EXPECT_EQ(run.device_log, c.device_log);
    }
}

// A peer that stops answering in the middle of a transfer: the transfer
// comes back short, the run reports the bytes confirmed and sends nothing
// again, not the byte whose cycle timed out either (the port has put it on
// the lines already). The port layer's own part of this is shown in
// PpdevEpp.ATimeOutIsStatusBitZeroAndNothingIsSentAgain; here the link's
// count and the program's report over it, for each command's shape.
TEST(PpdevChild, EppTimeOutIsReportedAndNothingIsSentAgain)
{
    struct Case {
        const char* name;
        CommandKind command;
        int64_t stall_after;
        const char* confirmed;  // as the report says
        const char* last;       // the device's log from the last confirmed cycle on
        int cycles;             // confirmed cycles in the log
    };
    const Case cases[] = {
        {"longs, in their block", CMD_WRITE_LONGS, 3, "3 bytes were confirmed", "WRITE 03, WRITE timed out", 3},
        {"read", CMD_READ_LONGS, 3, "3 bytes were confirmed", "READ 5a, READ timed out", 3},
        // In the second of -timing's 256-byte blocks.
        {"timing", CMD_TIMING, 300, "300 bytes were confirmed", "WRITE 2b, WRITE timed out", 300},
        {"timing, at a block's first byte", CMD_TIMING, 512, "512 bytes were confirmed", "WRITE ff, WRITE timed out",
         512},
        {"process, in the packet", CMD_PROCESS, 5, "5 bytes were confirmed", "WRITE 04, WRITE timed out", 5},
        {"word, at its first byte", CMD_WRITE_WORD, 0, "0 bytes were confirmed", "WRITE timed out", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        stall_peer(c.stall_after);
        child_setup = epp_mode;
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, EXIT_LINK_FAILED);
        EXPECT_EQ(run.err, std::string("vexlor: the peer did not answer within the port's EPP time-out; ") +
                               c.confirmed +
                               " before it, none is sent again (check the peer and its wiring, or run without "
                               "VEXLOR_MODE=epp)\n");
        size_t timed_out = run.device_log.find(" timed out");
        ASSERT_NE(timed_out, std::string::npos) << run.device_log;
        std::string upto = run.device_log.substr(0, timed_out + strlen(" timed out"));
        EXPECT_EQ(upto.substr(upto.size() - std::min(upto.size(), strlen(c.last))), c.last) << upto;
        int cycles = 0;
        for (size_t at = 0; (at = upto.find(c.command == CMD_READ_LONGS ? "READ " : "WRITE ", at)) != std::string::npos;
             ++at)
            ++cycles;
        EXPECT_EQ(cycles - 1, c.cycles);  // the one that timed out is logged as such
        // After the time-out, only the flag's clearing and the way back to idle.
        std::string after = run.device_log.substr(upto.size());
        EXPECT_EQ(after.find("WRITE"), std::string::npos) << after;
        EXPECT_EQ(after.find("READ"), std::string::npos) << after;
        EXPECT_EQ(after.find("from control"), std::string::npos) << after;
    }
}

TEST(PpdevChild, ReadingCommandOnAPortWithoutInputModeIsRefusedBeforeAnyByteMoves)
{
    for (CommandKind command : {CMD_READ_BYTE, CMD_READ_WORD, CMD_READ_LONGS, CMD_PROCESS}) {
        SCOPED_TRACE(command);
        fresh_device(PEER_ANSWER_BYTES);
        fake_device.modes = PARPORT_MODE_PCSPP;
        ChildRun run = run_child(command);
        EXPECT_EQ(run.status, EXIT_LINK_FAILED);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "vexlor: /dev/parport0 cannot turn its data lines to input, which reading from the peer needs "
                  "(set the port to PS/2, EPP or ECP mode in the BIOS setup)\n");
        EXPECT_EQ(run.device_log, "/dev/parport0, CLAIM, GETMODES, close");
    }
}

// The port layer alone keeps off the standard descriptors
// (Ppdev.TheDeviceNeverTakesAStandardDescriptor); here the whole program,
// whose output and messages must not reach the device either, and whose
// lost output is reported.
TEST(PpdevChild, NothingButThePortOperationsReachTheDeviceWhenAStandardStreamIsClosed)
{
    for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        fresh_device(PEER_ANSWER_BYTES);
        ChildRun run = run_child(CMD_READ_BYTE, closed);
        EXPECT_EQ(fake_device_written(), "");
        EXPECT_EQ(run.device_log.find("standard descriptor"), std::string::npos) << run.device_log;
        if (closed == STDOUT_FILENO) {
            EXPECT_EQ(run.status, EXIT_OUTPUT_LOST);
            EXPECT_EQ(run.err, "vexlor: cannot write standard output: Bad file descriptor\n");
        } else {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, "< 5a\n");
        }
    }
}

// An open the port refuses: the library's status and message, and the
// program's one line and status 2 with nothing done; VEXLOR_PORT names
// the device (unset or empty: /dev/parport0). The lines themselves are
// the port layer's (Ppdev.OpenAndClaimFailuresAreRecordedStops).
const char* port_setting = nullptr;

// The library reads no setting: its caller gave the path, and its advice
// says so where the program's names VEXLOR_PORT.
std::string library_line(const std::string& program_line)
{
    const std::string setting = ", or name the port in VEXLOR_PORT";
    std::string line = program_line;
    size_t at = line.find(setting);
    if (at != std::string::npos) line.replace(at, setting.size(), ", or check the path given");
    return line;
}

TEST(PpdevChild, OpenAndClaimFailuresEndWithStatusTwo)
{
    struct Case {
        const char* name;
        const char* port;  // VEXLOR_PORT, null unset
        int open_errno;
        int claim_errno;
        long held_ms;
        const char* line;
        const char* device_log;
    };
    const Case cases[] = {
        {"missing", nullptr, ENOENT, 0, 0,
         "vexlor: cannot open /dev/parport0: No such file or directory (no such port, or the ppdev module is not "
         "loaded: try 'modprobe ppdev', or name the port in VEXLOR_PORT)",
         "/dev/parport0"},
        {"no access, VEXLOR_PORT empty", "", EACCES, 0, 0, nullptr, "/dev/parport0"},
        {"claimed by a driver, VEXLOR_PORT set", "/dev/parport2", 0, EBUSY, 0, nullptr,
         "/dev/parport2, CLAIM, close"},
        {"held by another program", nullptr, 0, 0, 60000,
         "vexlor: cannot claim /dev/parport0: Device or resource busy (another program still holds the port after "
         "300 ms; stop it and try again)",
         "/dev/parport0, CLAIM, close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_device();
        fake_device.open_errno = c.open_errno;
        fake_device.claim_errno = c.claim_errno;
        fake_device.claim_held_ms = c.held_ms;
        {
            vexlor_link link = 7;
            std::string path = c.port != nullptr && *c.port != '\0' ? c.port : "/dev/parport0";
            EXPECT_EQ(vexlor_open(path.c_str(), VEXLOR_MODE_HANDSHAKE, 0, &link), VEXLOR_PORT_ERROR);
            EXPECT_EQ(link, -1);
            std::string message = vexlor_message(-1);
            if (c.line != nullptr) EXPECT_EQ(message, library_line(c.line));
            EXPECT_EQ(message.find("VEXLOR_"), std::string::npos) << message;
            EXPECT_EQ(message.find("vexlor: cannot "), 0u) << message;
            EXPECT_NE(message.find(path + ": "), std::string::npos) << message;
            fresh_device();
            fake_device.open_errno = c.open_errno;
            fake_device.claim_errno = c.claim_errno;
            fake_device.claim_held_ms = c.held_ms;
        }
        port_setting = c.port;
        child_setup = [] {
            if (port_setting != nullptr) setenv("VEXLOR_PORT", port_setting, 1);
        };
        ChildRun run = run_child(CMD_WRITE_BYTE);
        EXPECT_EQ(run.status, EXIT_LINK_FAILED);
        EXPECT_EQ(run.out, "");
        if (c.line != nullptr) EXPECT_EQ(run.err, std::string(c.line) + "\n");
        EXPECT_EQ(run.err.find("vexlor: cannot "), 0u) << run.err;
        EXPECT_EQ(run.device_log, c.device_log);
    }
}

// A register access that fails in the middle of a run: the link makes no
// further transfer, the port is left idle in the safe order (INIT low
// before the host drives the data lines again), what was printed before
// is written out, and one line reports the failure; status 2.
struct MidRunFailure {
    const char* name;
    CommandKind command;
    const char* mode;        // VEXLOR_MODE
    int fail_at_call;        // the register ioctl that fails
    const char* printed;
    const char* device_log;  // all of it: the failed call is not in it
};

const MidRunFailure MID_RUN_FAILURES[] = {
    // 29: raising the request of the fifth byte; the first long is out.
    // The wait that follows reads status once before it sees the stop.
    {"rl, at the fifth byte's request", CMD_READ_LONGS, "", 29, "< 5a5a5a5a\n",
     "/dev/parport0, CLAIM, GETMODES, WCONTROL 00, DATADIR 01, WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, "
     "RDATA 5a, WCONTROL 04, RSTATUS 01, RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01, "
     "RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01, RSTATUS 01, WCONTROL 06, RSTATUS 00, "
     "RDATA 5a, WCONTROL 04, RSTATUS 01, RSTATUS 01, RSTATUS 01, WCONTROL 00, DATADIR 00, close"},
    // 3: the byte onto the data lines.
    {"+41, at the data", CMD_WRITE_BYTE, "", 3, "",
     "/dev/parport0, CLAIM, WCONTROL 00, WCONTROL 01, RSTATUS 01, WCONTROL 00, close"},
    // The last reset, after the byte was read: the value is printed.
    {"rb, at the last reset", CMD_READ_BYTE, "", 10, "< 5a\n",
     "/dev/parport0, CLAIM, GETMODES, WCONTROL 00, DATADIR 01, WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, "
     "RDATA 5a, WCONTROL 04, RSTATUS 01, WCONTROL 00, DATADIR 00, close"},
    // 5: turning the lines for the first read of the answer; the packet
    // went out in one write(), the table's heading is out.
    {"-process in EPP mode, at the first read", CMD_PROCESS, "epp", 5,
     "\nStart Processing...\n\nProcessed Array Data\nIndex    Input    S/W Output    H/W Output\n"
     "___________________________________________\n\n",
     "/dev/parport0, CLAIM, GETMODES, GETMODES, WCONTROL 00, WCONTROL 04, RSTATUS 01, SETMODE 40, WRITE 0b, "
     "WRITE 00, WRITE 01, WRITE 02, WRITE 04, WRITE 08, WRITE 10, WRITE 20, WRITE 40, WRITE 80, WRITE aa, WRITE 55, "
     "DATADIR 01, WCONTROL 00, DATADIR 00, close"},
};

const char* mid_run_mode = "";

TEST(PpdevChild, AFailedAccessInTheMiddleOfARunEndsItThroughTheOneEndPath)
{
    for (const MidRunFailure& c : MID_RUN_FAILURES) {
        SCOPED_TRACE(c.name);
        fresh_device(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        fake_device.fail_at_call = c.fail_at_call;
        mid_run_mode = c.mode;
        child_setup = [] { setenv("VEXLOR_MODE", mid_run_mode, 1); };
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, EXIT_LINK_FAILED);
        EXPECT_EQ(run.out, c.printed);
        EXPECT_EQ(run.err, "vexlor: port access failed on /dev/parport0: Input/output error (check the port and its "
                           "driver)\n");
        EXPECT_EQ(run.device_log, c.device_log);
    }
}

// A peer that stalls in each phase, the wait ended by VEXLOR_TIMEOUT: the
// ioctls after the last status read bring the port back to idle, request
// released first, INIT low next, the data lines back to the host by their
// own PPDATADIR and only after INIT has fallen.
TEST(PpdevChild, AStalledWaitLeavesThePortIdleInTheSafeOrder)
{
    struct IdleCase {
        CommandKind command;
        int stall_at;
        const char* waited_in;  // as the report says
        const char* closing;    // the ioctls after the last status read
    };
    const IdleCase cases[] = {
        {CMD_WRITE_BYTE, PEER_STALL_READY,
         "timed out in +41, byte 1 of 1 (host to peer, value 0x41), waiting for the peer to be ready before the "
         "request",
         "WCONTROL 00, close"},
        {CMD_WRITE_BYTE, PEER_STALL_ANSWER, "waiting for the peer's answer", "WCONTROL 01, WCONTROL 00, close"},
        {CMD_WRITE_BYTE, PEER_STALL_RELEASE, "waiting for the peer to be ready after the release",
         "WCONTROL 00, close"},
        {CMD_READ_BYTE, PEER_STALL_READY,
         "timed out in rb, byte 1 of 1 (peer to host), waiting for the peer to be ready before the request",
         "WCONTROL 00, DATADIR 00, close"},
        {CMD_READ_BYTE, PEER_STALL_ANSWER, "waiting for the peer's answer",
         "WCONTROL 04, WCONTROL 00, DATADIR 00, close"},
        {CMD_READ_BYTE, PEER_STALL_RELEASE, "waiting for the peer to be ready after the release",
         "WCONTROL 00, DATADIR 00, close"},
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.closing);
        fresh_device(PEER_ANSWER_BYTES);
        stall_peer(0, c.stall_at);
        child_setup = [] {
            setenv("VEXLOR_TIMEOUT", "0.001", 1);
            fake_clock_reset(0, 1);
        };
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, EXIT_TIMED_OUT);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.waited_in), std::string::npos) << run.err;
        size_t last_read = run.device_log.rfind("RSTATUS ");
        ASSERT_NE(last_read, std::string::npos) << run.device_log;
        EXPECT_EQ(run.device_log.substr(last_read + strlen("RSTATUS 00, ")), c.closing);
    }
}

// -debug pauses between its waits: an interrupt that comes in a pause is
// acted on in the next wait, even though the peer has answered there at
// once; one in the last pause lets the command finish. Either way the
// program ends by the signal.
int pause_signal_at = 0;

TEST(PpdevChild, AnInterruptInADebugPauseEndsTheRunCleanly)
{
    struct PauseCase {
        int signal_at_sleep;
        const char* report;  // "" for none
        const char* log_end;
    };
    const PauseCase cases[] = {
        {1,
         "vexlor: interrupted in -debug, byte 1 of 1 (host to peer, value 0xdd), waiting for the peer's answer to "
         "the request; status 0x",
         "WCONTROL 0b, RSTATUS 00, WCONTROL 09, WCONTROL 00, close"},
        {2,
         "vexlor: interrupted in -debug, byte 1 of 1 (host to peer, value 0xdd), waiting for the peer to be ready "
         "after the release; status 0x",
         "WCONTROL 09, RSTATUS 01, WCONTROL 00, close"},
        {3, "", "WCONTROL 09, RSTATUS 01, WCONTROL 00, close"},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.signal_at_sleep);
        fresh_device();
        pause_signal_at = c.signal_at_sleep;
        child_setup = [] {
            fake_clock_reset(0, 0);
            fake_clock.signal_at_sleep = pause_signal_at;
            fake_clock.signal_number = SIGINT;
        };
        ChildRun run = run_child(CMD_DEBUG);
        EXPECT_EQ(run.status, 128 + SIGINT);
        EXPECT_EQ(run.out, "");
        if (*c.report == '\0')
            EXPECT_EQ(run.err, "");
        else
            EXPECT_EQ(run.err.find(c.report), 0u) << run.err;
        size_t end_size = strlen(c.log_end);
        ASSERT_GE(run.device_log.size(), end_size);
        EXPECT_EQ(run.device_log.substr(run.device_log.size() - end_size), c.log_end) << run.device_log;
    }
}

// Ctrl-C while the open waits for a port another program holds: the
// program's handler is already in place, so the open ends as an
// interrupted run does, by the signal, with its one line and nothing
// claimed; not as a port that failed.
TEST(PpdevChild, AnInterruptWhileTheClaimWaitsEndsAsAnInterruptedRun)
{
    fresh_device();
    fake_device.claim_held_ms = 60000;
    ppdev_claim_timeout_ms = 5000;
    child_setup = [] {
        std::thread([] {
            usleep(200000);
            kill(getpid(), SIGINT);
        }).detach();
    };
    auto start = std::chrono::steady_clock::now();
    ChildRun run = run_child(CMD_WRITE_BYTE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "vexlor: the open of /dev/parport0 was interrupted while waiting for the port, which another program "
              "holds\n");
    EXPECT_EQ(run.device_log, "/dev/parport0, CLAIM, close");
}

}  // namespace
