#include "backends/ppdev.h"

#include "platform/device_io.h"
#include "port/record_pool.h"
#include "port/registers.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <unistd.h>

static const uint8_t CLAIMED_CONTROL = 0x0C;  // what the kernel loads at the claim
// How often the wait for a claim looks for an interrupt.
static const long long CLAIM_POLL_MS = 10;
// The claim's thread runs the ioctl and little else.
static const size_t CLAIM_THREAD_STACK = 256 * 1024;
// Outcomes of the claim besides 0 and an errno.
static const int CLAIM_INTERRUPTED = -1;
static const int CLAIM_NO_THREAD = -2;

unsigned ppdev_claim_timeout_ms = CLAIM_TIMEOUT_MS;

static PoolLock pool = POOL_LOCK_INIT;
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

// The advice names the program's setting that named the port, where
// there is one; the library's caller gave the path itself.
static void open_advice(int error, const char* setting, char* advice, size_t size)
{
    char other[80] = ", or check the path given";
    if (setting != nullptr) snprintf(other, sizeof other, ", or name the port in %.40s", setting);
    switch (error) {
    case EACCES:
    case EPERM:
        snprintf(advice, size, "add your user to the group that owns the device, usually lp, and log in again");
        return;
    case ENOENT:
        // ppdev makes a node for each port a port driver has registered:
        // with ppdev there, the missing piece is the port's own driver.
        if (device_driver_registered("ppdev")) {
            snprintf(advice, size,
                     "ppdev is loaded, but no port driver has registered this port: try 'modprobe parport_pc'%s",
                     other);
            return;
        }
        [[fallthrough]];
    case ENXIO:
    case ENODEV:
        snprintf(advice, size, "no such port, or the ppdev module is not loaded: try 'modprobe ppdev'%s", other);
        return;
    case EBUSY:
        snprintf(advice, size, "another program or driver holds the port; stop it and try again");
        return;
    default:
        snprintf(advice, size, "check the device and its driver");
        return;
    }
}

// ppdev opens any port number it knows of; whether a port answers behind
// it, and whether another driver has taken it for itself, shows up only
// when the port is claimed.
static void claim_advice(int error, const char* setting, char* advice, size_t size)
{
    switch (error) {
    case ENXIO:
    case ENODEV:
        snprintf(advice, size,
                 "no port behind the device, or a driver such as lp holds it for itself: "
                 "/proc/sys/dev/parport/ lists the ports and who uses them; 'modprobe -r lp' frees it");
        return;
    case EBUSY:
        snprintf(advice, size,
                 "a driver such as lp holds the port: /proc/sys/dev/parport/ shows who uses it; "
                 "'modprobe -r lp' frees it");
        return;
    case ENOTTY:
    case EINVAL:
        if (setting != nullptr)
            snprintf(advice, size, "not a ppdev parallel port: set %.40s to one, such as /dev/parport0", setting);
        else
            snprintf(advice, size, "not a ppdev parallel port: open one, such as /dev/parport0");
        return;
    default:
        snprintf(advice, size, "the kernel refused the port; its log (dmesg) may say why");
        return;
    }
}

static long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static timespec monotonic_in(long long ms)
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(ms / 1000);
    at.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Between the opening thread and the one that makes the claim for it.
struct ClaimWait {
    int fd;
    std::atomic<bool> begun;  // the thread runs and makes the claim
    sem_t done;               // posted once the claim has its outcome
    std::atomic<int> error;   // that outcome: 0 claimed, else the errno
};

// PPCLAIM sleeps while another user holds the port, and only a signal the
// sleeping thread does not block ends that sleep. The claim is made on a
// thread of its own, born with every signal blocked, and is cancelled
// asynchronously: the C library's own cancellation signal, which no
// program can block or handle, is then the one that ends the sleep.
// Nothing of the program's (its timers, handlers, masks) takes part, and
// the opening thread may block every signal. A stop and continue (Ctrl-Z,
// fg) also ends the sleep; the claim is then made again.
static void* claim_on_own_thread(void* argument)
{
    ClaimWait* wait = static_cast<ClaimWait*>(argument);
    int previous = 0;
    // The ioctl is no cancellation point: only a thread that can be
    // cancelled at any instruction is sent the signal. Nothing but the
    // ioctl runs in that state.
    pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &previous);
    wait->begun.store(true, std::memory_order_relaxed);
    int result;
    do {
        result = device_ioctl(wait->fd, PPCLAIM, nullptr);
    } while (result != 0 && errno == EINTR);
    int error = result == 0 ? 0 : errno;
    pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, &previous);
    wait->error.store(error, std::memory_order_release);
    sem_post(&wait->done);
    return nullptr;
}

static bool interrupted(const PortHost* host)
{
    return host->interrupted != nullptr && host->interrupted(host->user);
}

// Waits for the claim in steps short enough to see an interrupt at once.
// A claim that sleeps on is cancelled at the bound or the interrupt; its
// thread has ended before this returns. The bound is the port's: it
// counts from the claim, not from the start of a thread that a busy
// machine may run late (which is waited for up to a bound itself).
// Returns 0, an errno, ETIMEDOUT, or CLAIM_INTERRUPTED.
static int claim_within_bound(const PpdevPort* port)
{
    ClaimWait wait;
    wait.fd = port->fd;
    wait.begun.store(false, std::memory_order_relaxed);
    wait.error.store(0, std::memory_order_relaxed);
    sem_init(&wait.done, 0, 0);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, CLAIM_THREAD_STACK);
    sigset_t all;
    sigfillset(&all);
    pthread_attr_setsigmask_np(&attributes, &all);
    pthread_t thread;
    int started = pthread_create(&thread, &attributes, claim_on_own_thread, &wait);
    pthread_attr_destroy(&attributes);
    if (started != 0) {
        sem_destroy(&wait.done);
        return CLAIM_NO_THREAD;
    }
    // Cancelled in the middle, the opening thread would leave the claim's
    // thread and the device behind.
    int cancel_state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    long long deadline = monotonic_ms() + ppdev_claim_timeout_ms;
    bool counting = false;
    int outcome = ETIMEDOUT;
    bool finished = false;
    for (;;) {
        long long left = deadline - monotonic_ms();
        timespec until = monotonic_in(left < 0 ? 0 : left < CLAIM_POLL_MS ? left : CLAIM_POLL_MS);
        // EINTR (a handler of the program's ran) and ETIMEDOUT alike: look again.
        if (sem_clockwait(&wait.done, CLOCK_MONOTONIC, &until) == 0) {
            finished = true;
            break;
        }
        if (interrupted(&port->host)) {
            outcome = CLAIM_INTERRUPTED;
            break;
        }
        if (!counting && wait.begun.load(std::memory_order_relaxed)) {
            counting = true;
            deadline = monotonic_ms() + ppdev_claim_timeout_ms;
        } else if (monotonic_ms() >= deadline) {
            break;
        }
    }
    if (!finished) pthread_cancel(thread);
    pthread_join(thread, nullptr);
    pthread_setcancelstate(cancel_state, nullptr);
    // A claim that came as the bound did is kept; one that came with the
    // interrupt is given back by the close.
    if (!finished && outcome == ETIMEDOUT && sem_trywait(&wait.done) == 0) finished = true;
    sem_destroy(&wait.done);
    return finished ? wait.error.load(std::memory_order_acquire) : outcome;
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

static void claim_failed(PpdevPort* port, const char* setting, int error)
{
    char advice[200];
    if (error == CLAIM_INTERRUPTED) {
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line,
                 "%s: the open of %s was interrupted while waiting for the port, which another program holds\n",
                 port->host.program, port->path);
        run_stop(port->host.stop, STOP_INTERRUPTED, line);
        return;
    }
    if (error == CLAIM_NO_THREAD) {
        fail(port, "cannot claim", EAGAIN,
             "no thread could be started to wait for the port: the process is at its limit of threads or memory");
        return;
    }
    if (error != ETIMEDOUT) {
        claim_advice(error, setting, advice, sizeof advice);
        fail(port, "cannot claim", error, advice);
        return;
    }
    unsigned ms = ppdev_claim_timeout_ms;
    bool seconds = ms % 1000 == 0;
    snprintf(advice, sizeof advice, "another program still holds the port after %u %s; stop it and try again",
             seconds ? ms / 1000 : ms, seconds ? "s" : "ms");
    fail(port, "cannot claim", EBUSY, advice);
}

// One link to one port: a second link on the node a link of this process
// already has would only wait at the claim for the first to let go.
// Returns the record, taken and filled, or null with the open refused.
static PpdevPort* take_record(const char* path, unsigned long long node, int fd, const PortHost* host)
{
    char line[STOP_LINE_SIZE];
    line[0] = '\0';
    PpdevPort* port = nullptr;
    pool_lock(&pool);
    for (PpdevPort& record : records) {
        if (record.in_use && node != 0 && record.node == node) {
            snprintf(line, sizeof line,
                     "%s: cannot open %s: this process already has the port open on another link, as %s (use the "
                     "link already open, or close it first)\n",
                     host->program, path, record.path);
            break;
        }
        if (!record.in_use && port == nullptr) port = &record;
    }
    if (line[0] == '\0' && port != nullptr) {
        *port = PpdevPort();
        port->in_use = true;
        port->node = node;
        port->fd = fd;
        port->host = *host;
        snprintf(port->path, sizeof port->path, "%s", path);
    }
    pool_unlock(&pool);
    if (line[0] != '\0') {
        run_stop(host->stop, STOP_FAILED, line);
        return nullptr;
    }
    if (port == nullptr) {
        char advice[120];
        snprintf(advice, sizeof advice, "all %d ppdev links of this process are in use; close one first",
                 PORT_RECORDS_MAX);
        fail_on(host, path, "cannot open", EBUSY, advice);
    }
    return port;
}

static void give_back(PpdevPort* port)
{
    pool_lock(&pool);
    port->fd = -1;
    port->in_use = false;
    pool_unlock(&pool);
}

bool ppdev_open(const char* path, const char* setting, const PortHost* host, void** opened)
{
    if (path == nullptr || *path == '\0') path = PPDEV_DEFAULT_PATH;
    if (strlen(path) >= PPDEV_PATH_SIZE) {
        fail_on(host, path, "cannot open", ENAMETOOLONG, "name the port by a shorter path");
        return false;
    }
    char advice[200];
    int fd = open_device(path);
    if (fd < 0) {
        int error = errno;
        open_advice(error, setting, advice, sizeof advice);
        fail_on(host, path, "cannot open", error, advice);
        return false;
    }
    unsigned long long node = 0;
    if (device_node(fd, &node) != 0) {
        int error = errno;
        device_close(fd);
        fail_on(host, path, "cannot open", error, "check the device and its driver");
        return false;
    }
    PpdevPort* port = take_record(path, node, fd, host);
    if (port == nullptr) {
        device_close(fd);
        return false;
    }
    // The pool is not held here: the claim may wait for seconds.
    int error = claim_within_bound(port);
    if (error != 0) {
        // The close also gives back a claim granted as the wait ended.
        device_close(fd);
        claim_failed(port, setting, error);
        give_back(port);
        return false;
    }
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

static int32_t epp_read(void* opened, uint8_t* bytes, int32_t count)
{
    return ppdev_epp_read_block(static_cast<PpdevPort*>(opened), bytes, count);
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
    give_back(port);
}

bool ppdev_ioctl(PpdevPort* port, unsigned long request, void* argument)
{
    return port_ioctl(port, request, argument);
}

void ppdev_fail(const PpdevPort* port, const char* what, int error, const char* advice)
{
    fail(port, what, error, advice);
}

const PortOps PPDEV_OPS = {"ppdev", ppdev_write, ppdev_read, epp_write, begin, handshake_broken, close_port, epp_read};
