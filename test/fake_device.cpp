#include "test/fake_device.h"

#include "port/registers.h"

#include "platform/device_io.h"
#include "qemu/ppdev_answers.h"
#include "qemu/ppdev_sleep.h"
#include "qemu/ppdev_state.h"
#include "sim/port/epp_cycle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

FakeDevice fake_device;
static Peer peer;

Peer* fake_peer()
{
    return &peer;
}

void fake_peer_configure(const PeerConfig* config)
{
    peer_reset(&peer, config);
}

static const int FAKE_OPENINGS = 16;
// Far above the descriptors a test closes or the program opens.
static const int KEPT_FD_FLOOR = 100;
static const int FD_SCAN_LIMIT = 1024;

// Each opening is a file of its own, kept open here for what was written
// into it; its descriptors are those that share its inode.
struct FakeOpening {
    int kept_fd;  // below KEPT_FD_FLOOR: none since the reset
    ino_t inode;
    dev_t device;
    bool open;
    bool claimed;
    int node;  // index into node_paths
};

// The device nodes, by the first path each was opened by.
static const int NODES = 16;
static std::string node_paths[NODES];
// An arbitrary major, and minors from 1: never 0, which is no device.
static const unsigned long long NODE_MAJOR = 99;

// Taken by every call when node_ports is set.
static std::mutex calls;
// Whether the thread in device_ioctl() could be cancelled when it came.
static thread_local int caller_cancel_state = PTHREAD_CANCEL_ENABLE;

static std::unique_lock<std::mutex> one_call_at_a_time()
{
    std::unique_lock<std::mutex> held(calls, std::defer_lock);
    if (fake_device.node_ports) held.lock();
    return held;
}

static FakeOpening fake_openings[FAKE_OPENINGS];
static bool answers_started = false;
static bool claimed_once = false;

void fake_device_reset()
{
    for (FakeOpening& opening : fake_openings) {
        if (opening.kept_fd >= KEPT_FD_FLOOR) close(opening.kept_fd);
        opening = FakeOpening{-1, 0, 0, false, false, -1};
    }
    for (std::string& path : node_paths) path.clear();
    fake_device = FakeDevice();
    fake_device.claim_stop_at_ms = -1;
    fake_device.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_SAFEININT;
    fake_device.control = 0x0C;
    fake_device.log_fd = -1;
    answers_started = false;
    claimed_once = false;
}

std::string descriptor_text(int fd)
{
    std::string text;
    char buffer[512];
    ssize_t n;
    for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n) text.append(buffer, n);
    return text;
}

std::string fake_device_written()
{
    std::string text;
    for (const FakeOpening& opening : fake_openings)
        if (opening.kept_fd >= KEPT_FD_FLOOR) text += descriptor_text(opening.kept_fd);
    return text;
}

static void log_call(const char* name, int value = -1)
{
    char text[80];
    if (value >= 0)
        snprintf(text, sizeof text, "%s %02x", name, value);
    else
        snprintf(text, sizeof text, "%s", name);
    size_t start = fake_device.log.size();
    if (start != 0) fake_device.log += ", ";
    fake_device.log += text;
    if (fake_device.log_fd >= 0 &&
        write(fake_device.log_fd, fake_device.log.data() + start, fake_device.log.size() - start) < 0)
        perror("fake device log");
}

// A peer that drives the data lines while INIT is high meets the host
// there whenever the host still drives them. EPP writes hold INIT high
// with the host driving: there only the peer's own driving counts, which
// it does only while it answers a read.
static void count_clash()
{
    if (!fake_device.control_written || (fake_device.control & CTL_BIT_LINES_INPUT)) return;
    if (fake_device.control & CTL_BIT_INIT) ++fake_device.clashes;
    if (fake_peer()->driving) ++fake_device.contentions;
}

static void clash_in_cycle(void*, const Peer*, bool control)
{
    if (!control) return;
    if (!(fake_device.control & CTL_BIT_LINES_INPUT) && fake_peer()->driving) ++fake_device.contentions;
}

static void hardware_write_data(void*, uint8_t value)
{
    peer_write(fake_peer(), 0x378, value);
}

static uint8_t hardware_read_data(void*)
{
    return peer_read(fake_peer(), 0x378);
}

static uint8_t hardware_read_status(void*, bool)
{
    return peer_read(fake_peer(), 0x379);
}

// What the kernel writes on its own (a claim's value, a mode left behind
// at the last close) is no control value of the program's.
static void hardware_write_control(void*, uint8_t value, bool own)
{
    fake_device.control = value;
    fake_device.control_written = !own;
    peer_write(fake_peer(), 0x37A, value & CTL_PIN_BITS);
    count_clash();
}

// A cycle the port starts from other control lines than its idle value
// runs nothing and times out: the program forgot to set them.
static bool epp_cycle(bool writing, uint8_t* value)
{
    const char* name = writing ? "WRITE" : "READ";
    uint8_t lines = fake_device.control & CTL_PIN_BITS;
    if (lines != (writing ? CTL_EPP_WRITE : CTL_EPP_READ)) {
        char text[40];
        snprintf(text, sizeof text, "%s from control", name);
        log_call(text, lines);
    }
    ++fake_device.cycles;
    EppWatch watch = {clash_in_cycle, nullptr};
    bool answered = writing ? epp_cycle_write(fake_peer(), *value, &watch) : epp_cycle_read(fake_peer(), value, &watch);
    if (!answered) fake_peer()->epp_timeout = true;
    char text[40];
    snprintf(text, sizeof text, answered ? "%s" : "%s timed out", name);
    // A read tried again and again shows once.
    std::string& log = fake_device.log;
    bool repeated = !answered && log.size() >= strlen(text) && log.compare(log.size() - strlen(text), std::string::npos, text) == 0;
    if (!repeated) log_call(text, answered ? *value : -1);
    return answered;
}

static bool hardware_epp_write(void*, uint8_t value)
{
    return epp_cycle(true, &value);
}

static bool hardware_epp_read(void*, uint8_t* value)
{
    return epp_cycle(false, value);
}

static void hardware_clear_timeout(void*)
{
    fake_peer()->epp_timeout = false;
}

static void hardware_sleeps(void*, const char* what)
{
    int state = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    ++fake_device.sleeps;
    log_call(what[0] == 'r' ? "READ sleeps until a signal" : "CLAIM sleeps until a signal");
    pthread_setcancelstate(state, nullptr);
}

static void start_answers()
{
    if (answers_started) return;
    answers_started = true;
    PortHardware hardware = {nullptr, hardware_write_data, hardware_read_data, hardware_read_status,
                             hardware_write_control, hardware_epp_write, hardware_epp_read, hardware_clear_timeout,
                             hardware_sleeps};
    PortSetup setup = {fake_device.modes, true};
    pp_answers_start(&hardware, &setup);
    port_world.missing = fake_device.port_missing;
    port_world.other_device = fake_device.other_device;
    port_world.other_exclusive = fake_device.other_exclusive;
}

// The opening `fd` refers to, or -1 with why the kernel would refuse an
// ioctl on it.
static int opening_of(int fd, int* refusal)
{
    struct stat file;
    if (fstat(fd, &file) != 0) {
        *refusal = EBADF;
        return -1;
    }
    for (int i = 0; i < FAKE_OPENINGS; ++i) {
        const FakeOpening& opening = fake_openings[i];
        if (opening.open && opening.inode == file.st_ino && opening.device == file.st_dev) return i;
    }
    *refusal = ENOTTY;
    return -1;
}

// The node a path opens: a link's target's.
static int node_of(const char* path)
{
    if (fake_device.link_path != nullptr && strcmp(path, fake_device.link_path) == 0) path = fake_device.link_target;
    for (int i = 0; i < NODES; ++i) {
        if (node_paths[i] == path) return i;
        if (node_paths[i].empty()) {
            node_paths[i] = path;
            return i;
        }
    }
    return NODES - 1;
}

int device_open(const char* path, int flags)
{
    std::unique_lock<std::mutex> held = one_call_at_a_time();
    log_call(path);
    if (fake_device.open_errno != 0) {
        errno = fake_device.open_errno;
        return -1;
    }
    start_answers();
    int index = pp_open();
    if (index < 0) {
        errno = -index;
        return -1;
    }
    // The lowest free descriptor, as the kernel gives.
    int fd = memfd_create("fake-parport", (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
    if ((flags & O_NONBLOCK) != 0) fcntl(fd, F_SETFL, O_NONBLOCK);
    FakeOpening* opening = &fake_openings[index];
    if (opening->kept_fd >= KEPT_FD_FLOOR) close(opening->kept_fd);
    opening->kept_fd = fcntl(fd, F_DUPFD_CLOEXEC, KEPT_FD_FLOOR);
    struct stat file;
    fstat(fd, &file);
    opening->inode = file.st_ino;
    opening->device = file.st_dev;
    opening->open = true;
    opening->claimed = false;
    opening->node = node_of(path);
    return fd;
}

int device_node(int fd, unsigned long long* node)
{
    std::unique_lock<std::mutex> held = one_call_at_a_time();
    int refusal = 0;
    int index = opening_of(fd, &refusal);
    if (index < 0) {
        errno = EBADF;
        return -1;
    }
    *node = NODE_MAJOR << 8 | static_cast<unsigned long long>(fake_openings[index].node + 1);
    return 0;
}

int fake_device_openings()
{
    int count = 0;
    for (const FakeOpening& opening : fake_openings)
        if (opening.open) ++count;
    return count;
}

bool fake_device_claimed()
{
    for (const FakeOpening& opening : fake_openings)
        if (opening.open && opening.claimed) return true;
    return answers_started && port_state.holder >= 0;
}

bool device_driver_registered(const char* name)
{
    return std::string(name) == "ppdev" && fake_device.ppdev_registered;
}

// Whether a descriptor of the program's still refers to the opening.
static bool still_referred(const FakeOpening* opening)
{
    for (int fd = 0; fd < FD_SCAN_LIMIT; ++fd) {
        struct stat file;
        if (fd == opening->kept_fd || fstat(fd, &file) != 0) continue;
        if (file.st_ino == opening->inode && file.st_dev == opening->device) return true;
    }
    return false;
}

int device_close(int fd)
{
    std::unique_lock<std::mutex> held = one_call_at_a_time();
    log_call("close");
    int refusal = 0;
    int index = opening_of(fd, &refusal);
    int result = close(fd);
    if (index >= 0 && !still_referred(&fake_openings[index])) {
        pp_release(index);
        fake_openings[index].open = false;
        fake_openings[index].claimed = false;
    }
    return result;
}

static const char* request_name(unsigned long request)
{
    switch (request) {
    case PPWCONTROL: return "WCONTROL";
    case PPDATADIR: return "DATADIR";
    case PPSETMODE: return "SETMODE";
    case PPWDATA: return "WDATA";
    case PPRDATA: return "RDATA";
    case PPRSTATUS: return "RSTATUS";
    case PPRCONTROL: return "RCONTROL";
    case PPFCONTROL: return "FCONTROL";
    case PPRELEASE: return "RELEASE";
    case PPEXCL: return "EXCL";
    case PPNEGOT: return "NEGOT";
    case PPYIELD: return "YIELD";
    case PPGETMODE: return "GETMODE";
    case PPSETFLAGS: return "SETFLAGS";
    case PPGETFLAGS: return "GETFLAGS";
    default: return "unexpected ioctl";
    }
}

// The request's value as the log shows it, or -1.
static int logged_value(unsigned long request, const void* argument)
{
    if (argument == nullptr) return -1;
    switch (request) {
    case PPWCONTROL:
    case PPWDATA:
    case PPRDATA:
        return *static_cast<const unsigned char*>(argument);
    case PPRSTATUS:
        return *static_cast<const unsigned char*>(argument) >> 7;
    case PPDATADIR:
        return *static_cast<const int*>(argument) != 0;
    case PPSETMODE:
    case PPSETFLAGS:
        return *static_cast<const int*>(argument);
    default:
        return -1;
    }
}

// node_ports: the node's own port, held by at most one opening.
static int claim_node(int index)
{
    for (int i = 0; i < FAKE_OPENINGS; ++i) {
        const FakeOpening& other = fake_openings[i];
        if (i != index && other.open && other.claimed && other.node == fake_openings[index].node) {
            ++fake_device.shared_claims;
            return -EBUSY;
        }
    }
    fake_openings[index].claimed = true;
    return 0;
}

static int claim(int index)
{
    log_call("CLAIM");
    if (fake_device.claim_errno != 0) return -fake_device.claim_errno;
    if (fake_device.node_ports) return claim_node(index);
    if (!claimed_once) {
        claimed_once = true;
        long long now = monotonic_ms();
        if (fake_device.claim_held_ms > 0) port_world.held_until_ms = now + fake_device.claim_held_ms;
        if (fake_device.claim_stop_at_ms >= 0) port_world.stop_at_ms = now + fake_device.claim_stop_at_ms;
    }
    // Only the kernel's part, its sleep above all, may be cut short by a
    // cancellation of the calling thread.
    pthread_setcancelstate(caller_cancel_state, nullptr);
    int result = pp_ioctl(index, PPCLAIM, nullptr);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (result == 0) {
        fake_openings[index].claimed = true;
        fake_device.control_written = false;
    }
    return result;
}

static int answer(int index, unsigned long request, void* argument)
{
    if (request == PPCLAIM) return claim(index);
    if (request == PPGETMODES) {
        log_call("GETMODES");
        return pp_ioctl(index, request, argument);
    }
    bool claimed = fake_openings[index].claimed;
    if (claimed && ++fake_device.register_calls == fake_device.fail_at_call) return -EIO;
    int result = pp_ioctl(index, request, argument);
    if (!claimed && result == -EINVAL)
        log_call("unclaimed ioctl");
    else
        log_call(request_name(request), result == 0 ? logged_value(request, argument) : -1);
    if (request == PPRELEASE && result == 0) fake_openings[index].claimed = false;
    return result;
}

static int ioctl_call(int fd, unsigned long request, void* argument)
{
    int refusal = 0;
    int index = opening_of(fd, &refusal);
    if (index < 0) {
        errno = refusal;
        return -1;
    }
    if (fd <= STDERR_FILENO) log_call("on a standard descriptor", fd);
    if (pp_file_request(request)) return ioctl(fd, request, argument);
    int result = answer(index, request, argument);
    if (result >= 0) return result;
    errno = -result;
    return -1;
}

// The ppdev layer ends a claim that waits by cancelling the thread that
// makes it, which may then be stopped at any instruction: the stand-in's
// own bookkeeping (its log, its lock, the heap) runs with cancellation
// held off, as the kernel's does, and only the model's part of the claim
// can be cut (claim()). A cancelled thread unwinds the frames in
// between: none of them may have an object to destroy, or the
// sanitizers' stack bookkeeping is left behind.
int device_ioctl(int fd, unsigned long request, void* argument)
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &caller_cancel_state);
    int result;
    if (fake_device.node_ports) {
        std::lock_guard<std::mutex> held(calls);
        result = ioctl_call(fd, request, argument);
    } else {
        result = ioctl_call(fd, request, argument);
    }
    int error = errno;
    pthread_setcancelstate(caller_cancel_state, nullptr);
    errno = error;
    return result;
}

static long transfer(int fd, void* bytes, unsigned long count, bool writing)
{
    std::unique_lock<std::mutex> held = one_call_at_a_time();
    ++fake_device.transfer_calls;
    int refusal = 0;
    int index = opening_of(fd, &refusal);
    if (index < 0) {
        errno = EBADF;
        return -1;
    }
    bool nonblocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
    ssize_t result = writing ? pp_write(index, bytes, count, nonblocking) : pp_read(index, bytes, count, nonblocking);
    if (result >= 0) return static_cast<long>(result);
    errno = static_cast<int>(-result);
    return -1;
}

long device_write(int fd, const void* buffer, unsigned long count)
{
    return transfer(fd, const_cast<void*>(buffer), count, true);
}

long device_read(int fd, void* buffer, unsigned long count)
{
    return transfer(fd, buffer, count, false);
}
