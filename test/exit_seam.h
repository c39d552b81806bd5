// Lets a test run code that may end the process and see the exit status
// instead: end_process jumps back to the innermost catch_exit.
#pragma once

#include <csetjmp>

extern jmp_buf* exit_trap;
extern int trapped_status;

// Runs body(context); returns -1 if it came back, else the exit status.
int catch_exit(void (*body)(void*), void* context);
