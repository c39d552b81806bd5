// ppdev's answers for one PC-style port, as the kernel's ppdev and
// parport_pc give them: the claim and its rules, the register requests,
// and read() and write() in the IEEE 1284 mode set, with the waits and
// counts of the kernel's. The port's registers and its EPP machine belong
// to whoever uses the answers: the qemu port device puts our peers behind
// them, the tests' stand-in device the simulator's model. Each answer is a
// result >= 0 or -errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// A PC-style port's registers, as parport_pc reaches them. `own` marks
// what the kernel does to the port on its own (the control value put back
// at a claim, a mode left at the last close), not for a request.
struct PortHardware {
    void* context;
    void (*write_data)(void* context, uint8_t value);
    uint8_t (*read_data)(void* context);
    // Bits 3-7 from the peer's lines, bit 0 the port's EPP time-out flag.
    uint8_t (*read_status)(void* context, bool own);
    // Bits 0-3 the lines, bit 4 the interrupt enable, bit 5 the data lines
    // turned to input.
    void (*write_control)(void* context, uint8_t value, bool own);
    // One cycle of the port's EPP machine at base + 4; false when it timed
    // out, which sets the port's time-out flag.
    bool (*epp_write)(void* context, uint8_t value);
    bool (*epp_read)(void* context, uint8_t* value);
    void (*clear_timeout)(void* context);
    // A call the kernel keeps asleep until a signal comes (`what` says
    // which): told before each such sleep, which may well never end.
    void (*sleeps)(void* context, const char* what);
};

struct PortSetup {
    unsigned int modes;  // PARPORT_MODE_*, as parport_pc found them
    bool interrupt;      // the port has its interrupt line
};

// What else there is on the port, as the tests set it: the kernel's
// answers depend on it.
struct PortWorld {
    bool missing;              // no port behind the device: the claim fails with ENXIO
    bool other_device;         // another driver (lp) has a device registered on the port
    bool other_exclusive;      // ... registered exclusively
    long long held_until_ms;   // another program holds the port until then (monotonic); -1 not, -2 for ever
    long long stop_at_ms;      // the program is stopped and continued then (Ctrl-Z, fg); -1 never
};

const long long HELD_FOR_EVER = -2;

extern PortWorld port_world;

// Forgets every opening and puts the port in its state after parport_pc's
// probe, with nothing else on it.
void pp_answers_start(const PortHardware* hardware, const PortSetup* setup);

// An opening of the device: the index to give the others, or -EMFILE.
int pp_open();
// The last descriptor of an opening is closed.
void pp_release(int opening);
int pp_ioctl(int opening, unsigned long request, void* argument);
ssize_t pp_read(int opening, void* bytes, size_t count, bool nonblocking);
ssize_t pp_write(int opening, const void* bytes, size_t count, bool nonblocking);

// The requests the kernel answers for every file before the driver sees
// them (FIONBIO, FIOCLEX, FIONCLEX, FIOASYNC): the descriptor's own.
bool pp_file_request(unsigned long request);
