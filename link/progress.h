// Where the run stands on the link: the command, the byte under way and the
// phase of its handshake, kept up to date so that a wait the peer never
// ends can be reported and undone. Any wait on the peer takes part the same
// way, whatever the link mode: progress_byte before each byte, every
// control write through set_control, the phase set before the wait, and
// the polls through wait_on, which looks for an interrupt and the bound.
#pragma once

#include <atomic>
#include <cstdint>

const int DIRECTION_TO_PEER = 0;
const int DIRECTION_FROM_PEER = 1;

// The phase a wait on the peer stands in.
const int PHASE_NONE = 0;     // no wait yet, or the command is over
const int PHASE_READY = 1;    // the peer ready, before the request is raised
const int PHASE_ANSWER = 2;   // the peer's answer to the raised request
const int PHASE_RELEASE = 3;  // the peer ready again, after the release

const int STOP_INTERRUPTED = 1;
const int STOP_TIMED_OUT = 2;

// Exit status of a run whose wait outlasted VEXLOR_TIMEOUT.
const int EXIT_TIMED_OUT = 4;

const int PROGRESS_COMMAND_SIZE = 40;

struct LinkProgress {
    char command[PROGRESS_COMMAND_SIZE];  // as the report names it: "rl", "+41"
    int32_t sent_total;      // bytes the command sends to the peer
    int32_t received_total;  // bytes it reads from the peer
    int32_t sent;            // bytes begun in each direction
    int32_t received;
    int direction;           // of the byte under way
    uint8_t value;           // the byte, when sending
    int phase;
    bool answered;           // the peer has answered the byte's request
    uint8_t control;         // the last value written to the control register
    uint8_t status;          // the last value read from the status register
    uint32_t bound_ms;       // VEXLOR_TIMEOUT; 0: waits have no bound
};

extern LinkProgress link_progress;

// Set by the platform's handler of an interrupt (the signal's number on
// Linux), which on Windows runs on a thread of its own; the waits look at
// it at every poll. Lock-free, so that a signal handler may set it too.
extern std::atomic<int> link_stop_signal;

// Status polls between two readings of the clock while a wait is bounded:
// a wait the peer ends within them never reads the clock at all.
const uint32_t POLLS_PER_CLOCK_READ = 1024;

void progress_begin(const char* command, int32_t sent_total, int32_t received_total);
// Every transfer of one byte, before its first port access. Inline: it
// is part of every byte's cost.
inline void progress_byte(int direction, uint8_t value)
{
    link_progress.direction = direction;
    link_progress.value = value;
    link_progress.answered = false;
    if (direction == DIRECTION_TO_PEER)
        ++link_progress.sent;
    else
        ++link_progress.received;
}
// A block sent at once whose first byte progress_byte counted: `more`
// bytes after it were begun as well, the last of them `value`.
inline void progress_more_bytes(int32_t more, uint8_t value)
{
    if (more <= 0) return;
    link_progress.value = value;
    link_progress.sent += more;
}
// The command's last wait is over.
void progress_end();

// The rest of a wait whose first status read (`status`) did not end it,
// or that an interrupt came to: polls until bit 7 of the status equals
// `wanted`, an interrupt arrives or the wait outlasts the bound, which
// end the run. Returns the status read that ended the wait.
uint8_t wait_on(uint8_t wanted, uint8_t status);

// The one line that reports a stopped wait (with its "\n"); an empty
// line when no wait was under way. Returns the line's length.
int format_stop_report(const LinkProgress* progress, int reason, char* line, int size);

// Brings the port from where the run stopped to idle in the safe order:
// request released, INIT low, data lines back to the host, CTL_IDLE. Each
// step is a control write only where it changes the value; the platform
// layer turns the direction change into its own operation where it has one.
void leave_to_idle();

// VEXLOR_TIMEOUT: decimal seconds above 0, fractions allowed, at most
// TIMEOUT_MAX_SECONDS; rounded up to whole milliseconds. False for
// anything else.
const uint32_t TIMEOUT_MAX_SECONDS = 1000000;
bool parse_timeout(const char* text, uint32_t* ms);

// Ends a run stopped in a wait (or interrupted after its last one): leaves
// the port idle, writes out what was printed, reports where the run stood
// and ends as the platform ends an interrupted program, or with
// EXIT_TIMED_OUT.
[[noreturn]] void end_stopped_run(int reason);
