#include "sim/record/handshake_monitor.h"

#include "port/registers.h"

#include <cstring>

// Where the handshake stands.
static const int IDLE = 0;       // no request of ours raised
static const int IGNORED = 1;    // a request raised that is not ours (or towards a busy peer)
static const int REQUESTED = 2;  // our request raised, waiting for the answer
static const int ANSWERED = 3;   // the peer answered
static const int LET_GO = 4;     // the peer lowered BUSY under the request
static const int RELEASED = 5;   // the request released, waiting for the peer to be ready

// nSTROBE low: the host hands the peer a byte.
static bool host_talks(uint8_t control)
{
    return (control & CTL_BIT_STROBE) != 0;
}

// nSTROBE, INIT and nSELECT IN high: the only lines under which the peer
// may drive the data lines.
static bool host_listens(uint8_t control)
{
    return (control & (CTL_BIT_STROBE | CTL_BIT_INIT | CTL_BIT_SELECT_IN)) == CTL_BIT_INIT;
}

void monitor_begin(HandshakeMonitor* monitor, const HandshakePins* pins)
{
    memset(monitor, 0, sizeof *monitor);
    monitor->last = *pins;
    monitor->phase = IDLE;
}

static void count(HandshakeMonitor* monitor, int rule, int* first)
{
    ++monitor->counts[rule];
    ++monitor->total;
    if (*first == HANDSHAKE_KEPT) *first = rule;
}

int monitor_step(HandshakeMonitor* monitor, const HandshakePins* pins)
{
    const HandshakePins old = monitor->last;
    monitor->last = *pins;
    int first = HANDSHAKE_KEPT;
    bool raised = (pins->control & CTL_BIT_REQUEST) && !(old.control & CTL_BIT_REQUEST);
    bool released = !(pins->control & CTL_BIT_REQUEST) && (old.control & CTL_BIT_REQUEST);
    bool lines_moved = ((old.control ^ pins->control) & (CTL_BIT_INIT | CTL_BIT_SELECT_IN)) != 0;

    // Ours set the lines a write before the request; the kernel's
    // negotiation raises it in the write that moves nSELECT IN, and its
    // probes raise it under lines that are neither a write's nor a read's.
    if (raised) {
        bool ours = !lines_moved && !old.busy && (host_talks(pins->control) || host_listens(pins->control));
        monitor->phase = ours ? REQUESTED : IGNORED;
        monitor->to_host = !host_talks(pins->control);
        monitor->data_broken = false;
    } else if (monitor->phase == REQUESTED && lines_moved) {
        monitor->phase = IGNORED;  // the request no longer counts
    }

    // A peer answering with the request's write, or getting ready again
    // with the release's, keeps to the handshake: the request comes first.
    if (pins->busy && !old.busy) {
        if (monitor->phase == REQUESTED) {
            monitor->phase = ANSWERED;
            monitor->answer = pins->peer_data;
        } else {
            count(monitor, HANDSHAKE_UNASKED, &first);
        }
    }
    if (!pins->busy && old.busy && !released && monitor->phase == ANSWERED) {
        count(monitor, HANDSHAKE_LET_GO, &first);
        monitor->phase = LET_GO;
    }
    if ((monitor->phase == ANSWERED || monitor->phase == LET_GO) && monitor->to_host && !released &&
        pins->peer_drives && pins->peer_data != monitor->answer && !monitor->data_broken) {
        monitor->data_broken = true;
        count(monitor, HANDSHAKE_DATA, &first);
    }
    if (released) monitor->phase = pins->busy && monitor->phase == ANSWERED ? RELEASED : IDLE;
    if (!pins->busy && monitor->phase == RELEASED) monitor->phase = IDLE;

    // The peer may drive the lines only while the host's drivers are off,
    // under a read's lines, from the request (a peer may put its byte out
    // before it answers) until it is ready again.
    bool may_drive = (pins->control & CTL_BIT_LINES_INPUT) && host_listens(pins->control) &&
                     (monitor->phase == REQUESTED || monitor->phase == ANSWERED || monitor->phase == LET_GO ||
                      monitor->phase == RELEASED || (released && old.busy));
    bool contention = pins->peer_drives && !may_drive;
    if (contention && !monitor->contention) count(monitor, HANDSHAKE_CONTENTION, &first);
    monitor->contention = contention;
    return first;
}

const char* monitor_rule_text(int rule)
{
    switch (rule) {
    case HANDSHAKE_UNASKED:
        return "the peer raised BUSY with no request raised";
    case HANDSHAKE_LET_GO:
        return "the peer lowered BUSY before the request was released";
    case HANDSHAKE_DATA:
        return "the peer changed its byte between its answer and the release";
    case HANDSHAKE_CONTENTION:
        return "the peer drove the data lines while the host drove them, or outside a read request";
    }
    return "";
}

const char* monitor_rule_name(int rule)
{
    switch (rule) {
    case HANDSHAKE_UNASKED:
        return "busy without request";
    case HANDSHAKE_LET_GO:
        return "busy fell early";
    case HANDSHAKE_DATA:
        return "byte changed";
    case HANDSHAKE_CONTENTION:
        return "data lines driven";
    }
    return "";
}
