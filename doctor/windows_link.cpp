// The two calls the library's port layer makes into DlPortIO.dll, passed
// to the functions the doctor loaded itself: linked against no import
// library, the doctor starts where the DLL is missing and says so.
#include "backends/dlportio.h"

#include <windows.h>

typedef void(__stdcall* WritePortFn)(ULONG port, UCHAR value);
typedef UCHAR(__stdcall* ReadPortFn)(ULONG port);
extern WritePortFn loaded_write;
extern ReadPortFn loaded_read;

extern "C" void DLL_API dll_write_port_uchar(DllAddress port, unsigned char value)
{
    if (loaded_write != nullptr) loaded_write(port, value);
}

extern "C" unsigned char DLL_API dll_read_port_uchar(DllAddress port)
{
    return loaded_read != nullptr ? loaded_read(port) : 0xFF;
}
