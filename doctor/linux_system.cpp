#include "doctor/linux_system.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

const SystemRoots REAL_ROOTS = {"/proc", "/sys", "/dev", "/etc"};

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
    if (count == 0)
        add_finding(findings, "port", LEVEL_PROBLEM,
                    "load the port driver with 'modprobe parport_pc'; a port on the board must be enabled in the "
                    "BIOS setup, and a PCI or PCIe card needs parport_pc or parport_serial",
                    "the kernel knows no parallel port: %s lists none", top);
}

// Loaded as a module (/proc/modules) or built into the kernel (/sys/module).
static bool module_loaded(const SystemRoots* roots, const char* name)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/modules", roots->proc);
    FILE* file = fopen(path, "r");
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
    return exists(path);
}

void check_modules(const SystemRoots* roots, SystemState* state, Findings* findings)
{
    state->parport_pc = module_loaded(roots, "parport_pc");
    state->ppdev = module_loaded(roots, "ppdev");
    state->lp = module_loaded(roots, "lp");
    if (state->parport_pc)
        add_finding(findings, "modules", LEVEL_OK, nullptr, "parport_pc, the PC port driver, is loaded");
    else
        add_finding(findings, "modules", state->ports > 0 ? LEVEL_WARNING : LEVEL_PROBLEM,
                    "'modprobe parport_pc' loads it; parport_pc in /etc/modules loads it at boot",
                    "parport_pc, the PC port driver, is not loaded");
    if (state->ppdev)
        add_finding(findings, "modules", LEVEL_OK, nullptr, "ppdev, through which vexlor reaches the port, is loaded");
    else
        add_finding(findings, "modules", LEVEL_PROBLEM,
                    "'modprobe ppdev' loads it; ppdev in /etc/modules loads it at boot",
                    "ppdev, through which vexlor reaches the port, is not loaded");
    if (state->lp)
        add_finding(findings, "modules", LEVEL_WARNING,
                    "'modprobe -r lp' if no printer is on a parallel port",
                    "lp, the printer driver, is loaded: it registers on every port");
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
                 "log in again (or start a shell with 'newgrp %s'): a login takes its groups when it starts", group);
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
