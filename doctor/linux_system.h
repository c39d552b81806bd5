// What the Linux system says of its parallel ports, read from its files:
// the ports parport knows, the drivers loaded, USB printer adapters, the
// device node and who may open it. The roots are settable so that tests
// read a fixture tree.
#pragma once

#include "doctor/findings.h"

struct SystemRoots {
    const char* proc;  // /proc
    const char* sys;   // /sys
    const char* dev;   // /dev
    const char* etc;   // /etc (group, passwd)
};

extern const SystemRoots REAL_ROOTS;

struct SystemState {
    int ports;          // ports the kernel knows
    bool parport_pc;    // modules loaded (or built in)
    bool ppdev;
    bool lp;
};

// The ports the kernel knows (/proc/sys/dev/parport/*), each with its
// base address, IRQ, modes and who holds it.
void check_ports(const SystemRoots* roots, SystemState* state, Findings* findings);
// parport_pc, ppdev and lp (/proc/modules, /sys/module).
void check_modules(const SystemRoots* roots, SystemState* state, Findings* findings);
// /dev/usb/lp*: USB printer adapters, which cannot run the link.
void check_usb_printers(const SystemRoots* roots, Findings* findings);

// Why this process may not open a node of group `gid` and mode `mode`,
// and what to do: the user `uid` and the groups the process has.
void explain_access(const SystemRoots* roots, const char* path, unsigned mode, unsigned gid, unsigned uid,
                    const unsigned* process_groups, int group_count, Findings* findings);

// The node's owner and mode as "root:lp, mode 0660".
void describe_owner(const SystemRoots* roots, unsigned uid, unsigned gid, unsigned mode, char* text, int size);
