// What the Linux system says of its parallel ports, read from its files:
// the ports parport knows, the drivers loaded, USB printer adapters, the
// device node and who may open it (users and groups as the system's own
// lookup knows them). The roots and the lookup are settable so that tests
// read a fixture tree and answer for the user database.
#pragma once

#include "doctor/findings.h"

struct SystemRoots {
    const char* proc;  // /proc
    const char* sys;   // /sys
    const char* dev;   // /dev
    // /lib/modules, and the kernel's release under it: null for the
    // running kernel's (uname). A root left null is not looked at.
    const char* modules;
    const char* release;
};

extern const SystemRoots REAL_ROOTS;

// Users and groups as the system's name service gives them (/etc/passwd
// and /etc/group, LDAP, sssd, whatever nsswitch.conf names).
struct AccountLookup {
    // The login name and primary group of `uid`; false where the user
    // database has none.
    bool (*user)(unsigned uid, char* name, int size, unsigned* primary);
    // The name of `gid`; false where the group database has none.
    bool (*group)(unsigned gid, char* name, int size);
    // Whether the user `name`, of primary group `primary`, belongs to `gid`.
    bool (*member)(const char* name, unsigned primary, unsigned gid);
};

// getpwuid_r, getgrgid_r and getgrouplist.
extern const AccountLookup SYSTEM_ACCOUNTS;

// Whether the kernel can have a parallel port at all.
const int KERNEL_NOT_LOOKED = 0;
const int KERNEL_HAS_PARPORT = 1;     // parport loaded, built in, or a module to load
const int KERNEL_NO_PARPORT = 2;      // none of these, and its modules folder says so
const int KERNEL_CANNOT_TELL = 3;     // its modules folder cannot be read

struct SystemState {
    int ports;          // ports the kernel knows
    bool parport_pc;    // modules loaded (or built in)
    bool ppdev;
    bool lp;
    int kernel;         // KERNEL_*
    char kernel_reason[300];  // why KERNEL_NO_PARPORT or KERNEL_CANNOT_TELL
    // Whether the loaded modules could be read at all (/proc/modules, or
    // the kernel's list of built-in ones): where not, a module not seen
    // is not said to be missing.
    bool modules_known;
    char modules_failure[200];  // why not
};

// Looks whether the kernel has parallel-port support: /sys/module/parport,
// /proc/sys/dev/parport, parport in modules.builtin, or a parport*.ko
// module file under /lib/modules/RELEASE. Sets state->kernel.
void check_kernel(const SystemRoots* roots, SystemState* state);

// What to do where the chosen ppdev node does not exist, from what was
// seen: `nodes` as ppdev_nodes gives them.
void node_missing_advice(const SystemState* state, const char* nodes, char* text, int size);
// The same where the node is there but no driver answers it (ENXIO,
// ENODEV at its open).
void node_unanswered_advice(const SystemState* state, const char* nodes, char* text, int size);

// The ports the kernel knows (/proc/sys/dev/parport/*), each with its
// base address, IRQ, modes and who holds it; looks at the kernel
// (check_kernel) first where it has not been.
void check_ports(const SystemRoots* roots, SystemState* state, Findings* findings);
// parport_pc, ppdev and lp (/proc/modules, /sys/module, modules.builtin).
void check_modules(const SystemRoots* roots, SystemState* state, Findings* findings);
// /dev/usb/lp*: USB printer adapters, which cannot run the link.
void check_usb_printers(const SystemRoots* roots, Findings* findings);

// Why this process may not open a node of group `gid` and mode `mode`,
// and what to do: the user `uid` and the groups the process has. The
// advice names the user by its login name, or says it has none.
void explain_access(const AccountLookup* accounts, const char* path, unsigned mode, unsigned gid, unsigned uid,
                    const unsigned* process_groups, int group_count, Findings* findings);

// The nodes ppdev has made (/sys/class/ppdev), as "/dev/parport0, /dev/parport2"; "" for none.
void ppdev_nodes(const SystemRoots* roots, char* text, int size);

// The node's owner and mode as "root:lp, mode 0660".
void describe_owner(const AccountLookup* accounts, unsigned uid, unsigned gid, unsigned mode, char* text, int size);
