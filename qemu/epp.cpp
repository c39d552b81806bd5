#include "qemu/epp.h"

#include "qemu/port_device.h"

#include <cerrno>
#include <linux/parport.h>

// As ppdev answers on a descriptor that does not block: the bytes moved
// before a cycle timed out, or EAGAIN when the first one did. Address
// cycles reach no register of our peers.
static bool data_cycles()
{
    return port_device_mode() == IEEE1284_MODE_EPP;
}

ssize_t qemu_port_epp_write(const uint8_t* bytes, size_t count)
{
    if (!data_cycles()) {
        errno = EIO;
        return -1;
    }
    size_t moved = 0;
    while (moved < count && port_device_epp_write(bytes[moved])) ++moved;
    if (moved == 0 && count > 0) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(moved);
}

ssize_t qemu_port_epp_read(uint8_t* bytes, size_t count)
{
    if (!data_cycles()) {
        errno = EIO;
        return -1;
    }
    size_t moved = 0;
    while (moved < count && port_device_epp_read(&bytes[moved])) ++moved;
    if (moved == 0 && count > 0) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(moved);
}
