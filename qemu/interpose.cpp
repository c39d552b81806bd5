// The C library's calls on descriptors, taken over for the device's path
// when this library is preloaded (into qemu, or into any ppdev program).
// Everything else goes on to the real functions.
#include "qemu/ppdev_answers.h"
#include "qemu/served.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

// Wraps the C library's open, read, write, ioctl, close, fcntl and dup families. An open of the
// device's path yields a descriptor on /dev/null whose number is registered through served_open;
// from then on served_fd(), asked with that number, decides whether a call is answered by the
// served_ functions or goes on. Those report failure as a negative errno value, which is turned
// here into -1 and errno. Copies made by the dup calls or fcntl are registered too, and a close
// drops the number's registration, so the served numbers have to follow the real descriptors at
// each of these calls.
static const char* const DEFAULT_PATH = "/dev/vexlor-port";

// The next definition of `name`: the C library's.
template <typename Function> static Function real(const char* name)
{
    // RTLD_NEXT searches only the objects loaded after this library, so it skips the wrappers
    // below; calling the function by its plain name would enter the wrapper again. The result is
    // null where no later object defines the name.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenFunction = int (*)(const char*, int, ...);
using OpenatFunction = int (*)(int, const char*, int, ...);
using IoctlFunction = int (*)(int, unsigned long, ...);
using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using CloseFunction = int (*)(int);
using FcntlFunction = int (*)(int, int, ...);
using DupFunction = int (*)(int);
using Dup2Function = int (*)(int, int);
using Dup3Function = int (*)(int, int, int);

// The text must match exactly: a link to the device's path, or another spelling of it such as
// "/dev/./vexlor-port", goes to the real open. An empty variable counts as unset.
static bool is_port_path(const char* path)
{
    if (path == nullptr) return false;
    const char* port = getenv("VEXLOR_QEMU_PORT");
    if (port == nullptr || *port == '\0') port = DEFAULT_PATH;
    return strcmp(path, port) == 0;
}

static bool nonblocking(int fd)
{
    static FcntlFunction real_fcntl = real<FcntlFunction>("fcntl");
    int flags = real_fcntl(fd, F_GETFL);
    // A failed F_GETFL counts as a blocking descriptor.
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// For example, -EIO (-5) sets errno to 5 and returns -1; zero and above pass through and leave
// errno alone.
static int result_or_errno(long result)
{
    if (result >= 0) return static_cast<int>(result);
    errno = static_cast<int>(-result);
    return -1;
}

// A real descriptor stands for the device, so that its number is one no
// other file gets while it is open, and it keeps the flags the kernel
// keeps for the file: O_NONBLOCK, set at the open or later, is read from
// it at each read() and write().
static int open_port(int flags)
{
    static OpenFunction real_open = real<OpenFunction>("open");
    // Of the caller's flags only these two reach the kernel. The access mode is O_RDWR whatever
    // was asked, and O_CREAT or O_TRUNC have no effect.
    int fd = real_open("/dev/null", O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
    if (fd < 0) return fd;
    int result = served_open(fd);
    if (result < 0) {
        static CloseFunction real_close = real<CloseFunction>("close");
        // The real close, as this number was never registered. errno is set from `result` after
        // it, so nothing the close does to errno reaches the caller.
        real_close(fd);
    }
    return result_or_errno(result);
}

static mode_t mode_argument(int flags, va_list arguments)
{
    // O_TMPFILE contains the O_DIRECTORY bit, so the whole value is compared: a plain O_DIRECTORY
    // open passes no mode, and fetching an argument that was not passed is undefined.
    bool has_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return has_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

static int open_with(OpenFunction next, const char* path, int flags, mode_t mode)
{
    if (is_port_path(path)) return open_port(flags);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(path, flags, mode);
}

static int openat_with(OpenatFunction next, int directory, const char* path, int flags, mode_t mode)
{
    // A relative path counts only against the working directory. With VEXLOR_QEMU_PORT=port0,
    // openat(5, "port0") names a file under descriptor 5 and goes on to the real function.
    if (is_port_path(path) && (path[0] == '/' || directory == AT_FDCWD)) return open_port(flags);
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(directory, path, flags, mode);
}

// A descriptor that now refers to the device as well, or -1.
static int copied(int fd, int copy)
{
    // A failed copy returns here with errno still as the real call set it.
    if (copy < 0 || !served_fd(fd)) return copy;
    int result = served_dup(fd, copy);
    if (result < 0) {
        static CloseFunction real_close = real<CloseFunction>("close");
        // A copy that could not be registered is closed, or the caller would hold a plain
        // /dev/null descriptor in place of the device.
        real_close(copy);
    }
    return result_or_errno(result);
}

// dup2 and dup3 close what `copy` referred to before.
static int replaced(int fd, int copy, int result)
{
    // This comes before copied(), which registers the same number: in dup2(7, 9) with both served,
    // 9's old registration goes first, then 9 becomes a copy of 7. After a failed call `copy` is
    // still open, and dup2(7, 7) closes nothing, so both leave the registration alone.
    if (result >= 0 && fd != copy && served_fd(copy)) served_close(copy);
    return copied(fd, result);
}

#pragma GCC visibility push(default)
// Each function below is the C library's function of its symbol's name,
// served where it concerns the port; its name in this file is its own, so
// that the C library's callers elsewhere are never taken for its.
extern "C" {

// The symbol name is given on a separate declaration because GCC accepts no asm label on a
// function's definition.
int interposed_open(const char* path, int flags, ...) __asm__("open");
int interposed_open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static OpenFunction next = real<OpenFunction>("open");
    return open_with(next, path, flags, mode);
}

int interposed_open64(const char* path, int flags, ...) __asm__("open64");
int interposed_open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static OpenFunction next = real<OpenFunction>("open64");
    return open_with(next, path, flags, mode);
}

// glibc's fortified headers turn an open without a mode argument into this call, so a program
// built that way would otherwise miss the wrapper.
int interposed___open_2(const char* path, int flags) __asm__("__open_2");
int interposed___open_2(const char* path, int flags)
{
    static OpenFunction next = real<OpenFunction>("open");
    return open_with(next, path, flags, 0);
}

int interposed___open64_2(const char* path, int flags) __asm__("__open64_2");
int interposed___open64_2(const char* path, int flags)
{
    static OpenFunction next = real<OpenFunction>("open64");
    return open_with(next, path, flags, 0);
}

int interposed_openat(int directory, const char* path, int flags, ...) __asm__("openat");
int interposed_openat(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static OpenatFunction next = real<OpenatFunction>("openat");
    return openat_with(next, directory, path, flags, mode);
}

int interposed_openat64(int directory, const char* path, int flags, ...) __asm__("openat64");
int interposed_openat64(int directory, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    static OpenatFunction next = real<OpenatFunction>("openat64");
    return openat_with(next, directory, path, flags, mode);
}

int interposed_ioctl(int fd, unsigned long request, ...) __asm__("ioctl");
int interposed_ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static IoctlFunction next = real<IoctlFunction>("ioctl");
    // Requests that pp_file_request() picks out go to the kernel even on a served descriptor, and
    // act on the /dev/null file behind it.
    if (served_fd(fd) && !pp_file_request(request)) return result_or_errno(served_ioctl(fd, request, argument));
    return next(fd, request, argument);
}

ssize_t interposed_read(int fd, void* bytes, size_t count) __asm__("read");
ssize_t interposed_read(int fd, void* bytes, size_t count)
{
    if (served_fd(fd)) {
        ssize_t moved = served_read(fd, bytes, count, nonblocking(fd));
        if (moved >= 0) return moved;
        // Converted here and not by result_or_errno(), which would narrow a byte count to int.
        errno = static_cast<int>(-moved);
        return -1;
    }
    static ReadFunction next = real<ReadFunction>("read");
    return next(fd, bytes, count);
}

ssize_t interposed_write(int fd, const void* bytes, size_t count) __asm__("write");
ssize_t interposed_write(int fd, const void* bytes, size_t count)
{
    if (served_fd(fd)) {
        ssize_t moved = served_write(fd, bytes, count, nonblocking(fd));
        if (moved >= 0) return moved;
        errno = static_cast<int>(-moved);
        return -1;
    }
    static WriteFunction next = real<WriteFunction>("write");
    return next(fd, bytes, count);
}

int interposed_close(int fd) __asm__("close");
int interposed_close(int fd)
{
    // Before the real close: once the number is free, another thread's open may get it, and a
    // later served_close would drop that new registration.
    served_close(fd);
    static CloseFunction next = real<CloseFunction>("close");
    return next(fd);
}

static int fcntl_with(FcntlFunction next, int fd, int command, va_list arguments)
{
    // Every command takes an int, a pointer or nothing: a long holds either.
    long argument = va_arg(arguments, long);
    int result = next(fd, command, argument);
    // Only these two commands create a descriptor. The others, F_SETFL among them, act on the
    // /dev/null descriptor, which is where nonblocking() looks for O_NONBLOCK.
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) return copied(fd, result);
    return result;
}

int interposed_fcntl(int fd, int command, ...) __asm__("fcntl");
int interposed_fcntl(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    static FcntlFunction next = real<FcntlFunction>("fcntl");
    // The list is read inside fcntl_with, so va_end waits until it returns.
    int result = fcntl_with(next, fd, command, arguments);
    va_end(arguments);
    return result;
}

int interposed_fcntl64(int fd, int command, ...) __asm__("fcntl64");
int interposed_fcntl64(int fd, int command, ...)
{
    va_list arguments;
    va_start(arguments, command);
    static FcntlFunction next = real<FcntlFunction>("fcntl64");
    int result = fcntl_with(next, fd, command, arguments);
    va_end(arguments);
    return result;
}

int interposed_dup(int fd) __asm__("dup");
int interposed_dup(int fd)
{
    static DupFunction next = real<DupFunction>("dup");
    return copied(fd, next(fd));
}

int interposed_dup2(int fd, int copy) __asm__("dup2");
int interposed_dup2(int fd, int copy)
{
    static Dup2Function next = real<Dup2Function>("dup2");
    return replaced(fd, copy, next(fd, copy));
}

int interposed_dup3(int fd, int copy, int flags) __asm__("dup3");
int interposed_dup3(int fd, int copy, int flags)
{
    static Dup3Function next = real<Dup3Function>("dup3");
    // dup3 refuses equal numbers with EINVAL, so replaced() then sees -1 and changes nothing.
    // `flags` concerns the kernel's descriptor alone.
    return replaced(fd, copy, next(fd, copy, flags));
}

}
#pragma GCC visibility pop
