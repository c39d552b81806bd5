// The ppdev port layer through its table of operations, against the
// stand-in device (test/fake_device.h) swapped in at link time: the open
// and its claim, the direction of the data lines, the EPP cycles through
// read() and write(), and every failure recorded as the run's stop.
#include "backends/ppdev.h"
#include "port/registers.h"
#include "test/fake_device.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/parport.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Short enough for the tests; the program waits 5 s.
const unsigned TEST_CLAIM_BOUND_MS = 300;
const long HELD_FOR_EVER_MS = 60000;

struct Notes {
    std::string text;
};

void take_note(void* user, const char* line)
{
    static_cast<Notes*>(user)->text += std::string(line) + "\n";
}

// One link's side of the port: the host it opens the layer with, the
// layer's record, and the link's own register accesses, in the order the
// link makes them.
struct Fixture {
    RunStop stop;
    Notes notes;
    PortHost host;
    void* port;
};

void fresh_device(int answer = PEER_ANSWER_LOOPBACK)
{
    fake_device_reset();
    PeerConfig config;
    peer_default_config(&config);
    config.answer = answer;
    config.list[0] = 0x5A;
    config.list_length = 1;
    fake_peer_configure(&config);
    ppdev_claim_timeout_ms = TEST_CLAIM_BOUND_MS;
}

void fresh_host(Fixture* f, int mode = PORT_MODE_HANDSHAKE)
{
    f->stop.reason = STOP_NONE;
    f->stop.line[0] = '\0';
    f->notes.text.clear();
    f->host = PortHost();
    f->host.stop = &f->stop;
    f->host.note = take_note;
    f->host.user = &f->notes;
    f->host.mode = mode;
    f->host.program = "vexlor";
    f->host.mode_setting = "VEXLOR_MODE=epp";
    f->port = nullptr;
}

// A fresh device, opened: false, with the stop, where the open failed.
bool open_port(Fixture* f, const char* path = nullptr, int mode = PORT_MODE_HANDSHAKE)
{
    fresh_host(f, mode);
    return ppdev_open(path, "VEXLOR_PORT", &f->host, &f->port);
}

void write_reg(Fixture* f, uint32_t reg, uint8_t value)
{
    PPDEV_OPS.write(f->port, reg, value);
}

uint8_t read_reg(Fixture* f, uint32_t reg)
{
    return PPDEV_OPS.read(f->port, reg);
}

// The handshake's waits, each answered at its first status read.
void wait_ready(Fixture* f, bool ready)
{
    EXPECT_EQ((read_reg(f, STATUS_REG) & STATUS_READY) != 0, ready);
}

void send_byte(Fixture* f, uint8_t value)
{
    write_reg(f, CONTROL_REG, CTL_SEND);
    write_reg(f, DATA_REG, value);
    wait_ready(f, true);
    write_reg(f, CONTROL_REG, CTL_SEND_REQ);
    wait_ready(f, false);
    write_reg(f, CONTROL_REG, CTL_SEND);
    wait_ready(f, true);
}

uint8_t receive_byte(Fixture* f)
{
    write_reg(f, CONTROL_REG, CTL_RECEIVE);
    wait_ready(f, true);
    write_reg(f, CONTROL_REG, CTL_RECEIVE_REQ);
    wait_ready(f, false);
    uint8_t value = read_reg(f, DATA_REG);
    write_reg(f, CONTROL_REG, CTL_RECEIVE);
    wait_ready(f, true);
    return value;
}

void close_port(Fixture* f)
{
    PPDEV_OPS.close(f->port);
    f->port = nullptr;
}

TEST(Ppdev, OpensAndClaimsAtOpenAndReleasesAtClose)
{
    Fixture f;
    fresh_device();
    ASSERT_TRUE(open_port(&f));
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM");
    PPDEV_OPS.begin(f.port, false);
    write_reg(&f, CONTROL_REG, CTL_IDLE);
    write_reg(&f, CONTROL_REG, CTL_IDLE);
    // The second idle value is already in the register.
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, WCONTROL 00");
    EXPECT_FALSE(PPDEV_OPS.handshake_broken(f.port));
    close_port(&f);
    // The close releases the claim: another open claims the port at once.
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, WCONTROL 00, close");
    ASSERT_TRUE(open_port(&f));
    close_port(&f);
    EXPECT_EQ(f.stop.reason, STOP_NONE);
    EXPECT_EQ(f.notes.text, "");
}

TEST(Ppdev, SendByteCostsSixCallsPerByte)
{
    Fixture f;
    fresh_device();
    ASSERT_TRUE(open_port(&f));
    send_byte(&f, 0x5A);
    fake_device.log.clear();
    send_byte(&f, 0xA5);
    // The register already holds CTL_SEND from the release before.
    EXPECT_EQ(fake_device.log, "WDATA a5, RSTATUS 01, WCONTROL 03, RSTATUS 00, WCONTROL 01, RSTATUS 01");
    EXPECT_EQ(fake_peer()->received[1], 0xA5);
    EXPECT_EQ(fake_peer()->protocol_errors, 0);
    close_port(&f);
}

TEST(Ppdev, DataLinesAreNeverDrivenWhileInitIsHigh)
{
    Fixture f;
    fresh_device(PEER_ANSWER_BYTES);
    ASSERT_TRUE(open_port(&f));
    PPDEV_OPS.begin(f.port, true);
    write_reg(&f, CONTROL_REG, CTL_IDLE);
    send_byte(&f, 0x11);
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(&f), 0x5A);
    // Output to input: the lines turn before INIT rises; bit 5 goes to
    // PPDATADIR, never through PPWCONTROL.
    EXPECT_EQ(fake_device.log,
              "DATADIR 01, WCONTROL 04, RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01");
    fake_device.log.clear();
    EXPECT_EQ(receive_byte(&f), 0x5A);
    EXPECT_EQ(fake_device.log, "RSTATUS 01, WCONTROL 06, RSTATUS 00, RDATA 5a, WCONTROL 04, RSTATUS 01");
    fake_device.log.clear();
    send_byte(&f, 0x22);
    // Input to output: INIT falls before the host drives the lines again.
    EXPECT_EQ(fake_device.log,
              "WCONTROL 01, DATADIR 00, WDATA 22, RSTATUS 01, WCONTROL 03, RSTATUS 00, WCONTROL 01, RSTATUS 01");
    EXPECT_EQ(receive_byte(&f), 0x5A);
    fake_device.log.clear();
    write_reg(&f, CONTROL_REG, CTL_IDLE);
    EXPECT_EQ(fake_device.log, "WCONTROL 00, DATADIR 00");
    EXPECT_EQ(read_reg(&f, CONTROL_REG), CTL_IDLE);
    EXPECT_EQ(fake_device.clashes, 0);
    EXPECT_EQ(fake_peer()->protocol_errors, 0);
    close_port(&f);
}

TEST(Ppdev, ShadowStartsFromTheClaimedStateNotZero)
{
    // After the claim the lines are driven by the host: a first send
    // needs no direction change, a first receive does.
    Fixture f;
    fresh_device();
    ASSERT_TRUE(open_port(&f));
    send_byte(&f, 0x33);
    EXPECT_EQ(fake_device.log.find("DATADIR"), std::string::npos) << fake_device.log;
    close_port(&f);
}

// The link's EPP byte: the control value, the time-out flag checked once,
// then a cycle and its outcome's status read a byte.
void epp_start(Fixture* f, uint8_t control)
{
    write_reg(f, CONTROL_REG, control);
    EXPECT_EQ(read_reg(f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
}

// A peer in EPP mode that answers reads with its list of 256 bytes, over
// and over, and stops answering after `stall_after` cycles (-1: never).
uint8_t listed(int32_t i)
{
    return static_cast<uint8_t>((i % PEER_LIST_CAPACITY) * 7 + 1);
}

void answering_list(int64_t stall_after = -1)
{
    fresh_device(PEER_ANSWER_BYTES);
    fake_device.modes |= PARPORT_MODE_EPP;
    PeerConfig config = fake_peer()->config;
    for (int i = 0; i < PEER_LIST_CAPACITY; ++i) config.list[i] = listed(i);
    config.list_length = PEER_LIST_CAPACITY;
    if (stall_after >= 0) config.stall_after = stall_after;
    fake_peer_configure(&config);
}

bool epp_send(Fixture* f, uint8_t value)
{
    write_reg(f, EPP_DATA_REG, value);
    return (read_reg(f, STATUS_REG) & STATUS_EPP_TIMEOUT) == 0;
}

TEST(PpdevEpp, AByteIsOneTransferAndTheTimeOutCheck)
{
    Fixture f;
    fresh_device(PEER_ANSWER_LOOPBACK);
    fake_device.modes |= PARPORT_MODE_EPP;
    ASSERT_TRUE(open_port(&f, nullptr, PORT_MODE_EPP));
    PPDEV_OPS.begin(f.port, true);
    write_reg(&f, CONTROL_REG, CTL_IDLE);
    fake_device.log.clear();
    epp_start(&f, CTL_EPP_WRITE);
    EXPECT_TRUE(epp_send(&f, 0x41));
    // EPP's own control value, the flag checked once, the mode set once;
    // the cycle's own check costs no call.
    EXPECT_EQ(fake_device.log, "WCONTROL 04, RSTATUS 01, SETMODE 40, WRITE 41");
    fake_device.log.clear();
    EXPECT_TRUE(epp_send(&f, 0x42));
    EXPECT_EQ(fake_device.log, "WRITE 42");
    fake_device.log.clear();
    write_reg(&f, CONTROL_REG, CTL_EPP_READ);
    EXPECT_EQ(read_reg(&f, EPP_DATA_REG), 0x41);
    EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
    // The lines turn before the read cycle; INIT is already high.
    EXPECT_EQ(fake_device.log, "DATADIR 01, READ 41");
    fake_device.log.clear();
    wait_ready(&f, true);
    write_reg(&f, CONTROL_REG, CTL_EPP_WRITE);
    EXPECT_TRUE(epp_send(&f, 0x43));
    EXPECT_EQ(fake_device.log, "RSTATUS 01, DATADIR 00, WRITE 43");
    fake_device.log.clear();
    write_reg(&f, CONTROL_REG, CTL_IDLE);
    EXPECT_EQ(fake_device.log, "WCONTROL 00");
    EXPECT_EQ(fake_device.contentions, 0);
    EXPECT_EQ(fake_peer()->received_count, 3);
    EXPECT_EQ(fake_peer()->protocol_errors, 0);
    close_port(&f);
    // The close ends EPP mode on the pins.
    EXPECT_EQ(fake_device.log, "WCONTROL 00, close");
    EXPECT_EQ(f.stop.reason, STOP_NONE);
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
        Fixture f;
        fresh_device(PEER_ANSWER_LOOPBACK);
        fake_device.modes |= PARPORT_MODE_EPP;
        ASSERT_TRUE(open_port(&f, nullptr, PORT_MODE_EPP));
        epp_start(&f, CTL_EPP_WRITE);
        uint8_t bytes[3000];
        for (int32_t i = 0; i < c.count; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(PPDEV_OPS.epp_write(f.port, bytes, c.count), c.count);
        EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
        EXPECT_EQ(fake_device.transfer_calls, c.writes);
        const Peer* peer = fake_peer();
        ASSERT_EQ(peer->received_count, c.count);
        for (int32_t i = 0; i < c.count && i < PEER_RECEIVED_KEPT; ++i) ASSERT_EQ(peer->received[i], bytes[i]) << i;
        EXPECT_EQ(peer->last_received, bytes[c.count - 1]);
        EXPECT_EQ(peer->protocol_errors, 0);
        EXPECT_EQ(fake_device.contentions, 0);
        close_port(&f);
    }
}

// Reads as writes: one read() for each buffer of the block, the bytes in
// the order the peer gave them.
TEST(PpdevEpp, ABlockReadIsOneReadForEachBufferOfIt)
{
    struct Case {
        int32_t count;
        int reads;
    };
    const Case cases[] = {{1, 1}, {2, 1}, {256, 1}, {1024, 1}, {1025, 2}, {3000, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Fixture f;
        answering_list();
        ASSERT_TRUE(open_port(&f, nullptr, PORT_MODE_EPP));
        PPDEV_OPS.begin(f.port, true);
        epp_start(&f, CTL_EPP_READ);
        uint8_t bytes[3000];
        EXPECT_EQ(PPDEV_OPS.epp_read(f.port, bytes, c.count), c.count);
        EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
        EXPECT_EQ(fake_device.transfer_calls, c.reads);
        for (int32_t i = 0; i < c.count; ++i) ASSERT_EQ(bytes[i], listed(i)) << i;
        EXPECT_EQ(fake_peer()->protocol_errors, 0);
        EXPECT_EQ(fake_device.contentions, 0);
        close_port(&f);
    }
}

// A peer that stops answering in a block read: read() counts exactly the
// bytes taken before the cycle that timed out, those alone reach the
// buffer, status bit 0 tells the time-out, and nothing is read again
// (a read from there would take the peer's next byte).
TEST(PpdevEpp, AShortBlockReadKeepsExactlyTheBytesTakenBeforeTheTimeOut)
{
    struct Case {
        const char* name;
        int64_t stall_after;
        int32_t count;
    };
    const Case cases[] = {
        {"in the block", 3, 8},
        {"in the second buffer", 1100, 3000},
        {"at a buffer's first byte", 1024, 3000},
        {"at the first byte", 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        answering_list(c.stall_after);
        ASSERT_TRUE(open_port(&f, nullptr, PORT_MODE_EPP));
        PPDEV_OPS.begin(f.port, true);
        epp_start(&f, CTL_EPP_READ);
        const uint8_t UNTOUCHED = 0xEE;
        uint8_t bytes[3000];
        memset(bytes, UNTOUCHED, sizeof bytes);
        EXPECT_EQ(PPDEV_OPS.epp_read(f.port, bytes, c.count), c.stall_after);
        for (int32_t i = 0; i < c.stall_after; ++i) ASSERT_EQ(bytes[i], listed(i)) << i;
        for (int32_t i = static_cast<int32_t>(c.stall_after); i < c.count; ++i) ASSERT_EQ(bytes[i], UNTOUCHED) << i;
        std::string log = fake_device.log;
        EXPECT_EQ(log.substr(log.size() - strlen("READ timed out")), "READ timed out") << log;
        EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, STATUS_EPP_TIMEOUT);
        write_reg(&f, STATUS_REG, 0);
        EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
        EXPECT_EQ(fake_device.log.find("READ", log.size()), std::string::npos) << fake_device.log;
        EXPECT_EQ(fake_device.sleeps, 0);
        EXPECT_EQ(f.stop.reason, STOP_NONE);
        close_port(&f);
    }
}

// A peer that stops answering in the middle of a block: the count comes
// back short, the cycle that timed out sets status bit 0 until the link
// clears it, and no byte is written again. A read's time-out must come
// back at all: ppdev retries a blocking read for ever.
TEST(PpdevEpp, ATimeOutIsStatusBitZeroAndNothingIsSentAgain)
{
    struct Case {
        const char* name;
        int64_t stall_after;
        int32_t count;
        const char* log_end;
    };
    const Case cases[] = {
        {"in the block", 3, 8, "WRITE 03, WRITE timed out"},
        {"in the second buffer", 1100, 3000, "WRITE 4c, WRITE timed out"},
        {"at the first byte", 0, 2, "SETMODE 40, WRITE timed out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fresh_device(PEER_ANSWER_BYTES);
        fake_device.modes |= PARPORT_MODE_EPP;
        PeerConfig config = fake_peer()->config;
        config.stall_after = c.stall_after;
        fake_peer_configure(&config);
        ASSERT_TRUE(open_port(&f, nullptr, PORT_MODE_EPP));
        epp_start(&f, CTL_EPP_WRITE);
        uint8_t bytes[3000];
        for (int32_t i = 0; i < c.count; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(PPDEV_OPS.epp_write(f.port, bytes, c.count), c.stall_after);
        std::string log = fake_device.log;
        ASSERT_GE(log.size(), strlen(c.log_end));
        EXPECT_EQ(log.substr(log.size() - strlen(c.log_end)), c.log_end) << log;
        EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, STATUS_EPP_TIMEOUT);
        write_reg(&f, STATUS_REG, 0);
        EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, 0);
        EXPECT_EQ(fake_device.log.find("WRITE", log.size()), std::string::npos) << fake_device.log;
        EXPECT_EQ(f.stop.reason, STOP_NONE);
        close_port(&f);
    }
    Fixture f;
    fresh_device(PEER_ANSWER_BYTES);
    fake_device.modes |= PARPORT_MODE_EPP;
    PeerConfig config = fake_peer()->config;
    config.stall_after = 0;
    fake_peer_configure(&config);
    ASSERT_TRUE(open_port(&f, nullptr, PORT_MODE_EPP));
    epp_start(&f, CTL_EPP_READ);
    read_reg(&f, EPP_DATA_REG);
    EXPECT_EQ(read_reg(&f, STATUS_REG) & STATUS_EPP_TIMEOUT, STATUS_EPP_TIMEOUT);
    EXPECT_NE(fake_device.log.find("READ timed out"), std::string::npos) << fake_device.log;
    EXPECT_EQ(fake_device.sleeps, 0);
    close_port(&f);
}

// What a command needs of the port is checked at its beginning, before
// any byte moves: input first, then EPP.
TEST(Ppdev, BeginRefusesWhatThePortCannotDo)
{
    const char* const NO_INPUT =
        "vexlor: /dev/parport0 cannot turn its data lines to input, which reading from the peer needs (set the port "
        "to PS/2, EPP or ECP mode in the BIOS setup)\n";
    const char* const NO_EPP =
        "vexlor: /dev/parport0 has no EPP mode, which VEXLOR_MODE=epp needs (set the port to EPP or ECP+EPP in the "
        "BIOS setup, until /proc/sys/dev/parport/*/modes lists EPP, or run without VEXLOR_MODE=epp)\n";
    struct Case {
        const char* name;
        unsigned int modes;
        int mode;
        bool reads_from_peer;
        const char* line;  // "" none
        const char* log;
    };
    const unsigned int SPP = PARPORT_MODE_PCSPP;
    const unsigned int PS2 = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    const Case cases[] = {
        {"writing on a port without input", SPP, PORT_MODE_HANDSHAKE, false, "", "/dev/parport0, CLAIM"},
        {"reading on a port without input", SPP, PORT_MODE_HANDSHAKE, true, NO_INPUT, "/dev/parport0, CLAIM, GETMODES"},
        {"reading on a port with input", PS2, PORT_MODE_HANDSHAKE, true, "", "/dev/parport0, CLAIM, GETMODES"},
        {"EPP writes without EPP", PS2, PORT_MODE_EPP, false, NO_EPP, "/dev/parport0, CLAIM, GETMODES"},
        {"EPP reads without EPP", PS2, PORT_MODE_EPP, true, NO_EPP, "/dev/parport0, CLAIM, GETMODES, GETMODES"},
        {"EPP reads without input", SPP | PARPORT_MODE_EPP, PORT_MODE_EPP, true, NO_INPUT,
         "/dev/parport0, CLAIM, GETMODES"},
        {"EPP reads", PS2 | PARPORT_MODE_EPP, PORT_MODE_EPP, true, "", "/dev/parport0, CLAIM, GETMODES, GETMODES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fresh_device(PEER_ANSWER_BYTES);
        fake_device.modes = c.modes;
        ASSERT_TRUE(open_port(&f, nullptr, c.mode));
        PPDEV_OPS.begin(f.port, c.reads_from_peer);
        EXPECT_EQ(f.stop.reason, *c.line == '\0' ? STOP_NONE : STOP_FAILED);
        EXPECT_STREQ(f.stop.line, c.line);
        EXPECT_EQ(fake_device.log, c.log);
        close_port(&f);
    }
}

TEST(Ppdev, PortWithoutInputModeIsRefusedAtTheFirstTurnOfTheLines)
{
    // Without the check at the beginning, as a routine that reads on its own would.
    Fixture f;
    fresh_device(PEER_ANSWER_BYTES);
    fake_device.modes = PARPORT_MODE_PCSPP;
    ASSERT_TRUE(open_port(&f));
    send_byte(&f, 0x11);  // output alone works on such a port
    EXPECT_EQ(f.stop.reason, STOP_NONE);
    write_reg(&f, CONTROL_REG, CTL_RECEIVE);
    EXPECT_EQ(f.stop.reason, STOP_FAILED);
    EXPECT_EQ(std::string(f.stop.line).find("vexlor: /dev/parport0 cannot turn its data lines to input"), 0u);
    EXPECT_EQ(fake_device.log.find("DATADIR"), std::string::npos) << fake_device.log;
    close_port(&f);
}

struct FailureCase {
    const char* name;
    int open_errno;
    int claim_errno;
    bool ppdev_registered;
    const char* message;  // regular expression for the stop's line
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


// An open that fails records the run's stop with the line the program
// prints, ends nothing, and keeps no record: the descriptor is closed.
TEST(Ppdev, OpenAndClaimFailuresAreRecordedStops)
{
    for (const FailureCase& c : FAILURE_CASES) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fresh_device();
        fake_device.open_errno = c.open_errno;
        fake_device.claim_errno = c.claim_errno;
        fake_device.ppdev_registered = c.ppdev_registered;
        EXPECT_FALSE(open_port(&f));
        EXPECT_EQ(f.stop.reason, STOP_FAILED);
        EXPECT_TRUE(testing::internal::RE::PartialMatch(f.stop.line, testing::internal::RE(c.message))) << f.stop.line;
        if (c.open_errno == 0) EXPECT_EQ(fake_device.log.substr(fake_device.log.size() - 7), ", close");
    }
}

// The advice names the setting that named the port only where the program
// passes one in; the library's caller gave the path itself.
TEST(Ppdev, TheAdviceNamesASettingOnlyWhereTheProgramGivesOne)
{
    struct Case {
        const char* name;
        int open_errno;
        int claim_errno;
        bool ppdev_registered;
        const char* setting;
        const char* line_end;
    };
    const Case cases[] = {
        {"no port driver, the program", ENOENT, 0, true, "VEXLOR_PORT",
         "try 'modprobe parport_pc', or name the port in VEXLOR_PORT)\n"},
        {"no port driver, the library", ENOENT, 0, true, nullptr, "try 'modprobe parport_pc', or check the path given)\n"},
        {"no ppdev, the program", ENODEV, 0, false, "VEXLOR_PORT", "try 'modprobe ppdev', or name the port in VEXLOR_PORT)\n"},
        {"no ppdev, the library", ENODEV, 0, false, nullptr, "try 'modprobe ppdev', or check the path given)\n"},
        {"not ppdev, the program", 0, ENOTTY, false, "VEXLOR_PORT",
         "(not a ppdev parallel port: set VEXLOR_PORT to one, such as /dev/parport0)\n"},
        {"not ppdev, the library", 0, ENOTTY, false, nullptr,
         "(not a ppdev parallel port: open one, such as /dev/parport0)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        fresh_device();
        fake_device.open_errno = c.open_errno;
        fake_device.claim_errno = c.claim_errno;
        fake_device.ppdev_registered = c.ppdev_registered;
        fresh_host(&f);
        EXPECT_FALSE(ppdev_open("/dev/parport0", c.setting, &f.host, &f.port));
        std::string line = f.stop.line;
        ASSERT_GE(line.size(), strlen(c.line_end)) << line;
        EXPECT_EQ(line.substr(line.size() - strlen(c.line_end)), c.line_end) << line;
        if (c.setting == nullptr) EXPECT_EQ(line.find("VEXLOR_"), std::string::npos) << line;
    }
}

TEST(Ppdev, PortHeldByAnotherProgramIsReportedNotWaitedFor)
{
    Fixture f;
    fresh_device();
    fake_device.claim_held_ms = HELD_FOR_EVER_MS;
    EXPECT_FALSE(open_port(&f));
    EXPECT_STREQ(f.stop.line, "vexlor: cannot claim /dev/parport0: Device or resource busy (another program still "
                              "holds the port after 300 ms; stop it and try again)\n");
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, close");
}

TEST(Ppdev, StopAndContinueDuringTheClaimRetriesTheClaim)
{
    Fixture f;
    fresh_device();
    fake_device.claim_held_ms = 150;
    fake_device.claim_stop_at_ms = 50;
    ASSERT_TRUE(open_port(&f));
    EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, CLAIM");
    close_port(&f);
}

TEST(Ppdev, StopAndContinueDoNotStretchOrCutTheBound)
{
    Fixture f;
    fresh_device();
    fake_device.claim_held_ms = HELD_FOR_EVER_MS;
    fake_device.claim_stop_at_ms = 50;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(open_port(&f));
    EXPECT_NE(std::string(f.stop.line).find("still holds the port after 300 ms"), std::string::npos) << f.stop.line;
    // Not reported at the interruption: only once the bound is up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(TEST_CLAIM_BOUND_MS));
}

// The claim's alarm works whatever the process was started with, and
// leaves SIGALRM's mask and handler as it found them.
TEST(Ppdev, ClaimBoundHoldsWhateverSignalStateWasInherited)
{
    struct Case {
        const char* name;
        bool blocked;
    };
    for (const Case& c : {Case{"SIGALRM blocked", true}, Case{"SIGALRM ignored", false}}) {
        SCOPED_TRACE(c.name);
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        sigset_t before;
        sigprocmask(SIG_BLOCK, c.blocked ? &alarm : nullptr, &before);
        struct sigaction previous;
        struct sigaction ignored;
        memset(&ignored, 0, sizeof ignored);
        ignored.sa_handler = SIG_IGN;
        if (!c.blocked) sigaction(SIGALRM, &ignored, &previous);
        Fixture f;
        fresh_device();
        // Released long after the bound: a claim that outlived the bound
        // would get the port.
        fake_device.claim_held_ms = 4 * TEST_CLAIM_BOUND_MS;
        EXPECT_FALSE(open_port(&f));
        EXPECT_STREQ(f.stop.line, "vexlor: cannot claim /dev/parport0: Device or resource busy (another program still "
                                  "holds the port after 300 ms; stop it and try again)\n");
        EXPECT_EQ(fake_device.log, "/dev/parport0, CLAIM, close");
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        EXPECT_EQ(sigismember(&now, SIGALRM), c.blocked ? 1 : 0);
        struct sigaction handler;
        sigaction(SIGALRM, nullptr, &handler);
        if (!c.blocked) EXPECT_EQ(handler.sa_handler, SIG_IGN);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        if (!c.blocked) sigaction(SIGALRM, &previous, nullptr);
    }
}

// A standard stream closed when the program started leaves its descriptor
// free for the open: the port must not take it, or the stream's text
// would go into the port. In a child, which may close its streams.
TEST(Ppdev, TheDeviceNeverTakesAStandardDescriptor)
{
    for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        SCOPED_TRACE(closed);
        fresh_device();
        fflush(stdout);
        fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            close(closed);
            Fixture f;
            fresh_host(&f);
            if (!ppdev_open(nullptr, "VEXLOR_PORT", &f.host, &f.port)) _exit(3);
            int fd = static_cast<PpdevPort*>(f.port)->fd;
            PPDEV_OPS.close(f.port);
            _exit(fd > STDERR_FILENO ? 0 : 4);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(fake_device_written(), "");
    }
}

// The path given names the device in every message; null or empty, the
// default one.
TEST(Ppdev, ThePathNamesTheDeviceInEveryMessage)
{
    struct {
        const char* value;
        const char* path;
    } cases[] = {{nullptr, "/dev/parport0"}, {"", "/dev/parport0"}, {"/dev/parport2", "/dev/parport2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "null" : c.value);
        std::string path = c.path;
        Fixture f;
        fresh_device();
        ASSERT_TRUE(open_port(&f, c.value));
        EXPECT_EQ(fake_device.log, path + ", CLAIM");
        close_port(&f);
        fresh_device();
        fake_device.open_errno = ENOENT;
        EXPECT_FALSE(open_port(&f, c.value));
        EXPECT_EQ(std::string(f.stop.line).find("vexlor: cannot open " + path + ": "), 0u) << f.stop.line;
        fresh_device();
        fake_device.claim_errno = ENXIO;
        EXPECT_FALSE(open_port(&f, c.value));
        EXPECT_EQ(std::string(f.stop.line).find("vexlor: cannot claim " + path + ": "), 0u) << f.stop.line;
        fresh_device();
        fake_device.modes = PARPORT_MODE_PCSPP;
        ASSERT_TRUE(open_port(&f, c.value));
        PPDEV_OPS.begin(f.port, true);
        EXPECT_EQ(std::string(f.stop.line).find("vexlor: " + path + " cannot turn"), 0u) << f.stop.line;
        close_port(&f);
        fresh_device();
        fake_device.fail_at_call = 1;
        ASSERT_TRUE(open_port(&f, c.value));
        write_reg(&f, CONTROL_REG, CTL_IDLE);
        EXPECT_STREQ(f.stop.line, ("vexlor: port access failed on " + path +
                                   ": Input/output error (check the port and its driver)\n")
                                      .c_str());
        close_port(&f);
    }
}

// The program's name in the lines is the host's.
TEST(Ppdev, TheLinesNameTheHostsProgram)
{
    Fixture f;
    fresh_device();
    fake_device.open_errno = EACCES;
    fresh_host(&f);
    f.host.program = "vexlor-probe";
    EXPECT_FALSE(ppdev_open("/dev/parport1", "VEXLOR_PORT", &f.host, &f.port));
    EXPECT_EQ(std::string(f.stop.line).find("vexlor-probe: cannot open /dev/parport1: Permission denied"), 0u);
}

// A register request that fails records the stop once: what follows it
// (the way back to idle) is its consequence.
TEST(Ppdev, AFailedAccessIsTheFirstStopOnly)
{
    Fixture f;
    fresh_device(PEER_ANSWER_BYTES);
    ASSERT_TRUE(open_port(&f));
    fake_device.fail_at_call = 3;
    send_byte(&f, 0x41);
    EXPECT_EQ(f.stop.reason, STOP_FAILED);
    EXPECT_STREQ(f.stop.line,
                 "vexlor: port access failed on /dev/parport0: Input/output error (check the port and its driver)\n");
    close_port(&f);
}

}  // namespace
