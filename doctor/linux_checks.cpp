// The Linux doctor: the system's files first, then the chosen port
// through ppdev, claimed without excluding anyone and let go at the end.
#include "doctor/checks.h"
#include "doctor/interrupt.h"
#include "doctor/link_check.h"
#include "doctor/linux_system.h"
#include "doctor/port_checks.h"
#include "doctor/port_keeper.h"
#include "port/registers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

const char* const DEFAULT_PORT = "/dev/parport0";

// Another program may hold the port; the claim waits this long for it.
static const int CLAIM_BOUND_S = 2;
static const int GROUPS_MAX = 256;

// The context behind the DoctorPort callbacks below. It and the table point at each other, so
// check_claimed fills in `table` once both exist.
struct PpdevPort {
    int fd;
    DoctorPort* table;  // where a failure's reason goes
};

// Runs one ppdev ioctl for the callbacks. A failure leaves "NAME: reason" in the table's failure
// text; a success does not clear an older one.
static bool call(void* context, unsigned long request, void* argument, const char* name)
{
    PpdevPort* ppdev = static_cast<PpdevPort*>(context);
    if (ioctl(ppdev->fd, request, argument) == 0) return true;
    snprintf(ppdev->table->failure, sizeof ppdev->table->failure, "%s: %s", name, strerror(errno));
    return false;
}

static bool write_data(void* context, uint8_t value)
{
    unsigned char byte = value;
    return call(context, PPWDATA, &byte, "PPWDATA");
}

static bool read_data(void* context, uint8_t* value)
{
    // Starts at zero so that `*value` is defined even when the ioctl fails; the result tells the
    // two apart.
    unsigned char byte = 0;
    bool done = call(context, PPRDATA, &byte, "PPRDATA");
    *value = byte;
    return done;
}

static bool read_status(void* context, uint8_t* value)
{
    unsigned char byte = 0;
    bool done = call(context, PPRSTATUS, &byte, "PPRSTATUS");
    *value = byte;
    return done;
}

static bool write_control(void* context, uint8_t lines)
{
    // Bits outside CTL_LINES are dropped, so a caller cannot change anything but the control lines
    // through this.
    unsigned char byte = static_cast<unsigned char>(lines & CTL_LINES);
    return call(context, PPWCONTROL, &byte, "PPWCONTROL");
}

static bool set_input(void* context, bool input)
{
    // PPDATADIR takes an int: nonzero turns the data lines to input, zero to output.
    int reverse = input ? 1 : 0;
    return call(context, PPDATADIR, &reverse, "PPDATADIR");
}

// Does nothing, but must be installed: the default action of SIGALRM would end the process, and an
// ignored signal would not wake the sleeping ioctl.
static void on_alarm(int)
{
}

// The monotonic clock keeps the claim's deadline right when the system time is set meanwhile.
static long long now_ms()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// PPCLAIM sleeps while another device holds the port; a signal ends the
// sleep with EINTR. The alarm bounds it; any other signal (a stop and
// continue) only shortens one try, an interrupt ends it where
// `interruptible` (not while the port is being put back).
static int claim(int fd, bool interruptible)
{
    struct sigaction action;
    struct sigaction old_action;
    // Zeroed flags mean no SA_RESTART, so the alarm makes the ioctl return EINTR instead of
    // resuming its sleep.
    memset(&action, 0, sizeof action);
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &old_action);
    // SIGALRM may be blocked in a mask inherited from the parent process; left so, the alarm would
    // stay pending and the claim could sleep without bound.
    sigset_t alarm_only;
    sigset_t old_mask;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, &old_mask);
    long long deadline = now_ms() + CLAIM_BOUND_S * 1000;
    int result = -1;
    // Starting as EINTR lets the first try run, and is also what is returned when time runs out or
    // an interrupt came before any try.
    int error = EINTR;
    while (result != 0 && error == EINTR && now_ms() < deadline && !(interruptible && doctor_interrupted())) {
        itimerval timer;
        memset(&timer, 0, sizeof timer);
        // Each try gets only the time that remains, so repeated signals cannot stretch the whole
        // wait.
        long long left = deadline - now_ms();
        timer.it_value.tv_sec = static_cast<time_t>(left / 1000);
        // The extra microsecond keeps the timer from being zero, which would disarm it: 1500 ms
        // left gives 1 s and 500001 us, 0 ms left gives 1 us.
        timer.it_value.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000 + 1);
        setitimer(ITIMER_REAL, &timer, nullptr);
        result = ioctl(fd, PPCLAIM);
        error = result == 0 ? 0 : errno;
        // Disarmed before the old handler returns below, so that no late SIGALRM meets an action
        // that would end the doctor.
        memset(&timer, 0, sizeof timer);
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    return result == 0 ? 0 : error;
}

static void node_missing(const char* path, const SystemState* state, Findings* findings)
{
    char nodes[300];
    ppdev_nodes(&REAL_ROOTS, nodes, sizeof nodes);
    char next[FINDING_TEXT_SIZE];
    node_missing_advice(state, nodes, next, sizeof next);
    add_finding(findings, "node", LEVEL_PROBLEM, next, "%s does not exist", path);
}

// A node there, but no driver behind it: ppdev not loaded (its module
// not loaded on demand), or a node made by hand with a number no driver
// has.
static void node_unanswered(const char* path, int error, const SystemState* state, Findings* findings)
{
    char nodes[300];
    ppdev_nodes(&REAL_ROOTS, nodes, sizeof nodes);
    char next[FINDING_TEXT_SIZE];
    node_unanswered_advice(state, nodes, next, sizeof next);
    add_finding(findings, "node", LEVEL_PROBLEM, next, "%s is there, but no driver answers it: %s", path,
                strerror(error));
}

// A descriptor above the standard streams: where one of them is closed,
// the findings must not go to the port.
static int above_standard_streams(int fd)
{
    // A failed open (-1) passes straight through with errno untouched, which open_node reads
    // afterwards.
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    // Takes the lowest free descriptor from 3 up; the original is closed whether or not this
    // worked, and -1 is returned if it did not.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// Opens the node, or says why it cannot be opened; -1 then.
static int open_node(const char* path, const SystemState* state, Findings* findings)
{
    struct stat info;
    if (stat(path, &info) != 0) {
        if (errno == ENOENT) {
            node_missing(path, state, findings);
        } else {
            add_finding(findings, "node", LEVEL_PROBLEM, "check the path", "%s cannot be looked at: %s", path,
                        strerror(errno));
        }
        return -1;
    }
    char owner[200];
    describe_owner(&SYSTEM_ACCOUNTS, info.st_uid, info.st_gid, info.st_mode, owner, sizeof owner);
    // Tested before the open, so a regular file or a FIFO named by mistake is never opened for
    // writing.
    if (!S_ISCHR(info.st_mode)) {
        add_finding(findings, "node", LEVEL_PROBLEM, "name a ppdev node such as /dev/parport0 with --port",
                    "%s is not a device node", path);
        return -1;
    }
    int fd = above_standard_streams(open(path, O_RDWR | O_CLOEXEC));
    if (fd >= 0) {
        add_finding(findings, "node", LEVEL_OK, nullptr, "%s: %s; this user may open it", path, owner);
        return fd;
    }
    // Saved at once, since the calls below may overwrite errno.
    int error = errno;
    if (error == EACCES || error == EPERM) {
        unsigned groups[GROUPS_MAX];
        gid_t list[GROUPS_MAX];
        int count = getgroups(GROUPS_MAX, list);
        // getgroups fails when the user has more than GROUPS_MAX groups; the explanation then
        // rests on the effective group alone.
        if (count < 0) count = 0;
        for (int i = 0; i < count; ++i) groups[i] = list[i];
        // getgroups need not include the effective group, so it is added where there is room; a
        // duplicate does no harm to a membership list.
        if (count < GROUPS_MAX) groups[count++] = getegid();
        explain_access(&SYSTEM_ACCOUNTS, path, info.st_mode, info.st_gid, geteuid(), groups, count, findings);
    } else if (error == ENXIO || error == ENODEV) {
        node_unanswered(path, error, state, findings);
    } else if (error == ENOENT) {
        // The node can vanish between the stat and the open, as when its driver is unloaded.
        node_missing(path, state, findings);
    } else {
        add_finding(findings, "node", LEVEL_PROBLEM, "check the node and its driver", "%s cannot be opened: %s",
                    path, strerror(error));
    }
    return -1;
}

// Turns the outcome of claim() into a finding. True means the caller now holds the port and must
// release it.
static bool claimed(int fd, const char* path, Findings* findings)
{
    int error = claim(fd, true);
    // Must come before the EINTR case: an interrupted claim also returns EINTR and would be
    // reported as a port held by another program. A claim that succeeded despite an interrupt
    // still returns true, so it gets released.
    if (error != 0 && doctor_interrupted()) return false;
    if (error == 0) {
        add_finding(findings, "claim", LEVEL_OK, nullptr, "%s: claimed, shared with the port's other users", path);
        return true;
    }
    // With interrupts ruled out, EINTR here means the deadline passed while the port was held.
    if (error == EINTR)
        add_finding(findings, "claim", LEVEL_PROBLEM, "stop the program that holds it, then try again; 'fuser -v' on the "
                    "node shows which", "%s: another program holds the port and did not let go within %d s", path,
                    CLAIM_BOUND_S);
    else if (error == ENXIO)
        add_finding(findings, "claim", LEVEL_PROBLEM,
                    "/proc/sys/dev/parport/ lists the ports and who uses them; 'modprobe -r lp' frees a port lp holds",
                    "%s cannot be claimed: %s: no port behind the node, or a driver holds it for itself", path,
                    strerror(error));
    else if (error == ENOTTY || error == EINVAL)
        add_finding(findings, "claim", LEVEL_PROBLEM, "name a ppdev node such as /dev/parport0 with --port",
                    "%s cannot be claimed: %s: not a ppdev parallel port", path, strerror(error));
    else
        add_finding(findings, "claim", LEVEL_PROBLEM, "check the port and its driver", "%s cannot be claimed: %s",
                    path, strerror(error));
    return false;
}

static void check_epp(const char* path, unsigned modes, Findings* findings)
{
    if ((modes & PARPORT_MODE_EPP) != 0)
        add_finding(findings, "epp", LEVEL_OK, nullptr, "%s offers EPP mode: VEXLOR_MODE=epp runs the link in the "
                    "port's hardware", path);
    else
        add_finding(findings, "epp", LEVEL_OK, nullptr, "%s offers no EPP mode: the link runs the handshake "
                    "(setting the port to EPP or ECP+EPP in the BIOS setup makes it faster)", path);
}

// The checks on the claimed port, in the order a user reads them; each
// puts back what it moved, and the port gets the data register, the
// direction and the control lines it was found with before the release,
// also where an interrupt stopped the checks half-way.
static void check_claimed(int fd, const DoctorOptions* options, bool* offers_epp, Findings* findings)
{
    const char* path = options->port;
    PpdevPort ppdev = {fd, nullptr};
    DoctorPort port = {&ppdev, write_data, read_data, read_status, write_control, set_input, path, ""};
    ppdev.table = &port;
    unsigned char data = 0;
    unsigned char control = 0;
    // Read before any check moves a line, because these two values are what the end of this
    // function writes back. If either cannot be read, nothing is touched.
    if (ioctl(fd, PPRDATA, &data) != 0 || ioctl(fd, PPRCONTROL, &control) != 0) {
        add_finding(findings, "registers", LEVEL_PROBLEM, "check the port and its driver",
                    "%s: reading the registers failed: %s", path, strerror(errno));
        return;
    }
    unsigned modes = 0;
    // Three answers: 1 the data lines can be turned to input, 0 they cannot, -1 the driver did not
    // tell. With -1 no EPP finding is made and EPP counts as not offered.
    int can_reverse = ioctl(fd, PPGETMODES, &modes) == 0 ? ((modes & PARPORT_MODE_TRISTATE) != 0) : -1;
    if (can_reverse >= 0) check_epp(path, modes, findings);
    *offers_epp = can_reverse >= 0 && (modes & PARPORT_MODE_EPP) != 0;
    uint8_t lines = static_cast<uint8_t>(control & CTL_LINES);
    // An interrupt skips the checks still to come but does not return, so the restoring writes
    // below are reached.
    if (!doctor_interrupted()) check_data_lines(&port, can_reverse, findings);
    if (!doctor_interrupted()) {
        if (options->loopback)
            check_loopback(&port, lines, findings);
        else
            check_peer(&port, lines, findings);
    }
    // Zero selects output. The results of these three calls are not looked at, so each is tried
    // even if an earlier one failed.
    int forward = 0;
    ioctl(fd, PPDATADIR, &forward);
    ioctl(fd, PPWDATA, &data);
    ioctl(fd, PPWCONTROL, &lines);
}

// The system's files are looked at first, since that needs no port and fills the SystemState from
// which open_node draws its advice. The port's own checks follow on one descriptor, and the link
// round comes last, after that descriptor is closed.
void run_checks(const DoctorOptions* options, Findings* findings)
{
    SystemState state;
    memset(&state, 0, sizeof state);
    check_ports(&REAL_ROOTS, &state, findings);
    check_modules(&REAL_ROOTS, &state, findings);
    check_usb_printers(&REAL_ROOTS, findings);
    const char* path = options->port;
    if (doctor_interrupted()) return;
    int fd = open_node(path, &state, findings);
    if (fd < 0) return;
    bool offers_epp = false;
    if (claimed(fd, path, findings)) {
        check_claimed(fd, options, &offers_epp, findings);
        // Only reached after a successful claim, and also when check_claimed gave up early.
        ioctl(fd, PPRELEASE);
    }
    // Closed before the link is tried, because the link opens the port anew by its name.
    close(fd);
    if (!options->link || doctor_interrupted()) return;
    DoctorLink door = {path, nullptr, nullptr};
    // Looks at the whole list, so a problem found in the system's files also holds the link back;
    // warnings do not.
    if (worst_level(findings) >= LEVEL_PROBLEM) {
        add_finding(findings, "link", LEVEL_WARNING, "mend the problems above first",
                    "%s: the link was not tried", path);
        return;
    }
    // Brackets the link round: keep_port records the registers beforehand and put_port_back writes
    // them afterwards. If recording failed, the link is still tried and nothing is put back.
    PortKeeper keeper;
    keep_port(path, &keeper);
    check_link(&door, path, offers_epp, findings);
    put_port_back(&keeper);
}

// The claim gives the control lines (and an ECR's mode) the values they
// had at this opening's release, which the doctor then writes as well.
void keep_port(const char* port, PortKeeper* keeper)
{
    // `kept` stays false until both registers have been read, so every early return leaves a
    // keeper that put_port_back ignores.
    memset(keeper, 0, sizeof *keeper);
    keeper->handle = -1;
    struct stat info;
    if (stat(port, &info) != 0 || !S_ISCHR(info.st_mode)) return;
    int fd = above_standard_streams(open(port, O_RDWR | O_CLOEXEC));
    if (fd < 0) return;
    if (claim(fd, true) != 0) {
        close(fd);
        return;
    }
    unsigned char data = 0;
    unsigned char control = 0;
    bool read = ioctl(fd, PPRDATA, &data) == 0 && ioctl(fd, PPRCONTROL, &control) == 0;
    // Released but not closed: the link can claim the port in between, and the same opening claims
    // it again in put_port_back.
    ioctl(fd, PPRELEASE);
    if (!read) {
        close(fd);
        return;
    }
    // From here the keeper owns the descriptor, and put_port_back closes it.
    keeper->kept = true;
    keeper->handle = fd;
    keeper->data = data;
    keeper->control = static_cast<uint8_t>(control & CTL_LINES);
}

void put_port_back(PortKeeper* keeper)
{
    // Makes a second call harmless, as `kept` is cleared at the end.
    if (!keeper->kept) return;
    int fd = keeper->handle;
    // Not interruptible, so the registers go back even after Ctrl-C, when doctor_interrupted()
    // stays true. The wait is still bounded by CLAIM_BOUND_S; if the claim fails, nothing is
    // written and the descriptor is just closed.
    if (claim(fd, false) == 0) {
        int forward = 0;
        ioctl(fd, PPDATADIR, &forward);
        ioctl(fd, PPWDATA, &keeper->data);
        ioctl(fd, PPWCONTROL, &keeper->control);
        ioctl(fd, PPRELEASE);
    }
    close(fd);
    keeper->kept = false;
}
