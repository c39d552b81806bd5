#include "test/fake_device.h"

#include "platform/device_io.h"
#include "sim/sim_port.h"

#include <cerrno>
#include <cstdio>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <unistd.h>

FakeDevice fake_device;

static const int FAKE_FD = 42;

void fake_device_reset()
{
    fake_device = FakeDevice();
    fake_device.modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
    fake_device.lines = 0x0C;
}

static void log_call(const char* name, int value = -1)
{
    char text[32];
    if (value >= 0)
        snprintf(text, sizeof text, "%s %02x", name, value);
    else
        snprintf(text, sizeof text, "%s", name);
    if (!fake_device.log.empty()) fake_device.log += ", ";
    fake_device.log += text;
}

int device_open(const char* path, int)
{
    log_call(path);
    if (fake_device.open_errno != 0) {
        errno = fake_device.open_errno;
        return -1;
    }
    return FAKE_FD;
}

int device_close(int)
{
    log_call("close");
    return 0;
}

static void update_peer_control()
{
    peer_write(sim_peer(), 0x37A, static_cast<uint8_t>(fake_device.lines | (fake_device.reversed ? 0x20 : 0)));
}

int device_ioctl(int fd, unsigned long request, void* argument)
{
    if (fd != FAKE_FD) {
        errno = EBADF;
        return -1;
    }
    unsigned char* byte = static_cast<unsigned char*>(argument);
    if (request == PPCLAIM) {
        log_call("CLAIM");
        if (fake_device.claim_blocks) {
            pause();
            errno = EINTR;
            return -1;
        }
        if (fake_device.claim_errno != 0) {
            errno = fake_device.claim_errno;
            return -1;
        }
        return 0;
    }
    if (request == PPGETMODES) {
        log_call("GETMODES");
        *static_cast<unsigned int*>(argument) = fake_device.modes;
        return 0;
    }
    ++fake_device.register_calls;
    if (fake_device.register_calls == fake_device.fail_at_call) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case PPWCONTROL:
        log_call("WCONTROL", *byte);
        fake_device.lines = *byte & 0x0F;
        update_peer_control();
        return 0;
    case PPDATADIR:
        log_call("DATADIR", *static_cast<int*>(argument) != 0);
        // A port without input mode ignores the request.
        if (fake_device.modes & PARPORT_MODE_TRISTATE) fake_device.reversed = *static_cast<int*>(argument) != 0;
        update_peer_control();
        return 0;
    case PPWDATA:
        log_call("WDATA", *byte);
        peer_write(sim_peer(), 0x378, *byte);
        return 0;
    case PPRDATA:
        *byte = peer_read(sim_peer(), 0x378);
        log_call("RDATA", *byte);
        return 0;
    case PPRSTATUS:
        *byte = peer_read(sim_peer(), 0x379);
        log_call("RSTATUS", *byte >> 7);
        return 0;
    default:
        log_call("unexpected ioctl");
        errno = EINVAL;
        return -1;
    }
}
