/*
 * Forwards open, ioctl, close, read and write to the system with result and errno unchanged, so
 * retries and error reports are left to the caller. Two queries go further: one tells which device
 * a descriptor stands for, the other searches the kernel's driver list through a descriptor of its
 * own and needs no open port.
 */
#include "platform/device_io.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

int device_node(int fd, unsigned long long* node)
{
    struct stat file;
    if (fstat(fd, &file) != 0) return -1;
    *node = S_ISCHR(file.st_mode) ? static_cast<unsigned long long>(file.st_rdev) : 0;
    return 0;
}

bool device_driver_registered(const char* name)
{
    // The list of majors is a few hundred bytes; a driver past this much
    // would only lose the finer advice.
    char text[8192];
    int fd = open("/proc/devices", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = 0;
    ssize_t got;
    // The list may arrive in pieces, so reading goes on to its end, an error or a full buffer; one
    // byte stays free for the terminator.
    while (length < sizeof text - 1 && (got = read(fd, text + length, sizeof text - 1 - length)) > 0)
        length += static_cast<size_t>(got);
    close(fd);
    text[length] = '\0';
    // Lines are "MAJOR NAME", the major right-aligned.
    size_t name_length = strlen(name);
    for (const char* line = text; line != nullptr && *line != '\0';) {
        const char* end = strchr(line, '\n');
        size_t line_length = end != nullptr ? static_cast<size_t>(end - line) : strlen(line);
        // Compares the whole name at the line's end: for "ppdev", " 99 ppdev" has 9 characters and
        // a space at index 3, so it matches. The length test keeps that index from going below
        // zero.
        if (line_length > name_length && line[line_length - name_length - 1] == ' ' &&
            memcmp(line + line_length - name_length, name, name_length) == 0)
            return true;
        line = end != nullptr ? end + 1 : nullptr;
    }
    return false;
}
