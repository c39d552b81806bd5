#include "backends/ppdev.h"

#include "platform/device_io.h"
#include "port/registers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/time.h>
#include <unistd.h>

static const uint8_t CLAIMED_CONTROL = 0x0C;  // what the kernel loads at the claim
static const long ALARM_REPEAT_MS = 50;

unsigned ppdev_claim_timeout_ms = CLAIM_TIMEOUT_MS;

static PpdevPort records[PORT_RECORDS_MAX];

// A port that fails stops the run (status 2); the link then makes no
// further access but those that leave the port idle, and ends the run.
// Only the first failure is reported: those that follow it are its
// consequence.
static void fail_on(const PortHost* host, const char* path, const char* what, int error, const char* advice)
{
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line, "%s: %s %s: %s (%s)\n", host->program, what, path, strerror(error), advice);
    run_stop(host->stop, STOP_FAILED, line);
}

static void fail(const PpdevPort* port, const char* what, int error, const char* advice)
{
    fail_on(&port->host, port->path, what, error, advice);
}

static const char* open_advice(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return "add your user to the group that owns the device, usually lp, and log in again";
    case ENOENT:
        // ppdev makes a node for each port a port driver has registered:
        // with ppdev there, the missing piece is the port's own driver.
        if (device_driver_registered("ppdev"))
            return "ppdev is loaded, but no port driver has registered this port: try 'modprobe parport_pc', "
                   "or name the port in VEXLOR_PORT";
        [[fallthrough]];
    case ENXIO:
    case ENODEV:
        return "no such port, or the ppdev module is not loaded: try 'modprobe ppdev', "
               "or name the port in VEXLOR_PORT";
    case EBUSY:
        return "another program or driver holds the port; stop it and try again";
    default:
        return "check the device and its driver";
    }
}

// ppdev opens any port number it knows of; whether a port answers behind
// it, and whether another driver has taken it for itself, shows up only
// when the port is claimed.
static const char* claim_advice(int error)
{
    switch (error) {
    case ENXIO:
    case ENODEV:
        return "no port behind the device, or a driver such as lp holds it for itself: "
               "/proc/sys/dev/parport/ lists the ports and who uses them; 'modprobe -r lp' frees it";
    case EBUSY:
        return "a driver such as lp holds the port: /proc/sys/dev/parport/ shows who uses it; "
               "'modprobe -r lp' frees it";
    case ENOTTY:
    case EINVAL:
        return "not a ppdev parallel port: set VEXLOR_PORT to one, such as /dev/parport0";
    default:
        return "the kernel refused the port; its log (dmesg) may say why";
    }
}

static void on_claim_alarm(int)
{
}

static long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static void set_alarm(long long first_ms, long repeat_ms)
{
    itimerval timer;
    memset(&timer, 0, sizeof timer);
    timer.it_value.tv_sec = static_cast<time_t>(first_ms / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(first_ms % 1000 * 1000);
    timer.it_interval.tv_usec = static_cast<suseconds_t>(repeat_ms * 1000);
    setitimer(ITIMER_REAL, &timer, nullptr);
}

// PPCLAIM sleeps while another user holds the port, until the port is
// free or a handled signal arrives. An alarm ends the sleep at the bound;
// a stop and continue (Ctrl-Z, fg) ends it early, and the claim is then
// made again for the time left. Returns 0, an errno, or ETIMEDOUT.
static int claim_within_bound(const PpdevPort* port)
{
    // The mask and SIGALRM's handler come from whoever started us: a
    // blocked or ignored alarm would let the claim sleep for ever.
    sigset_t alarm_only;
    sigset_t previous_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, &previous_mask);
    struct sigaction action;
    struct sigaction previous_action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_claim_alarm;  // no SA_RESTART: the ioctl returns EINTR
    sigaction(SIGALRM, &action, &previous_action);

    long long deadline = monotonic_ms() + ppdev_claim_timeout_ms;
    int error = ETIMEDOUT;
    for (long long left = ppdev_claim_timeout_ms; left > 0; left = deadline - monotonic_ms()) {
        // The alarm repeats: one that comes after this check but before
        // the claim's sleep begins would otherwise leave it sleeping.
        set_alarm(left, ALARM_REPEAT_MS);
        if (device_ioctl(port->fd, PPCLAIM, nullptr) == 0) {
            error = 0;
            break;
        }
        error = errno;
        if (error != EINTR) break;
        error = ETIMEDOUT;
    }

    set_alarm(0, 0);
    sigaction(SIGALRM, &previous_action, nullptr);
    sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
    return error;
}

// A standard stream closed when the program started leaves its descriptor
// free for the next open; stdio would then write that stream's text into
// the port.
static int open_device(const char* path)
{
    int fd = device_open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    device_close(fd);
    errno = error;
    return moved;
}

// False, with the run stopped, when the ioctl failed.
static bool port_ioctl(PpdevPort* port, unsigned long request, void* argument)
{
    int result;
    do {
        result = device_ioctl(port->fd, request, argument);
    } while (result != 0 && errno == EINTR);
    if (result == 0) return true;
    fail(port, "port access failed on", errno, "check the port and its driver");
    return false;
}

// A port that cannot reverse its lines ignores the request silently and
// the host would read its own latch.
static bool require_input_mode(PpdevPort* port)
{
    if (port->input_checked) return true;
    unsigned int modes = 0;
    if (!port_ioctl(port, PPGETMODES, &modes)) return false;
    if ((modes & PARPORT_MODE_TRISTATE) == 0) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line,
                 "%s: %s cannot turn its data lines to input, which reading from the peer needs "
                 "(set the port to PS/2, EPP or ECP mode in the BIOS setup)\n",
                 port->host.program, port->path);
        run_stop(port->host.stop, STOP_FAILED, line);
        return false;
    }
    port->input_checked = true;
    return true;
}

static bool set_direction(PpdevPort* port, bool input)
{
    if (input && !require_input_mode(port)) return false;
    int reverse = input ? 1 : 0;
    if (!port_ioctl(port, PPDATADIR, &reverse)) return false;
    port->lines_input = input;
    return true;
}

// The shadow keeps only what reached the port. The lines' direction is
// its own request (PPDATADIR): ppdev puts only the four line bits of a
// control value on the pins.
static void write_control(PpdevPort* port, uint8_t value)
{
    bool input = (value & CTL_BIT_LINES_INPUT) != 0;
    // A peer may drive the data lines while INIT is high: they turn to
    // input before INIT rises, and back to output only once it has fallen.
    if (input && !port->lines_input && !set_direction(port, true)) return;
    // The pins cannot tell a value written again from one left alone.
    unsigned char lines = value & CTL_LINES;
    if (lines != (port->control & CTL_LINES) && !port_ioctl(port, PPWCONTROL, &lines)) return;
    port->control = value;
    if (!input && port->lines_input) set_direction(port, false);
}

static void claim_failed(PpdevPort* port, int error)
{
    if (error != ETIMEDOUT) return fail(port, "cannot claim", error, claim_advice(error));
    char advice[100];
    unsigned ms = ppdev_claim_timeout_ms;
    bool seconds = ms % 1000 == 0;
    snprintf(advice, sizeof advice, "another program still holds the port after %u %s; stop it and try again",
             seconds ? ms / 1000 : ms, seconds ? "s" : "ms");
    fail(port, "cannot claim", EBUSY, advice);
}

bool ppdev_open(const char* path, const PortHost* host, void** opened)
{
    if (path == nullptr || *path == '\0') path = PPDEV_DEFAULT_PATH;
    PpdevPort* port = nullptr;
    for (PpdevPort& record : records)
        if (!record.in_use && port == nullptr) port = &record;
    if (port == nullptr) {
        char advice[120];
        snprintf(advice, sizeof advice, "all %d ppdev links of this process are in use; close one first",
                 PORT_RECORDS_MAX);
        fail_on(host, path, "cannot open", EBUSY, advice);
        return false;
    }
    if (strlen(path) >= sizeof port->path) {
        fail_on(host, path, "cannot open", ENAMETOOLONG, "name the port by a shorter path");
        return false;
    }
    *port = PpdevPort();
    port->fd = -1;
    port->host = *host;
    snprintf(port->path, sizeof port->path, "%s", path);
    int fd = open_device(port->path);
    if (fd < 0) {
        fail(port, "cannot open", errno, open_advice(errno));
        return false;
    }
    port->fd = fd;
    int error = claim_within_bound(port);
    if (error != 0) {
        device_close(fd);
        port->fd = -1;
        claim_failed(port, error);
        return false;
    }
    port->in_use = true;
    port->control = CLAIMED_CONTROL;
    port->status = 0xFF;
    *opened = port;
    return true;
}

static void ppdev_write(void* opened, uint32_t reg, uint8_t value)
{
    PpdevPort* port = static_cast<PpdevPort*>(opened);
    if (reg == CONTROL_REG) {
        write_control(port, value);
    } else if (reg == DATA_REG) {
        unsigned char data = value;
        port_ioctl(port, PPWDATA, &data);
    } else if (reg == EPP_DATA_REG) {
        ppdev_epp_write(port, value);
    } else if (reg == STATUS_REG) {
        port->epp_timed_out = false;
    }
}

static uint8_t ppdev_read(void* opened, uint32_t reg)
{
    PpdevPort* port = static_cast<PpdevPort*>(opened);
    bool epp = port->host.mode == PORT_MODE_EPP;
    unsigned char value = 0xFF;
    if (reg == STATUS_REG) {
        // The kernel checks each cycle itself and clears the port's own
        // flag after it: what a cycle did shows in read()'s and write()'s
        // counts, so the check that follows a cycle needs no ioctl, and a
        // byte costs one call into the kernel.
        if (epp && port->epp_outcome_due) {
            port->epp_outcome_due = false;
            value = port->status;
        } else {
            port_ioctl(port, PPRSTATUS, &value);
            port->status = value;
        }
        if (epp) value = static_cast<unsigned char>((value & ~STATUS_EPP_TIMEOUT) | (port->epp_timed_out ? 1 : 0));
    } else if (reg == EPP_DATA_REG) {
        value = ppdev_epp_read(port);
    } else if (reg == DATA_REG) {
        port_ioctl(port, PPRDATA, &value);
    } else if (reg == CONTROL_REG) {
        value = port->control;
    }
    return value;
}

static int32_t epp_write(void* opened, const uint8_t* bytes, int32_t count)
{
    return ppdev_epp_write_block(static_cast<PpdevPort*>(opened), bytes, count);
}

static void begin(void* opened, bool reads_from_peer)
{
    PpdevPort* port = static_cast<PpdevPort*>(opened);
    if (reads_from_peer && !require_input_mode(port)) return;
    if (port->host.mode == PORT_MODE_EPP) ppdev_require_epp(port);
}

// No pins to watch: the peer is beyond the port.
static bool handshake_broken(void*)
{
    return false;
}

// The close releases the claim. A port left in EPP mode goes back to
// compatibility mode there while still claimed; an explicit PPRELEASE
// first would make the kernel claim it again for that, and wait if
// another program had taken the port in between.
static void close_port(void* opened)
{
    PpdevPort* port = static_cast<PpdevPort*>(opened);
    device_close(port->fd);
    port->fd = -1;
    port->in_use = false;
}

bool ppdev_ioctl(PpdevPort* port, unsigned long request, void* argument)
{
    return port_ioctl(port, request, argument);
}

void ppdev_fail(const PpdevPort* port, const char* what, int error, const char* advice)
{
    fail(port, what, error, advice);
}

const PortOps PPDEV_OPS = {"ppdev", ppdev_write, ppdev_read, epp_write, begin, handshake_broken, close_port};
