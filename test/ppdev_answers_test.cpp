// The kernel's ppdev answers as a program gets them through the port's
// system calls (platform/device_io.h), from the stand-in device over the
// simulated peer: the claim and its rules, the register requests, read()
// and write() in each mode, on descriptors that block and that do not.
#include "platform/device_io.h"
#include "test/fake_device.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const int64_t NEVER = PEER_NEVER_STALL;
const int PORT_MODES = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP | PARPORT_MODE_SAFEININT;

// A fresh device and a peer answering 5A, that stops answering after
// `stall_after` transfers.
void fresh_device(int64_t stall_after = NEVER, unsigned int modes = PORT_MODES)
{
    fake_device_reset();
    fake_device.modes = modes;
    PeerConfig config;
    peer_default_config(&config);
    config.answer = PEER_ANSWER_BYTES;
    config.list[0] = 0x5A;
    config.list_length = 1;
    config.stall_after = stall_after;
    fake_peer_configure(&config);
}

int open_device(int flags = 0)
{
    int fd = device_open("/dev/parport0", O_RDWR | O_CLOEXEC | flags);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
}

// 0 or the errno of the request.
int request(int fd, unsigned long code, void* argument = nullptr)
{
    errno = 0;
    return device_ioctl(fd, code, argument) == 0 ? 0 : errno;
}

int request_value(int fd, unsigned long code, int value)
{
    return request(fd, code, &value);
}

unsigned char read_register(int fd, unsigned long code)
{
    unsigned char value = 0;
    EXPECT_EQ(request(fd, code, &value), 0);
    return value;
}

void write_register(int fd, unsigned long code, unsigned char value)
{
    EXPECT_EQ(request(fd, code, &value), 0);
}

// A claimed port in EPP mode with its lines at the idle value of a write
// (input: of a read).
int epp_port(int flags, bool input = false)
{
    int fd = open_device(flags);
    EXPECT_EQ(request(fd, PPCLAIM), 0);
    EXPECT_EQ(request_value(fd, PPDATADIR, input ? 1 : 0), 0);
    write_register(fd, PPWCONTROL, 0x04);
    EXPECT_EQ(request_value(fd, PPSETMODE, IEEE1284_MODE_EPP), 0);
    return fd;
}

struct Answer {
    const char* what;
    unsigned long code;
    int argument;
    int error;
};

const unsigned long UNKNOWN_REQUEST = _IO(PP_IOCTL, 0xF0);

TEST(PpdevAnswers, EveryRequestButAFewNeedsTheClaim)
{
    const Answer answers[] = {
        {"status", PPRSTATUS, 0, EINVAL},
        {"control read", PPRCONTROL, 0, EINVAL},
        {"direction", PPDATADIR, 1, EINVAL},
        {"negotiation", PPNEGOT, IEEE1284_MODE_COMPAT, EINVAL},
        {"yield", PPYIELD, 0, EINVAL},
        {"release", PPRELEASE, 0, EINVAL},
        {"an unknown request", UNKNOWN_REQUEST, 0, EINVAL},
        {"mode", PPSETMODE, IEEE1284_MODE_EPP, 0},
        {"mode read", PPGETMODE, 0, 0},
        {"phase", PPSETPHASE, 1, 0},
        {"flags", PPSETFLAGS, PP_FASTWRITE, 0},
        {"flags read", PPGETFLAGS, 0, 0},
        {"modes", PPGETMODES, 0, 0},
        {"exclusive", PPEXCL, 0, 0},
        {"the claim", PPCLAIM, 0, 0},
        {"a second claim", PPCLAIM, 0, EINVAL},
        {"exclusive once registered so", PPEXCL, 0, 0},
        {"an unknown request, claimed", UNKNOWN_REQUEST, 0, EINVAL},
        {"interrupts counted", PPCLRIRQ, 0, 0},
        {"control on interrupt", PPWCTLONIRQ, 0x04, 0},
        {"yield, claimed", PPYIELD, 0, 0},
        {"release, claimed", PPRELEASE, 0, 0},
        {"release again", PPRELEASE, 0, EINVAL},
    };
    fresh_device();
    int fd = open_device();
    for (const Answer& answer : answers)
        EXPECT_EQ(request_value(fd, answer.code, answer.argument), answer.error) << answer.what;
    int mode = 0;
    EXPECT_EQ(request(fd, PPGETMODE, &mode), 0);
    EXPECT_EQ(mode, IEEE1284_MODE_EPP);  // kept by the opening over its claim
    device_close(fd);
}

// Who else is on the port decides whether the device may join it.
TEST(PpdevAnswers, TheClaimFollowsTheKernelsRulesForThePort)
{
    struct Case {
        const char* what;
        bool missing;
        bool other_device;
        bool other_exclusive;
        bool exclusive;
        int error;
    };
    const Case cases[] = {
        {"a port alone", false, false, false, false, 0},
        {"exclusive, alone", false, false, false, true, 0},
        {"beside lp", false, true, false, false, 0},
        {"exclusive beside lp", false, true, false, true, ENXIO},
        {"beside a driver that holds it exclusively", false, true, true, false, ENXIO},
        {"no port behind the device", true, false, false, false, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_device();
        fake_device.port_missing = c.missing;
        fake_device.other_device = c.other_device;
        fake_device.other_exclusive = c.other_exclusive;
        int fd = open_device();
        if (c.exclusive) EXPECT_EQ(request(fd, PPEXCL), 0);
        EXPECT_EQ(request(fd, PPCLAIM), c.error);
        unsigned int modes = 0;
        EXPECT_EQ(request(fd, PPGETMODES, &modes), c.missing ? ENODEV : 0);
        device_close(fd);
    }
}

TEST(PpdevAnswers, ExclusiveAccessIsDecidedAtTheFirstClaim)
{
    fresh_device();
    int first = open_device();
    EXPECT_EQ(request(first, PPCLAIM), 0);
    EXPECT_EQ(request(first, PPEXCL), EINVAL) << "too late once registered";
    EXPECT_EQ(request(first, PPRELEASE), 0);
    int second = open_device();
    EXPECT_EQ(request(second, PPEXCL), 0);
    EXPECT_EQ(request(second, PPCLAIM), ENXIO) << "the first opening's device is still registered";
    device_close(first);
    EXPECT_EQ(request(second, PPCLAIM), 0);
    device_close(second);
}

// PPWCONTROL writes the lines and turns them to input with bit 5, never
// back; PPRCONTROL shows the lines only; bit 4 (the interrupt enable of
// the claim) stays in the register.
TEST(PpdevAnswers, ControlAndDirection)
{
    struct Step {
        unsigned long code;
        int value;  // for PPFCONTROL: mask << 8 | value
        uint8_t lines;
        bool input;
    };
    const Step steps[] = {
        {PPWCONTROL, 0x24, 0x04, true},  {PPWCONTROL, 0x06, 0x06, true},  {PPWCONTROL, 0xC3, 0x03, true},
        {PPDATADIR, 0, 0x03, false},     {PPFCONTROL, 0x2020, 0x03, true}, {PPFCONTROL, 0x2F05, 0x05, false},
        {PPDATADIR, 1, 0x05, true},      {PPWCONTROL, 0x00, 0x00, true},
    };
    fresh_device();
    int fd = open_device();
    ASSERT_EQ(request(fd, PPCLAIM), 0);
    EXPECT_EQ(fake_device.control, 0x1C);  // 0x0C and the interrupt enable, the host driving the lines
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        if (step.code == PPDATADIR) {
            EXPECT_EQ(request_value(fd, PPDATADIR, step.value), 0);
        } else if (step.code == PPFCONTROL) {
            unsigned char frob[2] = {static_cast<unsigned char>(step.value >> 8), static_cast<unsigned char>(step.value)};
            EXPECT_EQ(request(fd, PPFCONTROL, frob), 0);
        } else {
            write_register(fd, PPWCONTROL, static_cast<unsigned char>(step.value));
        }
        EXPECT_EQ(read_register(fd, PPRCONTROL), step.lines);
        EXPECT_EQ(fake_device.control, step.lines | 0x10 | (step.input ? 0x20 : 0));
    }
    device_close(fd);
}

TEST(PpdevAnswers, APortThatCannotTurnItsLinesIgnoresTheRequest)
{
    fresh_device(NEVER, PARPORT_MODE_PCSPP | PARPORT_MODE_SAFEININT);
    int fd = open_device();
    ASSERT_EQ(request(fd, PPCLAIM), 0);
    EXPECT_EQ(request_value(fd, PPDATADIR, 1), 0);
    write_register(fd, PPWCONTROL, 0x24);
    EXPECT_EQ(fake_device.control & 0x20, 0);
    device_close(fd);
}

// parport keeps each device's control register from its release to its
// next claim: another device's claim loads its own.
TEST(PpdevAnswers, EachClaimPutsBackWhatItsDeviceLeft)
{
    fresh_device();
    int first = open_device();
    int second = open_device();
    ASSERT_EQ(request(first, PPCLAIM), 0);
    EXPECT_EQ(request_value(first, PPDATADIR, 1), 0);
    write_register(first, PPWCONTROL, 0x04);
    EXPECT_EQ(request(first, PPRELEASE), 0);
    ASSERT_EQ(request(second, PPCLAIM), 0);
    EXPECT_EQ(fake_device.control, 0x1C);
    EXPECT_EQ(request(second, PPRELEASE), 0);
    ASSERT_EQ(request(first, PPCLAIM), 0);
    EXPECT_EQ(fake_device.control, 0x34);
    device_close(first);
    device_close(second);
}

TEST(PpdevAnswers, ModesFlagsAndTimeOut)
{
    fresh_device();
    int fd = open_device();
    unsigned int modes = 0;
    EXPECT_EQ(request(fd, PPGETMODES, &modes), 0);
    EXPECT_EQ(modes, static_cast<unsigned>(PORT_MODES));
    EXPECT_EQ(request_value(fd, PPSETFLAGS, PP_FASTWRITE | PP_FASTREAD | 0x100), 0);
    int flags = 0;
    EXPECT_EQ(request(fd, PPGETFLAGS, &flags), 0);
    EXPECT_EQ(flags, PP_FASTWRITE | PP_FASTREAD);
    ASSERT_EQ(request(fd, PPCLAIM), 0);
    timeval time = {0, 0};
    EXPECT_EQ(request(fd, PPGETTIME, &time), 0);
    EXPECT_EQ(time.tv_sec, 5);
    EXPECT_EQ(time.tv_usec, 0);
    time = timeval{0, 0};
    EXPECT_EQ(request(fd, PPSETTIME, &time), EINVAL);
    time = timeval{0, 1};
    EXPECT_EQ(request(fd, PPSETTIME, &time), 0);  // rounded up to a jiffy of 4 ms
    EXPECT_EQ(request(fd, PPGETTIME, &time), 0);
    EXPECT_EQ(time.tv_sec, 0);
    EXPECT_EQ(time.tv_usec, 4000);
    // A mode set is the port's until a negotiation leaves it; a phase set
    // changes no mode.
    EXPECT_EQ(request_value(fd, PPSETMODE, IEEE1284_MODE_EPP), 0);
    EXPECT_EQ(request_value(fd, PPNEGOT, IEEE1284_MODE_COMPAT), 0);
    EXPECT_EQ(request_value(fd, PPSETPHASE, 1), 0);
    int mode = 0;
    EXPECT_EQ(request(fd, PPGETMODE, &mode), 0);
    EXPECT_EQ(mode, IEEE1284_MODE_COMPAT);
    device_close(fd);
}

// EPP through read() and write(): the count of the cycles the peer
// answered, one buffer of 1024 bytes a call on a descriptor that does not
// block; a blocking write goes on with the next buffer from the byte that
// timed out, as long as a buffer's first byte gets through.
TEST(PpdevAnswers, EppTransfersCountWhatThePeerAnswered)
{
    struct Case {
        const char* what;
        bool writing;
        bool nonblocking;
        int flags;           // PPSETFLAGS
        int64_t stall_after;
        int count;
        long result;
        int error;
        int cycles;
    };
    const Case cases[] = {
        {"write, the first cycle timed out", true, true, 0, 0, 4, 0, 0, 1},
        {"write, blocking, the first cycle timed out", true, false, 0, 0, 4, 0, 0, 1},
        {"write, a buffer a call", true, true, 0, NEVER, 3000, 1024, 0, 1024},
        {"write, blocking, all buffers", true, false, 0, NEVER, 3000, 3000, 0, 3000},
        {"write, a time-out in the middle", true, true, 0, 500, 1000, 500, 0, 501},
        {"write, blocking, the byte that timed out tried again", true, false, 0, 500, 1000, 500, 0, 502},
        {"fast write: every cycle, then one check", true, true, PP_FASTWRITE, 2, 4, -1, EIO, 4},
        {"fast write of one byte: checked", true, true, PP_FASTWRITE, 0, 1, 0, 0, 1},
        {"read, the first cycle timed out", false, true, 0, 0, 4, -1, EAGAIN, 1},
        {"read, a time-out in the middle", false, true, 0, 3, 8, 3, 0, 4},
        {"read, a buffer a call", false, true, 0, NEVER, 2000, 1024, 0, 1024},
        {"fast read", false, true, PP_FASTREAD, 3, 8, -1, EIO, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_device(c.stall_after);
        int fd = epp_port(c.nonblocking ? O_NONBLOCK : 0, !c.writing);
        EXPECT_EQ(request_value(fd, PPSETFLAGS, c.flags), 0);
        uint8_t bytes[3000] = {};
        errno = 0;
        long result = c.writing ? device_write(fd, bytes, c.count) : device_read(fd, bytes, c.count);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(fake_device.cycles, c.cycles);
        // The kernel clears the port's time-out flag after a cycle that timed out.
        EXPECT_EQ(read_register(fd, PPRSTATUS) & 1, 0);
        device_close(fd);
    }
}

// A program that leaves the port in EPP mode gets it terminated at the
// last close: nINIT low, then nINIT high and nSELECT IN low.
TEST(PpdevAnswers, TheLastCloseEndsEppModeOnThePins)
{
    for (bool epp : {false, true}) {
        SCOPED_TRACE(epp);
        fresh_device();
        int fd = open_device();
        ASSERT_EQ(request(fd, PPCLAIM), 0);
        write_register(fd, PPWCONTROL, 0x00);
        EXPECT_EQ(request_value(fd, PPSETMODE, epp ? IEEE1284_MODE_EPP : IEEE1284_MODE_COMPAT), 0);
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        device_close(fd);
        EXPECT_EQ(fake_device.control & 0x0F, 0x00) << "a copy is still open";
        device_close(copy);
        EXPECT_EQ(fake_device.control & 0x0F, epp ? 0x0C : 0x00);
    }
}

int handler_calls = 0;

void on_alarm(int)
{
    ++handler_calls;
}

// The second alarm's handler no longer restarts the call.
void on_alarm_then_interrupt(int)
{
    ++handler_calls;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
}

void alarm_every(long ms, void (*handler)(int), int flags)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer = {{0, ms * 1000}, {0, ms * 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

void alarm_off()
{
    itimerval off = {{0, 0}, {0, 0}};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
}

// On a descriptor that blocks, ppdev tries a read the peer does not answer
// again until a signal comes, and a handler with SA_RESTART starts it once
// more: a program that forgot O_NONBLOCK hangs, even through Ctrl-C.
TEST(PpdevAnswers, ABlockingReadOfASilentPeerSleepsUntilASignal)
{
    struct Case {
        void (*handler)(int);
        int flags;
        int calls;  // handler runs before the read gives up
    };
    const Case cases[] = {{on_alarm, 0, 1}, {on_alarm_then_interrupt, SA_RESTART, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.calls);
        fresh_device(0);
        int fd = epp_port(0, true);
        handler_calls = 0;
        alarm_every(100, c.handler, c.flags);
        auto start = std::chrono::steady_clock::now();
        uint8_t byte = 0;
        errno = 0;
        EXPECT_EQ(device_read(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EINTR);
        alarm_off();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100 * c.calls - 10));
        EXPECT_EQ(handler_calls, c.calls);
        EXPECT_EQ(fake_device.sleeps, c.calls);
        EXPECT_NE(fake_device.log.find("READ sleeps until a signal"), std::string::npos) << fake_device.log;
        device_close(fd);
    }
}

// The holder of the port is another opening of the same process: the
// claim sleeps until a signal, and gets the port once it is let go.
TEST(PpdevAnswers, AClaimOfAPortHeldInTheSameProcessSleepsUntilASignal)
{
    fresh_device();
    int holder = open_device();
    int other = open_device();
    ASSERT_EQ(request(holder, PPCLAIM), 0);
    alarm_every(100, on_alarm, SA_RESTART);  // the claim's sleep ends at any handler
    EXPECT_EQ(request(other, PPCLAIM), EINTR);
    alarm_off();
    EXPECT_EQ(fake_device.sleeps, 1);
    device_close(holder);
    EXPECT_EQ(request(other, PPCLAIM), 0);
    device_close(other);
}

TEST(PpdevAnswers, NonblockingIsTheDescriptorsAsItStandsAtEachCall)
{
    struct Case {
        const char* what;
        void (*set)(int fd);
    };
    const Case cases[] = {
        {"fcntl", [](int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }},
        {"FIONBIO", [](int fd) {
             int on = 1;
             EXPECT_EQ(request(fd, FIONBIO, &on), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_device(0);
        int fd = epp_port(0, true);
        c.set(fd);
        uint8_t byte = 0;
        errno = 0;
        EXPECT_EQ(device_read(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EAGAIN);
        device_close(fd);
    }
}

}  // namespace
