#include "backends/ppdev.h"

#include "platform/device_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <unistd.h>

// Without EPP the port would take the data register's cycles as printer
// transfers, or as nothing at all.
void ppdev_require_epp(PpdevPort* port)
{
    unsigned int modes = 0;
    if (!ppdev_ioctl(port, PPGETMODES, &modes) || (modes & PARPORT_MODE_EPP) != 0) return;
    const char* setting = port->host.mode_setting;
    char without[80];
    advise_without_epp(&port->host, without, sizeof without);
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line,
             "%s: %s has no EPP mode, which %s needs (set the port to EPP or ECP+EPP in the BIOS "
             "setup, until /proc/sys/dev/parport/*/modes lists EPP, or %s)\n",
             port->host.program, port->path, setting != nullptr ? setting : "a link in EPP mode", without);
    run_stop(port->host.stop, STOP_FAILED, line);
}

// ppdev's read() tries a cycle that read nothing again and again, for
// ever, unless the descriptor does not block: a peer that never answers
// would hold the program with no report.
// False, with the run stopped, when the port refused.
static bool enter_epp(PpdevPort* port)
{
    if (port->epp_entered) return true;
    int flags = fcntl(port->fd, F_GETFL);
    if (flags < 0 || fcntl(port->fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        ppdev_fail(port, "port access failed on", errno, "check the port and its driver");
        return false;
    }
    int mode = IEEE1284_MODE_EPP;
    if (!ppdev_ioctl(port, PPSETMODE, &mode)) return false;
    port->epp_entered = true;
    port->epp_timed_out = false;
    return true;
}

// One byte through read() or write(): a short count, or EAGAIN from a
// descriptor that does not block, is the cycle's time-out.
static void epp_transfer(PpdevPort* port, unsigned char* byte, bool writing)
{
    if (!enter_epp(port)) return;
    port->epp_outcome_due = true;
    long count;
    do {
        count = writing ? device_write(port->fd, byte, 1) : device_read(port->fd, byte, 1);
    } while (count < 0 && errno == EINTR);
    if (count == 1) return;
    if (count == 0 || errno == EAGAIN || errno == ETIMEDOUT) {
        port->epp_timed_out = true;
        return;
    }
    ppdev_fail(port, "port access failed on", errno, "check the port and its driver");
}

// Without PP_FASTWRITE the kernel checks the time-out flag after every
// cycle and stops at the first that timed out: its count is exactly the
// bytes confirmed. The byte after them has been on the port already, so a
// short count is never written again from there: that would send it twice.
int32_t ppdev_epp_write_block(PpdevPort* port, const uint8_t* bytes, int32_t count)
{
    if (!enter_epp(port)) return 0;
    // The outcome is the count itself: no status read follows the block.
    port->epp_outcome_due = false;
    int32_t done = 0;
    while (done < count) {
        int32_t piece = count - done < PPDEV_EPP_BLOCK ? count - done : PPDEV_EPP_BLOCK;
        long written;
        do {
            written = device_write(port->fd, bytes + done, static_cast<unsigned long>(piece));
        } while (written < 0 && errno == EINTR);
        if (written == piece) {
            done += piece;
            continue;
        }
        if (written >= 0 && written < piece) {
            port->epp_timed_out = true;
            return done + static_cast<int32_t>(written);
        }
        if (written < 0 && (errno == EAGAIN || errno == ETIMEDOUT)) {
            port->epp_timed_out = true;
            return done;
        }
        ppdev_fail(port, "port access failed on", written < 0 ? errno : EIO, "check the port and its driver");
        return done;
    }
    return done;
}

// Without PP_FASTREAD the kernel reads as it writes: the flag checked
// after every cycle, the count exactly the bytes taken before a time-out,
// and only those copied out. The byte after them was never taken: a read
// from there would give the peer's next byte, not that one.
int32_t ppdev_epp_read_block(PpdevPort* port, uint8_t* bytes, int32_t count)
{
    if (!enter_epp(port)) return 0;
    port->epp_outcome_due = false;
    // Through a buffer of its own: `bytes` gets the bytes taken and
    // nothing else, whatever the driver writes past its count.
    unsigned char piece_bytes[PPDEV_EPP_BLOCK];
    int32_t done = 0;
    while (done < count) {
        int32_t piece = count - done < PPDEV_EPP_BLOCK ? count - done : PPDEV_EPP_BLOCK;
        long got;
        do {
            got = device_read(port->fd, piece_bytes, static_cast<unsigned long>(piece));
        } while (got < 0 && errno == EINTR);
        if (got > piece) got = piece;
        if (got > 0) memcpy(bytes + done, piece_bytes, static_cast<size_t>(got));
        if (got == piece) {
            done += piece;
            continue;
        }
        if (got >= 0) {
            port->epp_timed_out = true;
            return done + static_cast<int32_t>(got);
        }
        if (errno == EAGAIN || errno == ETIMEDOUT) {
            port->epp_timed_out = true;
            return done;
        }
        ppdev_fail(port, "port access failed on", errno, "check the port and its driver");
        return done;
    }
    return done;
}

void ppdev_epp_write(PpdevPort* port, uint8_t value)
{
    unsigned char byte = value;
    epp_transfer(port, &byte, true);
}

uint8_t ppdev_epp_read(PpdevPort* port)
{
    unsigned char byte = 0xFF;
    epp_transfer(port, &byte, false);
    return byte;
}
