// Between vexlor_chain_interrupt (lib/interrupt_chain.cpp) and the DLL's
// entry point (lib/dll_main.cpp), on Windows.
#pragma once

// Takes the library's console control handler out again, if it was
// added: the DLL that holds its code is being unloaded.
void interrupt_chain_release();
