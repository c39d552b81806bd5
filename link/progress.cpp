#include "link/progress.h"

#include "platform/clock.h"

#include <cstdio>
#include <cstring>

std::atomic<uint32_t> link_interrupts{0};
std::atomic<uint32_t> link_interrupts_asked{0};
std::atomic<uint32_t> link_interrupts_reported{0};
std::atomic<int> link_interrupt_signal{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler counts an interrupt");

void interrupt_asked(int signal_number)
{
    link_interrupt_signal.store(signal_number, std::memory_order_relaxed);
    // Asked first: a call that sees the count change finds it to report.
    link_interrupts_asked.fetch_add(1, std::memory_order_acq_rel);
    link_interrupts.fetch_add(1, std::memory_order_acq_rel);
}

void interrupts_reported()
{
    // Forward only: a call that read the count before another reported a
    // later one must not bring an interrupt back for the next call. The
    // counts wrap; a difference tells which is later.
    uint32_t asked = link_interrupts_asked.load(std::memory_order_acquire);
    uint32_t reported = link_interrupts_reported.load(std::memory_order_acquire);
    while (static_cast<int32_t>(asked - reported) > 0 &&
           !link_interrupts_reported.compare_exchange_weak(reported, asked, std::memory_order_acq_rel)) {
    }
}

void interrupt_calls_under_way(int signal_number)
{
    link_interrupt_signal.store(signal_number, std::memory_order_relaxed);
    link_interrupts.fetch_add(1, std::memory_order_acq_rel);
}

void interrupts_clear()
{
    interrupts_reported();
}

void link_init(Link* link, const PortOps* ops, void* port, int mode, uint32_t bound_ms)
{
    link->ops = ops;
    link->port = port;
    link->host.stop = &link->stop;
    link->host.mode = mode;
    link->stop.reason = STOP_NONE;
    link->stop.line[0] = '\0';
    memset(&link->progress, 0, sizeof link->progress);
    link->mode = mode;
    link->epp = EppState{-1, false, 0, false};
    link->bound_ms = bound_ms;
    link->history = WaitHistory{0, 0};
    interrupts_watch(link);
}

void progress_begin(Link* link, const char* command, int32_t sent_total, int32_t received_total)
{
    LinkProgress* progress = &link->progress;
    memset(progress, 0, sizeof *progress);
    snprintf(progress->command, sizeof progress->command, "%s", command);
    progress->sent_total = sent_total;
    progress->received_total = received_total;
    interrupts_watch(link);
    link->stop.reason = STOP_NONE;
    link->stop.line[0] = '\0';
}

void progress_end(Link* link)
{
    link->progress.phase = PHASE_NONE;
}

void link_stop(Link* link, int reason, const char* line)
{
    run_stop(&link->stop, reason, line);
}

const char* const BREAK_ADVICE = "the peer broke the handshake on this link, as reported: mend that before "
                                 "looking at the pins";

bool link_saw_break(const Link* link)
{
    return link->ops->handshake_broken != nullptr && link->ops->handshake_broken(link->port);
}

// A stop found in a wait is reported from where the run stood in it.
static void stop_in_wait(Link* link, int reason, uint64_t reads)
{
    char line[STOP_LINE_SIZE];
    // An interrupt that comes while the peer answers as it should (a wait
    // of a few polls, or no longer than the peer has taken before on this
    // link) points to no fault of the peer's, unless the layer saw one. A
    // wait for the answer reads BUSY low throughout, which a peer that
    // broke the handshake may also show by an answer too brief for the
    // reads; BUSY read high, in the other phases, is what it is.
    StopSeen seen = {SEEN_STALL, reads, link->history};
    bool broken = link_saw_break(link);
    bool begun = reads <= POLLS_OF_A_STALL;
    bool as_before = seen.history.answered > 0 && reads <= seen.history.slowest * SLOWEST_ANSWERS_OF_A_STALL;
    if (reason == STOP_INTERRUPTED && (begun || as_before))
        seen.seen = broken ? SEEN_BREAK : begun ? SEEN_ANSWERING : SEEN_SLOW;
    else if (broken && link->progress.phase == PHASE_ANSWER)
        seen.seen = SEEN_BREAK;
    format_stop_report(&link->progress, reason, &seen, line, sizeof line);
    link_stop(link, reason, line);
}

bool wait_outlasted(WaitTime* time, uint32_t bound_ms)
{
    // The clock is read only now and then; the first reading starts the
    // wait's time, so a wait is ended only after it has lasted at least
    // the bound.
    if (++time->polls % POLLS_PER_CLOCK_READ != 0) return false;
    uint32_t now = tick_count();
    if (time->polls == POLLS_PER_CLOCK_READ) {
        time->started = now;
        return false;
    }
    // The counter wraps at 2^32 ms, about 49.7 days: the difference is
    // right across the wrap for any wait shorter than that, and the bound
    // (at most TIMEOUT_MAX_SECONDS, about 11.6 days) ends every wait
    // long before.
    return now - time->started > bound_ms;
}

uint8_t wait_on(Link* link, uint8_t wanted, uint8_t status)
{
    WaitTime time = {0, 0};
    uint32_t bound_ms = link->bound_ms;
    // The first status read was the caller's.
    for (uint64_t reads = 1;; ++reads) {
        link->progress.status = status;
        if (link_interrupted(link)) {
            stop_in_wait(link, STOP_INTERRUPTED, reads);
            return status;
        }
        // The port layer found its port failing.
        if (link_stopped(link)) return status;
        if ((status & STATUS_READY) == wanted) {
            if (reads > link->history.slowest) link->history.slowest = reads;
            return status;
        }
        // Never the clock without a bound.
        if (bound_ms != 0 && wait_outlasted(&time, bound_ms)) {
            stop_in_wait(link, STOP_TIMED_OUT, reads);
            return status;
        }
        status = port_read(link, STATUS_REG);
    }
}

static const char* phase_text(int phase)
{
    switch (phase) {
    case PHASE_READY:
        return "waiting for the peer to be ready before the request";
    case PHASE_ANSWER:
        return "waiting for the peer's answer to the request";
    default:
        return "waiting for the peer to be ready after the release";
    }
}

// What the user checks next, by where the peer stopped.
static const char* phase_advice(int phase)
{
    switch (phase) {
    case PHASE_READY:
        return "the peer holds BUSY high: check that it is powered and out of reset, pin 11 at both ends, and "
               "that it lowers BUSY while idle";
    case PHASE_ANSWER:
        return "the peer never raised BUSY: check pin 14 (the request) at the peer, then pin 11";
    default:
        return "the peer never lowered BUSY after the request was released: check that it sees pin 14 go "
               "high again";
    }
}

static void stop_advice(int phase, const StopSeen* seen, char* text, int size)
{
    switch (seen->seen) {
    case SEEN_ANSWERING:
        snprintf(text, static_cast<size_t>(size), "the wait had only begun: nothing points to a fault of the peer's");
        return;
    case SEEN_SLOW:
        snprintf(text, static_cast<size_t>(size),
                 "the peer had answered %lld request%s on this link, the slowest after %llu status reads; this wait "
                 "had lasted %llu: nothing points to a fault of the peer's",
                 static_cast<long long>(seen->history.answered), seen->history.answered == 1 ? "" : "s",
                 static_cast<unsigned long long>(seen->history.slowest),
                 static_cast<unsigned long long>(seen->reads));
        return;
    case SEEN_BREAK:
        snprintf(text, static_cast<size_t>(size), "%s", BREAK_ADVICE);
        return;
    default:
        snprintf(text, static_cast<size_t>(size), "%s", phase_advice(phase));
        return;
    }
}

int format_stop_report(const LinkProgress* progress, int reason, const StopSeen* seen, char* line, int size)
{
    line[0] = '\0';
    if (progress->phase == PHASE_NONE) return 0;
    char advice[240];
    stop_advice(progress->phase, seen, advice, sizeof advice);
    bool sending = progress->direction == DIRECTION_TO_PEER;
    char transfer[40];
    if (sending)
        snprintf(transfer, sizeof transfer, "host to peer, value 0x%02x", static_cast<unsigned>(progress->value));
    else
        snprintf(transfer, sizeof transfer, "peer to host");
    int length = snprintf(line, static_cast<size_t>(size), "vexlor: %s in %s, byte %ld of %ld (%s), %s; status 0x%02x (%s)\n",
                          reason == STOP_TIMED_OUT ? "timed out" : "interrupted", progress->command,
                          static_cast<long>(sending ? progress->sent : progress->received),
                          static_cast<long>(sending ? progress->sent_total : progress->received_total), transfer,
                          phase_text(progress->phase), static_cast<unsigned>(progress->status), advice);
    return length < size ? length : size - 1;
}

// The steps go from where the run stood, not from what set_control keeps
// of writes made while the run is stopped.
void leave_to_idle(Link* link)
{
    uint8_t control = link->progress.control;
    const uint8_t steps[] = {
        static_cast<uint8_t>(control & ~CTL_BIT_REQUEST),
        static_cast<uint8_t>(control & ~(CTL_BIT_REQUEST | CTL_BIT_INIT)),
        static_cast<uint8_t>(control & ~(CTL_BIT_REQUEST | CTL_BIT_INIT | CTL_BIT_LINES_INPUT)),
        CTL_IDLE,
    };
    for (uint8_t step : steps) {
        if (step == control) continue;
        set_control(link, step);
        control = step;
    }
    link->progress.control = control;
}

bool parse_timeout(const char* text, uint32_t* ms)
{
    uint64_t whole = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
        whole = whole * 10 + static_cast<uint64_t>(*text - '0');
        if (whole > TIMEOUT_MAX_SECONDS) return false;
    }
    uint64_t millis = whole * 1000;
    if (*text == '.') {
        ++text;
        uint64_t scale = 100;
        bool rest = false;  // a digit below the millisecond that is not 0
        for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
            millis += static_cast<uint64_t>(*text - '0') * scale;
            if (scale == 0 && *text != '0') rest = true;
            scale /= 10;
        }
        // Rounded up: a bound of a fraction of a millisecond is still a bound.
        if (rest) ++millis;
    }
    if (*text != '\0' || digits == 0 || millis == 0 || millis > TIMEOUT_MAX_SECONDS * 1000ull) return false;
    *ms = static_cast<uint32_t>(millis);
    return true;
}
