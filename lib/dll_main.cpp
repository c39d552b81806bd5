// vexlor.dll's entry point. A console control handler added by
// vexlor_chain_interrupt must not outlive the code it calls: a program
// that unloads the DLL takes it out here. At the end of the process
// (reserved non-null) the console has no more events to deliver.
#include "lib/interrupt_chain.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) interrupt_chain_release();
    return TRUE;
}
