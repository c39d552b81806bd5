#include "link/epp.h"

#include "link/progress.h"

#include <cstdio>
#include <cstring>

bool parse_link_mode(const char* text, int* mode)
{
    if (text == nullptr || *text == '\0') {
        *mode = PORT_MODE_HANDSHAKE;
        return true;
    }
    if (strcmp(text, "epp") == 0) {
        *mode = PORT_MODE_EPP;
        return true;
    }
    return false;
}

void epp_control_reset(Link* link)
{
    link->epp = EppState{-1, false, 0, false};
}

int64_t epp_confirmed_bytes(const Link* link)
{
    return link->epp.confirmed;
}

// Ports differ in how the flag goes away: some chips clear it when status
// is read (some only at the second read), some when a 1 is written to it,
// others when a 0 is. This does all of them, in an order that none of
// them minds. True when the flag reads clear afterwards; `seen`, where
// given, gets the status read before the clearing writes.
static bool clear_timeout(Link* link, uint8_t* seen = nullptr)
{
    port_read(link, STATUS_REG);
    uint8_t status = port_read(link, STATUS_REG);
    if (seen != nullptr) *seen = status;
    port_write(link, STATUS_REG, static_cast<uint8_t>(status | STATUS_EPP_TIMEOUT));
    port_write(link, STATUS_REG, static_cast<uint8_t>(status & ~STATUS_EPP_TIMEOUT));
    return (port_read(link, STATUS_REG) & STATUS_EPP_TIMEOUT) == 0;
}

// A flag left set from before this run would be taken for the first
// byte's time-out, and on some chips it holds every later cycle back.
// False when the run has stopped.
static bool clear_left_flag(Link* link)
{
    bool set = (port_read(link, STATUS_REG) & STATUS_EPP_TIMEOUT) != 0;
    if (link_stopped(link)) return false;
    if (set && !clear_timeout(link)) {
        char without[80];
        advise_without_epp(&link->host, without, sizeof without);
        char line[STOP_LINE_SIZE];
        snprintf(line, sizeof line, "vexlor: the port's EPP time-out flag (status bit 0) stays set and cannot be "
                 "cleared (check that the port is in EPP mode in the BIOS setup, or %s)\n", without);
        link_stop(link, STOP_FAILED, line);
        return false;
    }
    link->epp.timeout_clear = true;
    return true;
}

// Once a command: every byte asks.
static inline bool make_timeout_clear(Link* link)
{
    return link->epp.timeout_clear || clear_left_flag(link);
}

static const char* bytes_were(int64_t count)
{
    return count == 1 ? " was" : "s were";
}

// The cycle after the confirmed ones timed out: its flag is cleared, so
// that the port is left as it was found, and the run stops. A port that
// failed in the cycle has stopped the run already: it is touched no more.
static void timed_out(Link* link)
{
    if (link_stopped(link)) return;
    uint8_t status = 0;
    clear_timeout(link, &status);
    int64_t confirmed = link->epp.confirmed;
    char without[80];
    advise_without_epp(&link->host, without, sizeof without);
    char line[STOP_LINE_SIZE];
    // The port's machine saw no answer. A peer that is ready again and was
    // seen breaking the handshake where the pins show may have answered
    // and let go before the machine looked.
    if ((status & STATUS_READY) != 0 && link_saw_break(link))
        snprintf(line, sizeof line,
                 "vexlor: the port's EPP cycle timed out; %lld byte%s confirmed before it, none is sent again (%s)\n",
                 static_cast<long long>(confirmed), bytes_were(confirmed), BREAK_ADVICE);
    else
        snprintf(line, sizeof line,
                 "vexlor: the peer did not answer within the port's EPP time-out; %lld byte%s confirmed before it, "
                 "none is sent again (check the peer and its wiring, or %s)\n",
                 static_cast<long long>(confirmed), bytes_were(confirmed), without);
    link_stop(link, STOP_FAILED, line);
}

// After a read cycle the peer still drives the lines until it has seen
// the release, and the port's machine does not wait for that. As in the
// handshake, a peer lets go of the lines before it reports ready (BUSY
// low): the host turns them back to output only then, within the port's
// time-out. A peer that answered the read and then stays busy has not
// timed out: it may still drive the lines, and the host leaves them to it
// until the run's end takes INIT low first.
bool epp_release_lines(Link* link)
{
    if (!link->epp.peer_may_drive) return true;
    link->epp.peer_may_drive = false;
    for (int poll = 0; poll < EPP_READY_POLLS; ++poll)
        if ((port_read(link, STATUS_REG) & STATUS_READY) != 0) return !link_stopped(link);
    int64_t confirmed = link->epp.confirmed;
    char without[80];
    advise_without_epp(&link->host, without, sizeof without);
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line,
             "vexlor: the peer answered the read but did not report ready after it (BUSY stayed high for %d status "
             "reads), so it may still drive the data lines; %lld byte%s confirmed (check that the peer lets go of "
             "the data lines and lowers BUSY after each read cycle, or %s)\n",
             EPP_READY_POLLS, static_cast<long long>(confirmed), bytes_were(confirmed), without);
    link_stop(link, STOP_FAILED, line);
    return false;
}

// False when the run has stopped.
static bool epp_set_control(Link* link, uint8_t value)
{
    if (link->epp.control_written == value) return true;
    if ((value & CTL_BIT_LINES_INPUT) == 0 && !epp_release_lines(link)) return false;
    set_control(link, value);
    link->epp.control_written = value;
    return !link_stopped(link);
}

// Between two pieces of a block: an interrupt stops the run there, at the
// next byte, with the bytes confirmed before it. The port's machine never
// waits longer than its own time-out, so no wait is under way.
static bool piece_interrupted(Link* link, uint8_t next)
{
    if (!link_interrupted(link)) return false;
    progress_more_bytes(link, 1, next);
    const LinkProgress* progress = &link->progress;
    bool sending = progress->direction == DIRECTION_TO_PEER;
    int64_t confirmed = link->epp.confirmed;
    char line[STOP_LINE_SIZE];
    snprintf(line, sizeof line,
             "vexlor: interrupted in %s, byte %ld of %ld (%s), between the port's EPP cycles; %lld byte%s "
             "confirmed before it\n",
             progress->command, static_cast<long>(sending ? progress->sent : progress->received),
             static_cast<long>(sending ? progress->sent_total : progress->received_total),
             sending ? "host to peer" : "peer to host", static_cast<long long>(confirmed), bytes_were(confirmed));
    link_stop(link, STOP_INTERRUPTED, line);
    return true;
}

// A block goes to the port in pieces, so that an interrupt ends a long one
// soon: each piece is many of the layer's own calls' worth (ppdev's 1024
// bytes), and costs one look at the interrupt.
const int32_t EPP_PIECE = 16384;

// The bytes of a block by the layer's block transfer, piece by piece;
// returns how many the port confirmed, stopping at a time-out or an
// interrupt (the run then stopped). `progress_more_bytes` is kept up to
// date for each piece, so that a stop counts from where the block stood.
static int32_t epp_block(Link* link, uint8_t* in, const uint8_t* out, int32_t count)
{
    // Read by the registers, a byte is a piece of its own, so that the
    // progress (and a stop's or a broken rule's line) names the byte each
    // cycle was for.
    int32_t most = out == nullptr && link->ops->epp_read == nullptr ? 1 : EPP_PIECE;
    int32_t done = 0;
    while (done < count) {
        if (done > 0 && piece_interrupted(link, out != nullptr ? out[done] : 0)) return done;
        int32_t piece = count - done < most ? count - done : most;
        if (most == 1 && done > 0) progress_more_bytes(link, 1, 0);
        int32_t got;
        if (out != nullptr)
            got = link->ops->epp_write != nullptr ? link->ops->epp_write(link->port, out + done, piece)
                                                  : epp_write_each(link, out + done, piece);
        else
            got = link->ops->epp_read != nullptr ? link->ops->epp_read(link->port, in + done, piece)
                                                 : epp_read_each(link, in + done, piece);
        link->epp.confirmed += got;
        // Begun: the confirmed bytes and the one that timed out; the first
        // byte of the block progress_byte counted already.
        int32_t begun = got < piece ? got + 1 : piece;
        if (most > 1)
            progress_more_bytes(link, begun - (done == 0 ? 1 : 0), out != nullptr ? out[done + begun - 1] : 0);
        done += got;
        if (got < piece) {
            timed_out(link);
            return done;
        }
    }
    return done;
}

void epp_send_bytes(Link* link, const uint8_t* bytes, int32_t count)
{
    // Control first: after a read this turns the lines back to output
    // before the cycle drives them.
    if (!epp_set_control(link, CTL_EPP_WRITE) || !make_timeout_clear(link)) return;
    epp_block(link, nullptr, bytes, count);
}

// A byte on its own is a block of one: the same accesses as each byte of
// a block where the layer has none (PortOps epp_read null).
void epp_receive_bytes(Link* link, uint8_t* bytes, int32_t count)
{
    if (!epp_set_control(link, CTL_EPP_READ) || !make_timeout_clear(link)) return;
    // Also after a cycle that timed out: the peer may have begun to answer.
    link->epp.peer_may_drive = true;
    epp_block(link, bytes, nullptr, count);
}

uint8_t epp_receive_byte(Link* link)
{
    uint8_t value = 0;
    epp_receive_bytes(link, &value, 1);
    return value;
}
