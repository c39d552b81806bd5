// What the kernel does on the port's pins for read() and write():
// parport's IEEE 1284 modes over parport_pc's registers, and ppdev's loops
// around them.
#include "qemu/ppdev_sleep.h"
#include "qemu/ppdev_state.h"

#include <cerrno>
#include <linux/parport.h>
#include <linux/ppdev.h>

static const size_t PP_BUFFER_SIZE = 1024;
// How long parport_wait_peripheral waits, in the time the kernel counts.
static const long WAIT_PERIPHERAL_MS = 40;
// A descriptor that does not block waits one jiffy for a printer.
static const long NONBLOCKING_JIFFIES = 1;
// ppdev starts a read that moved nothing again until a signal comes. Our
// peers answer within a few cycles or not at all: after this many tries
// (0.1 s of a port's time outs) the read is asleep for good.
static const int TRIES_BEFORE_SLEEP = 10000;

// One cycle of the port's EPP machine, a write of `*out` or a read into
// `*in`. Address cycles strobe nSELECTIN, which no peer of ours answers:
// the machine waits for nothing and gives up.
static bool epp_cycle(const uint8_t* out, uint8_t* in, bool address)
{
    PortHardware* hardware = &port_state.hardware;
    if (address) return false;
    return out != nullptr ? hardware->epp_write(hardware->context, *out) : hardware->epp_read(hardware->context, in);
}

static void clear_timeout()
{
    port_state.hardware.clear_timeout(port_state.hardware.context);
}

// parport_pc's EPP block, from `out` or into `in`: a cycle a byte, the
// time-out flag looked at after each and cleared after the one that timed
// out; with PARPORT_EPP_FAST every cycle of a block runs and one look at
// the end tells whether any timed out.
static ssize_t epp_transfer(const uint8_t* out, uint8_t* in, size_t count, bool fast, bool address)
{
    if (fast && count > 1) {
        bool timed_out = false;
        for (size_t i = 0; i < count; ++i)
            if (!epp_cycle(out != nullptr ? &out[i] : nullptr, in != nullptr ? &in[i] : nullptr, address))
                timed_out = true;
        if (!timed_out) return static_cast<ssize_t>(count);
        clear_timeout();
        return -EIO;
    }
    size_t done = 0;
    for (; done < count; ++done) {
        if (!epp_cycle(out != nullptr ? &out[done] : nullptr, in != nullptr ? &in[done] : nullptr, address)) {
            clear_timeout();
            break;
        }
    }
    return static_cast<ssize_t>(done);
}

// With PP_W91284PIC the peripheral tells through nFAULT that it has
// bytes, and PAPEROUT that it has 16.
static ssize_t w91284pic_read(uint8_t* bytes, size_t count, bool address)
{
    size_t got = 0;
    uint8_t status = port_read_status();
    while (!(status & PARPORT_STATUS_ERROR) && got < count) {
        size_t block = count - got >= 16 && (status & PARPORT_STATUS_PAPEROUT) ? 16 : 1;
        for (size_t i = 0; i < block; ++i) epp_cycle(nullptr, &bytes[got + i], address);
        got += block;
        status = port_read_status();
        if (status & STATUS_EPP_TIMEOUT) clear_timeout();
    }
    return static_cast<ssize_t>(got);
}

// A printer's handshake: wait for it to be ready (not BUSY, no error),
// the byte, a pulse of nSTROBE.
static bool printer_ready(long timeout_jiffies)
{
    const uint8_t ready = PARPORT_STATUS_ERROR | PARPORT_STATUS_BUSY;
    const uint8_t upset = PARPORT_STATUS_PAPEROUT | PARPORT_STATUS_SELECT | PARPORT_STATUS_ERROR;
    long waited_ms = 0;
    long pause_ms = 10;
    do {
        if (port_wait_peripheral(ready, ready)) return true;
        if ((port_read_status() & upset) != (PARPORT_STATUS_SELECT | PARPORT_STATUS_ERROR)) return false;
        waited_ms += WAIT_PERIPHERAL_MS + pause_ms;
        pause_ms *= 2;
    } while (waited_ms * KERNEL_HZ < timeout_jiffies * 1000);
    return false;
}

static ssize_t compat_write(const uint8_t* bytes, size_t count, long timeout_jiffies)
{
    const uint8_t idle = PARPORT_CONTROL_SELECT | PARPORT_CONTROL_INIT;
    port_state.phase = PHASE_FWD_DATA;
    port_write_control(idle);
    port_data_forward();
    size_t written = 0;
    while (written < count && printer_ready(timeout_jiffies)) {
        port_state.hardware.write_data(port_state.hardware.context, bytes[written]);
        port_write_control(idle | PARPORT_CONTROL_STROBE);
        port_write_control(idle);
        ++written;
    }
    port_state.phase = PHASE_FWD_IDLE;
    return static_cast<ssize_t>(written);
}

// nFAULT high: the peripheral has no more; the host goes to reverse idle.
static bool reverse_data_ends()
{
    if ((port_read_status() & PARPORT_STATUS_ERROR) == 0) return false;
    port_frob_control(PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD);
    port_state.phase = PHASE_REV_IDLE;
    return true;
}

static void reverse_phase_after(bool all)
{
    if (all) port_state.phase = (port_read_status() & PARPORT_STATUS_ERROR) ? PHASE_HBUSY_DNA : PHASE_HBUSY_DAVAIL;
}

static ssize_t nibble_read(uint8_t* bytes, size_t count)
{
    size_t nibbles = count * 2;
    size_t i = 0;
    uint8_t byte = 0;
    for (; i < nibbles; ++i) {
        if ((i & 1) == 0 && reverse_data_ends()) break;
        port_frob_control(PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD);
        port_state.phase = PHASE_REV_DATA;
        if (!port_wait_peripheral(PARPORT_STATUS_ACK, 0)) {
            port_frob_control(PARPORT_CONTROL_AUTOFD, 0);
            break;
        }
        uint8_t nibble = static_cast<uint8_t>(port_read_status() >> 3);
        nibble = static_cast<uint8_t>(((nibble & 0x10) == 0 ? (nibble | 8) : (nibble & ~8)) & 0x0F);
        port_frob_control(PARPORT_CONTROL_AUTOFD, 0);
        if (!port_wait_peripheral(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK)) break;
        if (i & 1)
            bytes[i / 2] = static_cast<uint8_t>(byte | (nibble << 4));
        else
            byte = nibble;
    }
    // The kernel compares the bytes with the nibbles asked for here.
    reverse_phase_after(i / 2 == nibbles);
    return static_cast<ssize_t>(i / 2);
}

static ssize_t byte_read(uint8_t* bytes, size_t count)
{
    size_t done = 0;
    for (; done < count; ++done) {
        if (reverse_data_ends()) break;
        port_data_reverse();
        port_frob_control(PARPORT_CONTROL_AUTOFD, PARPORT_CONTROL_AUTOFD);
        port_state.phase = PHASE_REV_DATA;
        if (!port_wait_peripheral(PARPORT_STATUS_ACK, 0)) {
            port_frob_control(PARPORT_CONTROL_AUTOFD, 0);
            break;
        }
        bytes[done] = port_state.hardware.read_data(port_state.hardware.context);
        port_frob_control(PARPORT_CONTROL_AUTOFD, 0);
        if (!port_wait_peripheral(PARPORT_STATUS_ACK, PARPORT_STATUS_ACK)) break;
        port_frob_control(PARPORT_CONTROL_STROBE, PARPORT_CONTROL_STROBE);
        port_frob_control(PARPORT_CONTROL_STROBE, 0);
    }
    reverse_phase_after(done == count);
    return static_cast<ssize_t>(done);
}

static int plain_mode()
{
    return port_state.mode & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
}

static bool address_mode()
{
    return (port_state.mode & IEEE1284_ADDR) != 0;
}

// parport_read. The software EPP and the ECP modes are left out: no peer
// of ours speaks them.
static ssize_t parport_read(uint8_t* bytes, size_t count)
{
    switch (plain_mode()) {
    case IEEE1284_MODE_COMPAT:
        if ((port_state.setup.modes & PARPORT_MODE_TRISTATE) && port_negotiate(IEEE1284_MODE_BYTE) == 0)
            return byte_read(bytes, count);
        if (port_negotiate(IEEE1284_MODE_NIBBLE) != 0) return -EIO;
        return nibble_read(bytes, count);
    case IEEE1284_MODE_NIBBLE:
        return nibble_read(bytes, count);
    case IEEE1284_MODE_BYTE:
        return byte_read(bytes, count);
    case IEEE1284_MODE_EPP:
        return epp_transfer(nullptr, bytes, count, false, address_mode());
    default:
        return -ENOSYS;
    }
}

static ssize_t parport_write(const uint8_t* bytes, size_t count, long timeout_jiffies)
{
    switch (plain_mode()) {
    case IEEE1284_MODE_NIBBLE:
    case IEEE1284_MODE_BYTE:
        port_negotiate(IEEE1284_MODE_COMPAT);
        return compat_write(bytes, count, timeout_jiffies);
    case IEEE1284_MODE_COMPAT:
        return compat_write(bytes, count, timeout_jiffies);
    case IEEE1284_MODE_EPP:
        return epp_transfer(bytes, nullptr, count, false, address_mode());
    default:
        return -ENOSYS;
    }
}

static ssize_t read_once(const Opening* opening, uint8_t* bytes, size_t count)
{
    if (plain_mode() != IEEE1284_MODE_EPP) return parport_read(bytes, count);
    if (opening->flags & PP_W91284PIC) return w91284pic_read(bytes, count, address_mode());
    return epp_transfer(nullptr, bytes, count, (opening->flags & PP_FASTREAD) != 0, address_mode());
}

// ppdev starts a read that moved nothing again, for ever unless the
// descriptor does not block; only a signal ends it, and a handler set
// with SA_RESTART starts it once more.
ssize_t pp_read(int index, void* bytes, size_t count, bool nonblocking)
{
    if (index < 0 || index >= OPENINGS || !openings[index].open) return -EBADF;
    const Opening* opening = &openings[index];
    if (!opening->claimed) return -EINVAL;
    if (count == 0) return 0;
    if (bytes == nullptr) return -EFAULT;
    size_t need = count < PP_BUFFER_SIZE ? count : PP_BUFFER_SIZE;
    for (;;) {
        for (int tries = 0; tries < TRIES_BEFORE_SLEEP; ++tries) {
            ssize_t got = read_once(opening, static_cast<uint8_t*>(bytes), need);
            if (got != 0) return got;
            if (nonblocking) return -EAGAIN;
        }
        port_state.hardware.sleeps(port_state.hardware.context, "read()");
        if (sleep_interruptibly(SLEEP_FOR_EVER) == SLEEP_HANDLED) return -EINTR;
    }
}

// ppdev writes through its buffer: on a descriptor that does not block one
// buffer's worth, else on until all is written or a buffer's first byte
// is refused. A later buffer starts at the byte whose cycle timed out.
ssize_t pp_write(int index, const void* bytes, size_t count, bool nonblocking)
{
    if (index < 0 || index >= OPENINGS || !openings[index].open) return -EBADF;
    const Opening* opening = &openings[index];
    if (!opening->claimed) return -EINVAL;
    long timeout_jiffies = nonblocking ? NONBLOCKING_JIFFIES : opening->timeout_jiffies;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    ssize_t written = 0;
    while (static_cast<size_t>(written) < count) {
        if (from == nullptr) return written != 0 ? written : -EFAULT;
        size_t piece = count - static_cast<size_t>(written);
        if (piece > PP_BUFFER_SIZE) piece = PP_BUFFER_SIZE;
        ssize_t wrote;
        if ((opening->flags & PP_FASTWRITE) && plain_mode() == IEEE1284_MODE_EPP)
            wrote = epp_transfer(from + written, nullptr, piece, true, address_mode());
        else
            wrote = parport_write(from + written, piece, timeout_jiffies);
        if (wrote <= 0) {
            if (written == 0) written = wrote;
            break;
        }
        written += wrote;
        if (nonblocking) break;
    }
    return written;
}
