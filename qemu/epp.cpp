#include "qemu/epp.h"

#include <cerrno>

// No peer answers EPP cycles yet: each one fails as a cycle that timed
// out does, which qemu shows its guest as the EPP time-out flag.
ssize_t qemu_port_epp_write(const uint8_t*, size_t)
{
    errno = EIO;
    return -1;
}

ssize_t qemu_port_epp_read(uint8_t*, size_t)
{
    errno = EIO;
    return -1;
}
