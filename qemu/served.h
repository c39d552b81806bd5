// The descriptors that stand for the device in a process the port device
// library is preloaded into: each is a real descriptor, so that its number
// stays unique while it is open, and each refers to an opening of the
// device, which dup'ed copies share. Each answer is a result >= 0 or -errno.
#pragma once

#include <sys/types.h>

const int SERVED_FD_LIMIT = 4096;

// Whether `fd` is one of the device's descriptors. Safe from any thread:
// the program's other threads ask it about their own descriptors.
bool served_fd(int fd);
// Takes `fd` as a new opening of the device. -EMFILE when no more can be
// served.
int served_open(int fd);
// `copy` now refers to the same opening as `fd`.
int served_dup(int fd, int copy);
// Forgets `fd`; the last descriptor of an opening closes it as the kernel
// does.
void served_close(int fd);

int served_ioctl(int fd, unsigned long request, void* argument);
// `nonblocking`: the descriptor's O_NONBLOCK, as the kernel reads it at each call.
ssize_t served_read(int fd, void* bytes, size_t count, bool nonblocking);
ssize_t served_write(int fd, const void* bytes, size_t count, bool nonblocking);
