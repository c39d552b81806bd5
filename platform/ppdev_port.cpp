/*
 * Turns reads and writes of the port's registers into ppdev ioctls on one shared port object. The
 * first access opens and claims the device, and later ones reuse its descriptor. Reads of the
 * control register are answered from a copy kept here, and its direction bit goes out as a
 * separate ioctl, made only when it changes. A failed open, claim or transfer ends the process
 * with status 2, so callers have no error to check.
 */
#include "platform/ppdev_port.h"

#include "link/link.h"
#include "link/port_io.h"
#include "platform/device_io.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/time.h>
#include <unistd.h>

static const uint8_t DIRECTION_BIT = 0x20;
static const uint8_t CONTROL_LINES = 0x0F;  // the bits ppdev puts on pins

// Port failures end the run with status 2, and with nothing more on
// standard output: the output buffer is dropped, not flushed.
[[noreturn]] static void fail(const char* what, int error, const char* advice)
{
    fprintf(stderr, "vexlor: %s %s: %s (%s)\n", what, PPDEV_PATH, strerror(error), advice);
    fflush(stderr);
    _exit(2);
}

static const char* open_advice(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "add your user to the group that owns the device, usually lp, and log in again";
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return "no such port, or the ppdev module is not loaded: try 'modprobe ppdev'";
    case EBUSY:
        return "another program or driver holds the port; stop it and try again";
    default:
        return "check the device and its driver";
    }
}

static void on_claim_timeout(int)
{
}

// PPCLAIM sleeps while another user holds the port; an alarm breaks the
// sleep so that a busy port is reported instead of waited for.
static int claim_with_timeout(int fd)
{
    struct sigaction action;
    struct sigaction previous;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_claim_timeout;  // no SA_RESTART: the ioctl returns EINTR
    sigaction(SIGALRM, &action, &previous);
    itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = CLAIM_TIMEOUT_S;
    setitimer(ITIMER_REAL, &timer, nullptr);

    int result = device_ioctl(fd, PPCLAIM, nullptr);
    // Saved because the timer and signal calls below may overwrite errno, which open_port needs to
    // tell a time-out from a refusal.
    int error = errno;

    // The timer is stopped before the old handler returns; a late SIGALRM under the default action
    // would kill the process.
    memset(&timer, 0, sizeof timer);
    setitimer(ITIMER_REAL, &timer, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    errno = error;
    return result;
}

static void open_port(PpdevPort* port)
{
    int fd = device_open(PPDEV_PATH, O_RDWR | O_CLOEXEC);
    if (fd < 0) fail("cannot open", errno, open_advice(errno));
    if (claim_with_timeout(fd) != 0) {
        // Closing the device may change errno, so the claim's error is kept first.
        int error = errno;
        device_close(fd);
        // The alarm shows up as EINTR; EBUSY is passed on instead so that the message speaks of a
        // busy device, not of an interrupted call.
        if (error == EINTR)
            fail("cannot claim", EBUSY, "another program still holds the port after 5 s; stop it and try again");
        fail("cannot claim", error,
             error == EBUSY ? "another driver such as lp holds the port; unload it or stop its user"
                            : "the kernel refused the port");
    }
    port->fd = fd;
    // The claim restores the kernel's saved state for the port.
    port->control = 0x0C;
    port->lines_input = false;
}

// Repeats a request that a signal interrupted and ends the run on any other error, so a return
// means the request succeeded.
static void port_ioctl(PpdevPort* port, unsigned long request, void* argument)
{
    int result;
    do {
        result = device_ioctl(port->fd, request, argument);
    } while (result != 0 && errno == EINTR);
    if (result != 0) fail("port access failed on", errno, "check the port and its driver");
}

// A port that cannot reverse its lines ignores the request silently and
// the host would read its own latch: refuse before the first input.
static void require_input_mode(PpdevPort* port)
{
    // One successful check is remembered, so turning the lines round for each later read costs no
    // further query.
    if (port->input_checked) return;
    unsigned int modes = 0;
    port_ioctl(port, PPGETMODES, &modes);
    if ((modes & PARPORT_MODE_TRISTATE) == 0) {
        fprintf(stderr,
                "vexlor: %s cannot turn its data lines to input, which reading from the peer needs "
                "(set the port to PS/2, EPP or ECP mode in the BIOS setup)\n",
                PPDEV_PATH);
        fflush(stderr);
        _exit(2);
    }
    port->input_checked = true;
}

static void write_control(PpdevPort* port, uint8_t value)
{
    bool input = (value & DIRECTION_BIT) != 0;
    if (input != port->lines_input) {
        if (input) require_input_mode(port);
        int reverse = input ? 1 : 0;
        port_ioctl(port, PPDATADIR, &reverse);
        port->lines_input = input;
    }
    unsigned char lines = value & CONTROL_LINES;
    port_ioctl(port, PPWCONTROL, &lines);
    port->control = value;
}

void ppdev_init(PpdevPort* port)
{
    // A negative descriptor is what makes the next read or write open the port.
    port->fd = -1;
    port->control = 0;
    port->lines_input = false;
    port->input_checked = false;
}

void ppdev_write(PpdevPort* port, uint32_t address, uint8_t value)
{
    // Opening comes before the address is looked at, so even a write to an address not handled
    // below, which is dropped, claims the device.
    if (port->fd < 0) open_port(port);
    if (address == CONTROL_REG) {
        write_control(port, value);
    } else if (address == DATA_REG) {
        unsigned char data = value;
        port_ioctl(port, PPWDATA, &data);
    }
}

uint8_t ppdev_read(PpdevPort* port, uint32_t address)
{
    if (port->fd < 0) open_port(port);
    // This value is what a read of an address with no register below returns.
    unsigned char value = 0xFF;
    if (address == STATUS_REG)
        port_ioctl(port, PPRSTATUS, &value);
    else if (address == DATA_REG)
        port_ioctl(port, PPRDATA, &value);
    else if (address == CONTROL_REG)
        value = port->control;
    return value;
}

static PpdevPort the_port = {-1, 0, false, false};

// Hands out the same object that the two port functions below use, so a change made through it
// affects their next access.
PpdevPort* ppdev_port()
{
    return &the_port;
}

extern "C" void DlPortWritePortUchar(PortAddress port, PortByte value)
{
    ppdev_write(&the_port, port, value);
}

extern "C" PortByte DlPortReadPortUchar(PortAddress port)
{
    return ppdev_read(&the_port, port);
}

void port_prepare(bool)
{
}
