// The port device as qemu and programs on the host use it: run with
// libvexlor-qemu-port.so preloaded and VEXLOR_SIM_PEER=bytes:5a, and the
// QemuPortStalled tests with VEXLOR_SIM_STALL_AFTER=0 as well (a peer that
// never answers). qemu takes the direction bit out of its control writes
// and turns the lines with PPDATADIR instead, and reads status bits the
// program never looks at; the rest of ppdev's requests, read() and
// write() answer as the kernel's would for a PC port with a peer on it
// that does not speak IEEE 1284. The answers themselves are tested
// through the tests' stand-in device (ppdev_answers_test.cpp): here, what
// the library adds, the system calls of a process.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const PORT = "/dev/vexlor-port";

int open_port(int flags = 0)
{
    int fd = open(PORT, O_RDWR | O_CLOEXEC | flags);
    EXPECT_GE(fd, 0) << strerror(errno);
    return fd;
}

int request(int fd, unsigned long code, void* argument = nullptr)
{
    errno = 0;
    return ioctl(fd, code, argument) == 0 ? 0 : errno;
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

void set_direction(int fd, int input)
{
    EXPECT_EQ(request(fd, PPDATADIR, &input), 0);
}

// A claimed port in EPP mode, its lines at the idle value of a write or a read.
int epp_port(int flags, bool input)
{
    int fd = open_port(flags);
    EXPECT_EQ(request(fd, PPCLAIM), 0);
    set_direction(fd, input ? 1 : 0);
    write_register(fd, PPWCONTROL, 0x04);
    EXPECT_EQ(request_value(fd, PPSETMODE, IEEE1284_MODE_EPP), 0);
    return fd;
}

// What the library writes on standard error while `call` runs.
template <typename Call> std::string standard_error_of(Call call)
{
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int file = memfd_create("stderr", MFD_CLOEXEC);
    dup2(file, STDERR_FILENO);
    call();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text(4096, '\0');
    ssize_t length = pread(file, &text[0], text.size(), 0);
    close(file);
    text.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return text;
}

void on_alarm(int)
{
}

// An alarm in `ms` whose handler does not restart the call it ends.
void alarm_in(long ms)
{
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigaction(SIGALRM, &action, nullptr);
    itimerval timer = {{0, 0}, {0, ms * 1000}};
    setitimer(ITIMER_REAL, &timer, nullptr);
}

TEST(QemuPortCalls, ReceivesAByteTheWayQemuTurnsTheLines)
{
    int fd = open_port();
    ASSERT_EQ(request(fd, PPCLAIM), 0);
    // qemu's pass-through test at start-up: a port with nothing asked of
    // it, the time-out flag (bit 0) clear.
    EXPECT_EQ(read_register(fd, PPRSTATUS), 0xFE);
    // The guest writes 0x24, then 0x26: qemu turns the lines, then writes
    // the lines without bit 5.
    set_direction(fd, 1);
    write_register(fd, PPWCONTROL, 0x04);
    write_register(fd, PPWCONTROL, 0x06);
    EXPECT_EQ(read_register(fd, PPRSTATUS) & 0x80, 0x00);
    EXPECT_EQ(read_register(fd, PPRDATA), 0x5A);
    EXPECT_EQ(read_register(fd, PPRCONTROL), 0x06);  // the kernel's copy shows no direction
    write_register(fd, PPWCONTROL, 0x04);
    EXPECT_EQ(read_register(fd, PPRSTATUS), 0xFE);
    // Forward again: the data register reads back the host's own latch.
    set_direction(fd, 0);
    write_register(fd, PPWCONTROL, 0x00);
    write_register(fd, PPWDATA, 0x3C);
    EXPECT_EQ(read_register(fd, PPRDATA), 0x3C);
    close(fd);
}

struct Answer {
    const char* what;
    unsigned long code;
    int argument;
    int error;
};

TEST(QemuPortCalls, AnswersAsPpdevDoes)
{
    const Answer answers[] = {
        {"status before the claim", PPRSTATUS, 0, EINVAL},
        {"data write before the claim", PPWDATA, 0, EINVAL},
        {"direction before the claim", PPDATADIR, 1, EINVAL},
        {"release before the claim", PPRELEASE, 0, EINVAL},
        {"a terminal's request", TCGETS, 0, EINVAL},
        {"the file's own request", FIONBIO, 0, 0},
        {"mode set before the claim", PPSETMODE, IEEE1284_MODE_COMPAT, 0},
        {"exclusive before the claim", PPEXCL, 0, 0},
        {"the claim", PPCLAIM, 0, 0},
        {"a second claim", PPCLAIM, 0, EINVAL},
        {"exclusive once claimed", PPEXCL, 0, 0},  // already exclusive: accepted
        {"negotiating compatibility mode", PPNEGOT, IEEE1284_MODE_COMPAT, 0},
        {"negotiating nibble mode with a non-1284 peer", PPNEGOT, IEEE1284_MODE_NIBBLE, EIO},
        {"negotiating EPP with a non-1284 peer", PPNEGOT, IEEE1284_MODE_EPP, EIO},
        {"an unknown request", _IO(PP_IOCTL, 0xF0), 0, EINVAL},
        {"a terminal's request, claimed", TCGETS, 0, EINVAL},
        {"yield", PPYIELD, 0, 0},
        {"release", PPRELEASE, 0, 0},
        {"release twice", PPRELEASE, 0, EINVAL},
    };
    int fd = open_port();
    for (const Answer& answer : answers) {
        int argument = answer.argument;
        termios terminal;
        void* pointer = answer.code == TCGETS ? static_cast<void*>(&terminal) : &argument;
        EXPECT_EQ(request(fd, answer.code, pointer), answer.error) << answer.what;
    }
    close(fd);
}

TEST(QemuPortCalls, ReportsItsModesAndKeepsModeAndFlags)
{
    int fd = open_port();
    unsigned int modes = 0;
    EXPECT_EQ(request(fd, PPGETMODES, &modes), 0);
    EXPECT_EQ(modes, static_cast<unsigned>(PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP |
                                           PARPORT_MODE_SAFEININT));
    EXPECT_EQ(request_value(fd, PPSETMODE, IEEE1284_MODE_EPP | IEEE1284_ADDR), 0);
    int mode = 0;
    EXPECT_EQ(request(fd, PPGETMODE, &mode), 0);
    EXPECT_EQ(mode, IEEE1284_MODE_EPP | IEEE1284_ADDR);
    EXPECT_EQ(request_value(fd, PPSETFLAGS, PP_FASTWRITE | PP_FASTREAD | 0x100), 0);
    int flags = 0;
    EXPECT_EQ(request(fd, PPGETFLAGS, &flags), 0);
    EXPECT_EQ(flags, PP_FASTWRITE | PP_FASTREAD);  // bits outside the mask are not kept
    close(fd);
}

// Outside EPP mode write() is a printer's handshake, which our peers,
// ready and with their other status lines pulled up, let through; read()
// negotiates for a reverse mode, which they refuse. EPP cycles run from
// the control lines' idle value only, address cycles reach no peer.
TEST(QemuPortCalls, TransfersAnswerInTheModeSet)
{
    struct Step {
        const char* what;
        int mode;           // PPSETMODE, -1: none
        int control;        // PPWCONTROL, -1: none
        bool writing;
        long result;
        int error;
    };
    const Step steps[] = {
        {"printer protocol", -1, -1, true, 4, 0},
        {"a read negotiates", -1, -1, false, -1, EIO},
        {"nibble mode: no data", IEEE1284_MODE_NIBBLE, -1, false, -1, EAGAIN},
        {"ECP", IEEE1284_MODE_ECP, -1, true, -1, ENOSYS},
        {"EPP from the printer's lines", IEEE1284_MODE_EPP, -1, true, 0, 0},
        {"EPP from its idle lines", -1, 0x04, true, 4, 0},
        {"EPP address cycles", IEEE1284_MODE_EPP | IEEE1284_ADDR, -1, true, 0, 0},
    };
    int fd = open_port(O_NONBLOCK);
    unsigned char bytes[4] = {1, 2, 3, 4};
    errno = 0;
    EXPECT_EQ(write(fd, bytes, sizeof bytes), -1);
    EXPECT_EQ(errno, EINVAL) << "unclaimed";
    ASSERT_EQ(request(fd, PPCLAIM), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.mode >= 0) EXPECT_EQ(request_value(fd, PPSETMODE, step.mode), 0);
        if (step.control >= 0) write_register(fd, PPWCONTROL, static_cast<unsigned char>(step.control));
        errno = 0;
        EXPECT_EQ(step.writing ? write(fd, bytes, sizeof bytes) : read(fd, bytes, sizeof bytes), step.result);
        EXPECT_EQ(errno, step.error);
    }
    close(fd);
}

// One buffer of ppdev's 1024 bytes a call on a descriptor that does not
// block; all of a write on one that does.
TEST(QemuPortCalls, TransfersGoThroughPpdevsBuffer)
{
    struct Case {
        bool writing;
        int flags;
        long result;
    };
    const Case cases[] = {{true, O_NONBLOCK, 1024}, {true, 0, 3000}, {false, O_NONBLOCK, 1024}, {false, 0, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writing ? "write" : "read");
        int fd = epp_port(c.flags, !c.writing);
        unsigned char bytes[3000] = {};
        EXPECT_EQ(c.writing ? write(fd, bytes, sizeof bytes) : read(fd, bytes, sizeof bytes), c.result);
        close(fd);
    }
}

// The claim loads the control register its device left at its release:
// another opening's claim the first value, 0x0C with the host driving.
TEST(QemuPortCalls, EachOpeningsClaimPutsBackItsOwnControl)
{
    int first = open_port();
    int second = open_port();
    ASSERT_EQ(request(first, PPCLAIM), 0);
    write_register(first, PPWDATA, 0x3C);
    set_direction(first, 1);
    EXPECT_EQ(read_register(first, PPRDATA), 0xFF);  // nothing drives the lines
    EXPECT_EQ(request(first, PPRELEASE), 0);
    ASSERT_EQ(request(second, PPCLAIM), 0);
    EXPECT_EQ(read_register(second, PPRDATA), 0x3C);
    EXPECT_EQ(request(second, PPRELEASE), 0);
    ASSERT_EQ(request(first, PPCLAIM), 0);
    EXPECT_EQ(read_register(first, PPRDATA), 0xFF);
    close(first);
    close(second);
}

TEST(QemuPortCalls, CopiesOfTheDescriptorShareItsClaim)
{
    int fd = open_port();
    ASSERT_EQ(request(fd, PPCLAIM), 0);
    int copies[] = {dup(fd), fcntl(fd, F_DUPFD_CLOEXEC, 10), dup2(fd, 40)};
    close(fd);
    for (int copy : copies) {
        ASSERT_GE(copy, 0);
        EXPECT_EQ(read_register(copy, PPRSTATUS) & 0x80, 0x80) << "descriptor " << copy;
    }
    // Another opening meanwhile waits for the port: the kernel's claim
    // sleeps until its holder lets go, here until a signal.
    int other = open_port();
    std::string told = standard_error_of([other] {
        alarm_in(100);
        EXPECT_EQ(request(other, PPCLAIM), EINTR);
    });
    EXPECT_NE(told.find("vexlor port: PPCLAIM sleeps until a signal comes"), std::string::npos) << told;
    for (int copy : copies) close(copy);
    // The last copy closed gave up the claim.
    EXPECT_EQ(request(other, PPCLAIM), 0);
    close(other);
    // A number given back is an ordinary file again.
    int plain = open("/dev/null", O_RDWR);
    unsigned char value = 0;
    EXPECT_EQ(request(plain, PPRSTATUS, &value), ENOTTY);
    close(plain);
}

// A peer that never answers: the kernel's counts and errors for a cycle
// that timed out, the flag cleared after it.
TEST(QemuPortStalled, AWriteWhoseFirstCycleTimesOutCountsNothing)
{
    for (int flags : {O_NONBLOCK, 0}) {
        SCOPED_TRACE(flags);
        int fd = epp_port(flags, false);
        unsigned char bytes[4] = {1, 2, 3, 4};
        errno = 0;
        EXPECT_EQ(write(fd, bytes, sizeof bytes), 0);
        EXPECT_EQ(errno, 0);
        EXPECT_EQ(read_register(fd, PPRSTATUS) & 1, 0);
        close(fd);
    }
}

// O_NONBLOCK as the descriptor has it at each call: given at the open,
// set by fcntl, or by FIONBIO.
TEST(QemuPortStalled, AReadThatDoesNotBlockFailsWithEagain)
{
    struct Case {
        const char* what;
        int open_flags;
        void (*set)(int fd);
    };
    const Case cases[] = {
        {"at the open", O_NONBLOCK, [](int) {}},
        {"fcntl", 0, [](int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }},
        {"FIONBIO", 0, [](int fd) { EXPECT_EQ(request_value(fd, FIONBIO, 1), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = epp_port(c.open_flags, true);
        c.set(fd);
        unsigned char byte = 0;
        errno = 0;
        EXPECT_EQ(read(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EAGAIN);
        close(fd);
    }
}

// A program that forgot O_NONBLOCK: ppdev tries the read again until a
// signal comes, and the device says so.
TEST(QemuPortStalled, ABlockingReadSleepsUntilASignal)
{
    int fd = epp_port(0, true);
    auto start = std::chrono::steady_clock::now();
    std::string told = standard_error_of([fd] {
        alarm_in(100);
        unsigned char byte = 0;
        errno = 0;
        EXPECT_EQ(read(fd, &byte, 1), -1);
        EXPECT_EQ(errno, EINTR);
    });
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_NE(told.find("vexlor port: read() sleeps until a signal comes"), std::string::npos) << told;
    signal(SIGALRM, SIG_DFL);
    close(fd);
}

}  // namespace
