/* vexlor.dll as a Windows C program uses it: a port opened by its base
 * address, reached through the DlPortIO.dll found beside the program.
 *   dll_port_test loopback    every call over the test DLL, whose peer
 *                             (VEXLOR_SIM_PEER=loopback) echoes each byte
 *   dll_port_test process     the processing comparison and the slow
 *                             handshake (VEXLOR_SIM_PEER=process)
 *   dll_port_test refused TEXT   the open fails, nothing sent, with one
 *                             line that holds TEXT (a DlPortIO.dll missing,
 *                             of the other bitness, without the functions)
 * Ends with status 0 when all is well, else prints each check that failed. */
#include "vexlor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                      \
    do {                                                                      \
        if (!(condition)) {                                                   \
            printf("%s:%d: %s\n", __FILE__, __LINE__, #condition);            \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

static int notes = 0;

static void count_note(void* user, const char* line)
{
    (void)line;
    ++*(int*)user;
}

static void loopback(int mode)
{
    vexlor_link link = -1;
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t first = 0, second = 0;
    uint8_t sent[600], received[600];
    struct vexlor_timing_result timing;
    struct vexlor_stall stall;
    int broken = -1;
    int i;

    CHECK(vexlor_open("378", mode, 2000, &link) == VEXLOR_OK);
    CHECK(vexlor_set_notes(link, count_note, &notes) == VEXLOR_OK);
    CHECK(vexlor_write_byte(link, 0xA5) == VEXLOR_OK);
    CHECK(vexlor_read_byte(link, &byte) == VEXLOR_OK && byte == 0xA5);
    CHECK(vexlor_write_word(link, 0x1234) == VEXLOR_OK);
    CHECK(vexlor_read_word(link, &word) == VEXLOR_OK && word == 0x1234);
    CHECK(vexlor_write_longs(link, 0x01020304u, 0xA0B0C0D0u) == VEXLOR_OK);
    CHECK(vexlor_read_longs(link, &first, &second) == VEXLOR_OK);
    CHECK(first == 0x01020304u && second == 0xA0B0C0D0u);
    for (i = 0; i < 600; ++i) sent[i] = (uint8_t)(i * 7 + 3);
    CHECK(vexlor_send(link, sent, 600) == VEXLOR_OK);
    CHECK(vexlor_receive(link, received, 600) == VEXLOR_OK);
    CHECK(memcmp(sent, received, 600) == 0);
    CHECK(strcmp(vexlor_message(link), "") == 0);
    CHECK(vexlor_timing(link, &timing) == VEXLOR_OK && timing.bytes == 102400);
    CHECK(vexlor_stall(link, &stall) == VEXLOR_OK);
    CHECK(vexlor_handshake_broken(link, &broken) == VEXLOR_OK && broken == 0);
    /* The port at that base is this link's until it is closed. */
    {
        vexlor_link second_link = 7;
        CHECK(vexlor_open("0x378", mode, 0, &second_link) == VEXLOR_PORT_ERROR && second_link == -1);
        CHECK(strstr(vexlor_message(-1), "378") != NULL);
    }
    CHECK(vexlor_close(link) == VEXLOR_OK);
    CHECK(vexlor_write_byte(link, 1) == VEXLOR_BAD_LINK);
}

static void process(void)
{
    static const uint8_t samples[5] = {0x00, 0x40, 0x80, 0xC0, 0xFF};
    struct vexlor_process_result result;
    vexlor_link link = -1;
    int i;
    CHECK(vexlor_open("378", VEXLOR_MODE_HANDSHAKE, 2000, &link) == VEXLOR_OK);
    CHECK(vexlor_process(link, samples, 5, &result) == VEXLOR_OK);
    CHECK(result.length == 6 && result.input[0] == 5);
    for (i = 0; i < 6; ++i) CHECK(result.peer[i] == result.host[i]);
    CHECK(vexlor_debug(link) == VEXLOR_OK);
    CHECK(vexlor_close(link) == VEXLOR_OK);
}

static void refused(const char* text)
{
    vexlor_link link = 3;
    const char* message;
    CHECK(vexlor_open("378", VEXLOR_MODE_HANDSHAKE, 2000, &link) == VEXLOR_PORT_ERROR);
    CHECK(link == -1);
    message = vexlor_message(-1);
    printf("%s\n", message);
    CHECK(strstr(message, text) != NULL);
    CHECK(strchr(message, '\n') == NULL);
    /* The simulated peer still opens: the library itself is sound. */
    CHECK(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &link) == VEXLOR_OK);
    CHECK(vexlor_close(link) == VEXLOR_OK);
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "loopback") == 0) {
        loopback(VEXLOR_MODE_HANDSHAKE);
        loopback(VEXLOR_MODE_EPP);
    } else if (argc == 2 && strcmp(argv[1], "process") == 0) {
        process();
    } else if (argc == 3 && strcmp(argv[1], "refused") == 0) {
        refused(argv[2]);
    } else {
        printf("usage: dll_port_test loopback | process | refused TEXT\n");
        return 2;
    }
    if (failures == 0) printf("dll_port_test %s: all checks passed\n", argv[1]);
    return failures == 0 ? 0 : 1;
}
