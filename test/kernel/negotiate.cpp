// Asks the port for an IEEE 1284 device ID as lp, CUPS and the kernel's
// own probe do: a nibble-mode negotiation with the device-ID flag, then
// back to compatibility mode, between a claim and a release. Whatever the
// peer makes of it, the pins go through the negotiation's sequence.
//   negotiate DEVICE
// Prints what each negotiation returned; fails only when the port cannot
// be opened, claimed or released.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int fail(const char* what, const char* device)
{
    std::fprintf(stderr, "negotiate: cannot %s %s: %s\n", what, device, std::strerror(errno));
    return 1;
}

static void negotiate(int fd, int mode, const char* name)
{
    // ppdev turns a handshake nobody answered into EIO and a mode the
    // peripheral refused into ENXIO; either way the pins went through it.
    int result = ioctl(fd, PPNEGOT, &mode);
    const char* outcome = result == 0 ? "accepted"
                          : errno == EIO ? "no IEEE 1284 peripheral answered"
                          : errno == ENXIO ? "the peripheral refused the mode"
                                           : std::strerror(errno);
    std::printf("%s: %s\n", name, outcome);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: negotiate DEVICE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) return fail("open", argv[1]);
    if (ioctl(fd, PPCLAIM) != 0) return fail("claim", argv[1]);
    negotiate(fd, IEEE1284_MODE_NIBBLE | IEEE1284_DEVICEID, "device ID");
    negotiate(fd, IEEE1284_MODE_COMPAT, "compatibility");
    if (ioctl(fd, PPRELEASE) != 0) return fail("release", argv[1]);
    close(fd);
    return 0;
}
