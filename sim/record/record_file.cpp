/*
 * Opens a file with fopen and, when its descriptor falls below 3, moves the stream to a duplicate
 * above the standard ones and closes the first.
 */
#include "sim/record/record_file.h"

#include <cerrno>

#if defined(_WIN32)
#include <io.h>
#define fileno _fileno
#define fdopen _fdopen
#define close _close
#else
#include <fcntl.h>
#include <unistd.h>
#endif

static const int FIRST_FREE_FD = 3;  // after standard input, output and error

#if defined(_WIN32)
// The runtime's dup takes the lowest free number: hold the low ones
// until one above them comes back.
static int descriptor_above_standard(int fd)
{
    // With 0 and 2 free, fopen got 0: _dup gives 2, then 3, so held is {0, 2} and 3 is returned. A
    // failed _dup ends the loop with -1.
    int held[FIRST_FREE_FD];
    int count = 0;
    int moved = fd;
    while (moved >= 0 && moved < FIRST_FREE_FD) {
        held[count++] = moved;
        moved = _dup(fd);
    }
    // Starts at 1 because held[0] is the caller's own descriptor, which its fclose closes.
    for (int i = 1; i < count; ++i) close(held[i]);
    return moved;
}
#else
static int descriptor_above_standard(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD);
}
#endif

static FILE* open_above_standard(const char* path, const char* mode)
{
    FILE* file = fopen(path, mode);
    if (file == nullptr) return nullptr;
    int fd = fileno(file);
    if (fd >= FIRST_FREE_FD) return file;
    int moved = descriptor_above_standard(fd);
    FILE* above = moved >= 0 ? fdopen(moved, mode) : nullptr;
    // fclose and close may change errno, which callers turn into their message.
    int error = errno;
    fclose(file);
    if (above == nullptr && moved >= 0) close(moved);
    errno = error;
    return above;
}

FILE* record_file_open(const char* path)
{
    return open_above_standard(path, "wb");
}

FILE* record_file_append(const char* path)
{
    return open_above_standard(path, "ab");
}
