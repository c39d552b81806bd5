/* The processing peer as ATmega328P firmware (16 MHz), wired as wiring.h
 * says: it answers the host's four-phase handshake as the reference peer
 * (peer/peer.v) and the simulated peer (sim/peer/) do.
 *
 * One loop polls the host's four lines with one IN; no interrupt is used.
 * A packet's work is done a step at a time in each answered request,
 * while BUSY is high, so that every EPP cycle is answered within the
 * port's time-out.
 *
 * A request (nAUTOFD low) counts if nSELECT IN held its level for two
 * polls before it and the lines still hold when read again a few clocks
 * later (the filter): the kernel's IEEE 1284 negotiation changes
 * nSELECT IN in the very write that raises the request, a transfer of ours
 * a port access before. nSTROBE low under it: the chip takes the byte on
 * the data lines. nSTROBE, INIT and nSELECT IN high: it puts its next
 * answer on them. Any other request is ignored until its release. An
 * answered request is held in a loop of its own until the release; then
 * the chip lets go of the lines and lowers BUSY at once.
 *
 * Received bytes form count-prefixed packets: a count N, then N samples.
 * After the last sample it queues the count and each sample moved halfway
 * towards the mean of the samples (the half step rounded towards the
 * sample), the samples by steps; a read that finds nothing queued takes
 * the next moved sample worked out on the spot, or 00 with no work left.
 * The queue keeps the newest QUEUE_CAPACITY bytes. The host's idle
 * lines, held for a few clocks, start a new packet.
 */
#include "wiring.h"

#include <avr/io.h>
#include <stdint.h>

VEXLOR_AVR_WIRING_SECTION;

/* As much of the 2 KB of RAM as is left by the two packet buffers, the
 * variables and the stack (avr-size shows the rest). vexlor's tests set
 * the C++ peer model to the same size. */
#ifndef QUEUE_CAPACITY
#define QUEUE_CAPACITY 1472
#endif

/* The table's rows as masks, port by port. */
#define PORT_ID_B 1
#define PORT_ID_C 2
#define PORT_ID_D 3
enum { ID_NSTROBE, ID_NAUTOFD, ID_INIT, ID_NSELECT_IN, ID_BUSY, ID_DATA };

#define MASK_OF_ID_(pin, id, line, port, bit, arduino, data_bit) | (ID_##id == WANTED_ID ? (1 << (bit)) : 0)
#define PORT_OF_ID_(pin, id, line, port, bit, arduino, data_bit) | (ID_##id == WANTED_ID ? PORT_ID_##port : 0)
#define DATA_ON_PORT_(pin, id, line, port, bit, arduino, data_bit) \
    | (ID_##id == ID_DATA && PORT_ID_##port == WANTED_PORT ? (1 << (bit)) : 0)
#define DATA_BIT_MISPLACED_(pin, id, line, port, bit, arduino, data_bit) | (ID_##id == ID_DATA && (bit) != (data_bit))

#define WANTED_ID ID_NSTROBE
enum { M_NSTROBE = 0 VEXLOR_AVR_WIRING(MASK_OF_ID_), P_NSTROBE = 0 VEXLOR_AVR_WIRING(PORT_OF_ID_) };
#undef WANTED_ID
#define WANTED_ID ID_NAUTOFD
enum { M_NAUTOFD = 0 VEXLOR_AVR_WIRING(MASK_OF_ID_), P_NAUTOFD = 0 VEXLOR_AVR_WIRING(PORT_OF_ID_) };
#undef WANTED_ID
#define WANTED_ID ID_INIT
enum { M_INIT = 0 VEXLOR_AVR_WIRING(MASK_OF_ID_), P_INIT = 0 VEXLOR_AVR_WIRING(PORT_OF_ID_) };
#undef WANTED_ID
#define WANTED_ID ID_NSELECT_IN
enum { M_NSELECT_IN = 0 VEXLOR_AVR_WIRING(MASK_OF_ID_), P_NSELECT_IN = 0 VEXLOR_AVR_WIRING(PORT_OF_ID_) };
#undef WANTED_ID
#define WANTED_ID ID_BUSY
enum { M_BUSY = 0 VEXLOR_AVR_WIRING(MASK_OF_ID_), P_BUSY = 0 VEXLOR_AVR_WIRING(PORT_OF_ID_) };
#undef WANTED_ID
#define WANTED_PORT PORT_ID_B
enum { DATA_B = 0 VEXLOR_AVR_WIRING(DATA_ON_PORT_) };
#undef WANTED_PORT
#define WANTED_PORT PORT_ID_C
enum { DATA_C = 0 VEXLOR_AVR_WIRING(DATA_ON_PORT_) };
#undef WANTED_PORT
#define WANTED_PORT PORT_ID_D
enum { DATA_D = 0 VEXLOR_AVR_WIRING(DATA_ON_PORT_) };
#undef WANTED_PORT

/* One IN reads the host's four lines; every data line at its own bit
 * number needs no shift. */
_Static_assert((int)P_NSTROBE == (int)P_NAUTOFD && (int)P_NAUTOFD == (int)P_INIT && (int)P_INIT == (int)P_NSELECT_IN,
               "the four control lines must share a port");
_Static_assert((DATA_B | DATA_C | DATA_D) == 0xFF && (DATA_B & DATA_C) == 0 && (DATA_B & DATA_D) == 0 &&
                   (DATA_C & DATA_D) == 0,
               "the data lines D0-D7 must each be wired once");
_Static_assert(!(0 VEXLOR_AVR_WIRING(DATA_BIT_MISPLACED_)), "data line Dn must sit at bit n of its port");

#define REG_OF_(id, b, c, d) (*((id) == PORT_ID_B ? &(b) : (id) == PORT_ID_C ? &(c) : &(d)))
#define CONTROL_PINS REG_OF_(P_NAUTOFD, PINB, PINC, PIND)
#define BUSY_PORT REG_OF_(P_BUSY, PORTB, PORTC, PORTD)
#define BUSY_DDR REG_OF_(P_BUSY, DDRB, DDRC, DDRD)

#define CONTROL_MASK (M_NSTROBE | M_NAUTOFD | M_INIT | M_NSELECT_IN)
/* nSTROBE high, INIT low, nSELECT IN high, nAUTOFD high. */
#define IDLE_LEVELS (M_NSTROBE | M_NSELECT_IN | M_NAUTOFD)
/* nSTROBE, INIT and nSELECT IN high: the only levels under which the chip
 * drives the data lines. */
#define LISTEN_MASK (M_NSTROBE | M_INIT | M_NSELECT_IN)
#define SETTLE_POLLS 2

enum { HS_IDLE, HS_PENDING, HS_HELD, HS_IGNORED };
enum { WK_NONE, WK_ROOM, WK_QUEUE, WK_DIVIDE_HIGH, WK_DIVIDE_LOW, WK_MOVE };

static uint8_t queue[QUEUE_CAPACITY];
#define QUEUE_END (queue + QUEUE_CAPACITY)
static uint8_t* queue_head = queue;
static uint8_t* queue_tail = queue;
static uint16_t queue_length;

/* The packet coming in and the one being worked on: the next packet's
 * bytes are taken while the last one's answers are queued. */
static uint8_t packets[2][256];
static uint8_t* incoming = packets[0];
static uint8_t* working = packets[1];
static uint8_t packet_length;  /* bytes of the incoming packet so far */
static uint8_t packet_count;
static uint16_t packet_sum;

static uint8_t work;
static uint8_t work_count;
static uint8_t work_index;
static uint8_t mean;
static uint16_t work_sum;

static uint8_t read_data(void)
{
    return (uint8_t)((PINB & DATA_B) | (PINC & DATA_C) | (PIND & DATA_D));
}

static void drive_data(uint8_t value)
{
    if (DATA_B) PORTB = (uint8_t)((PORTB & ~DATA_B) | (value & DATA_B));
    if (DATA_C) PORTC = (uint8_t)((PORTC & ~DATA_C) | (value & DATA_C));
    if (DATA_D) PORTD = (uint8_t)((PORTD & ~DATA_D) | (value & DATA_D));
    if (DATA_B) DDRB |= DATA_B;
    if (DATA_C) DDRC |= DATA_C;
    if (DATA_D) DDRD |= DATA_D;
}

static void let_go(void)
{
    if (DATA_B) DDRB &= (uint8_t)~DATA_B;
    if (DATA_C) DDRC &= (uint8_t)~DATA_C;
    if (DATA_D) DDRD &= (uint8_t)~DATA_D;
    if (DATA_B) PORTB &= (uint8_t)~DATA_B;
    if (DATA_C) PORTC &= (uint8_t)~DATA_C;
    if (DATA_D) PORTD &= (uint8_t)~DATA_D;
}

/* Room is made before a packet's answers are queued: none overflows. */
static inline __attribute__((always_inline)) void push(uint8_t value)
{
    *queue_tail = value;
    if (++queue_tail == QUEUE_END) queue_tail = queue;
    ++queue_length;
}

static uint8_t pop(void)
{
    if (queue_length == 0) return 0x00;
    uint8_t value = *queue_head;
    if (++queue_head == QUEUE_END) queue_head = queue;
    --queue_length;
    return value;
}

/* The whole packet's answers queued at once as far as the queue is
 * concerned: room for the count and the moved samples made by letting
 * the oldest answers go, so that the queue never overflows while they
 * are queued one by one, and the count queued. A lone sample is its own
 * mean. */
static inline __attribute__((always_inline)) uint8_t make_room(void)
{
    uint16_t needed = queue_length + 1 + work_count;
    if (needed <= QUEUE_CAPACITY) return 0;
    uint16_t excess = needed - QUEUE_CAPACITY;
    queue_length -= excess;
    queue_head += excess;
    if (queue_head >= QUEUE_END) queue_head -= QUEUE_CAPACITY;
    work = WK_QUEUE;
    return 1;
}

static inline __attribute__((always_inline)) void queue_count(void)
{
    uint8_t count = work_count;
    push(count);
    work_index = 1;
    if (count == 1) {
        mean = working[1];
        work = WK_MOVE;
    } else {
        work = count == 0 ? WK_NONE : WK_DIVIDE_HIGH;
    }
}

/* The packet's sum divided by its count, rounded down: no sample is
 * above 255, so the mean has 8 bits, found bit by bit with the chip's
 * 8-bit multiplier, four bits a step. */
#define TRY_BIT_(bit) \
    if ((uint16_t)(uint8_t)(quotient | (bit)) * count <= sum) quotient |= (bit);

static inline __attribute__((always_inline)) void divide_high(void)
{
    uint8_t quotient = 0;
    uint8_t count = work_count;
    uint16_t sum = work_sum;
    TRY_BIT_(0x80) TRY_BIT_(0x40) TRY_BIT_(0x20) TRY_BIT_(0x10)
    mean = quotient;
    work = WK_DIVIDE_LOW;
}

static inline __attribute__((always_inline)) void divide_low(void)
{
    uint8_t quotient = mean;
    uint8_t count = work_count;
    uint16_t sum = work_sum;
    TRY_BIT_(0x08) TRY_BIT_(0x04) TRY_BIT_(0x02) TRY_BIT_(0x01)
    mean = quotient;
    work_index = 1;
    work = WK_MOVE;
}
#undef TRY_BIT_

/* A sample moved halfway towards the mean, the half step rounded
 * towards the sample. */
static inline __attribute__((always_inline)) uint8_t moved_of(uint8_t x, uint8_t m)
{
    return x <= m ? (uint8_t)(x + ((uint8_t)(m - x) >> 1)) : (uint8_t)(m + (uint8_t)((uint8_t)(x - m) + 1) / 2);
}

/* The working packet's next sample moved halfway towards the mean: a few
 * clocks, so that a read can have it worked out when it comes. */
static inline __attribute__((always_inline)) uint8_t next_moved(void)
{
    uint8_t moved = moved_of(working[work_index], mean);
    if (work_index == work_count)
        work = WK_NONE;
    else
        ++work_index;
    return moved;
}

/* The working packet's next two samples (one if it is the last) moved and
 * queued. */
static void __attribute__((noinline)) move_two(void)
{
    uint8_t index = work_index;
    uint8_t m = mean;
    const uint8_t* from = working + index;
    uint8_t* to = queue_tail;
    *to = moved_of(from[0], m);
    if (++to == QUEUE_END) to = queue;
    if (index == work_count) {
        queue_tail = to;
        ++queue_length;
        work = WK_NONE;
        return;
    }
    *to = moved_of(from[1], m);
    if (++to == QUEUE_END) to = queue;
    queue_tail = to;
    queue_length += 2;
    if (++index == work_count)
        work = WK_NONE;
    else
        work_index = (uint8_t)(index + 1);
}

/* One step of a packet's work, none longer than about 100 clocks, so
 * that an answered request's step still lets BUSY fall within an EPP
 * port's time-out. The moved samples are queued, two a step, so that the buffer
 * is free for the packet after. */
static void work_step(void)
{
    switch (work) {
    case WK_ROOM:
        /* Letting answers go and queueing the count: two steps. */
        if (make_room()) break;
        /* fall through */
    case WK_QUEUE: queue_count(); break;
    case WK_DIVIDE_HIGH: divide_high(); break;
    case WK_DIVIDE_LOW: divide_low(); break;
    case WK_MOVE: move_two(); break;
    }
}

/* Whether the byte on the lines can be taken now: only one that would
 * complete a packet waits for the last packet's work. */
static uint8_t take_allowed(uint8_t value)
{
    if (work == WK_NONE) return 1;
    uint8_t count = packet_length == 0 ? value : packet_count;
    return packet_length != count;
}

static void take(uint8_t value)
{
    if (packet_length == 0) {
        packet_count = value;
        packet_sum = 0;
    } else {
        packet_sum += value;
    }
    incoming[packet_length] = value;
    if (packet_length != packet_count) {
        ++packet_length;
        return;
    }
    /* The packet is whole: the work queues its answers, from its own
     * buffer, the first step of it before BUSY falls. */
    uint8_t* done = incoming;
    incoming = working;
    working = done;
    work_count = packet_count;
    work_sum = packet_sum;
    packet_length = 0;
    work = WK_ROOM;
}

/* Answers the request under `now` if the work allows: 1 when it did. */
static uint8_t driving;  /* the chip drives the data lines */

static uint8_t answer(uint8_t now)
{
    if (!(now & M_NSTROBE)) {
        uint8_t value = read_data();
        if (!take_allowed(value)) return 0;
        BUSY_PORT |= M_BUSY;
        /* Filed while BUSY is high: the time an EPP port gives the peer to
         * get ready after the release is its own, and the next request
         * then finds it waiting. */
        take(value);
        return 1;
    }
    uint8_t value;
    if (queue_length != 0) {
        value = pop();
    } else if (work != WK_NONE) {
        /* Nothing queued: what the work has to queue next, found now. */
        while (work != WK_MOVE && work != WK_NONE && queue_length == 0) work_step();
        value = queue_length != 0 ? pop() : work == WK_MOVE ? next_moved() : 0x00;
    } else {
        value = 0x00;
    }
    drive_data(value);
    driving = 1;
    BUSY_PORT |= M_BUSY;
    return 1;
}

/* The release: the chip lets go of the lines and lowers BUSY at once. */
static void release(void)
{
    if (driving) {
        let_go();
        driving = 0;
    }
    BUSY_PORT &= (uint8_t)~M_BUSY;
}

/* The answered request, until its release: nothing else is looked at, so
 * that BUSY falls within a few clocks of it. Returns the lines after it. */
static uint8_t hold(void)
{
    /* A step of the work first: the host looks at BUSY a port access
     * later at the earliest and gives the chip an EPP time-out to lower
     * it. A whole packet's count is thus queued before anything else can
     * be asked, and a packet's answers are queued by the time the next
     * packet as long is whole (a step for each of its bytes, two samples
     * a step). */
    if (driving && work == WK_DIVIDE_HIGH) {
        /* After a read the chip has the time for the whole mean, which
         * the next read then finds. */
        divide_high();
        divide_low();
    } else if (work != WK_NONE) {
        work_step();
    }
    uint8_t now;
    while (!((now = CONTROL_PINS & CONTROL_MASK) & M_NAUTOFD)) {
        /* The lines belong to the host as soon as they leave the read's
         * levels. */
        if (driving && (now & LISTEN_MASK) != LISTEN_MASK) {
            let_go();
            driving = 0;
        }
    }
    release();
    return now;
}

int main(void)
{
    BUSY_DDR |= M_BUSY;
    BUSY_PORT &= (uint8_t)~M_BUSY;
    let_go();

    uint8_t handshake = HS_IDLE;
    uint8_t last = CONTROL_PINS & CONTROL_MASK;
    uint8_t select_age = SETTLE_POLLS;
    for (;;) {
        uint8_t now = CONTROL_PINS & CONTROL_MASK;
        if (now == last) {
            /* Nothing moved: a waiting request is tried again, the lines
             * age, and the work a packet's last byte waits for goes on
             * (only then: a step here would delay the next request). */
            if (handshake == HS_PENDING && answer(now)) {
                last = hold();
                handshake = HS_IDLE;
                continue;
            }
            if (select_age < SETTLE_POLLS) ++select_age;
            if (handshake == HS_PENDING) work_step();
            continue;
        }
        uint8_t changed = now ^ last;
        last = now;
        uint8_t requested = !(now & M_NAUTOFD);
        if (handshake == HS_IDLE && requested && (changed & M_NAUTOFD)) {
            /* A new request: it counts if nSELECT IN held for the polls
             * before, it is a transfer, and the lines hold a few clocks
             * more (the filter). The answer comes first, the rest after. */
            uint8_t talks = !(now & M_NSTROBE);
            uint8_t listens = (now & LISTEN_MASK) == LISTEN_MASK;
            handshake = HS_IGNORED;
            if (!(changed & M_NSELECT_IN) && select_age >= SETTLE_POLLS - 1 && (talks || listens) &&
                (CONTROL_PINS & CONTROL_MASK) == now)
                handshake = answer(now) ? HS_HELD : HS_PENDING;
            if (handshake == HS_HELD) {
                last = hold();
                handshake = HS_IDLE;
                continue;
            }
        } else if (handshake == HS_HELD) {
            if (!requested) {
                release();
                handshake = HS_IDLE;
            }
        } else if (handshake == HS_IGNORED) {
            if (!requested) handshake = HS_IDLE;
        } else if (handshake == HS_PENDING) {
            if (!requested)
                handshake = HS_IDLE;  /* released before it could be answered */
            else if (changed & (M_INIT | M_NSELECT_IN))
                handshake = HS_IGNORED;
        }
        /* The lines belong to the host as soon as they leave the read's
         * levels. */
        if (driving && (now & LISTEN_MASK) != LISTEN_MASK) {
            let_go();
            driving = 0;
        }
        if (changed & M_NSELECT_IN)
            select_age = 0;
        else if (select_age < SETTLE_POLLS)
            ++select_age;
        /* Between commands: what a command left of a packet goes, once
         * the idle lines hold a few clocks (a write between a receive and
         * a send passes them on its way). */
        if (now == IDLE_LEVELS && handshake == HS_IDLE && (CONTROL_PINS & CONTROL_MASK) == now) packet_length = 0;
        if (handshake == HS_PENDING) work_step();
    }
}
