// Holds a parallel port the way another ppdev client would: opens the
// device, claims it and keeps it until killed, so that vexlor meets a
// port the kernel will not give it.
//   hold_port DEVICE READY_FILE
// READY_FILE is created once the claim is made.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_port DEVICE READY_FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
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
