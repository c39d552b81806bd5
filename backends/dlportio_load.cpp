// The port-I/O library loaded by the layer itself, where its caller hands
// over no functions (a library opened by name): a process without
// DlPortIO.dll still starts, and the open says what is missing. Each link
// loads it for itself and lets it go at its close; Windows counts the
// loads.
#include "backends/dlportio.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>

#include "platform/dll_bits.h"
#include "platform/windows_error.h"

// This process's kind of code, and the other kind, as a DLL's lines name them.
static const int PROCESS_BITS = static_cast<int>(sizeof(void*) * 8);

// A DlPortIO.dll the system found but cannot load into this process: one
// built for the other bitness says so, with where it is.
static bool other_bitness(DlportioPort* port, char* line, int size)
{
    char path[MAX_PATH];
    DWORD length = SearchPathA(nullptr, "DlPortIO.dll", nullptr, sizeof path, path, nullptr);
    if (length == 0 || length >= sizeof path) return false;
    int bits = dll_bits(path);
    if (bits == 0 || bits == PROCESS_BITS) return false;
    snprintf(line, static_cast<size_t>(size),
             "%s: the port-I/O library %s is a %d-bit DLL, which this %d-bit process cannot load (put the %d-bit "
             "DlPortIO.dll of the port driver there instead, or use the %d-bit vexlor.dll from a %d-bit program)\n",
             port->host.program, path, bits, PROCESS_BITS, PROCESS_BITS, bits, bits);
    return true;
}

bool dlportio_load(DlportioPort* port)
{
    char line[STOP_LINE_SIZE];
    HMODULE library = LoadLibraryA("DlPortIO.dll");
    if (library == nullptr) {
        DWORD error = GetLastError();
        if (error != ERROR_BAD_EXE_FORMAT || !other_bitness(port, line, sizeof line)) {
            char reason[200];
            windows_error_text(error, reason, sizeof reason);
            snprintf(line, sizeof line,
                     "%s: cannot load the port-I/O library DlPortIO.dll: %s (install it with its driver, or put "
                     "DlPortIO.dll beside the program)\n",
                     port->host.program, reason);
        }
        run_stop(port->host.stop, STOP_FAILED, line);
        return false;
    }
    FARPROC write = GetProcAddress(library, "DlPortWritePortUchar");
    FARPROC read = GetProcAddress(library, "DlPortReadPortUchar");
    if (write == nullptr || read == nullptr) {
        char path[MAX_PATH];
        DWORD length = GetModuleFileNameA(library, path, sizeof path);
        if (length == 0 || length >= sizeof path) snprintf(path, sizeof path, "DlPortIO.dll");
        FreeLibrary(library);
        snprintf(line, sizeof line,
                 "%s: the port-I/O library %s does not export %s, so it is not one the port layer can use (put "
                 "the DlPortIO.dll of the port driver, which exports DlPortReadPortUchar and DlPortWritePortUchar, "
                 "there instead)\n",
                 port->host.program, path, write == nullptr ? "DlPortWritePortUchar" : "DlPortReadPortUchar");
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
