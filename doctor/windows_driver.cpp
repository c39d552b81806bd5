/*
 * Finds out whether port reads and writes made through DlPortIO.dll get as far as the hardware,
 * and turns each obstacle into a finding with a next step. The caller reads the registry switches
 * first, because the advice given for a closed driver depends on them. Loading the library then
 * fills the two calls and asks the DLL about its driver, where it exports a function for that. The
 * port test uses those calls and that answer, so it may run only after a successful load. The
 * switches are reported last, worded by whether the port was reached.
 */
#include "doctor/windows_driver.h"

#include "platform/dll_bits.h"
#include "platform/windows_error.h"
#include "port/registers.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

// A bare file name, so LoadLibraryA follows Windows' search order; library_path looks in the
// program's directory and then on the search path to find the file for a message.
static const char* const LIBRARY = "DlPortIO.dll";

// Wide strings, because read_switch uses RegGetValueW; the findings therefore print them with %ls.
static const wchar_t* const MEMORY_INTEGRITY_KEY =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceGuard\\Scenarios\\HypervisorEnforcedCodeIntegrity";
static const wchar_t* const BLOCKLIST_KEY = L"SYSTEM\\CurrentControlSet\\Control\\CI\\Config";

static const char* const CORE_ISOLATION = "Windows Security > Device security > Core isolation details";

// The functions through which a port-I/O library says whether its driver
// is open: BOOL __stdcall (void), nonzero when open.
static const char* const DRIVER_QUERIES[] = {"IsInpOutDriverOpen"};
// The calling convention must match the DLL's export: in a 32-bit program a mismatch would upset
// the stack.
typedef BOOL(WINAPI* DriverQuery)(void);

// RRF_RT_REG_DWORD makes a value of another type fail like a missing or unreadable one, so all
// three give SWITCH_NOT_SET. Any nonzero number counts as on.
static int read_switch(const wchar_t* key, const wchar_t* value_name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    LONG result = RegGetValueW(HKEY_LOCAL_MACHINE, key, value_name, RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (result != ERROR_SUCCESS) return SWITCH_NOT_SET;
    return value != 0 ? SWITCH_ON : SWITCH_OFF;
}

void read_driver_switches(DriverSwitches* switches)
{
    switches->memory_integrity = read_switch(MEMORY_INTEGRITY_KEY, L"Enabled");
    switches->blocklist = read_switch(BLOCKLIST_KEY, L"VulnerableDriverBlocklistEnable");
}

// A switch that is SWITCH_NOT_SET gets no finding at all, since neither on nor off is known. The
// warning's ending differs: with the port reached it speaks of the next start, otherwise it offers
// the switch as a possible cause.
void report_driver_switches(const DriverSwitches* switches, bool port_reached, Findings* findings)
{
    const char* meaning = port_reached ? "the port driver answers now, but one that Windows comes to flag is not "
                                         "loaded at the next start"
                                       : "the port driver may be what it refuses";
    char next[FINDING_TEXT_SIZE];
    if (switches->memory_integrity == SWITCH_ON) {
        snprintf(next, sizeof next,
                 "its switch is Memory integrity in %s; turning it off lowers this PC's protection, and the doctor "
                 "changes nothing",
                 CORE_ISOLATION);
        add_finding(findings, "memory_integrity", LEVEL_WARNING, next,
                    "Memory Integrity is on (Enabled is 1 under HKLM\\%ls): Windows loads no kernel driver it finds "
                    "incompatible, as the old signed drivers of port-I/O libraries often are: %s",
                    MEMORY_INTEGRITY_KEY, meaning);
    } else if (switches->memory_integrity == SWITCH_OFF) {
        add_finding(findings, "memory_integrity", LEVEL_OK, nullptr,
                    "Memory Integrity is off (Enabled is 0 under HKLM\\%ls)", MEMORY_INTEGRITY_KEY);
    }
    if (switches->blocklist == SWITCH_ON) {
        snprintf(next, sizeof next,
                 "its switch is Microsoft Vulnerable Driver Blocklist in %s; turning it off lowers this PC's "
                 "protection, and the doctor changes nothing",
                 CORE_ISOLATION);
        add_finding(findings, "driver_blocklist", LEVEL_WARNING, next,
                    "the vulnerable driver blocklist is on (VulnerableDriverBlocklistEnable is 1 under HKLM\\%ls): "
                    "Windows refuses the drivers on Microsoft's list, on which drivers that open every I/O port to "
                    "programs are put: %s",
                    BLOCKLIST_KEY, meaning);
    } else if (switches->blocklist == SWITCH_OFF) {
        add_finding(findings, "driver_blocklist", LEVEL_OK, nullptr,
                    "the vulnerable driver blocklist is off (VulnerableDriverBlocklistEnable is 0 under HKLM\\%ls)",
                    BLOCKLIST_KEY);
    }
}

// What to do about a driver that is not open, from the switches seen.
static void driver_advice(const DriverSwitches* switches, char* text, int size)
{
    bool memory_integrity = switches->memory_integrity == SWITCH_ON;
    bool blocklist = switches->blocklist == SWITCH_ON;
    // The last arm is also taken when neither switch is on, but `which` is then not used.
    const char* which = memory_integrity && blocklist ? "Memory Integrity and the vulnerable driver blocklist are"
                        : memory_integrity            ? "Memory Integrity is"
                                                      : "the vulnerable driver blocklist is";
    if (memory_integrity || blocklist)
        snprintf(text, static_cast<size_t>(size),
                 "%s on and may be what refuses the driver (see below; %s); else install the port-I/O library's "
                 "driver as its instructions say, as administrator, and restart",
                 which, CORE_ISOLATION);
    else
        snprintf(text, static_cast<size_t>(size),
                 "install the port-I/O library's driver as its instructions say (usually its installer, or a "
                 "program that uses it, run once as administrator), restart, and run the doctor again");
}

// The library where Windows looks first: beside the program, else on the
// search path; false where there is none.
static bool library_path(char* path, int size)
{
    // Given a buffer too small, GetModuleFileNameA cuts the path and returns the full buffer size,
    // so only a length below `size` means a whole path.
    DWORD length = GetModuleFileNameA(nullptr, path, static_cast<DWORD>(size));
    if (length > 0 && length < static_cast<DWORD>(size)) {
        char* slash = strrchr(path, '\\');
        // Counts the directory with its backslash plus the 12 characters of the DLL's name, and
        // the strict < leaves room for the terminator. For C:\V\Vexlor.exe the last backslash is
        // at index 4, giving 4 + 1 + 12 = 17 characters.
        if (slash != nullptr && static_cast<int>(slash - path) + 1 + static_cast<int>(strlen(LIBRARY)) < size) {
            strcpy(slash + 1, LIBRARY);
            if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
        }
    }
    // SearchPathA returns the size it needs when the buffer is too small, so a length of `size` or
    // more means that `path` holds no usable result.
    length = SearchPathA(nullptr, LIBRARY, nullptr, static_cast<DWORD>(size), path, nullptr);
    return length > 0 && length < static_cast<DWORD>(size);
}

static const char* bitness(int bits)
{
    return bits == 32 ? "32-bit" : bits == 64 ? "64-bit" : "other";
}

// Tells a DLL of the wrong bitness from other load failures by looking at the file itself, because
// the remedy differs: another build of the DLL rather than an installation.
static void not_loaded(DWORD error, Findings* findings)
{
    char reason[200];
    windows_error_text(error, reason, sizeof reason);
    char path[MAX_PATH];
    // The program's own bitness from its pointer size: 4 bytes give 32, 8 give 64.
    int own = static_cast<int>(sizeof(void*) * 8);
    // Zero stands for no file found, and leads to the general finding below with Windows' own
    // reason.
    int bits = library_path(path, sizeof path) ? dll_bits(path) : 0;
    if (bits != 0 && bits != own) {
        char next[FINDING_TEXT_SIZE];
        snprintf(next, sizeof next,
                 "put the %s build of the port-I/O library's DlPortIO.dll beside the doctor and the program in place "
                 "of this one",
                 bitness(own));
        add_finding(findings, "dll", LEVEL_PROBLEM, next,
                    "%s is a %s library, which this %s program cannot load: %s", path, bitness(bits), bitness(own),
                    reason);
        return;
    }
    add_finding(findings, "dll", LEVEL_PROBLEM,
                "install the port-I/O library DlPortIO.dll with its driver, or put DlPortIO.dll beside Vexlor.exe",
                "DlPortIO.dll cannot be loaded: %s", reason);
}

// True means that both calls are usable and the driver was not reported closed; with
// DRIVER_UNKNOWN the port itself still has to show it. When the driver is closed the result is
// false although `calls` is already filled, so callers must go by the result and not by the
// pointers.
bool load_port_library(const DriverSwitches* switches, DlportioCalls* calls, int* driver, Findings* findings)
{
    *driver = DRIVER_UNKNOWN;
    HMODULE library = LoadLibraryA(LIBRARY);
    if (library == nullptr) {
        // GetLastError is read before any other Windows call can overwrite the reason.
        not_loaded(GetLastError(), findings);
        return false;
    }
    char path[MAX_PATH] = "DlPortIO.dll";
    // Replaces the bare name with the full path, so that the finding shows which copy of the DLL
    // was loaded.
    GetModuleFileNameA(library, path, sizeof path);
    FARPROC write = GetProcAddress(library, "DlPortWritePortUchar");
    FARPROC read = GetProcAddress(library, "DlPortReadPortUchar");
    if (write == nullptr || read == nullptr) {
        add_finding(findings, "dll", LEVEL_PROBLEM,
                    "it is not the port-I/O library the link needs: put one that exports DlPortReadPortUchar and "
                    "DlPortWritePortUchar beside the program in its place",
                    "%s loads, but exports %s", path,
                    write == nullptr && read == nullptr ? "neither DlPortWritePortUchar nor DlPortReadPortUchar"
                    : write == nullptr                 ? "no DlPortWritePortUchar"
                                                       : "no DlPortReadPortUchar");
        return false;
    }
    calls->write = reinterpret_cast<void(DLL_API*)(DllAddress, unsigned char)>(reinterpret_cast<void*>(write));
    calls->read = reinterpret_cast<unsigned char(DLL_API*)(DllAddress)>(reinterpret_cast<void*>(read));
    add_finding(findings, "dll", LEVEL_OK, nullptr, "DlPortIO.dll loads and has the port functions");
    // The first query function that the DLL exports decides, as both of its answers return from
    // the loop. A DLL with none of them falls through with DRIVER_UNKNOWN.
    for (const char* name : DRIVER_QUERIES) {
        FARPROC query = GetProcAddress(library, name);
        if (query == nullptr) continue;
        bool open = reinterpret_cast<DriverQuery>(reinterpret_cast<void*>(query))() != FALSE;
        *driver = open ? DRIVER_OPEN : DRIVER_CLOSED;
        if (open) {
            add_finding(findings, "driver", LEVEL_OK, nullptr, "DlPortIO.dll says its driver is open (%s)", name);
            return true;
        }
        char next[FINDING_TEXT_SIZE];
        driver_advice(switches, next, sizeof next);
        add_finding(findings, "driver", LEVEL_PROBLEM, next,
                    "DlPortIO.dll says its driver is not open (%s): its calls cannot reach the port", name);
        return false;
    }
    return true;
}

// Each true return means only that the checks may go on, not that the data lines work: a port
// turned to input, or one whose driver says it is open, passes even when the patterns did not come
// back.
bool port_reached(const DlportioCalls* calls, uint32_t base, int driver, const DriverSwitches* switches,
                  Findings* findings)
{
    // All three registers are read before the first write, so `found` is the value to restore, and
    // status and control are seen before the test touches the port.
    uint8_t control = calls->read(base + CONTROL_OFFSET);
    uint8_t found = calls->read(base + DATA_OFFSET);
    uint8_t status = calls->read(base + STATUS_OFFSET);
    // The patterns are each other's complement, so every data bit must hold both a 1 and a 0. An
    // address that reads a constant 00 or ff matches neither.
    const uint8_t patterns[2] = {0xAA, 0x55};
    uint8_t seen[2];
    for (int i = 0; i < 2; ++i) {
        calls->write(base + DATA_OFFSET, patterns[i]);
        seen[i] = calls->read(base + DATA_OFFSET);
    }
    // Restored before any verdict, so that no return below leaves a test pattern on the data
    // lines.
    calls->write(base + DATA_OFFSET, found);
    if (seen[0] == patterns[0] && seen[1] == patterns[1]) return true;
    // All the registers must read ff, since data lines held high could alone give ff on a port
    // that is there. This test must precede the direction test below: a control byte of ff also
    // has the input bit set and would pass there as a reached port.
    if (seen[0] == 0xFF && seen[1] == 0xFF && status == 0xFF && control == 0xFF) {
        add_finding(findings, "port", LEVEL_PROBLEM,
                    "give the port's base address as Device Manager shows it (Ports (COM & LPT), the port's "
                    "Resources tab, its first I/O range), with --port or VEXLOR_PORT, e.g. D010",
                    "nothing answers at %X: every register reads ff and the data register keeps nothing written to "
                    "it",
                    static_cast<unsigned>(base));
        return false;
    }
    // Data lines turned to input show the pins, not the register; and a
    // library that said its driver is open is left to the data check.
    // Else one whose driver is not open mostly drops what is written and
    // reads 00.
    if ((control & CTL_BIT_LINES_INPUT) != 0 || driver == DRIVER_OPEN) return true;
    // Only DRIVER_UNKNOWN gets here after a successful load, as a closed driver has already ended
    // in load_port_library. For example, aa and 55 both read back as 00 with control 0C end in
    // this finding.
    char next[FINDING_TEXT_SIZE];
    driver_advice(switches, next, sizeof next);
    add_finding(findings, "driver", LEVEL_PROBLEM, next,
                "the port at %X keeps nothing written to its data register (aa read back as %02x, 55 as %02x; "
                "status %02x, control %02x): as when DlPortIO.dll's driver is not open, which the library cannot "
                "say (it exports no IsInpOutDriverOpen); a broken port reads alike",
                static_cast<unsigned>(base), seen[0], seen[1], status, control);
    return false;
}
