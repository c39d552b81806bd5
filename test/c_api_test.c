/* The library as a C program sees it: vexlor.h compiled as C, the
 * simulated peer opened by name, each command's status and values, and
 * what the library refuses. Ends with status 0 when all is well, else
 * prints the first check that failed. */
#include "vexlor.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

/* A failed check is counted and the run goes on. The do/while makes the macro one statement, so it
   can be the body of a for without braces. */
#define CHECK(condition)                                                      \
    do {                                                                      \
        if (!(condition)) {                                                   \
            printf("%s:%d: %s\n", __FILE__, __LINE__, #condition);            \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

static void echoes_and_refuses(void)
{
    /* Starts at 5 so that the -1 checked below must have been written by the failed open. */
    vexlor_link link = 5;
    CHECK(vexlor_open("sim:echo", VEXLOR_MODE_HANDSHAKE, 0, &link) == VEXLOR_BAD_ARGUMENT);
    CHECK(link == -1);
    /* No handle came back, so the message is asked for under -1. Only the first 35 characters are
       compared; what follows them is free to change. */
    CHECK(strncmp(vexlor_message(-1), "vexlor: sim:echo is not a link name", 35) == 0);
    CHECK(vexlor_open("sim", 9, 0, &link) == VEXLOR_BAD_ARGUMENT);

    CHECK(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 2000, &link) == VEXLOR_OK);
    CHECK(vexlor_write_longs(link, 0x01020304u, 0xA0B0C0D0u) == VEXLOR_OK);
    CHECK(strcmp(vexlor_message(link), "") == 0);
    {
        uint8_t bytes[300];
        int i;
        /* 300 bytes are more than an 8-bit count can hold, and the values wrap: i = 37 gives 259,
           stored as 3. */
        for (i = 0; i < 300; ++i) bytes[i] = (uint8_t)(i * 7);
        CHECK(vexlor_send(link, bytes, 300) == VEXLOR_OK);
    }
    /* Starts at -1, so the 0 has to come from the call. */
    int broken = -1;
    CHECK(vexlor_handshake_broken(link, &broken) == VEXLOR_OK && broken == 0);
    CHECK(vexlor_close(link) == VEXLOR_OK);
    /* After the close the handle is refused both for a transfer and for a second close. */
    CHECK(vexlor_write_byte(link, 1) == VEXLOR_BAD_LINK);
    CHECK(vexlor_close(link) == VEXLOR_BAD_LINK);
}

/* Runs the same checks in either mode, since the values read must not depend on how the bytes
   travel. */
static void reads_and_processes(int mode)
{
    vexlor_link link = -1;
    uint16_t word = 0;
    uint32_t first = 0, second = 0;
    uint8_t received[3];
    CHECK(vexlor_open("sim:bytes:12,34,56", mode, 0, &link) == VEXLOR_OK);
    /* The peer repeats its three bytes, and values arrive high byte first. The word takes 12 34,
       the longs take 56 12 34 56 and 12 34 56 12, so after ten bytes the next one is 34. Adding or
       removing a read here shifts every later value. */
    CHECK(vexlor_read_word(link, &word) == VEXLOR_OK && word == 0x1234);
    CHECK(vexlor_read_longs(link, &first, &second) == VEXLOR_OK);
    CHECK(first == 0x56123456u && second == 0x12345612u);
    CHECK(vexlor_receive(link, received, 3) == VEXLOR_OK);
    CHECK(received[0] == 0x34 && received[1] == 0x56 && received[2] == 0x12);
    CHECK(vexlor_close(link) == VEXLOR_OK);

    CHECK(vexlor_open("sim:process", mode, 0, &link) == VEXLOR_OK);
    {
        static const uint8_t samples[4] = {0x00, 0x40, 0x80, 0xC0};
        struct vexlor_process_result result;
        struct vexlor_timing_result timing;
        int i;
        CHECK(vexlor_process(link, samples, 4, &result) == VEXLOR_OK);
        /* The block is a count byte followed by the samples: 4 samples make a length of 5, with 4
           in front. A count of 256 would not fit in that byte, and the call below is refused. */
        CHECK(result.length == 5 && result.input[0] == 4 && result.peer[0] == 4);
        for (i = 0; i < 5; ++i) CHECK(result.peer[i] == result.host[i]);
        CHECK(vexlor_process(link, samples, 256, &result) == VEXLOR_BAD_ARGUMENT);
        CHECK(vexlor_timing(link, &timing) == VEXLOR_OK && timing.bytes == 102400);
    }
    CHECK(vexlor_close(link) == VEXLOR_OK);
}

/* Each simulated link has a peer of its own. */
static void side_by_side(void)
{
    vexlor_link links[3];
    uint8_t value = 0;
    int i;
    CHECK(vexlor_open("sim:bytes:11", VEXLOR_MODE_HANDSHAKE, 0, &links[0]) == VEXLOR_OK);
    CHECK(vexlor_open("sim:bytes:22", VEXLOR_MODE_EPP, 0, &links[1]) == VEXLOR_OK);
    CHECK(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &links[2]) == VEXLOR_OK);
    /* This byte stays in the loopback while the other two links are read in turn, and is read back
       last. A peer shared between links would lose or change it. */
    CHECK(vexlor_write_byte(links[2], 0x33) == VEXLOR_OK);
    for (i = 0; i < 2; ++i) {
        CHECK(vexlor_read_byte(links[0], &value) == VEXLOR_OK && value == 0x11);
        CHECK(vexlor_read_byte(links[1], &value) == VEXLOR_OK && value == 0x22);
    }
    CHECK(vexlor_read_byte(links[2], &value) == VEXLOR_OK && value == 0x33);
    for (i = 0; i < 3; ++i) CHECK(vexlor_close(links[i]) == VEXLOR_OK);
}

static void interrupted(void)
{
    vexlor_link link = -1;
    struct vexlor_stall stall;
    CHECK(vexlor_open("sim:loopback", VEXLOR_MODE_HANDSHAKE, 0, &link) == VEXLOR_OK);
    /* The call names no link. It comes before the write, which then stops at its first byte, and
       the stall record must tell the same story as the message. */
    vexlor_interrupt(2);
    CHECK(vexlor_write_byte(link, 0x41) == VEXLOR_INTERRUPTED);
    CHECK(strncmp(vexlor_message(link), "vexlor: interrupted in +41, byte 1 of 1", 39) == 0);
    CHECK(vexlor_stall(link, &stall) == VEXLOR_OK);
    CHECK(strcmp(stall.command, "+41") == 0 && stall.byte == 1 && stall.direction == VEXLOR_TO_PEER);
    /* Needed before the next write, which must succeed on the same link without reopening it. */
    vexlor_interrupt(0);
    CHECK(vexlor_write_byte(link, 0x41) == VEXLOR_OK);
    CHECK(vexlor_close(link) == VEXLOR_OK);
}

int main(void)
{
    CHECK(strcmp(vexlor_version(), "1.1.0") == 0);
    echoes_and_refuses();
    reads_and_processes(VEXLOR_MODE_HANDSHAKE);
    reads_and_processes(VEXLOR_MODE_EPP);
    side_by_side();
    interrupted();
    if (failures == 0) printf("c_api_test: all checks passed\n");
    /* Returns 1 rather than the count, as an exit status may keep only the low 8 bits and 256
       failures would read as 0. */
    return failures == 0 ? 0 : 1;
}
