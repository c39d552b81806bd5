// A stand-in for /dev/parport0 behind the ppdev port's system calls: it
// logs each call, can be told to fail, and passes the registers on to
// the simulated peer, as the port's pins would.
#pragma once

#include <string>

struct FakeDevice {
    int open_errno;          // non-zero: open fails with it
    int claim_errno;         // non-zero: PPCLAIM fails with it
    bool claim_blocks;       // PPCLAIM sleeps until a signal, as when the port is held
    unsigned int modes;      // what PPGETMODES reports
    int fail_at_call;        // register ioctl number (from 1) that fails with EIO; 0 never
    bool reversed;           // data lines turned to input
    uint8_t lines;           // control bits 0-3 last written
    int register_calls;
    std::string log;
};

extern FakeDevice fake_device;
void fake_device_reset();
