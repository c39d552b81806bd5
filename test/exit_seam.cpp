/*
 * Traps nest: catch_exit keeps the outer jump target and restores it whether body returns or
 * end_process jumps.
 */
#include "test/exit_seam.h"

#include "cli/command.h"

#include <cstdio>
#include <cstdlib>

jmp_buf* exit_trap = nullptr;
int trapped_status = 0;

[[noreturn]] void end_process(int status)
{
    // With no trap set, the process really ends.
    if (exit_trap == nullptr) exit(status);
    trapped_status = status;
    longjmp(*exit_trap, 1);
}

int catch_exit(void (*body)(void*), void* context)
{
    jmp_buf here;
    jmp_buf* outer = exit_trap;
    exit_trap = &here;
    int status = -1;
    if (setjmp(here) == 0)
        body(context);
    else
        status = trapped_status;
    exit_trap = outer;
    return status;
}
