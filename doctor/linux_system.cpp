/*
 * Gathers what /proc, /sys, /dev and the kernel's modules folder say of the parallel ports and
 * turns it into findings with advice. check_ports fills in the port count and check_modules the
 * drivers; check_modules and node_missing_advice choose their words by the port count, so
 * check_ports has to run before them, and both node advice functions need the results of
 * check_modules too. Either check starts check_kernel itself while state->kernel is still
 * KERNEL_NOT_LOOKED, so the caller hands in a state that begins with that value. The paths read
 * start from SystemRoots and the names come through AccountLookup, which lets the same code run on
 * a fixture tree.
 */
#include "doctor/linux_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>

// The null release makes modules_folder ask uname for the running kernel's. The header's extern
// declaration has to be seen first: a const at namespace scope is otherwise private to its file
// and would not link from others.
const SystemRoots REAL_ROOTS = {"/proc", "/sys", "/dev", "/lib/modules", nullptr};

// The precisions in the snprintf calls below are worked out from this size, so that a long folder
// is cut before the file name that follows it; change them together.
const int PATH_SIZE = 512;
const int LINE_SIZE = 1024;

// The first line of a file, without its end; false when it cannot be read.
static bool read_line(const char* path, char* line, int size)
{
    // An empty file counts as unreadable, since fgets then gives null. In both failures the
    // caller's buffer keeps what it held, so callers start it as "" or fill in a fallback text. A
    // line longer than the buffer is cut.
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
    // False for whatever makes stat fail, a refused permission as well as a missing path. stat
    // leaves the reason in errno, and check_kernel reads it there.
    struct stat info;
    return stat(path, &info) == 0;
}

static void describe_base(const char* text, char* out, int size)
{
    // The file holds two decimal numbers, and the second strtoul goes on where the first stopped:
    // "888 1912" gives "base 0x378, second range 0x778". A second number of 0, or none, leaves the
    // range out. Where no digits are found, as in the empty text of an unreadable file, end stays
    // at text and the base is called unknown.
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
    // The flag is only raised here, so the caller sets it to false first. It goes up before the
    // name is added to the list, so lp is noticed even where its own name no longer fits.
    for (dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' || strcmp(name, "active") == 0) continue;
        if (strncmp(name, "lp", 2) == 0) *lp = true;
        int written = snprintf(out + used, static_cast<size_t>(size) - used, "%s%.40s", used == 0 ? "" : ", ", name);
        // snprintf returns the length it wanted, not the length it wrote. Stopping here keeps
        // `used` below `size`; otherwise the next `size - used` would wrap round to a huge
        // unsigned room. The list then ends in a cut name, still with its terminator.
        if (written < 0 || used + static_cast<size_t>(written) >= static_cast<size_t>(size)) break;
        used += static_cast<size_t>(written);
    }
    closedir(dir);
}

static void check_port(const char* folder, const char* name, Findings* findings)
{
    // The 32 bytes beyond PATH_SIZE hold the longest tail, "/devices/active", and the terminator,
    // even after a folder cut at PATH_SIZE characters.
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
    // Each file that cannot be read gets a text of its own, so that one missing entry does not
    // cost the whole finding. For `modes` an empty line counts as missing too.
    if (!read_line(path, irq, sizeof irq)) snprintf(irq, sizeof irq, "unknown");
    snprintf(path, sizeof path, "%.*s/modes", PATH_SIZE, folder);
    if (!read_line(path, modes, sizeof modes) || modes[0] == '\0') snprintf(modes, sizeof modes, "none known");
    snprintf(path, sizeof path, "%.*s/devices/active", PATH_SIZE, folder);
    if (!read_line(path, active, sizeof active)) snprintf(active, sizeof active, "none");
    snprintf(path, sizeof path, "%.*s/devices", PATH_SIZE, folder);
    registered_devices(path, devices, sizeof devices, &lp);
    // parport shows -1 where the port has no interrupt and is polled.
    const char* irq_text = strcmp(irq, "-1") == 0 ? "none (polled)" : irq;
    add_finding(findings, "port", LEVEL_OK, nullptr, "%s: %s, IRQ %s, modes %s; registered: %s; held by: %s", name,
                base, irq_text, modes, devices[0] != '\0' ? devices : "none", active);
    if (lp)
        add_finding(findings, "port", LEVEL_WARNING,
                    "if the port is only for the peer, 'modprobe -r lp' frees it, and blacklisting lp keeps it free",
                    "%s: lp is registered on it: it takes the port while it prints, and it and printing services "
                    "look for a printer with IEEE 1284 negotiations on the request line (pin 14)",
                    name);
    // "none" comes from the kernel when no device holds the port, or from the fallback above when
    // the file could not be read; neither is worth a warning.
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
    // The ".ko" may stand anywhere after the prefix, so compressed modules such as
    // parport_pc.ko.xz count as well.
    return strncmp(name, "parport", 7) == 0 && strstr(name, ".ko") != nullptr;
}

// A parport*.ko file under `folder`, its subfolders `depth` deep.
static bool has_parport_module(char* folder, size_t size, int depth)
{
    // `folder` is also the work buffer: a subfolder's name is appended for the inner call, and the
    // text is cut back to `length` after it. The caller therefore passes a writable array with its
    // full size, not a constant string. A folder that cannot be opened counts as having no module.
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
        // At depth 0 the folder's own files are still looked at, but no subfolder is entered. Some
        // file systems give no entry type, so DT_UNKNOWN is tried as a folder too; for a plain
        // file opendir fails and the inner call returns false. Links have a type of their own and
        // are not followed where the type is given.
        if (depth == 0 || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)) continue;
        // A path that does not fit is passed over: opening the cut text could lead to another
        // folder.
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
    // The 20 characters held back from the folder leave room for "/modules.builtin" and the
    // terminator.
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%.*s/modules.builtin", PATH_SIZE - 20, folder);
    FILE* file = fopen(path, "r");
    *read = file != nullptr;
    if (file == nullptr) return false;
    char line[LINE_SIZE];
    bool found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        // The lines are paths such as kernel/drivers/parport/parport.ko, so `matches` gets only
        // the part after the last slash, or the whole line where there is no slash.
        const char* slash = strrchr(line, '/');
        found = matches(slash != nullptr ? slash + 1 : line, wanted);
    }
    fclose(file);
    return found;
}

// Fits the family test to the callback builtin_listed expects. The second argument goes unused,
// which is why check_kernel can pass a null `wanted` with it.
static bool any_parport(const char* name, const char*)
{
    return parport_module_name(name);
}

static bool module_file(const char* name, const char* wanted)
{
    // ".ko" has to follow the name at once, so "parport" does not match parport_pc.ko, while "lp"
    // matches lp.ko and lp.ko.xz.
    size_t length = strlen(wanted);
    return strncmp(name, wanted, length) == 0 && strncmp(name + length, ".ko", 3) == 0;
}

// The running kernel's modules folder, /lib/modules/RELEASE; false where
// no root is given for it.
static bool modules_folder(const SystemRoots* roots, char* folder, int size)
{
    if (roots->modules == nullptr) return false;
    const char* release = roots->release;
    // Declared outside the block below because `release` may point into it until the snprintf at
    // the end.
    utsname names;
    if (release == nullptr) {
        if (uname(&names) != 0) return false;
        release = names.release;
    }
    snprintf(folder, static_cast<size_t>(size), "%.*s/%.*s", PATH_SIZE / 2, roots->modules, PATH_SIZE / 4, release);
    return true;
}

// Goes from the quickest evidence to the slowest: a loaded or built-in parport seen in /sys or
// /proc, then a kernel that takes no modules, then the modules folder. Each way out sets
// state->kernel, and the two answers other than KERNEL_HAS_PARPORT also fill kernel_reason, which
// the findings quote.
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
    // errno means something only straight after the failed stat, so the test stands in the same
    // expression. Another error, such as a refused permission, does not show that the file is
    // missing.
    bool modules_missing = !exists(path) && errno == ENOENT;
    snprintf(path, sizeof path, "%s/self", roots->proc);
    // /proc/self is there wherever /proc is mounted. Without this test an unmounted /proc, which
    // lacks the modules file too, would pass for a kernel that loads no modules.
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
    // Opened just to learn whether it can be read. The searches below answer false for an
    // unreadable folder as they do for one without parport, and that would turn "cannot tell" into
    // "no support".
    DIR* dir = opendir(folder);
    if (dir == nullptr) {
        state->kernel = KERNEL_CANNOT_TELL;
        snprintf(state->kernel_reason, sizeof state->kernel_reason, "%.200s cannot be read: %s", folder,
                 strerror(errno));
        return;
    }
    closedir(dir);
    bool read = false;
    // The built-in list is one file, so it is read before the walk through the tree. The walk
    // would find kernel/drivers/parport/parport.ko three folders down, with 5 of its 8 levels
    // left. It writes into `folder`, so the list has to be asked first or the name restored.
    if (builtin_listed(folder, any_parport, nullptr, &read) || has_parport_module(folder, sizeof folder, 8)) {
        state->kernel = KERNEL_HAS_PARPORT;
        return;
    }
    state->kernel = KERNEL_NO_PARPORT;
    snprintf(state->kernel_reason, sizeof state->kernel_reason,
             "no parport module is loaded, built in, or among its modules in %.200s", folder);
}

// The first test that holds decides, so the order matters: a kernel without support comes first,
// as no modprobe helps there, then a ppdev known to be missing, then a missing port. Only after
// these is ppdev's own list used, where an empty `nodes` means that ppdev has made none. `ppdev`
// being false proves nothing unless modules_known is set, hence the "if" in the later advice.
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

// Keeps the order of node_missing_advice but leaves out the port count: the node exists here, so
// the question is whether ppdev is behind it. With ppdev loaded, a list in `nodes` points to a
// wrong node and an empty one to a missing port.
void node_unanswered_advice(const SystemState* state, const char* nodes, char* text, int size)
{
    size_t room = static_cast<size_t>(size);
    if (state->kernel == KERNEL_NO_PARPORT)
        snprintf(text, room, "this kernel has no parallel-port support: %s", NO_KERNEL_SUPPORT_SHORT);
    else if (!state->ppdev && state->modules_known)
        snprintf(text, room, "'modprobe ppdev' loads ppdev, the driver that answers it; ppdev in /etc/modules loads "
                 "it at boot");
    else if (!state->ppdev)
        snprintf(text, room, "if ppdev is not loaded, 'modprobe ppdev' loads the driver that answers it");
    else if (nodes[0] != '\0')
        snprintf(text, room, "ppdev is loaded, but this node is not one of its own (made by hand with another "
                 "number?): ppdev has %s; name one with --port or VEXLOR_PORT", nodes);
    else
        snprintf(text, room, "ppdev is loaded, but has no port: 'modprobe parport_pc' loads the port driver; check "
                 "its messages (dmesg)");
}

static int compare_names(const void* a, const void* b)
{
    // qsort hands over whole rows of the name arrays, each a terminated string. The order is that
    // of text, so parport10 comes before parport2.
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

void check_ports(const SystemRoots* roots, SystemState* state, Findings* findings)
{
    char top[PATH_SIZE];
    snprintf(top, sizeof top, "%s/sys/dev/parport", roots->proc);
    // Ports beyond the sixteenth are neither listed nor counted in state->ports.
    const int PORTS_MAX = 16;
    char names[PORTS_MAX][64];
    int count = 0;
    DIR* dir = opendir(top);
    if (dir != nullptr) {
        // The prefix passes over ".", ".." and the "default" folder, which parport keeps beside
        // the ports for its settings.
        for (dirent* entry = readdir(dir); entry != nullptr && count < PORTS_MAX; entry = readdir(dir))
            if (strncmp(entry->d_name, "parport", 7) == 0) snprintf(names[count++], sizeof names[0], "%.63s", entry->d_name);
        closedir(dir);
    }
    // readdir gives no fixed order; sorting keeps the findings the same from run to run.
    qsort(names, static_cast<size_t>(count), sizeof names[0], compare_names);
    for (int i = 0; i < count; ++i) {
        char folder[PATH_SIZE];
        snprintf(folder, sizeof folder, "%.*s/%.63s", PATH_SIZE - 80, top, names[i]);
        check_port(folder, names[i], findings);
    }
    state->ports = count;
    // With a port found the kernel is not looked at here, so state->kernel may still be
    // KERNEL_NOT_LOOKED; check_modules then looks by itself.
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
    // Three places are asked in turn, because /proc/modules names loadable modules only. A
    // built-in driver may have a folder in /sys/module, and one without it can still stand in
    // modules.builtin. The answer can therefore be true even where `listed` is false.
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/modules", roots->proc);
    FILE* file = fopen(path, "r");
    *listed = file != nullptr;
    // `failure` is written only in this case, so its text is of use only where `listed` comes back
    // false.
    if (file == nullptr) snprintf(failure, static_cast<size_t>(size), "%.120s cannot be read: %s", path, strerror(errno));
    if (file != nullptr) {
        char line[LINE_SIZE];
        size_t length = strlen(name);
        bool found = false;
        // A line starts with the module's name and a space. Asking for the space keeps "parport"
        // from matching the line of parport_pc.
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
    // Taken from the array itself: sizeof on the pointer `failure` would give the size of a
    // pointer.
    int size = sizeof state->modules_failure;
    state->parport_pc = module_loaded(roots, "parport_pc", &listed, failure, size);
    state->ppdev = module_loaded(roots, "ppdev", &listed, failure, size);
    state->lp = module_loaded(roots, "lp", &listed, failure, size);
    // The three calls open the same file, so the result of the last one stands for them all.
    state->modules_known = listed;
    // One finding replaces the three below, whose modprobe advice could not work on this kernel.
    // If either driver was seen after all, that evidence outweighs the kernel's verdict and the
    // usual findings follow.
    if (state->kernel == KERNEL_NO_PARPORT && !state->parport_pc && !state->ppdev) {
        add_finding(findings, "modules", LEVEL_PROBLEM, NO_KERNEL_SUPPORT_SHORT,
                    "parport_pc and ppdev, the drivers vexlor reaches the port through, are not loaded, and this "
                    "kernel has none to load: %s", state->kernel_reason);
        return;
    }
    // A driver that was not seen is called missing only where /proc/modules could be read. A known
    // port softens the result both ways: "cannot be told" becomes OK, and "not loaded" a warning
    // instead of a problem, since something has registered that port.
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
    // The port count plays no part here: a port can be known to the kernel without ppdev, but
    // vexlor still could not reach it.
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
    // Turned round from the other two: here the loaded driver is the warning, and its absence is
    // fine.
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
    // Without the folder there is no adapter to warn of, so nothing is added, not even an OK.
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
        // Sixteen names at most are kept. The test on the dot drops "." and ".." and leaves the
        // class's entries, which bear the names of their nodes.
        for (dirent* entry = readdir(dir); entry != nullptr && count < NODES_MAX; entry = readdir(dir))
            if (entry->d_name[0] != '.') snprintf(names[count++], sizeof names[0], "%.63s", entry->d_name);
        closedir(dir);
    }
    qsort(names, static_cast<size_t>(count), sizeof names[0], compare_names);
    text[0] = '\0';
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        // "/dev/" is written out and not taken from roots->dev, so the advice names real paths
        // even when a fixture tree is read.
        int written = snprintf(text + used, static_cast<size_t>(size) - used, "%s/dev/%s", i == 0 ? "" : ", ", names[i]);
        if (written < 0 || used + static_cast<size_t>(written) >= static_cast<size_t>(size)) break;
        used += static_cast<size_t>(written);
    }
}

// What a name-service entry may take: glibc's own suggestion
// (sysconf _SC_GETPW_R_SIZE_MAX) is 1024, large LDAP entries need more.
const int ENTRY_BUFFER_SIZE = 16384;
// The list stands on the stack, 1024 entries of gid_t.
const int USER_GROUPS_MAX = 1024;

static bool system_user(unsigned uid, char* name, int size, unsigned* primary)
{
    char buffer[ENTRY_BUFFER_SIZE];
    passwd entry;
    passwd* found = nullptr;
    // A user that is not found is no error to getpwuid_r: it returns 0 and leaves `found` null, so
    // both are tested. An entry too large for the buffer comes back as an error and also ends as
    // false.
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return false;
    // The strings of `entry` lie in `buffer`, which ends with this function, so the name is copied
    // out, cut to `size` if need be.
    snprintf(name, static_cast<size_t>(size), "%s", entry.pw_name);
    *primary = entry.pw_gid;
    return true;
}

static bool system_group(unsigned gid, char* name, int size)
{
    char buffer[ENTRY_BUFFER_SIZE];
    group entry;
    group* found = nullptr;
    // As for users, an error and a group that does not exist both give false; group_label then
    // shows the number.
    if (getgrgid_r(static_cast<gid_t>(gid), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
        return false;
    snprintf(name, static_cast<size_t>(size), "%s", entry.gr_name);
    return true;
}

static bool system_member(const char* name, unsigned primary, unsigned gid)
{
    // The primary group stands in the user's own entry, so this answer needs no further lookup.
    if (primary == gid) return true;
    gid_t groups[USER_GROUPS_MAX];
    // Goes in as the room in `groups` and comes back as the number of groups, which can be larger
    // than the room. It is brought back to the array's size before the loop, which would otherwise
    // read past the end.
    int count = USER_GROUPS_MAX;
    // Where the user has more, the list holds as many as fit.
    if (getgrouplist(name, static_cast<gid_t>(primary), groups, &count) < 0 || count > USER_GROUPS_MAX)
        count = USER_GROUPS_MAX;
    for (int i = 0; i < count; ++i)
        if (groups[i] == gid) return true;
    return false;
}

const AccountLookup SYSTEM_ACCOUNTS = {system_user, system_group, system_member};

// useradd takes names of up to 32 bytes.
const int ACCOUNT_NAME_SIZE = 64;

// The group's name, else its number (as usermod takes it).
static void group_label(const AccountLookup* accounts, unsigned gid, char* label, int size)
{
    if (!accounts->group(gid, label, size)) snprintf(label, static_cast<size_t>(size), "%u", gid);
}

void describe_owner(const AccountLookup* accounts, unsigned uid, unsigned gid, unsigned mode, char* text, int size)
{
    char user[ACCOUNT_NAME_SIZE];
    char group[ACCOUNT_NAME_SIZE];
    unsigned primary = 0;
    // A node may belong to a user the database does not know; its number then stands in the name's
    // place.
    if (!accounts->user(uid, user, sizeof user, &primary)) snprintf(user, sizeof user, "%u", uid);
    group_label(accounts, gid, group, sizeof group);
    // The mask drops the file type that stat keeps in the same number: 020660, a character device,
    // is shown as 0660.
    snprintf(text, static_cast<size_t>(size), "%s:%s, mode %04o", user, group, mode & 07777);
}

// Finds the first reason that fits, in this order: the mode shuts the group out, the process has
// the group already, the user has it but the session does not, the user has no name, the user is
// not in the group. It opens and tests nothing itself; it explains a refusal the caller has met.
void explain_access(const AccountLookup* accounts, const char* path, unsigned mode, unsigned gid, unsigned uid,
                    const unsigned* process_groups, int group_count, Findings* findings)
{
    char name[ACCOUNT_NAME_SIZE];
    char group[ACCOUNT_NAME_SIZE];
    unsigned primary = 0;
    bool named = accounts->user(uid, name, sizeof name, &primary);
    // A user the database does not know is named by its number, and said
    // to have no name where the advice would need one.
    char user[ACCOUNT_NAME_SIZE + 40];
    if (named)
        snprintf(user, sizeof user, "user %s", name);
    else
        snprintf(user, sizeof user, "user ID %u", uid);
    group_label(accounts, gid, group, sizeof group);
    // The database is asked here, the process's own groups below. The two differ after a usermod
    // until the next login. Without a name there is nothing to look up, and `name` may hold no
    // text.
    bool member = named && accounts->member(name, primary, gid);
    bool has = false;
    for (int i = 0; i < group_count; ++i)
        if (process_groups[i] == gid) has = true;
    char next[FINDING_TEXT_SIZE];
    // Both bits are needed, as the node is opened for reading and writing: 0660 gives 060 and goes
    // on, 0640 gives 040 and stops here. This comes first because joining the group would not help
    // while its bits are missing.
    if ((mode & 060) != 060) {
        snprintf(next, sizeof next,
                 "run it as root, or have udev give the node a group that may read and write it: a rule "
                 "KERNEL==\"parport[0-9]*\", GROUP=\"lp\", MODE=\"0660\" in /etc/udev/rules.d/, then add your user "
                 "to that group and log in again");
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: %s may not open it: only its owner may (mode %04o)", path, user, mode & 07777);
    } else if (has) {
        add_finding(findings, "access", LEVEL_PROBLEM,
                    "check the node's access control list (getfacl) and the security modules' rules",
                    "%s: %s may not open it, although this process is in group %s", path, user, group);
    } else if (member) {
        // For example, a node of group 7 and mode 0660, a process with group 1000 alone, and a
        // database that puts the user in group 7: `has` is false, `member` is true, and a new
        // login is all it takes.
        snprintf(next, sizeof next,
                 "log in again, or start a shell with 'newgrp %s': a login takes its groups when it starts", group);
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: %s is in group %s, which may open it, but this login session is not yet", path, user,
                    group);
    } else if (!named) {
        // usermod needs a login name, so the command carries NAME as a placeholder instead of the
        // number.
        snprintf(next, sizeof next,
                 "a group takes a user by its login name: run the doctor as a user that has one, and add that "
                 "user with 'sudo usermod -aG %s NAME', then log in again; or give user ID %u a name where the "
                 "users are kept: /etc/passwd, LDAP or sssd",
                 group, uid);
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: %s may not open it: it is not in group %s, which may, and it has no name in the user "
                    "database ('getent passwd %u' finds none)",
                    path, user, group, uid);
    } else {
        snprintf(next, sizeof next, "add your user to the group: 'sudo usermod -aG %s %s', then log in again", group,
                 name);
        add_finding(findings, "access", LEVEL_PROBLEM, next,
                    "%s: %s may not open it: it is not in group %s, which may", path, user, group);
    }
}
