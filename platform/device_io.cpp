#include "platform/device_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

int device_open(const char* path, int flags)
{
    return open(path, flags);
}

int device_ioctl(int fd, unsigned long request, void* argument)
{
    return ioctl(fd, request, argument);
}

int device_close(int fd)
{
    return close(fd);
}

long device_read(int fd, void* buffer, unsigned long count)
{
    return read(fd, buffer, count);
}

long device_write(int fd, const void* buffer, unsigned long count)
{
    return write(fd, buffer, count);
}
