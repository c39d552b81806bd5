/* libvexlor: the host's side of the Vexlor link as a C library.
 *
 * A link is opened by name and used through a handle; every call returns
 * a status (VEXLOR_OK or one of the negative codes below) and never ends
 * the process or prints. It installs no signal handler and touches no
 * timer or signal mask of the program's (vexlor_chain_interrupt installs
 * one only when the program asks). Several links may be open at once, up
 * to VEXLOR_LINKS_MAX, opened, used and closed from any threads; a link is
 * used by one thread at a time. A handle that was closed, or never
 * opened, is refused with VEXLOR_BAD_LINK.
 *
 * After a failure, vexlor_message() gives the same one line (with its
 * advice) that the vexlor program prints for it, without the line end. */
#ifndef VEXLOR_H
#define VEXLOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statuses. */
#define VEXLOR_OK 0
#define VEXLOR_BAD_ARGUMENT (-1) /* a name, option or value the library cannot use; nothing was sent */
#define VEXLOR_PORT_ERROR (-2)   /* the port cannot be used, or it or the peer failed mid-run */
#define VEXLOR_TIMED_OUT (-3)    /* a wait on the peer outlasted the link's time-out bound */
#define VEXLOR_INTERRUPTED (-4)  /* vexlor_interrupt() was called while the call ran */
#define VEXLOR_BAD_LINK (-5)     /* the handle is not an open link; also a command whose link a note
                                    closed while it ran: it stopped there, the port left idle */
#define VEXLOR_NO_LINK_FREE (-6) /* VEXLOR_LINKS_MAX links are open already */

/* Link modes. */
#define VEXLOR_MODE_HANDSHAKE 0 /* the software handshake, access by access */
#define VEXLOR_MODE_EPP 1       /* the port's EPP mode */

#define VEXLOR_LINKS_MAX 8
#define VEXLOR_MESSAGE_SIZE 512
#define VEXLOR_PROCESS_SAMPLES_MAX 255
#define VEXLOR_TIMEOUT_MAX_MS 1000000000u /* 1000000 s, as VEXLOR_TIMEOUT allows */

/* A slot of the library's pool and the generation it was opened in: a
 * stale handle never reaches a link opened later in the same slot. */
typedef int32_t vexlor_link;

/* Opens a link. `name` is one of:
 *   "sim", "sim:process", "sim:loopback", "sim:bytes:ab,cd,..."   the simulated peer,
 *       with its settings as further ":key=value" parts, the keys those of
 *       vexlor-sim's VEXLOR_SIM_* variables in lower case, such as
 *       "sim:loopback:latency=3:stall_after=5:stall_at=answer"
 *   "rtl"                        the Verilated reference peer (where it is built)
 *   "rtl:my_peer.peer"           a peer model file of vexlor-peer-build, the same
 *       way (VEXLOR_RTL_PEER names one for "rtl" as well)
 *   "avr:PATH.elf"               an AVR's firmware run by simavr (where it is built), the
 *       chip and clock from VEXLOR_AVR_MCU and VEXLOR_AVR_HZ as vexlor-avr
 *       reads them; simavr's library is loaded when the link opens
 *   a ppdev path such as "/dev/parport0"                          (Linux)
 *   a hexadecimal base address such as "378" or "0xD010"          (Windows),
 *       then ":ecr=D002" to name the port's extended control register
 *       (ECR): on a port card, the first address of the card's second I/O
 *       range (Device Manager, Resources tab) plus 2; ":ecr=none" leaves
 *       the port's mode as it is. Without it an ECR is looked for at
 *       base + 402 on a port at 378, 278 or 3BC only.
 * `mode` is VEXLOR_MODE_HANDSHAKE or VEXLOR_MODE_EPP; `timeout_ms` bounds
 * every wait on the peer (0: no bound). The port is claimed here and held
 * until vexlor_close. On failure *link is -1 and vexlor_message(-1) tells
 * why (each thread its own last failed open). A port this process has
 * open already on another link (the same ppdev device by any path, the
 * same base address) is refused at once with VEXLOR_PORT_ERROR.
 *
 * A ppdev port another program holds makes the open wait, at most 5 s:
 * the kernel's claim sleeps until a signal comes, so the library claims on
 * a short-lived thread of its own, started with every signal blocked, and
 * ends that thread's sleep at the bound or at vexlor_interrupt() by
 * cancelling it (the C library's own cancellation signal, which no program
 * sees, blocks or handles). No timer, handler or signal mask of the
 * program's is touched, and the open may be made from any thread, one that
 * blocks every signal included. An interrupt ends it with
 * VEXLOR_INTERRUPTED. */
int vexlor_open(const char* name, int mode, uint32_t timeout_ms, vexlor_link* link);

/* Leaves the port idle, puts back what the link changed on it, and frees
 * the handle. Called from a note of a command on the same link, it stops
 * that command, which then leaves the port idle, frees the link and
 * returns VEXLOR_BAD_LINK. A handle closed already (also by a close on
 * another thread at the same moment) is refused with VEXLOR_BAD_LINK. */
int vexlor_close(vexlor_link link);

/* The commands. Multi-byte values cross most significant byte first. */
int vexlor_write_byte(vexlor_link link, uint8_t value);
int vexlor_write_word(vexlor_link link, uint16_t value);
int vexlor_write_longs(vexlor_link link, uint32_t first, uint32_t second);
int vexlor_read_byte(vexlor_link link, uint8_t* value);
int vexlor_read_word(vexlor_link link, uint16_t* value);
int vexlor_read_longs(vexlor_link link, uint32_t* first, uint32_t* second);

/* Blocks of bytes, count from 0 to 2^31-1. On a failure the stall facts
 * (vexlor_stall) tell how far the block came. */
int vexlor_send(vexlor_link link, const uint8_t* bytes, int32_t count);
int vexlor_receive(vexlor_link link, uint8_t* bytes, int32_t count);

/* The processing comparison on `count` samples (1 to 255): the packet
 * [count, samples...] goes to the peer and as many bytes come back. The
 * three packets are given as they cross the link, the count first. */
struct vexlor_process_result {
    int32_t length; /* count + 1 */
    uint8_t input[VEXLOR_PROCESS_SAMPLES_MAX + 1];
    uint8_t host[VEXLOR_PROCESS_SAMPLES_MAX + 1]; /* computed on the host */
    uint8_t peer[VEXLOR_PROCESS_SAMPLES_MAX + 1]; /* as the peer answered */
    int64_t host_us;                              /* at the tick counter's resolution */
    int64_t peer_us;
};
int vexlor_process(vexlor_link link, const uint8_t* samples, int32_t count, struct vexlor_process_result* result);

/* The transfer timing: the stream of 102400 bytes 00..ff to the peer. */
struct vexlor_timing_result {
    int64_t bytes;
    uint32_t elapsed_ms; /* 0: under one tick of the clock */
};
int vexlor_timing(vexlor_link link, struct vexlor_timing_result* result);

/* The slow walk through one handshake (one byte, DD), with a pause of a
 * second at each phase. An interrupt ends a pause within 0.1 s, and the
 * call stops at the wait that follows. */
int vexlor_debug(vexlor_link link);

/* The line that reports the last failure on `link` (-1: the calling
 * thread's last failed vexlor_open), without the line end, also for a
 * call refused with VEXLOR_BAD_ARGUMENT; "" when the last command
 * succeeded. */
const char* vexlor_message(vexlor_link link);

/* Where the last call stood when it stopped (a time-out, an interrupt, a
 * failure); phase 0 when no wait on the peer was under way. */
#define VEXLOR_TO_PEER 0
#define VEXLOR_FROM_PEER 1
#define VEXLOR_PHASE_NONE 0
#define VEXLOR_PHASE_READY 1   /* the peer ready, before the request is raised */
#define VEXLOR_PHASE_ANSWER 2  /* the peer's answer to the raised request */
#define VEXLOR_PHASE_RELEASE 3 /* the peer ready again, after the release */
struct vexlor_stall {
    char command[40]; /* as the report names it: "rl", "+41", "send" */
    int32_t byte;     /* byte K of `total` in `direction`, from 1 */
    int32_t total;
    int direction;
    int phase;
    uint8_t value;  /* the byte, when sending */
    uint8_t status; /* the last value read from the status register */
};
int vexlor_stall(vexlor_link link, struct vexlor_stall* stall);

/* Whether the peer broke the handshake on this link so far, where the
 * port's pins can be seen (the simulators); 0 on a real port. The answer
 * goes to *broken, so that a handle that is not an open link
 * (VEXLOR_BAD_LINK) is never read as an answer. */
int vexlor_handshake_broken(vexlor_link link, int* broken);

/* Lines the port has for a person (a broken handshake, a simulator's
 * closing counts) go to `note` as they come, without their line end;
 * none when it is null (the default). */
/* A note may call any function of the library, vexlor_close on its own
 * link included; a second command on the link whose command gave the note
 * is refused (VEXLOR_BAD_ARGUMENT). */
typedef void (*vexlor_note_fn)(void* user, const char* line);
int vexlor_set_notes(vexlor_link link, vexlor_note_fn note, void* user);

/* Ends the waits of every call under way, on any link and thread, at
 * their next poll, and an open that waits for a port another program
 * holds: each returns VEXLOR_INTERRUPTED. An interrupt that comes while
 * no call runs ends the next call instead, on whichever link; several
 * such add up to that one call, and a signal chained by
 * vexlor_chain_interrupt in between takes none of them away. An interrupt
 * ends nothing after the calls it ended: the next call, on the same link
 * or another, runs as usual. vexlor_interrupt(0) drops interrupts that no
 * call has met yet. Async-signal-safe: its signature is a signal
 * handler's, so a program may install it as one. */
void vexlor_interrupt(int signal_number);

/* For a program that handles `signal_number` itself and wants it to end
 * the library's waits as well (an interpreter's SIGINT handler, say):
 * installs in front of the handler the signal has now one that ends the
 * calls under way as vexlor_interrupt does and then calls that handler,
 * with its own flags. A signal that comes while no call runs is left to
 * that handler alone: it ends no later call, and leaves an interrupt the
 * program asked for with vexlor_interrupt in place for the next. Called
 * again, it does nothing while its handler is still the signal's, and
 * puts itself in front of the new one where the program has changed it.
 * A signal ignored or left to the system is not touched. This is the only
 * call that ever installs a handler, and only when the program asks.
 * VEXLOR_BAD_ARGUMENT for a signal that cannot be handled.
 *
 * On Windows, which has no sigaction, Ctrl-C (SIGINT) and Ctrl-Break
 * (SIGBREAK) reach a console program through its console control
 * handlers: the first call adds one of the library's in front of those the
 * program has (the C runtime's among them, which raises the signal for the
 * program), once for the process. At the event it ends the calls under
 * way, as above, and passes the event on to the next handler; an event
 * that comes while no call runs ends no later call. It stays until the
 * DLL is unloaded; a program that ignores the signal after asking keeps
 * it. VEXLOR_BAD_ARGUMENT for any other signal, or where the handler
 * cannot be added. Without this call the library adds no
 * handler: vexlor_interrupt from the program's own handler (which Windows
 * runs on a thread of its own) ends the calls as well. */
int vexlor_chain_interrupt(int signal_number);

/* The library's version, such as "1.0.0". */
const char* vexlor_version(void);

#ifdef __cplusplus
}
#endif

#endif
