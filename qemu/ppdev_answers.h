// The device's answers to what a program does with a ppdev port: open,
// ioctl, read, write, dup and close on the descriptors it was handed.
// Each answer is a result >= 0 or -errno.
#pragma once

#include <sys/types.h>

const int SERVED_FD_LIMIT = 4096;

// Whether `fd` is one of the device's descriptors. Safe from any thread:
// the program's other threads ask it about their own descriptors.
bool served_fd(int fd);
// Takes `fd` (a real descriptor, to keep its number unique) as a new
// opening of the device. -EMFILE when no more can be served.
int served_open(int fd);
// `copy` now refers to the same opening as `fd`.
int served_dup(int fd, int copy);
// Forgets `fd`; the last descriptor of an opening gives up its claim.
void served_close(int fd);

int served_ioctl(int fd, unsigned long request, void* argument);
ssize_t served_read(int fd, void* bytes, size_t count);
ssize_t served_write(int fd, const void* bytes, size_t count);
