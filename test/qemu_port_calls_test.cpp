// The port device as qemu uses it: run with libvexlor-qemu-port.so
// preloaded and VEXLOR_SIM_PEER=bytes:5a. qemu takes the direction bit out
// of its control writes and turns the lines with PPDATADIR instead, and
// reads status bits the program never looks at; the rest of ppdev's
// requests answer as the kernel's would for a port with a non-IEEE 1284
// peer on it.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static const char* const PORT = "/dev/vexlor-port";

struct Port {
    int fd;
};

static Port open_port()
{
    Port port{open(PORT, O_RDWR | O_CLOEXEC)};
    EXPECT_GE(port.fd, 0) << strerror(errno);
    return port;
}

static int request(int fd, unsigned long code, void* argument)
{
    errno = 0;
    return ioctl(fd, code, argument) == 0 ? 0 : errno;
}

static unsigned char read_register(int fd, unsigned long code)
{
    unsigned char value = 0;
    EXPECT_EQ(request(fd, code, &value), 0);
    return value;
}

static void write_register(int fd, unsigned long code, unsigned char value)
{
    EXPECT_EQ(request(fd, code, &value), 0);
}

static void set_direction(int fd, int input)
{
    EXPECT_EQ(request(fd, PPDATADIR, &input), 0);
}

TEST(QemuPortCalls, ReceivesAByteTheWayQemuTurnsTheLines)
{
    Port port = open_port();
    ASSERT_EQ(request(port.fd, PPCLAIM, nullptr), 0);
    // qemu's pass-through test at start-up: a port with nothing asked of it.
    EXPECT_EQ(read_register(port.fd, PPRSTATUS), 0xFF);
    // The guest writes 0x24, then 0x26: qemu turns the lines, then writes
    // the lines without bit 5.
    set_direction(port.fd, 1);
    write_register(port.fd, PPWCONTROL, 0x04);
    write_register(port.fd, PPWCONTROL, 0x06);
    EXPECT_EQ(read_register(port.fd, PPRSTATUS) & 0x80, 0x00);
    EXPECT_EQ(read_register(port.fd, PPRDATA), 0x5A);
    EXPECT_EQ(read_register(port.fd, PPRCONTROL), 0x06);  // the kernel's copy shows no direction
    write_register(port.fd, PPWCONTROL, 0x04);
    EXPECT_EQ(read_register(port.fd, PPRSTATUS), 0xFF);
    // Forward again: the data register reads back the host's own latch.
    set_direction(port.fd, 0);
    write_register(port.fd, PPWCONTROL, 0x00);
    write_register(port.fd, PPWDATA, 0x3C);
    EXPECT_EQ(read_register(port.fd, PPRDATA), 0x3C);
    close(port.fd);
}

struct Answer {
    const char* what;
    unsigned long code;
    int argument;
    int error;
};

TEST(QemuPortCalls, AnswersAsPpdevDoes)
{
    const Answer unclaimed[] = {
        {"status before the claim", PPRSTATUS, 0, EINVAL},
        {"data write before the claim", PPWDATA, 0, EINVAL},
        {"direction before the claim", PPDATADIR, 1, EINVAL},
        {"release before the claim", PPRELEASE, 0, EINVAL},
        {"a terminal's request", TCGETS, 0, ENOTTY},
        {"mode set before the claim", PPSETMODE, IEEE1284_MODE_COMPAT, 0},
        {"exclusive before the claim", PPEXCL, 0, 0},
        {"the claim", PPCLAIM, 0, 0},
    };
    const Answer claimed[] = {
        {"a second claim", PPCLAIM, 0, EINVAL},
        {"exclusive once claimed", PPEXCL, 0, 0},  // already exclusive: accepted
        {"negotiating compatibility mode", PPNEGOT, IEEE1284_MODE_COMPAT, 0},
        {"negotiating nibble mode with a non-1284 peer", PPNEGOT, IEEE1284_MODE_NIBBLE, EIO},
        {"negotiating EPP with a non-1284 peer", PPNEGOT, IEEE1284_MODE_EPP, EIO},
        {"an unknown request", _IO(PP_IOCTL, 0xF0), 0, ENOTTY},
        {"a terminal's request", TCGETS, 0, ENOTTY},
        {"yield", PPYIELD, 0, 0},
        {"release", PPRELEASE, 0, 0},
        {"release twice", PPRELEASE, 0, EINVAL},
    };
    Port port = open_port();
    for (const Answer* list : {unclaimed, claimed}) {
        size_t count = list == unclaimed ? sizeof unclaimed / sizeof *unclaimed : sizeof claimed / sizeof *claimed;
        for (size_t i = 0; i < count; ++i) {
            int argument = list[i].argument;
            termios terminal;
            void* pointer = list[i].code == TCGETS ? static_cast<void*>(&terminal) : &argument;
            EXPECT_EQ(request(port.fd, list[i].code, pointer), list[i].error) << list[i].what;
        }
    }
    close(port.fd);
}

TEST(QemuPortCalls, ReportsItsModesAndKeepsModeAndFlags)
{
    Port port = open_port();
    unsigned int modes = 0;
    EXPECT_EQ(request(port.fd, PPGETMODES, &modes), 0);
    EXPECT_EQ(modes, static_cast<unsigned>(PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP));
    int mode = IEEE1284_MODE_EPP | IEEE1284_ADDR;
    EXPECT_EQ(request(port.fd, PPSETMODE, &mode), 0);
    mode = 0;
    EXPECT_EQ(request(port.fd, PPGETMODE, &mode), 0);
    EXPECT_EQ(mode, IEEE1284_MODE_EPP | IEEE1284_ADDR);
    int flags = PP_FASTWRITE | PP_FASTREAD | 0x100;  // bits outside the mask are not kept
    EXPECT_EQ(request(port.fd, PPSETFLAGS, &flags), 0);
    flags = 0;
    EXPECT_EQ(request(port.fd, PPGETFLAGS, &flags), 0);
    EXPECT_EQ(flags, PP_FASTWRITE | PP_FASTREAD);
    mode = IEEE1284_MODE_COMPAT;
    EXPECT_EQ(request(port.fd, PPSETMODE, &mode), 0);
    close(port.fd);
}

// EPP cycles are not served yet: they fail as cycles that time out.
TEST(QemuPortCalls, EppCyclesFailWithAnInputOutputError)
{
    Port port = open_port();
    unsigned char bytes[4] = {1, 2, 3, 4};
    errno = 0;
    EXPECT_EQ(write(port.fd, bytes, sizeof bytes), -1);
    EXPECT_EQ(errno, EINVAL) << "unclaimed";
    ASSERT_EQ(request(port.fd, PPCLAIM, nullptr), 0);
    errno = 0;
    EXPECT_EQ(write(port.fd, bytes, sizeof bytes), -1);
    EXPECT_EQ(errno, EIO);
    errno = 0;
    EXPECT_EQ(read(port.fd, bytes, sizeof bytes), -1);
    EXPECT_EQ(errno, EIO);
    close(port.fd);
}

TEST(QemuPortCalls, CopiesOfTheDescriptorShareItsClaim)
{
    Port port = open_port();
    ASSERT_EQ(request(port.fd, PPCLAIM, nullptr), 0);
    int copies[] = {dup(port.fd), fcntl(port.fd, F_DUPFD_CLOEXEC, 10), dup2(port.fd, 40)};
    close(port.fd);
    for (int copy : copies) {
        ASSERT_GE(copy, 0);
        EXPECT_EQ(read_register(copy, PPRSTATUS) & 0x80, 0x80) << "descriptor " << copy;
    }
    // Another opening meanwhile finds the port held.
    Port other = open_port();
    EXPECT_EQ(request(other.fd, PPCLAIM, nullptr), EBUSY);
    for (int copy : copies) close(copy);
    // The last copy closed gave up the claim.
    EXPECT_EQ(request(other.fd, PPCLAIM, nullptr), 0);
    close(other.fd);
    // A number given back is an ordinary file again.
    int plain = open("/dev/null", O_RDWR);
    unsigned char value = 0;
    EXPECT_EQ(request(plain, PPRSTATUS, &value), ENOTTY);
    close(plain);
}
