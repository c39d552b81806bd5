#include "qemu/ppdev_answers.h"

#include "qemu/ppdev_sleep.h"
#include "qemu/ppdev_state.h"

#include <cerrno>
#include <cstdint>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>

PortState port_state;
Opening openings[OPENINGS];
PortWorld port_world = {false, false, false, -1, -1};

// What a device's first claim loads: INIT high, SELECT IN low, the data
// lines driven by the host.
static const uint8_t FIRST_CONTROL = 0x0C;
static const long DEFAULT_TIMEOUT_JIFFIES = 5 * KERNEL_HZ;

// PPGETTIME and PPSETTIME in both forms a 64-bit kernel takes.
static const unsigned long GETTIME32 = _IOR(PP_IOCTL, 0x95, int32_t[2]);
static const unsigned long SETTIME32 = _IOW(PP_IOCTL, 0x96, int32_t[2]);
static const unsigned long GETTIME64 = _IOR(PP_IOCTL, 0x95, int64_t[2]);
static const unsigned long SETTIME64 = _IOW(PP_IOCTL, 0x96, int64_t[2]);

void pp_answers_start(const PortHardware* hardware, const PortSetup* setup)
{
    port_state.hardware = *hardware;
    port_state.setup = *setup;
    port_state.control = FIRST_CONTROL;
    // The interrupt enable only with a line; the direction only on a port
    // that can turn its data lines.
    port_state.writable = static_cast<uint8_t>(~CTL_BIT_INTERRUPT);
    if (setup->interrupt) port_state.writable |= CTL_BIT_INTERRUPT;
    if ((setup->modes & PARPORT_MODE_TRISTATE) == 0) port_state.writable &= static_cast<uint8_t>(~CTL_BIT_LINES_INPUT);
    port_state.mode = IEEE1284_MODE_COMPAT;
    port_state.phase = PHASE_FWD_IDLE;
    port_state.holder = -1;
    port_state.saved_mode = IEEE1284_MODE_COMPAT;
    port_state.saved_phase = PHASE_FWD_IDLE;
    for (Opening& opening : openings) opening = Opening();
    port_world = PortWorld{false, false, false, -1, -1};
}

static int initial_phase(int mode)
{
    int plain = mode & ~(IEEE1284_DEVICEID | IEEE1284_ADDR);
    return plain == IEEE1284_MODE_NIBBLE || plain == IEEE1284_MODE_BYTE ? PHASE_REV_IDLE : PHASE_FWD_IDLE;
}

int pp_open()
{
    for (int i = 0; i < OPENINGS; ++i) {
        if (openings[i].open) continue;
        openings[i] = Opening();
        openings[i].open = true;
        openings[i].mode = IEEE1284_MODE_COMPAT;
        openings[i].phase = initial_phase(IEEE1284_MODE_COMPAT);
        return i;
    }
    return -EMFILE;
}

// A device may join the port unless one there is exclusive, and may be
// exclusive only when it is the port's only one.
static int register_device(int index)
{
    if (port_world.missing) return -ENXIO;
    bool others = port_world.other_device || port_world.other_exclusive;
    bool exclusive_there = port_world.other_exclusive;
    for (int i = 0; i < OPENINGS; ++i) {
        if (i == index || !openings[i].registered) continue;
        others = true;
        if (openings[i].exclusive) exclusive_there = true;
    }
    if (exclusive_there || (openings[index].exclusive && others)) return -ENXIO;
    openings[index].registered = true;
    openings[index].saved_control = static_cast<uint8_t>(FIRST_CONTROL | (port_state.setup.interrupt ? CTL_BIT_INTERRUPT : 0));
    openings[index].timeout_jiffies = DEFAULT_TIMEOUT_JIFFIES;
    return 0;
}

// The interrupt enable reaches no pin: the kernel's write of it is kept in
// the soft copy only.
static void enable_interrupt()
{
    port_state.control = static_cast<uint8_t>(port_state.control | (CTL_BIT_INTERRUPT & port_state.writable));
}

// The claim sleeps while the port is held: by another program until it
// lets go, by another opening of this process until a signal (its holder
// would have to let go from a signal handler).
static int wait_for_port()
{
    for (;;) {
        long long now = monotonic_ms();
        long long until = port_world.held_until_ms;
        bool program_holds = until == HELD_FOR_EVER || until > now;
        if (!program_holds && port_state.holder < 0) return 0;
        long long deadline = port_state.holder >= 0 || until == HELD_FOR_EVER ? SLEEP_FOR_EVER : until;
        if (port_world.stop_at_ms >= 0) {
            if (now >= port_world.stop_at_ms) {
                port_world.stop_at_ms = -1;
                return -EINTR;
            }
            if (deadline == SLEEP_FOR_EVER || port_world.stop_at_ms < deadline) deadline = port_world.stop_at_ms;
        }
        if (deadline == SLEEP_FOR_EVER) port_state.hardware.sleeps(port_state.hardware.context, "PPCLAIM");
        if (sleep_interruptibly(deadline) != SLEEP_TIME_UP) return -EINTR;
    }
}

static void take_port(int index)
{
    Opening* opening = &openings[index];
    port_state.holder = index;
    port_state.control = static_cast<uint8_t>(opening->saved_control & port_state.writable);
    port_state.hardware.write_control(port_state.hardware.context, port_state.control, true);
    opening->claimed = true;
    enable_interrupt();
    port_state.saved_mode = port_state.mode;
    port_state.saved_phase = port_state.phase;
    port_state.mode = opening->mode;
    port_state.phase = opening->phase;
}

static void let_go(int index)
{
    Opening* opening = &openings[index];
    opening->mode = port_state.mode;
    opening->phase = port_state.phase;
    port_state.mode = port_state.saved_mode;
    port_state.phase = port_state.saved_phase;
    opening->saved_control = port_state.control;
    opening->claimed = false;
    port_state.holder = -1;
}

static int claim(int index)
{
    if (openings[index].claimed) return -EINVAL;
    if (!openings[index].registered) {
        int error = register_device(index);
        if (error != 0) return error;
    }
    int error = wait_for_port();
    if (error != 0) return error;
    take_port(index);
    return 0;
}

// A program that ends in another mode than compatibility gets the port
// negotiated back to it, on the pins, as ppdev does for it. (An opening
// that let go of the port in such a mode while another holds it now would
// have the kernel's close wait for the port: left alone here.)
void pp_release(int index)
{
    if (index < 0 || index >= OPENINGS || !openings[index].open) return;
    Opening* opening = &openings[index];
    bool negotiate_back = false;
    if (!opening->claimed && opening->registered && opening->mode != IEEE1284_MODE_COMPAT &&
        port_state.holder < 0) {
        take_port(index);
        negotiate_back = true;
    } else if (opening->claimed && port_state.mode != IEEE1284_MODE_COMPAT) {
        negotiate_back = true;
    }
    if (negotiate_back) port_negotiate(IEEE1284_MODE_COMPAT, true);
    if (opening->claimed) let_go(index);
    *opening = Opening();
}

bool pp_file_request(unsigned long request)
{
    return request == FIONBIO || request == FIOCLEX || request == FIONCLEX || request == FIOASYNC;
}

template <typename T> static int put(void* argument, T value)
{
    if (argument == nullptr) return -EFAULT;
    *static_cast<T*>(argument) = value;
    return 0;
}

template <typename T> static int get(const void* argument, T* value)
{
    if (argument == nullptr) return -EFAULT;
    *value = *static_cast<const T*>(argument);
    return 0;
}

static int set_timeout(Opening* opening, int64_t seconds, int64_t microseconds)
{
    if (seconds < 0 || microseconds < 0) return -EINVAL;
    long jiffies = static_cast<long>((microseconds * KERNEL_HZ + 999999) / 1000000 + seconds * KERNEL_HZ);
    if (jiffies <= 0) return -EINVAL;
    opening->timeout_jiffies = jiffies;
    return 0;
}

template <typename T> static int put_timeout(void* argument, const Opening* opening)
{
    T time[2] = {static_cast<T>(opening->timeout_jiffies / KERNEL_HZ),
                 static_cast<T>(opening->timeout_jiffies % KERNEL_HZ * (1000000 / KERNEL_HZ))};
    if (argument == nullptr) return -EFAULT;
    static_cast<T*>(argument)[0] = time[0];
    static_cast<T*>(argument)[1] = time[1];
    return 0;
}

template <typename T> static int take_timeout(const void* argument, Opening* opening)
{
    if (argument == nullptr) return -EFAULT;
    const T* time = static_cast<const T*>(argument);
    return set_timeout(opening, time[0], time[1]);
}

// The requests that need no claim.
static bool unclaimed_ioctl(int index, unsigned long request, void* argument, int* result)
{
    Opening* opening = &openings[index];
    int value = 0;
    switch (request) {
    case PPCLAIM:
        *result = claim(index);
        return true;
    case PPEXCL:
        if (opening->registered)
            *result = opening->exclusive ? 0 : -EINVAL;  // too late to ask
        else
            opening->exclusive = true;
        return true;
    case PPSETMODE:
        // Set, not negotiated.
        if ((*result = get(argument, &value)) != 0) return true;
        opening->mode = value;
        opening->phase = initial_phase(value);
        if (opening->claimed) {
            port_state.mode = value;
            port_state.phase = opening->phase;
        }
        return true;
    case PPSETPHASE:
        if ((*result = get(argument, &value)) != 0) return true;
        opening->phase = value;
        if (opening->claimed) port_state.phase = value;
        return true;
    case PPGETMODE:
        *result = put(argument, opening->claimed ? port_state.mode : opening->mode);
        return true;
    case PPGETPHASE:
        *result = put(argument, opening->claimed ? port_state.phase : opening->phase);
        return true;
    case PPGETMODES:
        *result = port_world.missing ? -ENODEV : put(argument, port_state.setup.modes);
        return true;
    case PPSETFLAGS:
        if ((*result = get(argument, &value)) == 0) opening->flags = value & PP_FLAGMASK;
        return true;
    case PPGETFLAGS:
        *result = put(argument, opening->flags);
        return true;
    default:
        return false;
    }
}

static int negotiate(const void* argument)
{
    int mode = 0;
    int result = get(argument, &mode);
    if (result != 0) return result;
    result = port_negotiate(mode);
    enable_interrupt();
    if (result == -1) return -EIO;     // not an IEEE 1284 peripheral
    if (result == 1) return -ENXIO;    // it refused the mode
    return result;
}

static int claimed_ioctl(int index, unsigned long request, void* argument)
{
    Opening* opening = &openings[index];
    PortHardware* hardware = &port_state.hardware;
    unsigned char bytes[2] = {0, 0};
    int value = 0;
    int result = 0;
    switch (request) {
    case PPRSTATUS:
        return argument == nullptr ? -EFAULT : put(argument, port_read_status());
    case PPRDATA:
        return argument == nullptr ? -EFAULT : put(argument, hardware->read_data(hardware->context));
    case PPRCONTROL:
        return put(argument, static_cast<unsigned char>(port_state.control & CTL_LINES));
    case PPYIELD:
        return 0;  // nobody waits for the port while its holder runs
    case PPRELEASE:
        let_go(index);
        return 0;
    case PPWCONTROL:
        if ((result = get(argument, &bytes[0])) == 0) port_write_control(bytes[0]);
        return result;
    case PPWDATA:
        if ((result = get(argument, &bytes[0])) == 0) hardware->write_data(hardware->context, bytes[0]);
        return result;
    case PPFCONTROL:
        if (argument == nullptr) return -EFAULT;
        port_frob_control(static_cast<unsigned char*>(argument)[0], static_cast<unsigned char*>(argument)[1]);
        return 0;
    case PPDATADIR:
        if ((result = get(argument, &value)) != 0) return result;
        if (value != 0)
            port_data_reverse();
        else
            port_data_forward();
        return 0;
    case PPNEGOT:
        return negotiate(argument);
    case PPWCTLONIRQ:
        return get(argument, &bytes[0]);
    case PPCLRIRQ:
        return put(argument, 0);  // our peers never pull nACK low: no interrupt comes
    default:
        break;
    }
    if (request == SETTIME32) return take_timeout<int32_t>(argument, opening);
    if (request == SETTIME64) return take_timeout<int64_t>(argument, opening);
    if (request == GETTIME32) return put_timeout<int32_t>(argument, opening);
    if (request == GETTIME64) return put_timeout<int64_t>(argument, opening);
    return -EINVAL;
}

int pp_ioctl(int index, unsigned long request, void* argument)
{
    if (index < 0 || index >= OPENINGS || !openings[index].open) return -EBADF;
    int result = 0;
    if (unclaimed_ioctl(index, request, argument, &result)) return result;
    // Everything else, unknown requests too, needs the claim first.
    if (!openings[index].claimed) return -EINVAL;
    return claimed_ioctl(index, request, argument);
}
