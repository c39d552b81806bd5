/* Ctrl-C through vexlor.dll's console handler: the program handles SIGINT
 * itself and asks the library to end its calls too
 * (vexlor_chain_interrupt). It prints "waiting" and blocks on a peer that
 * never answers (VEXLOR_SIM_PEER=bytes:5a VEXLOR_SIM_STALL_AFTER=0 for the
 * test DlPortIO.dll beside it); test/e2e/dll_interrupt.sh sends the
 * Ctrl-C. The call must end interrupted and the program's own handler must
 * still run. Then it prints "idle" and waits for a second Ctrl-C, which
 * only the program's handler sees: the call after it runs. */
#include "vexlor.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <windows.h>

static int failures = 0;

#define CHECK(condition)                                                      \
    do {                                                                      \
        if (!(condition)) {                                                   \
            printf("%s:%d: %s\n", __FILE__, __LINE__, #condition);            \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

static volatile sig_atomic_t program_handler_ran = 0;

static void on_interrupt(int signal_number)
{
    (void)signal_number;
    program_handler_ran = 1;
}

int main(void)
{
    vexlor_link link = -1;
    uint8_t value = 0;
    int i;
    signal(SIGINT, on_interrupt);
    CHECK(vexlor_chain_interrupt(SIGTERM) == VEXLOR_BAD_ARGUMENT);
    CHECK(vexlor_chain_interrupt(SIGINT) == VEXLOR_OK);
    CHECK(vexlor_chain_interrupt(SIGINT) == VEXLOR_OK);
    CHECK(vexlor_open("378", VEXLOR_MODE_HANDSHAKE, 0, &link) == VEXLOR_OK);
    printf("waiting\n");
    fflush(stdout);
    CHECK(vexlor_read_byte(link, &value) == VEXLOR_INTERRUPTED);
    printf("%s\n", vexlor_message(link));
    CHECK(strncmp(vexlor_message(link), "vexlor: interrupted in rb, byte 1 of 1", 38) == 0);
    /* The C runtime's handler runs after the library's, on the same thread. */
    for (i = 0; i < 500 && !program_handler_ran; ++i) Sleep(10);
    CHECK(program_handler_ran);
    CHECK(vexlor_close(link) == VEXLOR_OK);

    /* A Ctrl-C while no call runs is the program's alone: the next call runs. */
    program_handler_ran = 0;
    signal(SIGINT, on_interrupt);
    printf("idle\n");
    fflush(stdout);
    for (i = 0; i < 3000 && !program_handler_ran; ++i) Sleep(10);
    CHECK(program_handler_ran);
    CHECK(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 2000, &link) == VEXLOR_OK);
    CHECK(vexlor_write_byte(link, 0x41) == VEXLOR_OK);
    CHECK(vexlor_close(link) == VEXLOR_OK);
    if (failures == 0) printf("dll_interrupt_test: all checks passed\n");
    fflush(stdout);
    return failures == 0 ? 0 : 1;
}
