/*
 * Maps descriptor numbers to openings of the device and passes each call on a served descriptor to
 * the opening behind it. served_open and served_dup enter a number through attach, which counts
 * the descriptors of each opening; served_close takes one out and releases the opening with its
 * last. The ioctl, read and write calls look the number up first and answer -EBADF when it is not
 * served.
 */
#include "qemu/served.h"

#include "qemu/port_device.h"
#include "qemu/ppdev_answers.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

static const int NO_OPENING = -1;
static const int OPENING_LIMIT = 16;

// The opening behind each descriptor number, or NO_OPENING. Read by every
// thread, written by the one that opens and closes the device.
static std::atomic<int8_t> opening_of[SERVED_FD_LIMIT];
static std::atomic<int> served_count{0};
static int descriptors[OPENING_LIMIT];  // of each opening

static int opening_index(int fd)
{
    // The table holds zeros until table_start has run, and 0 is a valid opening, so a zero count
    // has to answer before the table is read.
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
    ++descriptors[index];
    opening_of[fd].store(static_cast<int8_t>(index), std::memory_order_release);
    served_count.fetch_add(1, std::memory_order_acq_rel);
}

int served_open(int fd)
{
    table_start();
    port_device_start();
    if (fd < 0 || fd >= SERVED_FD_LIMIT) return -EMFILE;
    int index = pp_open();
    if (index < 0) return index;
    // pp_open has already succeeded here, so the opening is given back before the refusal.
    if (index >= OPENING_LIMIT) {
        pp_release(index);
        return -EMFILE;
    }
    attach(fd, index);
    return fd;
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

void served_close(int fd)
{
    int index = opening_index(fd);
    if (index == NO_OPENING) return;
    // Out of the table first: a lookup after this store no longer finds the opening that may be
    // released below.
    opening_of[fd].store(NO_OPENING, std::memory_order_release);
    served_count.fetch_sub(1, std::memory_order_acq_rel);
    if (--descriptors[index] == 0) pp_release(index);
}

int served_ioctl(int fd, unsigned long request, void* argument)
{
    int index = opening_index(fd);
    return index == NO_OPENING ? -EBADF : pp_ioctl(index, request, argument);
}

ssize_t served_read(int fd, void* bytes, size_t count, bool nonblocking)
{
    int index = opening_index(fd);
    return index == NO_OPENING ? -EBADF : pp_read(index, bytes, count, nonblocking);
}

ssize_t served_write(int fd, const void* bytes, size_t count, bool nonblocking)
{
    int index = opening_index(fd);
    return index == NO_OPENING ? -EBADF : pp_write(index, bytes, count, nonblocking);
}
