// The port-I/O library loaded by the layer itself, where its caller hands
// over no functions (a library opened by name): a process without
// DlPortIO.dll still starts, and the open says what is missing. Each link
// loads it for itself and lets it go at its close; Windows counts the
// loads.
#include "backends/dlportio.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include "platform/windows_error.h"

bool dlportio_load(DlportioPort* port)
{
    char line[STOP_LINE_SIZE];
    HMODULE library = LoadLibraryA("DlPortIO.dll");
    if (library == nullptr) {
        char reason[200];
        windows_error_text(GetLastError(), reason, sizeof reason);
        snprintf(line, sizeof line,
                 "%s: cannot load the port-I/O library DlPortIO.dll: %s (install it with its driver, or put "
                 "DlPortIO.dll beside the program)\n",
                 port->host.program, reason);
        run_stop(port->host.stop, STOP_FAILED, line);
        return false;
    }
    FARPROC write = GetProcAddress(library, "DlPortWritePortUchar");
    FARPROC read = GetProcAddress(library, "DlPortReadPortUchar");
    if (write == nullptr || read == nullptr) {
        FreeLibrary(library);
        snprintf(line, sizeof line,
                 "%s: the port-I/O library DlPortIO.dll lacks DlPortWritePortUchar or DlPortReadPortUchar (install "
                 "a DlPortIO.dll that exports them)\n",
                 port->host.program);
        run_stop(port->host.stop, STOP_FAILED, line);
        return false;
    }
    port->calls.write = reinterpret_cast<void(DLL_API*)(DllAddress, unsigned char)>(reinterpret_cast<void*>(write));
    port->calls.read = reinterpret_cast<unsigned char(DLL_API*)(DllAddress)>(reinterpret_cast<void*>(read));
    port->library = library;
    return true;
}

void dlportio_unload(DlportioPort* port)
{
    if (port->library != nullptr) FreeLibrary(static_cast<HMODULE>(port->library));
    port->library = nullptr;
}

#else

// Elsewhere the caller hands the functions over (a test's stand-in).
bool dlportio_load(DlportioPort* port)
{
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line,
             "%s: the port-I/O library DlPortIO.dll is Windows's: on this system no port-I/O functions were given "
             "to the port layer (open a ppdev port or the simulated peer)\n",
             port->host.program);
    run_stop(port->host.stop, STOP_FAILED, line);
    return false;
}

void dlportio_unload(DlportioPort*)
{
}

#endif
