// --measure on Windows: the link through the port-I/O DLL, timed by the
// performance counter (monotonic; its frequency is fixed at boot). EPP
// mode is tried where --link tries it: where an extended control register
// says the port has it. Without one the port's mode cannot be seen, and
// EPP cycles on a port without them would go to whatever answers at its
// base + 4.
#include "doctor/measure_platform.h"

#include "doctor/ecr_check.h"
#include "port/port_address.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>

const char* const MEASURE_PLATFORM = "windows";
const char* const MEASURE_CLOCK = "QueryPerformanceCounter";

static int64_t frequency()
{
    LARGE_INTEGER value;
    return QueryPerformanceFrequency(&value) && value.QuadPart > 0 ? value.QuadPart : 1;
}

int64_t measure_now_ns()
{
    static const int64_t PER_SECOND = frequency();
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    // In two parts, so that a counter of days at 10 MHz does not overflow.
    int64_t ticks = count.QuadPart;
    return ticks / PER_SECOND * 1000000000 + ticks % PER_SECOND * 1000000000 / PER_SECOND;
}

int64_t measure_clock_step_ns()
{
    int64_t per_second = frequency();
    return per_second >= 1000000000 ? 1 : 1000000000 / per_second;
}

bool measure_offers_epp(const char* port, char* reason, int size)
{
    uint32_t base = 0;
    HMODULE library = LoadLibraryA("DlPortIO.dll");
    FARPROC write = library != nullptr ? GetProcAddress(library, "DlPortWritePortUchar") : nullptr;
    FARPROC read = library != nullptr ? GetProcAddress(library, "DlPortReadPortUchar") : nullptr;
    if (!parse_port_address(port, &base) || write == nullptr || read == nullptr) {
        // The handshake's open made the same checks and passed them.
        snprintf(reason, static_cast<size_t>(size), "the port or DlPortIO.dll could not be reached again");
        if (library != nullptr) FreeLibrary(library);
        return false;
    }
    DlportioCalls calls;
    calls.write = reinterpret_cast<void(DLL_API*)(DllAddress, unsigned char)>(reinterpret_cast<void*>(write));
    calls.read = reinterpret_cast<unsigned char(DLL_API*)(DllAddress)>(reinterpret_cast<void*>(read));
    static Findings seen;
    seen.count = 0;
    EcrState ecr;
    check_ecr(&calls, base, getenv("VEXLOR_ECR"), &ecr, &seen);
    bool offers = ecr_offers_epp(&ecr);
    put_back_ecr(&calls, &ecr);
    FreeLibrary(library);
    if (!offers)
        snprintf(reason, static_cast<size_t>(size), "%s; EPP mode is measured where an extended control register "
                 "says the port has it, as --link tries it",
                 seen.count > 0 ? seen.list[0].what : "no extended control register answers");
    return offers;
}

