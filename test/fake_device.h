// A stand-in for a ppdev device behind the port's system calls
// (platform/device_io.h). Its answers are the kernel's, from the same
// emulation the qemu port device serves (qemu/ppdev_answers.h): open hands
// out the lowest free descriptor, of a file of its own that records
// whatever is written into it as into a file; the claim, its rules and its
// sleep, the register requests, and read() and write() with ppdev's
// counts, errors and waits, on the descriptor's O_NONBLOCK as it stands at
// each call. The pins go on to a simulated peer of its own (fake_peer()). On top of
// the kernel's answers, the errors a test asks for: at open, at the claim,
// at the n-th register request. Every call is logged, into `log` and, for
// a test whose port code runs in a child process, into the descriptor
// `log_fd`.
//
// A claim of a port another program holds sleeps, as the kernel's does,
// until the holder lets go (claim_held_ms) or a signal the sleeping thread
// does not block comes; the C library's cancellation signal, sent to a
// thread cancelled asynchronously, is one. Each path is a device node of
// its own, numbered in the order the paths are first opened
// (device_node()), unless `link_path` names a symbolic link to another.
// Calls from several threads at once are made one at a time when
// `node_ports` is set.
#pragma once

#include "sim/peer/peer.h"

#include <cstdint>
#include <string>

struct FakeDevice {
    int open_errno;          // non-zero: open fails with it
    bool ppdev_registered;   // the kernel lists ppdev among its drivers
    int claim_errno;         // non-zero: PPCLAIM fails with it
    long claim_held_ms;      // another program holds the port this long after the first PPCLAIM
    long claim_stop_at_ms;   // a stop and continue ends the claim's sleep then; -1 never
    unsigned int modes;      // what parport_pc found the port can do (PPGETMODES)
    bool port_missing;       // no port behind the device
    bool other_device;       // another driver (lp) has registered a device on the port
    bool other_exclusive;    // ... exclusively
    int fail_at_call;        // register request number (from 1) that fails with EIO; 0 never
    uint8_t control;         // the control register as the pins have it
    bool control_written;    // the program has written a control value since the claim
    int clashes;             // times host and an INIT-enabled peer came to drive the lines together
    int contentions;         // times host and the peer model drove the lines together
    int register_calls;      // requests on a claimed port, but PPGETMODES
    int transfer_calls;      // read() and write() calls
    int cycles;              // EPP cycles the port ran, answered or not
    int sleeps;              // calls the kernel would hold until a signal
    int log_fd;              // -1: no copy of the log
    const char* link_path;   // non-null: a symbolic link to the node of link_target
    const char* link_target;
    // Each node a port of its own, claimed at once while no other opening
    // of the node holds it (the register requests are not for such a
    // port); calls from several threads are made one at a time.
    bool node_ports;
    int shared_claims;       // node_ports: claims of a node another opening held (refused, EBUSY)
    std::string log;
};

extern FakeDevice fake_device;
// Leaves the peer as it is.
void fake_device_reset();

// The peer behind the device's pins, and its settings.
Peer* fake_peer();
void fake_peer_configure(const PeerConfig* config);

// Openings of the device not yet closed, and whether any of them (or
// the port's model) holds the port claimed.
int fake_device_openings();
bool fake_device_claimed();

// What has been written into the device's openings as into a file:
// nothing, when only the port operations reach it.
std::string fake_device_written();

// Everything in the file behind `fd`, from its start, whatever the
// descriptor's offset.
std::string descriptor_text(int fd);
