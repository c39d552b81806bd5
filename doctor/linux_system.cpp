#include "doctor/linux_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>

const SystemRoots REAL_ROOTS = {"/proc", "/sys", "/dev", "/etc", "/lib/modules", nullptr};

const int PATH_SIZE = 512;
const int LINE_SIZE = 1024;

// The first line of a file, without its end; false when it cannot be read.
static bool read_line(const char* path, char* line, int size)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    bool got = fgets(line, size, file) != nullptr;
    fclose(file);
    if (!got) return false;
    line[strcspn(line, "\n")] = '\0';
    return true;
}

static bool exists(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0;
}

static void describe_base(const char* text, char* out, int size)
{
    char* end = nullptr;
    unsigned long base = strtoul(text, &end, 10);
    unsigned long high = end != nullptr ? strtoul(end, nullptr, 10) : 0;
    if (end == text) {
        snprintf(out, static_cast<size_t>(size), "base unknown");
    } else if (high != 0) {
        snprintf(out, static_cast<size_t>(size), "base 0x%lx, second range 0x%lx", base, high);
    } else {
        snprintf(out, static_cast<size_t>(size), "base 0x%lx", base);
    }
}

// The devices registered on the port (a folder each beside "active").
static void registered_devices(const char* folder, char* out, int size, bool* lp)
{
    out[0] = '\0';
    DIR* dir = opendir(folder);
    if (dir == nullptr) return;
    size_t used = 0;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || strcmp(name, "active") == 0) continue;
        if (strncmp(name, "lp", 2) == 0) *lp = true;
        int written = snprintf(out + used, static_cast<size_t>(size) - used, "%s%.40s", used == 0 ? "" : ", ", name);
        if (written < 0 || used + static_cast<size_t>(written) >= static_cast<size_t>(size)) break;
        used += static_cast<size_t>(written);
    }
    closedir(dir);
}

static void check_port(const char* folder, const char* name, Findings* findings)
{
    char path[PATH_SIZE + 32];
    char base_text[LINE_SIZE] = "";
    char irq[64] = "";
    char modes[200] = "";
    char active[100] = "";
    char devices[300];
    char base[100];
    bool lp = false;
    snprintf(path, sizeof path, "%.*s/base-addr", PATH_SIZE, folder);
    read_line(path, base_text, sizeof base_text);
    describe_base(base_text, base, sizeof base);
    snprintf(path, sizeof path, "%.*s/irq", PATH_SIZE, folder);
    if (!read_line(path, irq, sizeof irq)) snprintf(irq, sizeof irq, "unknown");
    snprintf(path, sizeof path, "%.*s/modes", PATH_SIZE, folder);
    if (!read_line(path, modes, sizeof modes) || modes[0] == '\0') snprintf(modes, sizeof modes, "none known");
    snprintf(path, sizeof path, "%.*s/devices/active", PATH_SIZE, folder);
    if (!read_line(path, active, sizeof active)) snprintf(active, sizeof active, "none");
    snprintf(path, sizeof path, "%.*s/devices", PATH_SIZE, folder);
    registered_devices(path, devices, sizeof devices, &lp);
    const char* irq_text = strcmp(irq, "-1") == 0 ? "none (polled)" : irq;
    add_finding(findings, "port", LEVEL_OK, nullptr, "%s: %s, IRQ %s, modes %s; registered: %s; held by: %s", name,
                base, irq_text, modes, devices[0] != '\0' ? devices : "none", active);
    if (lp)
        add_finding(findings, "port", LEVEL_WARNING,
                    "if the port is only for the peer, 'modprobe -r lp' frees it, and blacklisting lp keeps it free",
                    "%s: lp is registered on it: it takes the port while it prints, and it and printing services "
                    "look for a printer with IEEE 1284 negotiations on the request line (pin 14)",
                    name);
    if (strcmp(active, "none") != 0 && active[0] != '\0')
        add_finding(findings, "port", LEVEL_WARNING, "stop the program that holds it, or wait for it",
                    "%s is held right now by %s", name, active);
}

static const char* const NO_KERNEL_SUPPORT_NEXT =
    "boot a kernel with parallel-port support (parport, parport_pc and ppdev, as modules or built in, as most "
    "distributions' kernels have them) on a PC with a port; WSL and most containers have none. Without a port, "
    "vexlor-sim and vexlor-rtl run the link against a simulated peer or your own Verilog";
// The same, for the lines that follow the first.
static const char* const NO_KERNEL_SUPPORT_SHORT =
    "a kernel with parallel-port support, or the simulators vexlor-sim and vexlor-rtl";

// Whether a file name is a kernel module of parport's: parport.ko,
// parport_pc.ko.xz and the like.
static bool parport_module_name(const char* name)
{
    return strncmp(name, "parport", 7) == 0 && strstr(name, ".ko") != nullptr;
}

// A parport*.ko file under `folder`, its subfolders `depth` deep.
static bool has_parport_module(char* folder, size_t size, int depth)
{
    DIR* dir = opendir(folder);
    if (dir == nullptr) return false;
    size_t length = strlen(folder);
    bool found = false;
    for (dirent* entry = readdir(dir); entry != nullptr && !found; entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;
        if (parport_module_name(name)) {
            found = true;
            break;
        }
        if (depth == 0 || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
        if (snprintf(folder + length, size - length, "/%s", name) >= static_cast<int>(size - length)) continue;
        found = has_parport_module(folder, size, depth - 1);
        folder[length] = '\0';
    }
    closedir(dir);
    return found;
}

// Whether the kernel's list of what is built in (modules.builtin, a path
// a line) names a module file whose name `matches`.
static bool builtin_listed(const char* folder, bool (*matches)(const char* name, const char* wanted),
                           const char* wanted, bool* read)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%.*s/modules.builtin", PATH_SIZE - 20, folder);
    FILE* file = fopen(path, "r");
    *read = file != nullptr;
    if (file == nullptr) return false;
    char line[LINE_SIZE];
    bool found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        const char* slash = strrchr(line, '/');
        found = matches(slash != nullptr ? slash + 1 : line, wanted);
    }
    fclose(file);
    return found;
}

static bool any_parport(const char* name, const char*)
{
    return parport_module_name(name);
}

static bool module_file(const char* name, const char* wanted)
{
    size_t length = strlen(wanted);
    return strncmp(name, wanted, length) == 0 && strncmp(name + length, ".ko", 3) == 0;
}

// The running kernel's modules folder, /lib/modules/RELEASE; false where
// no root is given for it.
static bool modules_folder(const SystemRoots* roots, char* folder, int size)
{
    if (roots->modules == nullptr) return false;
    const char* release = roots->release;
    utsname names;
    if (release == nullptr) {
        if (uname(&names) != 0) return false;
        release = names.release;
    }
    snprintf(folder, static_cast<size_t>(size), "%.*s/%.*s", PATH_SIZE / 2, roots->modules, PATH_SIZE / 4, release);
    return true;
}

void check_kernel(const SystemRoots* roots, SystemState* state)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/module/parport", roots->sys);
    bool seen = exists(path);
    snprintf(path, sizeof path, "%s/sys/dev/parport", roots->proc);
    seen = seen || exists(path);
    if (seen) {
        state->kernel = KERNEL_HAS_PARPORT;
        return;
    }
    // Without /proc/modules (where /proc is there) the kernel loads no
    // modules at all: what it has is built in, and parport is not.
    snprintf(path, sizeof path, "%s/modules", roots->proc);
    bool modules_missing = !exists(path) && errno == ENOENT;
    snprintf(path, sizeof path, "%s/self", roots->proc);
    if (modules_missing && exists(path)) {
        state->kernel = KERNEL_NO_PARPORT;
        snprintf(state->kernel_reason, sizeof state->kernel_reason,
                 "it loads no modules (%s/modules does not exist) and has no parport built in", roots->proc);
        return;
    }
    char folder[PATH_SIZE];
    if (!modules_folder(roots, folder, sizeof folder)) {
        state->kernel = KERNEL_CANNOT_TELL;
        snprintf(state->kernel_reason, sizeof state->kernel_reason, "the kernel's modules folder is not known");
        return;
    }
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        state->kernel = KERNEL_CANNOT_TELL;
        snprintf(state->kernel_reason, sizeof state->kernel_reason, "%.200s cannot be read: %s", folder,
                 strerror(errno));
        return;
    }
    closedir(dir);
    bool read = false;
    if (builtin_listed(folder, any_parport, nullptr, &read) || has_parport_module(folder, sizeof folder, 8)) {
        state->kernel = KERNEL_HAS_PARPORT;
        return;
    }
    state->kernel = KERNEL_NO_PARPORT;
    snprintf(state->kernel_reason, sizeof state->kernel_reason,
             "no parport module is loaded, built in, or among its modules in %.200s", folder);
}

void node_missing_advice(const SystemState* state, const char* nodes, char* text, int size)
{
    size_t room = static_cast<size_t>(size);
    if (state->kernel == KERNEL_NO_PARPORT)
        snprintf(text, room, "this kernel has no parallel-port support: %s", NO_KERNEL_SUPPORT_SHORT);
    else if (!state->ppdev && state->modules_known)
        snprintf(text, room, "'modprobe ppdev' loads the driver that makes the node");
    else if (state->ports == 0 && state->kernel == KERNEL_CANNOT_TELL)
        snprintf(text, room, "the kernel knows no port; if it has the parport modules, 'modprobe parport_pc' loads the "
                 "port driver and 'modprobe ppdev' the one that makes the node; WSL and most containers have none");
    else if (state->ports == 0)
        snprintf(text, room, "'modprobe parport_pc' loads the port driver, and ppdev then makes the node");
    else if (!state->ppdev)
        snprintf(text, room, "if ppdev is not loaded, 'modprobe ppdev' loads the driver that makes the node");
    else if (nodes[0] != '\0')
        snprintf(text, room, "no such port: ppdev has %s; name one with --port or VEXLOR_PORT", nodes);
    else
        snprintf(text, room, "no such port, and ppdev has none: check the port driver's messages (dmesg)");
}

static int compare_names(const void* a, const void* b)
{
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void check_ports(const SystemRoots* roots, SystemState* state, Findings* findings)
{
    char top[PATH_SIZE];
    snprintf(top, sizeof top, "%s/sys/dev/parport", roots->proc);
    const int PORTS_MAX = 16;
    char names[PORTS_MAX][64];
    int count = 0;
    DIR* dir = opendir(top);
    if (dir != nullptr) {
        for (dirent* entry = readdir(dir); entry != nullptr && count < PORTS_MAX; entry = readdir(dir))
            if (strncmp(entry->d_name, "parport", 7) == 0) snprintf(names[count++], sizeof names[0], "%.63s", entry->d_name);
        closedir(dir);
    }
    qsort(names, static_cast<size_t>(count), sizeof names[0], compare_names);
    for (int i = 0; i < count; ++i) {
        char folder[PATH_SIZE];
        snprintf(folder, sizeof folder, "%.*s/%.63s", PATH_SIZE - 80, top, names[i]);
        check_port(folder, names[i], findings);
    }
    state->ports = count;
    if (count > 0) return;
    if (state->kernel == KERNEL_NOT_LOOKED) check_kernel(roots, state);
    if (state->kernel == KERNEL_NO_PARPORT)
        add_finding(findings, "port", LEVEL_PROBLEM, NO_KERNEL_SUPPORT_NEXT,
                    "the kernel knows no parallel port, and has no parallel-port support: %s", state->kernel_reason);
    else if (state->kernel == KERNEL_CANNOT_TELL)
        add_finding(findings, "port", LEVEL_PROBLEM,
                    "if this kernel has the parport modules, 'modprobe parport_pc' loads the port driver; WSL and "
                    "most containers have none: there, vexlor-sim and vexlor-rtl run the link against a simulated "
                    "peer or your own Verilog",
                    "the kernel knows no parallel port: %s lists none, no parport driver is loaded or built in, and "
                    "whether one can be loaded cannot be told: %s", top, state->kernel_reason);
    else
        add_finding(findings, "port", LEVEL_PROBLEM,
                    "load the port driver with 'modprobe parport_pc'; a port on the board must be enabled in the "
                    "BIOS setup, and a PCI or PCIe card needs parport_pc or parport_serial",
                    "the kernel knows no parallel port: %s lists none", top);
}

// Loaded as a module (/proc/modules) or built into the kernel
// (/sys/module, modules.builtin). `listed` says whether /proc/modules
// could be read, with the reason in `failure` where not.
static bool module_loaded(const SystemRoots* roots, const char* name, bool* listed, char* failure, int size)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/modules", roots->proc);
    FILE* file = fopen(path, "r");
    *listed = file != nullptr;
    if (file == nullptr) snprintf(failure, static_cast<size_t>(size), "%.120s cannot be read: %s", path, strerror(errno));
    if (file != nullptr) {
        char line[LINE_SIZE];
        size_t length = strlen(name);
        bool found = false;
        while (!found && fgets(line, sizeof line, file) != nullptr)
            found = strncmp(line, name, length) == 0 && line[length] == ' ';
        fclose(file);
        if (found) return true;
    }
    snprintf(path, sizeof path, "%s/module/%s", roots->sys, name);
    if (exists(path)) return true;
    char folder[PATH_SIZE];
    bool read = false;
    return modules_folder(roots, folder, sizeof folder) && builtin_listed(folder, module_file, name, &read);
}

void check_modules(const SystemRoots* roots, SystemState* state, Findings* findings)
{
    if (state->kernel == KERNEL_NOT_LOOKED) check_kernel(roots, state);
    bool listed = false;
    char* failure = state->modules_failure;
    int size = sizeof state->modules_failure;
    state->parport_pc = module_loaded(roots, "parport_pc", &listed, failure, size);
    state->ppdev = module_loaded(roots, "ppdev", &listed, failure, size);
    state->lp = module_loaded(roots, "lp", &listed, failure, size);
    state->modules_known = listed;
    if (state->kernel == KERNEL_NO_PARPORT && !state->parport_pc && !state->ppdev) {
        add_finding(findings, "modules", LEVEL_PROBLEM, NO_KERNEL_SUPPORT_SHORT,
                    "parport_pc and ppdev, the drivers vexlor reaches the port through, are not loaded, and this "
                    "kernel has none to load: %s", state->kernel_reason);
        return;
    }
    if (state->parport_pc)
        add_finding(findings, "modules", LEVEL_OK, nullptr, "parport_pc, the PC port driver, is loaded");
    else if (!listed && state->ports > 0)
        add_finding(findings, "modules", LEVEL_OK, nullptr, "whether parport_pc, the PC port driver, is loaded cannot "
                    "be told (%s), but the kernel knows a port", failure);
    else if (!listed)
        add_finding(findings, "modules", LEVEL_WARNING,
                    "if it is not loaded, 'modprobe parport_pc' loads it",
                    "whether parport_pc, the PC port driver, is loaded cannot be told: %s", failure);
    else
        add_finding(findings, "modules", state->ports > 0 ? LEVEL_WARNING : LEVEL_PROBLEM,
                    "'modprobe parport_pc' loads it; parport_pc in /etc/modules loads it at boot",
                    "parport_pc, the PC port driver, is not loaded");
    if (state->ppdev)
        add_finding(findings, "modules", LEVEL_OK, nullptr, "ppdev, through which vexlor reaches the port, is loaded");
    else if (!listed)
        add_finding(findings, "modules", LEVEL_WARNING,
                    "if it is not loaded, 'modprobe ppdev' loads it; the node's check below shows whether it answers",
                    "whether ppdev, through which vexlor reaches the port, is loaded cannot be told: %s", failure);
    else
        add_finding(findings, "modules", LEVEL_PROBLEM,
                    "'modprobe ppdev' loads it; ppdev in /etc/modules loads it at boot",
                    "ppdev, through which vexlor reaches the port, is not loaded");
    if (state->lp)
        add_finding(findings, "modules", LEVEL_WARNING,
                    "'modprobe -r lp' if no printer is on a parallel port",
                    "lp, the printer driver, is loaded: it registers on every port");
    else if (!listed)
        add_finding(findings, "modules", LEVEL_OK, nullptr, "whether lp, the printer driver, is loaded cannot be "
                    "told (%s); where it is, the ports above name it", failure);
    else
        add_finding(findings, "modules", LEVEL_OK, nullptr, "lp, the printer driver, is not loaded");
}

void check_usb_printers(const SystemRoots* roots, Findings* findings)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/usb", roots->dev);
    DIR* dir = opendir(path);
    if (dir == nullptr) return;
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        if (strncmp(entry->d_name, "lp", 2) != 0) continue;
        add_finding(findings, "usb", LEVEL_WARNING,
                    "use a port on the board or on a PCI or PCIe card: the link needs the port's registers",
                    "%s/%.40s is a USB printer adapter: it only prints, and cannot run the link", path,
                    entry->d_name);
    }
    closedir(dir);
}

void ppdev_nodes(const SystemRoots* roots, char* text, int size)
{
    const int NODES_MAX = 16;
    char names[NODES_MAX][64];
    int count = 0;
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/class/ppdev", roots->sys);
    DIR* dir = opendir(path);
    if (dir != nullptr) {
        for (dirent* entry = readdir(dir); entry != nullptr && count < NODES_MAX; entry = readdir(dir))
            if (entry->d_name[0] != '.') snprintf(names[count++], sizeof names[0], "%.63s", entry->d_name);
        closedir(dir);
    }
    qsort(names, static_cast<size_t>(count), sizeof names[0], compare_names);
    text[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        int written = snprintf(text + used, static_cast<size_t>(size) - used, "%s/dev/%s", i == 0 ? "" : ", ", names[i]);
        if (written < 0 || used + static_cast<size_t>(written) >= static_cast<size_t>(size)) break;
        used += static_cast<size_t>(written);
    }
}

// Field `index` (from 0) of a colon-separated line, copied into `out`.
static void field(const char* line, int index, char* out, int size)
{
    for (int i = 0; i < index && line != nullptr; ++i) {
        line = strchr(line, ':');
        if (line != nullptr) ++line;
    }
    if (line == nullptr) {
        out[0] = '\0';
        return;
    }
    int length = static_cast<int>(strcspn(line, ":\n"));
    snprintf(out, static_cast<size_t>(size), "%.*s", length < size ? length : size - 1, line);
}

// The line of /etc/passwd or /etc/group whose third field is `id`.
static bool find_entry(const SystemRoots* roots, const char* file_name, unsigned id, char* line, int size)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/%s", roots->etc, file_name);
    FILE* file = fopen(path, "r");
    if (file == nullptr) return false;
    bool found = false;
    while (!found && fgets(line, size, file) != nullptr) {
        char number[32];
        field(line, 2, number, sizeof number);
        char* end = nullptr;
        unsigned long value = strtoul(number, &end, 10);
        found = number[0] != '\0' && *end == '\0' && value == id;
    }
    fclose(file);
    return found;
}

static void name_of(const SystemRoots* roots, const char* file_name, unsigned id, char* name, int size)
{
    char line[LINE_SIZE];
    if (find_entry(roots, file_name, id, line, sizeof line))
        field(line, 0, name, size);
    else
        snprintf(name, static_cast<size_t>(size), "%u", id);
}

void describe_owner(const SystemRoots* roots, unsigned uid, unsigned gid, unsigned mode, char* text, int size)
{
    char user[64];
    char group[64];
    name_of(roots, "passwd", uid, user, sizeof user);
    name_of(roots, "group", gid, group, sizeof group);
    snprintf(text, static_cast<size_t>(size), "%s:%s, mode %04o", user, group, mode & 07777);
}

// Whether `user` is in the comma-separated member list.
static bool listed(const char* members, const char* user)
{
    size_t length = strlen(user);
    for (const char* at = members; *at != '\0';) {
        size_t span = strcspn(at, ",");
        if (span == length && strncmp(at, user, length) == 0) return true;
        at += span;
        if (*at == ',') ++at;
    }
    return false;
}

void explain_access(const SystemRoots* roots, const char* path, unsigned mode, unsigned gid, unsigned uid,
                    const unsigned* process_groups, int group_count, Findings* findings)
{
    char user[64];
    char group[64];
    char line[LINE_SIZE];
    char primary[32] = "";
    name_of(roots, "passwd", uid, user, sizeof user);
    name_of(roots, "group", gid, group, sizeof group);
    if (find_entry(roots, "passwd", uid, line, sizeof line)) field(line, 3, primary, sizeof primary);
    bool member = primary[0] != '\0' && strtoul(primary, nullptr, 10) == gid;
    char members[LINE_SIZE] = "";
    if (find_entry(roots, "group", gid, line, sizeof line)) field(line, 3, members, sizeof members);
    if (listed(members, user)) member = true;
    bool has = false;
    for (int i = 0; i < group_count; ++i)
        if (process_groups[i] == gid) has = true;
    char next[FINDING_TEXT_SIZE];
    if ((mode & 060) != 060) {
        snprintf(next, sizeof next,
                 "run it as root, or have udev give the node a group that may read and write it: a rule "
                 "KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/, then add your user "
                 "to that group and log in again");
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: user %s may not open it: only its owner may (mode %04o)", path, user, mode & 07777);
    } else if (has) {
        add_finding(findings, "access", LEVEL_PROBLEM,
                    "check the node's access control list (getfacl) and the security modules' rules",
                    "%s: user %s may not open it, although this process is in group %s", path, user, group);
    } else if (member) {
        snprintf(next, sizeof next,
                 "log in again, or start a shell with 'newgrp %s': a login takes its groups when it starts", group);
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: user %s is in group %s, which may open it, but this login session is not yet", path, user,
                    group);
    } else {
        snprintf(next, sizeof next, "add your user to the group: 'sudo usermod -aG %s %s', then log in again", group,
                 user);
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: user %s may not open it: it is not in group %s, which may", path, user, group);
    }
}
