// Where the run stands on the link: the command, the byte under way and the
// phase of its handshake, kept up to date so that a wait the peer never
// ends can be reported and undone. Any wait on the peer takes part the same
// way, whatever the link mode: progress_byte before each byte, every
// control write through set_control, the phase set before the wait, and
// the polls through wait_on, which looks for an interrupt and the bound.
//
// A run that cannot go on (an interrupt, the bound, the port or the peer
// failing) is not ended here: whoever finds it records the stop with
// link_stop, and from then on every link operation returns at once
// without touching the port, the routines end their loops and print
// nothing more, and the entry ends the run by its one end path
// (cli/command.h end_stopped_run).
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

// Why a run stopped before its command was done.
const int STOP_NONE = 0;
const int STOP_INTERRUPTED = 1;  // ends as the platform ends an interrupted program
const int STOP_TIMED_OUT = 2;    // a wait outlasted VEXLOR_TIMEOUT
const int STOP_FAILED = 3;       // the port failed, or in EPP mode the peer did

// Exit status of a run whose wait outlasted VEXLOR_TIMEOUT.
const int EXIT_TIMED_OUT = 4;
// Exit status of a run the port or the peer failed (STOP_FAILED).
const int EXIT_LINK_FAILED = 2;

// The one line that reports a stop, with its "\n".
const int STOP_LINE_SIZE = 512;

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
    int stop;                // STOP_NONE while the run goes on
    char stop_line[STOP_LINE_SIZE];  // what the end reports; may be empty
};

extern LinkProgress link_progress;

// Set by the platform's handler of an interrupt (the signal's number on
// Linux), which on Windows runs on a thread of its own; the waits look at
// it at every poll. Lock-free, so that a signal handler may set it too.
extern std::atomic<int> link_stop_signal;

// Status polls between two readings of the clock while a wait is bounded:
// a wait the peer ends within them never reads the clock at all.
const uint32_t POLLS_PER_CLOCK_READ = 1024;

// A run begins: where it stands is cleared, the stop with it.
void progress_begin(const char* command, int32_t sent_total, int32_t received_total);

// Records that the run stops, and the line (with its "\n") that will report
// it; the first stop of a run is kept, as what follows it is its
// consequence (a port access that fails while the port is left idle).
void link_stop(int reason, const char* line);
// Checked by every link operation before its first port access and after
// every wait: part of every byte's cost.
inline bool link_stopped()
{
    return link_progress.stop != STOP_NONE;
}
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
// or that an interrupt or a stop came to: polls until bit 7 of the status
// equals `wanted`, an interrupt arrives or the wait outlasts the bound,
// which stop the run (link_stopped() afterwards), or the run has stopped
// already. Returns the last status read.
uint8_t wait_on(uint8_t wanted, uint8_t status);

// The bound's side of a wait: its polls, and the clock read every
// POLLS_PER_CLOCK_READ of them, whose first reading starts the wait's time.
// The polls are counted in 64 bits: 32 would wrap after 2^32 polls, about
// 72 minutes of status reads on a real port (about 1 us each) and 49 s in
// the simulator, and the wrap would start the wait's time again.
struct WaitTime {
    uint64_t polls;
    uint32_t started;  // the first reading
};
// One poll of a wait bounded by bound_ms (above 0): true once the wait has
// lasted longer than that.
bool wait_outlasted(WaitTime* time, uint32_t bound_ms);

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

