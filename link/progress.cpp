#include "link/progress.h"

#include "link/link.h"
#include "link/port_io.h"
#include "platform/clock.h"

#include <cstdio>
#include <cstring>

LinkProgress link_progress;
std::atomic<int> link_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets link_stop_signal");

void progress_begin(const char* command, int32_t sent_total, int32_t received_total)
{
    uint32_t bound_ms = link_progress.bound_ms;
    memset(&link_progress, 0, sizeof link_progress);
    snprintf(link_progress.command, sizeof link_progress.command, "%s", command);
    link_progress.sent_total = sent_total;
    link_progress.received_total = received_total;
    link_progress.bound_ms = bound_ms;
}

void progress_end()
{
    link_progress.phase = PHASE_NONE;
}

uint8_t wait_on(uint8_t wanted, uint8_t status)
{
    uint32_t polls = 0;
    uint32_t started = 0;
    for (;;) {
        link_progress.status = status;
        if (link_stop_signal != 0) end_stopped_run(STOP_INTERRUPTED);
        if ((status & STATUS_READY) == wanted) return status;
        // The clock is read only now and then, and never without a bound;
        // the first reading starts the wait's time, so a wait is ended
        // only after it has lasted at least the bound.
        if (link_progress.bound_ms != 0 && ++polls % POLLS_PER_CLOCK_READ == 0) {
            uint32_t now = tick_count();
            if (polls == POLLS_PER_CLOCK_READ)
                started = now;
            else if (now - started > link_progress.bound_ms)
                end_stopped_run(STOP_TIMED_OUT);
        }
        status = DlPortReadPortUchar(STATUS_REG);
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

int format_stop_report(const LinkProgress* progress, int reason, char* line, int size)
{
    line[0] = '\0';
    if (progress->phase == PHASE_NONE) return 0;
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
                          phase_text(progress->phase), static_cast<unsigned>(progress->status),
                          phase_advice(progress->phase));
    return length < size ? length : size - 1;
}

static void step_to(uint8_t value)
{
    if (value != link_progress.control) set_control(value);
}

void leave_to_idle()
{
    uint8_t control = link_progress.control;
    step_to(static_cast<uint8_t>(control & ~CTL_BIT_REQUEST));
    step_to(static_cast<uint8_t>(control & ~(CTL_BIT_REQUEST | CTL_BIT_INIT)));
    step_to(static_cast<uint8_t>(control & ~(CTL_BIT_REQUEST | CTL_BIT_INIT | CTL_BIT_LINES_INPUT)));
    step_to(CTL_IDLE);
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
