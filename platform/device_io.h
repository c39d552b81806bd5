// The system calls the ppdev port makes, in a link unit of their own so
// that the tests can put a stand-in for the device behind them.
#pragma once

int device_open(const char* path, int flags);
int device_ioctl(int fd, unsigned long request, void* argument);
int device_close(int fd);
long device_read(int fd, void* buffer, unsigned long count);
long device_write(int fd, const void* buffer, unsigned long count);
// The device number of the node `fd` has open, 0 for a file that is no
// character device: 0, or -1 with errno where fstat fails.
int device_node(int fd, unsigned long long* node);
// Whether the kernel has a character driver of this name (/proc/devices),
// loaded as a module or built in.
bool device_driver_registered(const char* name);
