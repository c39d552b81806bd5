// Holds a parallel port the way another ppdev client would: opens the
// device, claims it and keeps it until killed, so that vexlor meets a
// port the kernel will not give it.
//   hold_port DEVICE READY_FILE [exclusive]
// READY_FILE is created once the claim is made. With "exclusive" the port
// is taken as lp-like drivers take it for themselves (PPEXCL), which
// refuses other clients outright instead of making them wait.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    bool exclusive = argc == 4 && std::strcmp(argv[3], "exclusive") == 0;
    if (argc != 3 && !exclusive) {
        std::fprintf(stderr, "usage: hold_port DEVICE READY_FILE [exclusive]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0 || (exclusive && ioctl(fd, PPEXCL) != 0) || ioctl(fd, PPCLAIM) != 0) {
        std::fprintf(stderr, "hold_port: cannot %s %s: %s\n", fd < 0 ? "open" : "claim", argv[1], std::strerror(errno));
        return 1;
    }
    int ready = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ready < 0) {
        std::fprintf(stderr, "hold_port: cannot create %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    close(ready);
    for (;;) pause();
}
