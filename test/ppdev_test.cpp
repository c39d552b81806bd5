#include "cli/command.h"
#include "cli/output.h"
#include "link/epp.h"
#include "link/link.h"
#include "link/port_io.h"
#include "link/progress.h"
#include "platform/ppdev_port.h"
#include "sim/port/sim_port.h"
#include "test/capture.h"
#include "test/fake_clock.h"
#include "test/fake_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/parport.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Short enough for the tests; the program waits 5 s.
const unsigned TEST_CLAIM_BOUND_MS = 300;
const long HELD_FOR_EVER_MS = 60000;

void fresh_port(int answer = PEER_ANSWER_LOOPBACK)
{
    progress_begin("", 0, 0);
    fake_device_reset();
    PeerConfig config;
    peer_default_config(&config);
    config.answer = answer;
    config.list[0] = 0x5A;
    config.list_length = 1;
    sim_configure(&config);
    ppdev_init(ppdev_port());
    ppdev_port()->claim_timeout_ms = TEST_CLAIM_BOUND_MS;
}

// A child process that runs a command as the program does, from the
// platform layer's preparation to the exit status after the last flush.
struct ChildRun {
    int status;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    std::string device_log;
};

// What the entry does once a step of the run has stopped it.
void end_if_stopped()
{
    if (link_stopped()) end_stopped_run();
}

void prepare_as_the_entry(bool reads_from_peer)
{
    port_prepare(reads_from_peer);
    end_if_stopped();
}

CommandKind child_command = CMD_NONE;
void (*child_setup)() = nullptr;

void run_as_program()
{
    if (child_setup != nullptr) child_setup();
    CommandArgs args = {0x01020304, 0x05060708, 0x1A2, 0x41};
    exit(finish_output(run_command(child_command, &args)));
}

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
        run_as_program();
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

TEST(Ppdev, OpensAndClaimsOnceBeforeTheFirstAccess)
{
    fresh_port();
    EXPECT_EQ(fake_device.log, "");
    port_prepare(false);
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM");
    reset_control();
    reset_control();
    // The second idle value is already in the register.
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, WCONTROL 00");
}

TEST(Ppdev, SendByteCostsSixCallsPerByte)
{
    fresh_port();
    send_byte(0x5A);
    fake_device.log.clear();
    send_byte(0xA5);
    // The register already holds CTL_SEND from the release before.
    EXPECT_EQ(fake_device.log, "WDATA a5, RSTATUS 01, WCONTROL 03, RSTATUS 00, WCONTROL 01, RSTATUS 01");
    EXPECT_EQ(sim_peer()->received[1], 0xA5);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Ppdev, DataLinesAreNeverDrivenWhileInitIsHigh)
{
    fresh_port(PEER_ANSWER_BYTES);
    port_prepare(true);
    reset_control();
    send_byte(0x11);
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(), 0x5A);
    // Output to input: the lines turn before INIT rises; bit 5 goes to
    // PPDATADIR, never through PPWCONTROL.
    EXPECT_EQ(fake_device.log,
              "DATADIR 01, WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01");
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(), 0x5A);
    EXPECT_EQ(fake_device.log, "RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01");
    fake_device.log.clear();
    send_byte(0x22);
    // Input to output: INIT falls before the host drives the lines again.
    EXPECT_EQ(fake_device.log,
              "WCONTROL 01, DATADIR 00, WDATA 22, RSTATUS 01, WCONTROL 03, RSTATUS 00, WCONTROL 01, RSTATUS 01");
    EXPECT_EQ(receive_byte(), 0x5A);
    fake_device.log.clear();
    reset_control();
    EXPECT_EQ(fake_device.log, "WCONTROL 00, DATADIR 00");
    EXPECT_EQ(fake_device.clashes, 0);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Ppdev, ProcessRunsWithoutAClashOnTheDataLines)
{
    fresh_port(PEER_ANSWER_PROCESS);
    CommandArgs args = {0, 0, 0, 0};
    begin_capture();
    EXPECT_EQ(run_command(CMD_PROCESS, &args), 0);
    std::string out = end_capture();
    EXPECT_NE(out.find("0b       55       42            42\n"), std::string::npos) << out;
    EXPECT_EQ(fake_device.clashes, 0);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

TEST(Ppdev, ShadowStartsFromTheClaimedStateNotZero)
{
    // After the claim the lines are driven by the host: a first send
    // needs no direction change, a first receive does.
    fresh_port();
    send_byte(0x33);
    EXPECT_EQ(fake_device.log.find("DATADIR"), std::string::npos) << fake_device.log;
}

// Whole commands through the stand-in: one ioctl per register access
// that the pins can tell from no access, six per byte once running; in EPP
// mode one read() per byte read, whose count is its time-out check, and
// one write() for each run of bytes the command sends without a read
// between them (-timing: its 256-byte table 400 times).
struct CallCount {
    const char* name;  // of the figure the test reports
    CommandKind command;
    const char* mode;  // VEXLOR_MODE
    int bytes;
    int calls;
    int transfers;  // read() and write()
};

const CallCount CALL_COUNTS[] = {
    // The first reset, 7 for the first byte, 6 for each other, the last reset.
    {"timing_calls_per_byte", CMD_TIMING, "", 102400, 1 + 7 + 6 * 102399 + 1, 0},
    // The first reset, 8 for the first byte (with the direction change),
    // 6 for each other, the last reset and the direction change.
    {"rl_calls_per_byte", CMD_READ_LONGS, "", 8, 1 + 8 + 6 * 7 + 2, 0},
    // The first reset, the control value, the time-out flag read once, the
    // mode, the last reset.
    {"epp_timing_calls_per_byte", CMD_TIMING, "epp", 102400, 1 + 1 + 1 + 1 + 1, 400},
    // The same with the direction changes, and before the lines turn back
    // one status read: the peer has let go of them.
    {"epp_rl_calls_per_byte", CMD_READ_LONGS, "epp", 8, 1 + 2 + 1 + 1 + 1 + 2, 8},
    // Both longs in one write().
    {"epp_longs_calls_per_byte", CMD_WRITE_LONGS, "epp", 8, 1 + 1 + 1 + 1 + 1, 1},
    {"epp_word_calls_per_byte", CMD_WRITE_WORD, "epp", 2, 1 + 1 + 1 + 1 + 1, 1},
    // The packet in one write(), the answer a read() a byte.
    {"epp_process_calls_per_byte", CMD_PROCESS, "epp", 24, 1 + 1 + 1 + 1 + 1 + 1 + 2, 1 + 12},
};

TEST(Ppdev, IoctlsPerCommand)
{
    for (const CallCount& c : CALL_COUNTS) {
        SCOPED_TRACE(c.name);
        fresh_port(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        setenv("VEXLOR_MODE", c.mode, 1);
        CommandArgs args = {0, 0, 0, 0};
        begin_capture();
        EXPECT_EQ(run_command(c.command, &args), 0);
        end_capture();
        unsetenv("VEXLOR_MODE");
        link_mode = LINK_HANDSHAKE;
        EXPECT_EQ(fake_device.register_calls, c.calls);
        EXPECT_EQ(fake_device.transfer_calls, c.transfers);
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
        RecordProperty(c.name, std::to_string(static_cast<double>(c.calls + c.transfers) / c.bytes));
    }
}

struct EppMode {
    EppMode() { link_mode = LINK_EPP; }
    ~EppMode() { link_mode = LINK_HANDSHAKE; }
};

TEST(PpdevEpp, AByteIsOneTransferAndTheTimeOutCheck)
{
    EppMode epp;
    fresh_port(PEER_ANSWER_LOOPBACK);
    fake_device.modes |= PARPORT_MODE_EPP;
    port_prepare(true);
    reset_control();
    fake_device.log.clear();
    send_byte(0x41);
    // EPP's own control value, the flag checked once, the mode set once.
    EXPECT_EQ(fake_device.log, "WCONTROL 04, RSTATUS 01, SETMODE 40, WRITE 41");
    fake_device.log.clear();
    send_byte(0x42);
    EXPECT_EQ(fake_device.log, "WRITE 42");
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(), 0x41);
    // The lines turn before the read cycle; INIT is already high.
    EXPECT_EQ(fake_device.log, "DATADIR 01, READ 41");
    fake_device.log.clear();
    send_byte(0x43);
    // The lines turn back once the peer reports that it has let go of them.
    EXPECT_EQ(fake_device.log, "RSTATUS 01, DATADIR 00, WRITE 43");
    fake_device.log.clear();
    reset_control();
    EXPECT_EQ(fake_device.log, "WCONTROL 00");
    EXPECT_EQ(fake_device.contentions, 0);
    EXPECT_EQ(sim_peer()->received_count, 3);
    EXPECT_EQ(sim_peer()->protocol_errors, 0);
}

// A block goes in as few write() calls as ppdev takes whole: one up to its
// 1024-byte buffer, which a descriptor that does not block fills at most
// once a call. A count of a full buffer is no time-out.
TEST(PpdevEpp, ABlockIsOneWriteForEachBufferOfIt)
{
    struct Case {
        int32_t count;
        int writes;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {256, 1}, {1024, 1}, {1025, 2}, {3000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EppMode epp;
        fresh_port(PEER_ANSWER_LOOPBACK);
        fake_device.modes |= PARPORT_MODE_EPP;
        port_prepare(false);
        reset_control();
        uint8_t bytes[3000];
        for (int32_t i = 0; i < c.count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        send_bytes(bytes, c.count);
        EXPECT_EQ(fake_device.transfer_calls, c.writes);
        EXPECT_EQ(epp_confirmed_bytes(), c.count);
        const Peer* peer = sim_peer();
        ASSERT_EQ(peer->received_count, c.count);
        for (int32_t i = 0; i < c.count && i < PEER_RECEIVED_KEPT; ++i) ASSERT_EQ(peer->received[i], bytes[i]) << i;
        EXPECT_EQ(peer->last_received, bytes[c.count - 1]);
        EXPECT_EQ(peer->protocol_errors, 0);
        EXPECT_EQ(fake_device.contentions, 0);
    }
}

TEST(PpdevChild, EppModeOnAPortWithoutEppIsRefusedBeforeAnyRegisterAccess)
{
    struct Case {
        CommandKind command;
        const char* device_log;
    };
    const Case cases[] = {
        {CMD_WRITE_BYTE, "/dev/parport0, CLAIM, GETMODES"},
        {CMD_TIMING, "/dev/parport0, CLAIM, GETMODES"},
        // Input first, then EPP.
        {CMD_READ_BYTE, "/dev/parport0, CLAIM, GETMODES, GETMODES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fresh_port(PEER_ANSWER_BYTES);
        child_setup = [] { setenv("VEXLOR_MODE", "epp", 1); };
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "vexlor: /dev/parport0 has no EPP mode, which VEXLOR_MODE=epp needs (set the port to EPP or ECP+EPP "
                  "in the BIOS setup, until /proc/sys/dev/parport/*/modes lists EPP, or run without "
                  "VEXLOR_MODE=epp)\n");
        EXPECT_EQ(run.device_log, c.device_log);
    }
}

// A peer that stops answering in the middle of a transfer: the transfer
// comes back short, the link reports the bytes confirmed and sends nothing
// again, not the byte whose cycle timed out either (the port has put it on
// the lines already). A read's time-out must come back at all: ppdev
// retries a blocking read for ever.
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
        fresh_port(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        PeerConfig config = sim_peer()->config;
        config.stall_after = c.stall_after;
        sim_configure(&config);
        child_setup = [] { setenv("VEXLOR_MODE", "epp", 1); };
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, 2);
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

struct FailureCase {
    const char* name;
    int open_errno;
    int claim_errno;
    bool ppdev_registered;
    const char* message;  // regular expression for standard error
};

const FailureCase FAILURE_CASES[] = {
    {"missing, ppdev not loaded", ENOENT, 0, false,
     "^vexlor: cannot open /dev/parport0: No such file or directory \\(no such port, or the ppdev module is not "
     "loaded: try 'modprobe ppdev', or name the port in VEXLOR_PORT\\)\n$"},
    // ppdev makes no node until a port driver registers a port.
    {"missing, ppdev loaded", ENOENT, 0, true,
     "^vexlor: cannot open /dev/parport0: No such file or directory \\(ppdev is loaded, but no port driver has "
     "registered this port: try 'modprobe parport_pc', or name the port in VEXLOR_PORT\\)\n$"},
    {"no driver", ENODEV, 0, false, "cannot open /dev/parport0: No such device \\(.*ppdev.*\\)"},
    {"no access", EACCES, 0, false, "cannot open /dev/parport0: Permission denied \\(add your user to the group .*lp.*\\)"},
    // ppdev opens a port number it knows; the rest shows at the claim.
    {"no port behind the device, or held exclusively", 0, ENXIO, true,
     "^vexlor: cannot claim /dev/parport0: No such device or address \\(no port behind the device, or a driver such "
     "as lp holds it for itself: /proc/sys/dev/parport/ .*modprobe -r lp.*\\)\n$"},
    {"no such device at the claim", 0, ENODEV, true, "cannot claim /dev/parport0: No such device \\(.*lp.*/proc/sys/dev/parport/"},
    {"claimed by a driver", 0, EBUSY, true, "cannot claim /dev/parport0: Device or resource busy \\(.*lp.*/proc/sys/dev/parport/"},
    {"not a ppdev device", 0, ENOTTY, false,
     "cannot claim /dev/parport0: Inappropriate ioctl for device \\(not a ppdev parallel port: set VEXLOR_PORT"},
    {"claim refused", 0, EIO, true, "cannot claim /dev/parport0: Input/output error \\(the kernel refused the port; .*dmesg"},
};

TEST(PpdevDeathTest, OpenAndClaimFailuresEndWithStatusTwo)
{
    for (const FailureCase& c : FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        fresh_port();
        fake_device.open_errno = c.open_errno;
        fake_device.claim_errno = c.claim_errno;
        fake_device.ppdev_registered = c.ppdev_registered;
        EXPECT_EXIT(prepare_as_the_entry(false), testing::ExitedWithCode(2), c.message);
    }
}

TEST(PpdevDeathTest, PortHeldByAnotherProgramIsReportedNotWaitedFor)
{
    fresh_port();
    fake_device.claim_held_ms = HELD_FOR_EVER_MS;
    EXPECT_EXIT(prepare_as_the_entry(false), testing::ExitedWithCode(2),
                "^vexlor: cannot claim /dev/parport0: Device or resource busy \\(another program still holds the port "
                "after 300 ms; stop it and try again\\)\n$");
}

TEST(Ppdev, StopAndContinueDuringTheClaimRetriesTheClaim)
{
    fresh_port();
    fake_device.claim_held_ms = 150;
    fake_device.claim_stop_at_ms = 50;
    port_prepare(false);
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, CLAIM");
}

TEST(PpdevDeathTest, StopAndContinueDoNotStretchOrCutTheBound)
{
    fresh_port();
    fake_device.claim_held_ms = HELD_FOR_EVER_MS;
    fake_device.claim_stop_at_ms = 50;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EXIT(prepare_as_the_entry(false), testing::ExitedWithCode(2), "still holds the port after 300 ms");
    // Not reported at the interruption: only once the bound is up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TEST_CLAIM_BOUND_MS));
}

struct InheritedSignals {
    const char* name;
    void (*setup)();
};

const InheritedSignals INHERITED_SIGNALS[] = {
    {"SIGALRM blocked",
     [] {
         sigset_t alarm;
         sigemptyset(&alarm);
         sigaddset(&alarm, SIGALRM);
         sigprocmask(SIG_BLOCK, &alarm, nullptr);
     }},
    {"SIGALRM ignored", [] { signal(SIGALRM, SIG_IGN); }},
};

TEST(PpdevChild, ClaimBoundHoldsWhateverSignalStateWasInherited)
{
    for (const InheritedSignals& c : INHERITED_SIGNALS) {
        SCOPED_TRACE(c.name);
        fresh_port();
        // Released long after the bound: a claim that outlives the bound
        // gets the port and the command runs.
        fake_device.claim_held_ms = 4 * TEST_CLAIM_BOUND_MS;
        child_setup = c.setup;
        ChildRun run = run_child(CMD_WRITE_BYTE);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err,
                  "vexlor: cannot claim /dev/parport0: Device or resource busy (another program still holds the port "
                  "after 300 ms; stop it and try again)\n");
        EXPECT_EQ(run.device_log, "/dev/parport0, CLAIM, close");
    }
}

TEST(PpdevChild, ReadingCommandOnAPortWithoutInputModeIsRefusedBeforeAnyByteMoves)
{
    for (CommandKind command : {CMD_READ_BYTE, CMD_READ_WORD, CMD_READ_LONGS, CMD_PROCESS}) {
        SCOPED_TRACE(command);
        fresh_port(PEER_ANSWER_BYTES);
        fake_device.modes = PARPORT_MODE_PCSPP;
        ChildRun run = run_child(command);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "vexlor: /dev/parport0 cannot turn its data lines to input, which reading from the peer needs "
                  "(set the port to PS/2, EPP or ECP mode in the BIOS setup)\n");
        EXPECT_EQ(run.device_log, "/dev/parport0, CLAIM, GETMODES");
    }
}

TEST(Ppdev, WriteCommandsStillRunOnAPortWithoutInputMode)
{
    for (CommandKind command : {CMD_WRITE_BYTE, CMD_WRITE_WORD, CMD_WRITE_LONGS, CMD_DEBUG}) {
        SCOPED_TRACE(command);
        fresh_port();
        fake_device.modes = PARPORT_MODE_PCSPP;
        CommandArgs args = {1, 2, 3, 4};
        EXPECT_EQ(run_command(command, &args), 0);
        EXPECT_EQ(fake_device.log.find("GETMODES"), std::string::npos) << fake_device.log;
        EXPECT_EQ(sim_peer()->protocol_errors, 0);
        EXPECT_GT(sim_peer()->received_count, 0);
    }
}

TEST(PpdevChild, NothingButThePortOperationsReachTheDeviceWhenAStandardStreamIsClosed)
{
    for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        fresh_port(PEER_ANSWER_BYTES);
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

TEST(PpdevDeathTest, VexlorPortNamesTheDeviceInEveryMessage)
{
    struct {
        const char* value;  // null: unset
        const char* path;
    } cases[] = {{nullptr, "/dev/parport0"}, {"", "/dev/parport0"}, {"/dev/parport2", "/dev/parport2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr)
            unsetenv("VEXLOR_PORT");
        else
            setenv("VEXLOR_PORT", c.value, 1);
        std::string path = c.path;
        fresh_port();
        port_prepare(false);
        EXPECT_EQ(fake_device.log, path + ", CLAIM");
        fresh_port();
        fake_device.open_errno = ENOENT;
        EXPECT_EXIT(prepare_as_the_entry(false), testing::ExitedWithCode(2), "^vexlor: cannot open " + path + ": ");
        fresh_port();
        fake_device.claim_errno = ENXIO;
        EXPECT_EXIT(prepare_as_the_entry(false), testing::ExitedWithCode(2), "^vexlor: cannot claim " + path + ": ");
        fresh_port();
        fake_device.modes = PARPORT_MODE_PCSPP;
        EXPECT_EXIT(prepare_as_the_entry(true), testing::ExitedWithCode(2), "^vexlor: " + path + " cannot turn");
        fresh_port();
        fake_device.fail_at_call = 1;
        EXPECT_EXIT(
            {
                reset_control();
                end_if_stopped();
            },
            testing::ExitedWithCode(2), "port access failed on " + path + ": ");
    }
    unsetenv("VEXLOR_PORT");
}

TEST(PpdevDeathTest, PortWithoutInputModeIsRefusedBeforeTheFirstRead)
{
    // Without the preparation, as a routine that reads on its own would.
    fresh_port(PEER_ANSWER_BYTES);
    fake_device.modes = PARPORT_MODE_PCSPP;
    send_byte(0x11);  // output alone works on such a port
    EXPECT_EXIT(
        {
            receive_byte();
            end_if_stopped();
        },
        testing::ExitedWithCode(2), "^vexlor: /dev/parport0 cannot turn its data lines to input");
}

// A register access that fails in the middle of a run: the link makes no
// further transfer, the port is left idle in the safe order (INIT low
// before the host drives the data lines again), what was printed before
// is written out, and one line reports the failure; status 2.
struct MidRunFailure {
    const char* name;
    CommandKind command;
    const char* mode;      // VEXLOR_MODE
    int fail_at_call;      // the register ioctl that fails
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
     "RDATA 5a, WCONTROL 04, RSTATUS 01, RSTATUS 01, RSTATUS 01, WCONTROL 00, DATADIR 00"},
    // 3: the byte onto the data lines.
    {"+41, at the data", CMD_WRITE_BYTE, "", 3, "",
     "/dev/parport0, CLAIM, WCONTROL 00, WCONTROL 01, RSTATUS 01, WCONTROL 00"},
    // The last reset, after the byte was read: the value is printed.
    {"rb, at the last reset", CMD_READ_BYTE, "", 10, "< 5a\n",
     "/dev/parport0, CLAIM, GETMODES, WCONTROL 00, DATADIR 01, WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, "
     "RDATA 5a, WCONTROL 04, RSTATUS 01, WCONTROL 00, DATADIR 00"},
    // 5: turning the lines for the first read of the answer; the packet
    // went out in one write(), the table's heading is out.
    {"-process in EPP mode, at the first read", CMD_PROCESS, "epp", 5,
     "\nStart Processing...\n\nProcessed Array Data\nIndex    Input    S/W Output    H/W Output\n"
     "___________________________________________\n\n",
     "/dev/parport0, CLAIM, GETMODES, GETMODES, WCONTROL 00, WCONTROL 04, RSTATUS 01, SETMODE 40, WRITE 0b, "
     "WRITE 00, WRITE 01, WRITE 02, WRITE 04, WRITE 08, WRITE 10, WRITE 20, WRITE 40, WRITE 80, WRITE aa, WRITE 55, "
     "DATADIR 01, WCONTROL 00, DATADIR 00"},
};

const char* mid_run_mode = "";

TEST(PpdevChild, AFailedAccessInTheMiddleOfARunEndsItThroughTheOneEndPath)
{
    for (const MidRunFailure& c : MID_RUN_FAILURES) {
        SCOPED_TRACE(c.name);
        fresh_port(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        fake_device.fail_at_call = c.fail_at_call;
        mid_run_mode = c.mode;
        child_setup = [] { setenv("VEXLOR_MODE", mid_run_mode, 1); };
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, 2);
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
struct IdleCase {
    CommandKind command;
    int stall_at;
    const char* waited_in;  // as the report says
    const char* closing;    // the ioctls after the last status read
};

const IdleCase IDLE_CASES[] = {
    {CMD_WRITE_BYTE, PEER_STALL_READY, "timed out in +41, byte 1 of 1 (host to peer, value 0x41), waiting for the "
                                        "peer to be ready before the request",
     "WCONTROL 00"},
    {CMD_WRITE_BYTE, PEER_STALL_ANSWER, "waiting for the peer's answer", "WCONTROL 01, WCONTROL 00"},
    {CMD_WRITE_BYTE, PEER_STALL_RELEASE, "waiting for the peer to be ready after the release", "WCONTROL 00"},
    {CMD_READ_BYTE, PEER_STALL_READY, "timed out in rb, byte 1 of 1 (peer to host), waiting for the peer to be "
                                       "ready before the request",
     "WCONTROL 00, DATADIR 00"},
    {CMD_READ_BYTE, PEER_STALL_ANSWER, "waiting for the peer's answer", "WCONTROL 04, WCONTROL 00, DATADIR 00"},
    {CMD_READ_BYTE, PEER_STALL_RELEASE, "waiting for the peer to be ready after the release",
     "WCONTROL 00, DATADIR 00"},
};

void bound_wait_on_fake_clock()
{
    setenv("VEXLOR_TIMEOUT", "0.001", 1);
    fake_clock_reset(0, 1);
}

TEST(PpdevChild, AStalledWaitLeavesThePortIdleInTheSafeOrder)
{
    for (const IdleCase& c : IDLE_CASES) {
        SCOPED_TRACE(c.closing);
        fresh_port(PEER_ANSWER_BYTES);
        PeerConfig config = sim_peer()->config;
        config.stall_after = 0;
        config.stall_at = c.stall_at;
        sim_configure(&config);
        child_setup = bound_wait_on_fake_clock;
        ChildRun run = run_child(c.command);
        EXPECT_EQ(run.status, 4);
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
struct PauseCase {
    int signal_at_sleep;
    const char* report;  // "" for none
    const char* log_end;
};

const PauseCase PAUSE_CASES[] = {
    {1,
     "vexlor: interrupted in -debug, byte 1 of 1 (host to peer, value 0xdd), waiting for the peer's answer to the "
     "request; status 0x",
     "WCONTROL 0b, RSTATUS 00, WCONTROL 09, WCONTROL 00"},
    {2, "vexlor: interrupted in -debug, byte 1 of 1 (host to peer, value 0xdd), waiting for the peer to be ready "
        "after the release; status 0x",
     "WCONTROL 09, RSTATUS 01, WCONTROL 00"},
    {3, "", "WCONTROL 09, RSTATUS 01, WCONTROL 00"},
};

int pause_signal_at = 0;

void interrupt_in_pause()
{
    fake_clock_reset(0, 0);
    fake_clock.signal_at_sleep = pause_signal_at;
    fake_clock.signal_number = SIGINT;
}

TEST(PpdevChild, AnInterruptInADebugPauseEndsTheRunCleanly)
{
    for (const PauseCase& c : PAUSE_CASES) {
        SCOPED_TRACE(c.signal_at_sleep);
        fresh_port();
        pause_signal_at = c.signal_at_sleep;
        child_setup = interrupt_in_pause;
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

}  // namespace
