// The parallel port behind the device qemu passes its port through to: a
// PC port's registers, with one of the simulator's peers on its pins.
#pragma once

#include <cstdint>

struct PortStats {
    int64_t accesses;   // register accesses served
    int64_t taken;      // bytes the peer took from the host
    int64_t given;      // bytes the peer put on the data lines
    int64_t contended;  // accesses during which both sides drove the data lines
};

// Chooses the peer from the environment, opens the recorders and the
// received file, and has the figures printed at exit. A bad setting ends
// the process with one line on standard error and status 2. Only the
// first call does anything.
void port_device_start();

// The claim puts back the control value the kernel keeps for the port:
// 0x0C, data lines driven by the host, the first time.
void port_device_claimed();

void port_device_write_data(uint8_t value);
uint8_t port_device_read_data();
uint8_t port_device_read_status();
// The control lines (bits 0-3) and the direction of the data lines
// (true: turned to input at the host), which a PC port keeps in bit 5 of
// the same register.
void port_device_write_control(uint8_t lines, bool lines_input);
uint8_t port_device_control();

// The IEEE 1284 mode that read() and write() on the device use.
void port_device_set_mode(int mode);
int port_device_mode();

// One EPP data cycle each, run on the peer's pins as a port's EPP machine
// runs it (sim/epp_cycle.h), counted as one access. False when the peer
// did not answer in time.
bool port_device_epp_write(uint8_t value);
bool port_device_epp_read(uint8_t* value);

PortStats port_device_stats();
