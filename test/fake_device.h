// A stand-in for a ppdev device behind the port's system calls. It does
// what the kernel's ppdev does where the port layer can tell: open hands
// out the lowest free descriptor (of a file that records whatever is
// written into it), register ioctls need a claim, the claim loads the
// control value 0x0C and sets interrupt-enable, sleeps interruptibly while
// another program holds the port, and fails where the kernel's fails;
// PPWCONTROL with bit 5 reverses the data lines; PPDATADIR is ignored by a
// port without input mode. PPSETMODE(IEEE1284_MODE_EPP) makes read() and
// write() run EPP cycles on the pins, only from the control states a port
// runs them from (lines 0x04: forward for a write, reversed for a read);
// write() stops at the first cycle the peer does not answer (the kernel
// checks each one) and, on a descriptor that does not block, after at most
// ppdev's 1024-byte buffer; a read() the peer does not answer gives a
// short count, or, on a blocking descriptor, a read() that ppdev would
// retry for ever. The pins go on to the simulated peer. Every
// call is logged, into `log` and, for a test whose port code runs in a
// child process, into the descriptor `log_fd`.
#pragma once

#include <cstdint>
#include <string>

struct FakeDevice {
    int open_errno;          // non-zero: open fails with it
    bool ppdev_registered;   // the kernel lists ppdev among its drivers
    int claim_errno;         // non-zero: PPCLAIM fails with it
    long claim_held_ms;      // another program holds the port this long after the first PPCLAIM
    long claim_stop_at_ms;   // a stop and continue ends the claim's sleep then; -1 never
    unsigned int modes;      // what PPGETMODES reports
    int fail_at_call;        // register ioctl number (from 1) that fails with EIO; 0 never
    bool claimed;
    bool reversed;           // data lines turned to input
    uint8_t control;         // the control register: bits 0-3 and the kernel's interrupt-enable
    bool control_written;    // the program has written a control value since the claim
    int clashes;             // times host and an INIT-enabled peer came to drive the lines together
    int contentions;         // times host and the peer model drove the lines together
    int register_calls;
    int mode;                // what PPSETMODE set; compatibility at the claim
    int transfer_calls;      // read() and write() calls
    int log_fd;              // -1: no copy of the log
    std::string log;
};

extern FakeDevice fake_device;
void fake_device_reset();

// What has been written into the device as into a file: nothing, when
// only the port operations reach it.
std::string fake_device_written();

// Everything in the file behind `fd`, from its start, whatever the
// descriptor's offset.
std::string descriptor_text(int fd);
