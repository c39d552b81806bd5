// The Windows doctor: the port-I/O library loaded by hand (so that a
// missing DLL is a finding, not a refusal to start), the port's
// registers, its ECR, and the port driver's own polling of the port.
#include "backends/dlportio.h"
#include "doctor/checks.h"
#include "doctor/ecr_check.h"
#include "doctor/interrupt.h"
#include "doctor/link_check.h"
#include "doctor/port_checks.h"
#include "doctor/port_keeper.h"
#include "doctor/windows_driver.h"
#include "port/port_address.h"
#include "port/registers.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The port is kept as text because run_checks and keep_port each parse options->port themselves
// with parse_port_address.
const char* const DEFAULT_PORT = "378";

// The library's two functions, as the doctor loaded them: its own checks
// call them, and --link hands them to the library's port layer.
struct DllPort {
    // Both pointers are null until load_port_library fills them, so nothing may call through them
    // before it has returned true.
    DlportioCalls calls;
    uint32_t base;
    uint8_t control;  // what the control register holds: lines and direction
};

// The DLL's write returns nothing, so there is no failure to pass on: this and the other accessors
// return true and leave DoctorPort's `failure` empty.
static bool write_data(void* context, uint8_t value)
{
    DllPort* port = static_cast<DllPort*>(context);
    port->calls.write(port->base, value);
    return true;
}

static bool read_data(void* context, uint8_t* value)
{
    DllPort* port = static_cast<DllPort*>(context);
    *value = port->calls.read(port->base);
    return true;
}

static bool read_status(void* context, uint8_t* value)
{
    DllPort* port = static_cast<DllPort*>(context);
    *value = port->calls.read(port->base + 1);
    return true;
}

// The direction bit comes from the copy in `control`, not from the register, and only the line
// bits are taken from `lines`. With 2C held and 04 asked for, 24 is written: the lines change and
// the port stays turned to input.
static bool write_control(void* context, uint8_t lines)
{
    DllPort* port = static_cast<DllPort*>(context);
    port->control = static_cast<uint8_t>((port->control & CTL_BIT_LINES_INPUT) | (lines & CTL_LINES));
    port->calls.write(port->base + 2, port->control);
    return true;
}

// The mirror of write_control: the lines stay as last written and only the direction changes, so
// 0C with input asked for becomes 2C. Both must store what they write, or the next call would
// bring back an old half of the byte.
static bool set_input(void* context, bool input)
{
    DllPort* port = static_cast<DllPort*>(context);
    port->control = static_cast<uint8_t>((port->control & CTL_LINES) | (input ? CTL_BIT_LINES_INPUT : 0));
    port->calls.write(port->base + 2, port->control);
    return true;
}

static const char* const POLL_KEY = "SYSTEM\\CurrentControlSet\\Services\\Parport\\Parameters";

// The port driver asks the port for a printer's device ID every few
// seconds unless DisableWarmPoll is 1: IEEE 1284 negotiations on the
// control lines the link uses.
static void check_warm_poll(Findings* findings)
{
    // Null tells afterwards whether the open succeeded and there is a key to close.
    HKEY key = nullptr;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    // RegQueryValueExA runs only on an opened key. It does not check the value's type, so `type`
    // is tested separately: a short string could fit into the four bytes and pass for a number.
    bool found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, POLL_KEY, 0, KEY_READ, &key) == ERROR_SUCCESS &&
                 RegQueryValueExA(key, "DisableWarmPoll", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                     ERROR_SUCCESS;
    if (key != nullptr) RegCloseKey(key);
    if (found && type == REG_DWORD && value != 0) {
        add_finding(findings, "warm_poll", LEVEL_OK, nullptr,
                    "the port driver's polling for a printer is off (DisableWarmPoll is %lu)",
                    static_cast<unsigned long>(value));
        return;
    }
    add_finding(findings, "warm_poll", LEVEL_WARNING,
                "as administrator: reg add HKLM\\SYSTEM\\CurrentControlSet\\Services\\Parport\\Parameters /v "
                "DisableWarmPoll /t REG_DWORD /d 1 /f, then restart Windows",
                "the port driver polls the port for a printer every few seconds and moves the control lines on its "
                "own: DisableWarmPoll under HKLM\\%s is %s",
                POLL_KEY, !found ? "not set" : type != REG_DWORD ? "not a DWORD" : "0");
}

// The order matters: the library and port must answer before any register is checked, and the
// registers are put back before the link is tried. The two driver switches and the polling are
// reported even where the port was not reached.
void run_checks(const DoctorOptions* options, Findings* findings)
{
    uint32_t base = 0;
    if (!parse_port_address(options->port, &base)) {
        add_finding(findings, "port", LEVEL_PROBLEM,
                    "give the port's base address in hexadecimal, 0 to FFFD, as Device Manager shows it on the "
                    "port's Resources tab, e.g. D010",
                    "%.40s is not an I/O port address", options->port);
        return;
    }
    DllPort dll = {{nullptr, nullptr}, base, 0};
    const char* named_ecr = getenv("VEXLOR_ECR");
    char name[40] = "";
    bool offers_epp = false;
    DriverSwitches switches;
    read_driver_switches(&switches);
    int driver = DRIVER_UNKNOWN;
    // The && keeps port_reached from calling through pointers that load_port_library may have left
    // null.
    bool reached = load_port_library(&switches, &dll.calls, &driver, findings) &&
                   port_reached(&dll.calls, base, driver, &switches, findings);
    if (reached) {
        snprintf(name, sizeof name, "the port at %X", static_cast<unsigned>(base));
        DoctorPort port = {&dll, write_data, read_data, read_status, write_control, set_input, name, ""};
        // The whole control byte is read before the ECR check and the line checks, so that the
        // value written back at the end is the one found.
        uint8_t found_control = dll.calls.read(base + 2);
        // Mask 2F keeps the four lines and the direction and drops bit 4, the interrupt enable. A
        // port found at 3C is therefore checked with 2C, its interrupt off, until found_control
        // goes back whole.
        dll.control = static_cast<uint8_t>(found_control & 0x2F);
        EcrState ecr;
        check_ecr(&dll.calls, base, named_ecr, &ecr, findings);
        offers_epp = ecr_offers_epp(&ecr);
        uint8_t found_data = dll.calls.read(base);
        uint8_t lines = static_cast<uint8_t>(found_control & CTL_LINES);
        // An interrupt skips the remaining checks but does not return, so control still comes to
        // the writes below that restore the port. The -1 says that Windows gave no word on whether
        // the port can reverse.
        if (!doctor_interrupted()) check_data_lines(&port, -1, findings);
        if (!doctor_interrupted()) {
            if (options->loopback)
                check_loopback(&port, lines, findings);
            else
                check_peer(&port, lines, findings);
        }
        put_back_ecr(&dll.calls, &ecr);
        dll.calls.write(base + 2, found_control);
        dll.calls.write(base, found_data);
    }
    report_driver_switches(&switches, reached, findings);
    check_warm_poll(findings);
    if (!options->link || doctor_interrupted()) return;
    DoctorLink door = {options->port, dll.calls.write != nullptr ? &dll.calls : nullptr, named_ecr};
    // Each false return of load_port_library and port_reached comes with a LEVEL_PROBLEM finding,
    // so past this test the port was reached and `name` is filled in. Warnings, such as a driver
    // switch that is on, do not stop the link.
    if (worst_level(findings) >= LEVEL_PROBLEM) {
        add_finding(findings, "link", LEVEL_WARNING, "mend the problems above first", "the link was not tried");
        return;
    }
    // Nothing returns between keep_port and put_port_back, so the registers go back however
    // check_link ends.
    PortKeeper keeper;
    keep_port(options->port, &keeper);
    check_link(&door, name, offers_epp, findings);
    put_port_back(&keeper);
}

// The library puts back the ECR it set; the keeper the data register and
// the control register (the lines and the direction), through the DLL's
// calls, loaded again for the keeper's own use.
void keep_port(const char* port, PortKeeper* keeper)
{
    // Zeroing leaves `kept` false on each early return below, which turns put_port_back into a
    // no-op. The handle becomes -1 because 0 can be a real descriptor.
    memset(keeper, 0, sizeof *keeper);
    keeper->handle = -1;
    uint32_t base = 0;
    if (!parse_port_address(port, &base)) return;
    // Windows counts each load of a DLL, so the FreeLibrary in put_port_back gives up only the
    // reference taken here.
    HMODULE library = LoadLibraryA("DlPortIO.dll");
    FARPROC write = library != nullptr ? GetProcAddress(library, "DlPortWritePortUchar") : nullptr;
    FARPROC read = library != nullptr ? GetProcAddress(library, "DlPortReadPortUchar") : nullptr;
    if (write == nullptr || read == nullptr) {
        if (library != nullptr) FreeLibrary(library);
        return;
    }
    keeper->calls.write = reinterpret_cast<void(DLL_API*)(DllAddress, unsigned char)>(reinterpret_cast<void*>(write));
    keeper->calls.read = reinterpret_cast<unsigned char(DLL_API*)(DllAddress)>(reinterpret_cast<void*>(read));
    keeper->library = library;
    keeper->base = base;
    keeper->data = keeper->calls.read(base);
    keeper->control = keeper->calls.read(base + CONTROL_OFFSET);
    // Set last, once the calls, the base and both values are in place, since put_port_back relies
    // on all of them.
    keeper->kept = true;
}

// Clearing `kept` at the end makes a second call harmless: it neither writes old values again nor
// frees the library twice.
void put_port_back(PortKeeper* keeper)
{
    if (!keeper->kept) return;
    keeper->calls.write(keeper->base + CONTROL_OFFSET, keeper->control);
    keeper->calls.write(keeper->base, keeper->data);
    FreeLibrary(static_cast<HMODULE>(keeper->library));
    keeper->kept = false;
}
