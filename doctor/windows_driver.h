// What stands between the port-I/O library and the port on today's
// Windows: the library itself (missing, built for the other bitness,
// without the two port functions), its kernel driver (asked through the
// library where it can say, else seen at the port), and the two switches
// of Windows that refuse old drivers. Read only: the doctor changes none.
#pragma once

#include "backends/dlportio.h"
#include "doctor/findings.h"

#include <cstdint>

const int SWITCH_NOT_SET = 0;  // no such value, or one the doctor could not read: nothing is claimed
const int SWITCH_OFF = 1;
const int SWITCH_ON = 2;

struct DriverSwitches {
    int memory_integrity;  // hypervisor-enforced code integrity
    int blocklist;         // Microsoft's vulnerable driver blocklist
};

// The two switches, as the registry holds them.
void read_driver_switches(DriverSwitches* switches);

// A warning for each switch that is on, naming it, what it means for the
// port driver and where its switch is; an ok line for each that is off.
// `port_reached`: the library's calls were seen to reach the port.
void report_driver_switches(const DriverSwitches* switches, bool port_reached, Findings* findings);

const int DRIVER_UNKNOWN = -1;  // the library has no function that says
const int DRIVER_CLOSED = 0;
const int DRIVER_OPEN = 1;

// Loads DlPortIO.dll and takes its two functions into `calls`; false,
// with one finding that names the cause and the next step, where the
// library is missing, of the other bitness or without them, or where it
// says its driver is not open. `driver` is what the library says of its
// driver.
bool load_port_library(const DriverSwitches* switches, DlportioCalls* calls, int* driver, Findings* findings);

// Whether the library's calls reach a port at `base`: the data register
// written twice and read back, and given its value back; the control
// register is not written. False, with a finding, where nothing at the
// address answers (every register reads ff), or where the data register
// keeps nothing and the library cannot say whether its driver is open.
bool port_reached(const DlportioCalls* calls, uint32_t base, int driver, const DriverSwitches* switches,
                  Findings* findings);
