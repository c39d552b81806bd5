#include "qemu/ppdev_answers.h"

#include "qemu/epp.h"
#include "qemu/port_device.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

static const int OPENINGS = 16;
static const int NO_OPENING = -1;
static const unsigned int PORT_MODES = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP;

// What the kernel keeps for each open file: dup'ed descriptors share it.
struct Opening {
    int descriptors;  // 0: free
    bool registered;  // claimed at least once: PPEXCL is too late
    bool exclusive;
    bool claimed;
    int flags;
};

static Opening openings[OPENINGS];
// The opening behind each descriptor number, or NO_OPENING. Read by every
// thread, written by the one that opens and closes the device.
static std::atomic<int8_t> opening_of[SERVED_FD_LIMIT];
static std::atomic<int> served_count{0};
static int claimant = NO_OPENING;  // the opening that holds the port

static int opening_index(int fd)
{
    if (fd < 0 || fd >= SERVED_FD_LIMIT || served_count.load(std::memory_order_acquire) == 0) return NO_OPENING;
    return opening_of[fd].load(std::memory_order_acquire);
}

static void table_start()
{
    static bool done = false;
    if (done) return;
    done = true;
    for (int i = 0; i < SERVED_FD_LIMIT; ++i) opening_of[i].store(NO_OPENING);
}

bool served_fd(int fd)
{
    return opening_index(fd) != NO_OPENING;
}

static void attach(int fd, int index)
{
    ++openings[index].descriptors;
    opening_of[fd].store(static_cast<int8_t>(index), std::memory_order_release);
    served_count.fetch_add(1, std::memory_order_acq_rel);
}

int served_open(int fd)
{
    table_start();
    port_device_start();
    if (fd < 0 || fd >= SERVED_FD_LIMIT) return -EMFILE;
    for (int i = 0; i < OPENINGS; ++i) {
        if (openings[i].descriptors != 0) continue;
        openings[i] = Opening{0, false, false, false, 0};
        attach(fd, i);
        return fd;
    }
    return -EMFILE;
}

int served_dup(int fd, int copy)
{
    int index = opening_index(fd);
    if (index == NO_OPENING) return copy;
    if (copy < 0 || copy >= SERVED_FD_LIMIT) return -EMFILE;
    if (served_fd(copy)) served_close(copy);
    attach(copy, index);
    return copy;
}

static void release(int index)
{
    openings[index].claimed = false;
    if (claimant == index) claimant = NO_OPENING;
}

void served_close(int fd)
{
    int index = opening_index(fd);
    if (index == NO_OPENING) return;
    opening_of[fd].store(NO_OPENING, std::memory_order_release);
    served_count.fetch_sub(1, std::memory_order_acq_rel);
    if (--openings[index].descriptors == 0) release(index);
}

template <typename T> static int put(void* argument, T value)
{
    if (argument == nullptr) return -EFAULT;
    *static_cast<T*>(argument) = value;
    return 0;
}

template <typename T> static int get(const void* argument, T* value)
{
    if (argument == nullptr) return -EFAULT;
    *value = *static_cast<const T*>(argument);
    return 0;
}

static int claim(Opening* opening, int index)
{
    if (opening->claimed) return -EINVAL;
    // The kernel would sleep until the holder lets go; here the holder is
    // in the same process and would never get to it.
    if (claimant != NO_OPENING) return -EBUSY;
    opening->registered = true;
    opening->claimed = true;
    claimant = index;
    port_device_claimed();
    return 0;
}

// What a port does with a peer that does not speak IEEE 1284: every mode
// but compatibility fails its negotiation.
static int negotiate(int wanted)
{
    if (wanted == IEEE1284_MODE_COMPAT) return 0;
    return -EIO;
}

// ppdev's requests that need the port claimed.
static bool needs_claim(unsigned long request)
{
    switch (request) {
    case PPRSTATUS:
    case PPRDATA:
    case PPRCONTROL:
    case PPWDATA:
    case PPWCONTROL:
    case PPDATADIR:
    case PPNEGOT:
    case PPYIELD:
        return true;
    default:
        return false;
    }
}

static int claimed_ioctl(unsigned long request, void* argument)
{
    int result = 0;
    unsigned char byte = 0;
    int value = 0;
    // Checked before the access: a read must not reach the peer for nothing.
    if (argument == nullptr && request != PPYIELD) return -EFAULT;
    switch (request) {
    case PPRSTATUS:
        return put(argument, static_cast<unsigned char>(port_device_read_status()));
    case PPRDATA:
        return put(argument, static_cast<unsigned char>(port_device_read_data()));
    case PPRCONTROL:
        return put(argument, static_cast<unsigned char>(port_device_control() & 0x0F));
    case PPWDATA:
        if ((result = get(argument, &byte)) != 0) return result;
        port_device_write_data(byte);
        return 0;
    case PPWCONTROL:
        // Bit 5 turns the lines to input; its absence leaves them as they are.
        if ((result = get(argument, &byte)) != 0) return result;
        port_device_write_control(byte, (byte & 0x20) != 0 || (port_device_control() & 0x20) != 0);
        return 0;
    case PPDATADIR:
        if ((result = get(argument, &value)) != 0) return result;
        port_device_write_control(port_device_control(), value != 0);
        return 0;
    case PPNEGOT:
        if ((result = get(argument, &value)) != 0) return result;
        return negotiate(value);
    case PPYIELD:
        return 0;  // nobody else waits for the port
    default:
        return -ENOTTY;
    }
}

int served_ioctl(int fd, unsigned long request, void* argument)
{
    int index = opening_index(fd);
    if (index == NO_OPENING) return -EBADF;
    Opening* opening = &openings[index];
    int result = 0;
    int value = 0;
    switch (request) {
    case PPCLAIM:
        return claim(opening, index);
    case PPRELEASE:
        if (!opening->claimed) return -EINVAL;
        release(index);
        return 0;
    case PPEXCL:
        if (opening->registered) return opening->exclusive ? 0 : -EINVAL;
        opening->exclusive = true;
        return 0;
    case PPSETMODE:
        if ((result = get(argument, &value)) != 0) return result;
        port_device_set_mode(value);
        return 0;
    case PPGETMODE:
        return put(argument, port_device_mode());
    case PPGETMODES:
        return put(argument, PORT_MODES);
    case PPSETFLAGS:
        if ((result = get(argument, &value)) != 0) return result;
        opening->flags = value & PP_FLAGMASK;
        return 0;
    case PPGETFLAGS:
        return put(argument, opening->flags);
    default:
        break;
    }
    if (!needs_claim(request)) return -ENOTTY;
    if (!opening->claimed) return -EINVAL;
    return claimed_ioctl(request, argument);
}

ssize_t served_read(int fd, void* bytes, size_t count)
{
    int index = opening_index(fd);
    if (index == NO_OPENING) return -EBADF;
    if (!openings[index].claimed) return -EINVAL;
    ssize_t moved = qemu_port_epp_read(static_cast<uint8_t*>(bytes), count);
    return moved < 0 ? -errno : moved;
}

ssize_t served_write(int fd, const void* bytes, size_t count)
{
    int index = opening_index(fd);
    if (index == NO_OPENING) return -EBADF;
    if (!openings[index].claimed) return -EINVAL;
    ssize_t moved = qemu_port_epp_write(static_cast<const uint8_t*>(bytes), count);
    return moved < 0 ? -errno : moved;
}
