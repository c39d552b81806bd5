// Where the run stands on a link (LinkProgress, link/link.h). Any wait on
// the peer takes part the same way, whatever the link mode: progress_byte
// before each byte, every control write through set_control, the phase set
// before the wait, and the polls through wait_on, which looks for an
// interrupt and the bound.
//
// A run that cannot go on (an interrupt, the bound, the port or the peer
// failing) is not ended here: whoever finds it records the stop in the
// link's RunStop (link_stop, or the port layer through its PortHost), and
// from then on every link operation returns at once without touching the
// port, the routines end their loops, and the caller leaves the port idle
// (leave_to_idle) and reports the stop.
#pragma once

#include "link/link.h"

#include <atomic>
#include <cstdint>

// Interrupts, counted: lock-free, so that a signal handler may count one.
// Every interrupt ends the calls under way, on any link, at their next
// poll (link_interrupts: each call watches it change). One asked for by
// vexlor_interrupt also ends the next call where none ran
// (link_interrupts_asked): such interrupts add up until a call reports
// them, and then end nothing more. The chained handler's interrupts, which
// the program's own handler deals with between calls, end only the calls
// under way.
extern std::atomic<uint32_t> link_interrupts;
extern std::atomic<uint32_t> link_interrupts_asked;
// link_interrupts_asked as far as a call has reported it (or
// vexlor_interrupt(0) dropped it); only ever moves forward.
extern std::atomic<uint32_t> link_interrupts_reported;
// The signal of the last interrupt.
extern std::atomic<int> link_interrupt_signal;

// A call begins: interrupts from now on, and any asked for that no call
// has reported yet, end it.
inline void interrupts_watch(Link* link)
{
    link->interrupts_seen = link_interrupts.load(std::memory_order_acquire);
}
// Looked at by every poll.
inline bool link_interrupted(const Link* link)
{
    return link_interrupts.load(std::memory_order_relaxed) != link->interrupts_seen ||
           link_interrupts_asked.load(std::memory_order_relaxed) !=
               link_interrupts_reported.load(std::memory_order_relaxed);
}
// vexlor_interrupt: ends the calls under way, or the next call.
// Async-signal-safe.
void interrupt_asked(int signal_number);
// The call reports its interrupt: those asked for so far end no later call.
void interrupts_reported();
// vexlor_interrupt(0): none left for the next call.
void interrupts_clear();
// An interrupt for the calls under way only, none left for the next call:
// where the program's own handler runs too, that handler deals with one
// that comes between calls. Async-signal-safe.
void interrupt_calls_under_way(int signal_number);

// Status polls between two readings of the clock while a wait is bounded:
// a wait the peer ends within them never reads the clock at all.
const uint32_t POLLS_PER_CLOCK_READ = 1024;

// A run begins: where it stands is cleared, the stop with it.
void progress_begin(Link* link, const char* command, int32_t sent_total, int32_t received_total);

// Records that the run stops, and the line (with its "\n") that will report
// it; the first stop of a run is kept (run_stop).
void link_stop(Link* link, int reason, const char* line);
// Checked by every link operation before its first port access and after
// every wait: part of every byte's cost.
inline bool link_stopped(const Link* link)
{
    return link->stop.reason != STOP_NONE;
}
// Every transfer of one byte, before its first port access. Inline: it
// is part of every byte's cost.
inline void progress_byte(Link* link, int direction, uint8_t value)
{
    LinkProgress* progress = &link->progress;
    progress->direction = direction;
    progress->value = value;
    progress->answered = false;
    if (direction == DIRECTION_TO_PEER)
        ++progress->sent;
    else
        ++progress->received;
}
// A block moved at once whose first byte progress_byte counted: `more`
// bytes after it were begun as well, the last of them `value` (a block
// sent; a byte read has none).
inline void progress_more_bytes(Link* link, int32_t more, uint8_t value)
{
    if (more <= 0) return;
    if (link->progress.direction == DIRECTION_TO_PEER) {
        link->progress.value = value;
        link->progress.sent += more;
    } else {
        link->progress.received += more;
    }
}
// The command's last wait is over.
void progress_end(Link* link);

// The rest of a wait whose first status read (`status`) did not end it,
// or that an interrupt or a stop came to: polls until bit 7 of the status
// equals `wanted`, an interrupt arrives or the wait outlasts the bound,
// which stop the run (link_stopped() afterwards), or the run has stopped
// already. Returns the last status read.
uint8_t wait_on(Link* link, uint8_t wanted, uint8_t status);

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

// Whether the port layer, where it sees the pins, saw the peer break the
// handshake on this link: status reads that found BUSY low then do not
// tell what happened (a BUSY pulse shorter than a port access reads as a
// BUSY that never rose), and a stop's advice speaks of the break.
bool link_saw_break(const Link* link);
// That advice, the same wherever the run stopped.
extern const char* const BREAK_ADVICE;

// What was seen of the peer by the time a wait stopped, which the stop
// line's advice draws on.
const int SEEN_STALL = 0;     // a wait that lasted: advice by where it stood
const int SEEN_ANSWERING = 1; // an interrupt in a wait that had only begun:
                              // the peer answering as it should, no fault named
const int SEEN_BREAK = 2;     // the port layer saw the peer break the handshake
                              // on this link, and BUSY read low or the wait had
                              // only begun: that break, not the pins, comes first
const int SEEN_SLOW = 3;      // an interrupt in a wait that had not clearly
                              // outlasted the peer's answers before it (a slow
                              // peer): what is known told, no fault named
struct StopSeen {
    int seen;          // SEEN_*
    uint64_t reads;    // status reads of the stopped wait
    WaitHistory history;
};
// The one line that reports a stopped wait (with its "\n"); an empty
// line when no wait was under way. Returns the line's length.
int format_stop_report(const LinkProgress* progress, int reason, const StopSeen* seen, char* line, int size);
// Status reads of one wait beyond which a peer that has not answered, and
// has never been as slow before on the link, looks stalled: about 10 ms of
// status reads on a real port, where a peer answers within microseconds.
const uint64_t POLLS_OF_A_STALL = 10000;
// A wait that lasted more than this many times the peer's slowest answer
// on the link has clearly outlasted every one of them.
const uint64_t SLOWEST_ANSWERS_OF_A_STALL = 2;

// Brings the port from where the run stopped to idle in the safe order:
// request released, INIT low, data lines back to the host, CTL_IDLE. Each
// step is a control write only where it changes the value; the platform
// layer turns the direction change into its own operation where it has one.
void leave_to_idle(Link* link);

// VEXLOR_TIMEOUT as the user writes it: decimal seconds above 0, fractions allowed, at most
// TIMEOUT_MAX_SECONDS; rounded up to whole milliseconds. False for
// anything else.
const uint32_t TIMEOUT_MAX_SECONDS = 1000000;
bool parse_timeout(const char* text, uint32_t* ms);

