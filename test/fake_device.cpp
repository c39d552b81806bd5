#include "test/fake_device.h"

#include "platform/device_io.h"
#include "sim/epp_cycle.h"
#include "sim/sim_port.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <unistd.h>

FakeDevice fake_device;

static const uint8_t INTERRUPT_ENABLE = 0x10;
static const uint8_t INIT_LINE = 0x04;
static const unsigned long PPDEV_BUFFER_SIZE = 1024;
// Far above the descriptors a test closes or the program opens.
static const int BACKING_FD_FLOOR = 100;

static int backing_fd = -1;  // the device's file: created once, emptied at each reset
static long long first_claim_ms = -1;
static struct stat device_file;

static long long monotonic_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void fake_device_reset()
{
    if (backing_fd < 0) {
        int fd = memfd_create("fake-parport", MFD_CLOEXEC);
        backing_fd = fcntl(fd, F_DUPFD_CLOEXEC, BACKING_FD_FLOOR);
        close(fd);
        fstat(backing_fd, &device_file);
    }
    if (ftruncate(backing_fd, 0) != 0) perror("fake device");
    fake_device = FakeDevice();
    fake_device.claim_stop_at_ms = -1;
    fake_device.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    fake_device.control = 0x0C;
    fake_device.log_fd = -1;
    first_claim_ms = -1;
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
    return descriptor_text(backing_fd);
}

static void log_call(const char* name, int value = -1)
{
    char text[64];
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

// 0, or why the kernel would refuse an ioctl on this descriptor.
static int ioctl_refusal(int fd)
{
    struct stat file;
    if (fstat(fd, &file) != 0) return EBADF;
    return file.st_ino == device_file.st_ino && file.st_dev == device_file.st_dev ? 0 : ENOTTY;
}

int device_open(const char* path, int flags)
{
    log_call(path);
    if (fake_device.open_errno != 0) {
        errno = fake_device.open_errno;
        return -1;
    }
    // The lowest free descriptor, as the kernel gives.
    return fcntl(backing_fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
}

bool device_driver_registered(const char* name)
{
    return std::string(name) == "ppdev" && fake_device.ppdev_registered;
}

int device_close(int fd)
{
    log_call("close");
    return close(fd);
}

// A peer that drives the data lines while INIT is high meets the host
// there whenever the host still drives them. EPP writes hold INIT high
// with the host driving: there only the peer's own driving counts, which
// it does only while it answers a read.
static void count_clash()
{
    if (!fake_device.control_written || fake_device.reversed) return;
    if (fake_device.control & INIT_LINE) ++fake_device.clashes;
    if (sim_peer()->driving) ++fake_device.contentions;
}

// The peer sees the lines as the pins carry them.
static void update_peer_control()
{
    uint8_t lines = fake_device.control & 0x0F;
    peer_write(sim_peer(), 0x37A, static_cast<uint8_t>(lines | (fake_device.reversed ? 0x20 : 0)));
    count_clash();
}

static void set_reversed(bool reverse)
{
    // A port without input mode ignores the request.
    if (fake_device.modes & PARPORT_MODE_TRISTATE) fake_device.reversed = reverse;
}

// Sleeps while the port is held, as ppdev does: interruptibly, so that a
// handled signal (not a blocked or ignored one) or a stop and continue
// ends the sleep with EINTR.
static int claim()
{
    log_call("CLAIM");
    if (fake_device.claim_errno != 0) {
        errno = fake_device.claim_errno;
        return -1;
    }
    if (first_claim_ms < 0) first_claim_ms = monotonic_ms();
    for (;;) {
        long long held_for = monotonic_ms() - first_claim_ms;
        if (held_for >= fake_device.claim_held_ms) break;
        if (fake_device.claim_stop_at_ms >= 0 && held_for >= fake_device.claim_stop_at_ms) {
            fake_device.claim_stop_at_ms = -1;
            errno = EINTR;
            return -1;
        }
        timespec pause = {0, 1000000};
        if (nanosleep(&pause, nullptr) != 0) {
            errno = EINTR;
            return -1;
        }
    }
    fake_device.claimed = true;
    fake_device.reversed = false;
    fake_device.mode = IEEE1284_MODE_COMPAT;
    fake_device.control = 0x0C | INTERRUPT_ENABLE;
    fake_device.control_written = false;
    update_peer_control();
    return 0;
}

int device_ioctl(int fd, unsigned long request, void* argument)
{
    int refusal = ioctl_refusal(fd);
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    if (fd <= STDERR_FILENO) log_call("on a standard descriptor", fd);
    if (request == PPCLAIM) return claim();
    if (request == PPGETMODES) {
        log_call("GETMODES");
        *static_cast<unsigned int*>(argument) = fake_device.modes;
        return 0;
    }
    if (!fake_device.claimed) {
        log_call("unclaimed ioctl");
        errno = EINVAL;
        return -1;
    }
    ++fake_device.register_calls;
    if (fake_device.register_calls == fake_device.fail_at_call) {
        errno = EIO;
        return -1;
    }
    unsigned char* byte = static_cast<unsigned char*>(argument);
    switch (request) {
    case PPWCONTROL:
        log_call("WCONTROL", *byte);
        // Bits 0-3 reach the pins, bit 5 reverses the lines, and the
        // interrupt-enable of the claim stays.
        fake_device.control = static_cast<uint8_t>((fake_device.control & INTERRUPT_ENABLE) | (*byte & 0x0F));
        if (*byte & 0x20) set_reversed(true);
        fake_device.control_written = true;
        update_peer_control();
        return 0;
    case PPDATADIR:
        log_call("DATADIR", *static_cast<int*>(argument) != 0);
        set_reversed(*static_cast<int*>(argument) != 0);
        update_peer_control();
        return 0;
    case PPSETMODE:
        fake_device.mode = *static_cast<int*>(argument);
        log_call("SETMODE", fake_device.mode);
        return 0;
    case PPWDATA:
        log_call("WDATA", *byte);
        peer_write(sim_peer(), 0x378, *byte);
        return 0;
    case PPRDATA:
        *byte = peer_read(sim_peer(), 0x378);
        log_call("RDATA", *byte);
        return 0;
    case PPRSTATUS:
        *byte = peer_read(sim_peer(), 0x379);
        log_call("RSTATUS", *byte >> 7);
        return 0;
    default:
        log_call("unexpected ioctl");
        errno = EINVAL;
        return -1;
    }
}

static void clash_in_cycle(const Peer*)
{
    if (!fake_device.reversed && sim_peer()->driving) ++fake_device.contentions;
}

// The state an EPP cycle starts from, as the port's pins show it.
static bool epp_ready(bool writing)
{
    if (!fake_device.claimed || fake_device.mode != IEEE1284_MODE_EPP) return false;
    return (fake_device.control & 0x0F) == 0x04 && fake_device.reversed == !writing;
}

long device_write(int fd, const void* buffer, unsigned long count)
{
    ++fake_device.transfer_calls;
    if (ioctl_refusal(fd) != 0 || !epp_ready(true)) {
        log_call("write outside EPP");
        errno = EINVAL;
        return -1;
    }
    // ppdev takes a write in pieces of its 1024-byte buffer and, on a
    // descriptor that does not block, returns after the first.
    if ((fcntl(fd, F_GETFL) & O_NONBLOCK) != 0 && count > PPDEV_BUFFER_SIZE) count = PPDEV_BUFFER_SIZE;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    unsigned long done = 0;
    while (done < count && epp_cycle_write(sim_peer(), bytes[done], clash_in_cycle)) {
        log_call("WRITE", bytes[done]);
        ++done;
    }
    if (done < count) log_call("WRITE timed out");
    return static_cast<long>(done);
}

long device_read(int fd, void* buffer, unsigned long count)
{
    ++fake_device.transfer_calls;
    if (ioctl_refusal(fd) != 0 || !epp_ready(false)) {
        log_call("read outside EPP");
        errno = EINVAL;
        return -1;
    }
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    unsigned long done = 0;
    while (done < count && epp_cycle_read(sim_peer(), &bytes[done], clash_in_cycle)) {
        log_call("READ", bytes[done]);
        ++done;
    }
    if (done > 0) return static_cast<long>(done);
    // ppdev starts the cycle again until one reads a byte, unless the
    // descriptor does not block.
    if ((fcntl(fd, F_GETFL) & O_NONBLOCK) == 0) {
        log_call("READ retried for ever");
        return 0;
    }
    log_call("READ timed out");
    errno = EAGAIN;
    return -1;
}
