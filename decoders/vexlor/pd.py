##
## Vexlor: the byte handshake between a PC's parallel port and a peer.
##
## This program is free software; you can redistribute it and/or modify
## it under the terms of the GNU General Public License as published by
## the Free Software Foundation; either version 2 of the License, or
## (at your option) any later version.
##

import math
import sigrokdecode as srd

# Channel indices: the required channels first, then the optional ones.
NAUTOFD, BUSY = 0, 1
D0 = 2
NSTROBE, INIT, NSELECTIN = 10, 11, 12
# An optional channel left unassigned reads this. (Asking has_channel()
# instead costs Python's True or False a reference in libsigrokdecode 0.5.3,
# which ends sigrok-cli with a crash.)
UNUSED = 255

# Two line changes this close together come from one write of the control
# register: no port makes two writes within it (the fastest take about
# 0.3 us a register access), while one write's lines part by no more than
# the drivers' and the cable's skew.
SAME_WRITE_NS = 100

# Where the handshake stands.
IDLE = 'idle'            # request released, peer ready
BUSY_IDLE = 'busy'       # request released, peer busy with no transfer under way
REQUESTED = 'requested'  # request raised, waiting for the answer
ANSWERED = 'answered'    # request raised, peer answered
LET_GO = 'let go'        # request still raised, peer already ready again
RELEASED = 'released'    # request released, waiting for the peer to get ready

HOST_TO_PEER, PEER_TO_HOST, WALK_THROUGH = 'host→peer', 'peer→host', 'walk-through'
# A request of the kernel's IEEE 1284 negotiation, which no transfer of ours
# makes: it moves no byte of the link.
NEGOTIATION = 'negotiation'

# Annotation classes, in the order of `annotations`.
A_HOST_TO_PEER, A_PEER_TO_HOST, A_WALK_THROUGH = 0, 1, 2
A_READY, A_REQUEST, A_ANSWER, A_RELEASE = 3, 4, 5, 6
A_WARNING, A_TIMING, A_NEGOTIATION = 7, 8, 9
BYTE_CLASS = {HOST_TO_PEER: A_HOST_TO_PEER, PEER_TO_HOST: A_PEER_TO_HOST, WALK_THROUGH: A_WALK_THROUGH}

W_UNASKED = ('peer answered with no request raised', 'answer unasked')
W_LET_GO = ('peer let go before the request was released', 'let go early')
W_DATA = ('data lines changed while the byte was taken', 'data changed')
W_NOT_READY = ('request raised while the peer was not ready', 'peer not ready')
W_NO_ANSWER = ('request released before the peer answered', 'no answer')
W_UNFINISHED = ('transfer left unfinished at the end of the capture', 'unfinished')
W_HOST_DRIVES = ('host drives the data lines while the peer answers', 'host drives')
W_NEGOTIATION = ('peer answered the IEEE 1284 negotiation', 'answered negotiation')


def plural(count, noun):
    return '%d %s%s' % (count, noun, '' if count == 1 else 's')


def byte_on(pins):
    return sum(pins[D0 + i] << i for i in range(8))


def a_line_fell(old, pins):
    return any(old[D0 + i] == 1 and pins[D0 + i] == 0 for i in range(8))


# Whether a peer may drive the data lines: nSTROBE high (the host's
# direction is peer to host), INIT high and nSELECT IN high. Without INIT
# the decoder cannot tell; nSTROBE and nSELECT IN count where assigned.
def peer_may_drive(pins):
    return pins[INIT] == 1 and pins[NSTROBE] != 0 and pins[NSELECTIN] != 0


def with_request(pins, level):
    changed = list(pins)
    changed[NAUTOFD] = level
    return tuple(changed)


def channel(id, name, desc):
    return {'id': id, 'name': name, 'desc': desc}


class Decoder(srd.Decoder):
    api_version = 3
    id = 'vexlor'
    name = 'Vexlor'
    longname = 'Vexlor parallel-port handshake'
    desc = 'Four-phase byte handshake between a PC parallel port and a peer.'
    license = 'gplv2+'
    inputs = ['logic']
    outputs = []
    tags = ['PC']
    channels = (
        channel('nautofd', 'nAUTOFD', "Host's request, low while raised (pin 14)"),
        channel('busy', 'BUSY', "Peer's answer, high while answering (pin 11)"),
    ) + tuple(channel('d%d' % i, 'D%d' % i, 'Data line %d (pin %d)' % (i, i + 2)) for i in range(8))
    optional_channels = (
        channel('nstrobe', 'nSTROBE', "Host's direction: low host to peer, high peer to host (pin 1)"),
        channel('init', 'INIT', 'High throughout a peer-to-host byte (pin 16)'),
        channel('nselectin', 'nSELECT IN', 'Low throughout the walk-through (pin 17)'),
    )
    options = (
        {'id': 'min_pulse', 'desc': 'Shortest nAUTOFD level taken (ns); shorter ones are bounce', 'default': 50},
        {'id': 'read_delay', 'desc': "Peer's byte read this long after BUSY rises (ns)", 'default': 300},
    )
    annotations = (
        ('host-to-peer', 'Byte from host to peer'),
        ('peer-to-host', 'Byte from peer to host'),
        ('walk-through', 'Byte of the walk-through (vexlor -debug)'),
        ('ready', 'Peer ready'),
        ('request', 'Request raised'),
        ('answer', 'Peer answered'),
        ('release', 'Request released'),
        ('warning', 'Warning'),
        ('timing', 'Timing'),
        ('negotiation', 'IEEE 1284 negotiation (not a transfer)'),
    )
    annotation_rows = (
        ('bytes', 'Bytes', (A_HOST_TO_PEER, A_PEER_TO_HOST, A_WALK_THROUGH, A_NEGOTIATION)),
        ('phases', 'Phases', (A_READY, A_REQUEST, A_ANSWER, A_RELEASE)),
        ('warnings', 'Warnings', (A_WARNING,)),
        ('timing', 'Timing', (A_TIMING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        self.state = IDLE
        self.since = 0              # where the current state began
        self.request_at = None      # the transfer under way
        self.answer_at = None
        self.direction = None
        self.inferred = False
        self.timed = False          # the next byte period runs from request_at
        self.data_moved = False     # the data lines changed between request and answer
        self.value = 0
        self.data_flagged = False
        self.host_drives = False    # the host moved the lines since the peer may drive them
        self.select_rose_at = None  # nSELECT IN's last rise
        self.unasked = False        # BUSY rose with no request (not at the capture's start)
        self.latencies = []
        self.periods = []
        self.first_request = None
        self.warnings = 0
        self.transfers = 0
        self.end = 0

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    # A time in ns as a number of samples; without a sample rate, none.
    def samples(self, ns):
        return ns * 1e-9 * self.samplerate if self.samplerate else 0

    def put_ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, list(texts)])

    def warn(self, ss, es, texts):
        self.warnings += 1
        self.put_ann(ss, es, A_WARNING, texts)

    def duration(self, samples):
        if samples == 0:
            return '0'  # within one sample period
        if not self.samplerate:
            return '%d samples' % samples
        seconds = samples / self.samplerate
        for unit, scale in (('s', 1), ('ms', 1e-3), ('µs', 1e-6)):
            if seconds >= scale:
                return '%.3g %s' % (seconds / scale, unit)
        return '%.3g ns' % (seconds / 1e-9)

    def figures(self, name, values):
        return '%s %s to %s (mean %s)' % (name, self.duration(min(values)), self.duration(max(values)),
                                         self.duration(sum(values) / len(values)))

    # The direction of a byte as the optional control lines tell it at the
    # request, or None when they do not.
    def told_direction(self, s, pins):
        if pins[NSELECTIN] == 0:
            # The walk-through holds nSTROBE and INIT low; the kernel's
            # IEEE 1284 sequence raises the request here with both high.
            return NEGOTIATION if pins[INIT] == 1 or pins[NSTROBE] == 1 else WALK_THROUGH
        if self.select_rose_at is not None and s - self.select_rose_at <= self.same_write:
            # The negotiation raises nSELECT IN and the request in one write
            # (control 0x0C to 0x06); our host sets a transfer's lines at
            # least one write before it raises the request.
            return NEGOTIATION
        if pins[NSTROBE] != UNUSED:
            return HOST_TO_PEER if pins[NSTROBE] == 0 else PEER_TO_HOST
        if pins[INIT] == 1:
            return PEER_TO_HOST
        return None

    def negotiating(self):
        return self.direction == NEGOTIATION and self.state in (REQUESTED, ANSWERED, LET_GO, RELEASED)

    def begin_transfer(self, s, pins, data):
        self.direction = self.told_direction(s, pins)
        is_byte = self.direction != NEGOTIATION
        if is_byte:
            if self.timed:
                self.periods.append(s - self.request_at)
            if self.first_request is None:
                self.first_request = s
            self.transfers += 1
        # A byte after a negotiation has no byte period: the one before
        # it ran to a request that moved no byte.
        self.timed = is_byte
        self.request_at = s
        self.data_moved = False
        self.data_flagged = False
        self.value = data
        self.state = REQUESTED

    def answer(self, s, pins, data):
        if self.direction != NEGOTIATION:
            self.latencies.append(s - self.request_at)
        self.put_ann(self.request_at, s, A_REQUEST, ['request, answer after %s' % self.duration(s - self.request_at),
                                                     'request', 'R'])
        self.answered(s, data)
        if peer_may_drive(pins) and (self.host_drives or self.direction == NEGOTIATION):
            # The negotiation leaves the host's drivers on; otherwise the
            # host showed them on by moving the lines since the peer may
            # drive them, and no write has turned them round since.
            self.warn(self.request_at, s, W_HOST_DRIVES)
        elif self.direction == NEGOTIATION:
            self.warn(self.request_at, s, W_NEGOTIATION)

    # The transfer stands answered from s on. Called without answer(), the
    # peer was busy already: there is no answer to wait for, nor a latency.
    def answered(self, s, data):
        self.answer_at = s
        self.settle_direction(data)
        self.state = ANSWERED

    def settle_direction(self, data):
        self.inferred = self.direction is None
        if self.inferred:
            self.direction = PEER_TO_HOST if self.data_moved else HOST_TO_PEER
        if self.direction == PEER_TO_HOST:
            self.value = data

    def end_transfer(self, s, answered=True):
        if answered:
            self.put_ann(self.answer_at, s, A_ANSWER, ['answer', 'A'])
        if self.direction == NEGOTIATION:
            texts = ['IEEE 1284 negotiation (not a transfer)', 'IEEE 1284 negotiation', 'negotiation']
            self.put_ann(self.request_at, s, A_NEGOTIATION, texts)
            return
        if self.direction == WALK_THROUGH:
            texts = ['walk-through host→peer %02x' % self.value, 'walk-through %02x' % self.value]
        elif self.inferred:
            texts = ['%s (inferred) %02x' % (self.direction, self.value), '%s? %02x' % (self.direction, self.value)]
        else:
            texts = ['%s %02x' % (self.direction, self.value)]
        self.put_ann(self.request_at, s, BYTE_CLASS[self.direction], texts + ['%02x' % self.value])

    # One sample where at least one line changed. Its edges are taken in the
    # handshake's order: the peer getting ready with no request raised first,
    # then the request, the data lines, BUSY otherwise, and the release. A peer
    # that gets ready, answers or lets go within one sample period of the
    # host's step keeps to the handshake.
    def step(self, s, old, pins):
        raised = pins[NAUTOFD] == 0 and old[NAUTOFD] == 1
        released = pins[NAUTOFD] == 1 and old[NAUTOFD] == 0
        busy_rose = pins[BUSY] == 1 and old[BUSY] == 0
        busy_fell = pins[BUSY] == 0 and old[BUSY] == 1
        data = byte_on(pins)
        data_changed = any(pins[D0 + i] != old[D0 + i] for i in range(8))
        negotiating = self.negotiating()

        if not (peer_may_drive(old) and peer_may_drive(pins)):
            # Where the peer may not drive the lines, or only just may, the
            # host has shown nothing yet: it may have let go of them.
            self.host_drives = False
        if pins[NSELECTIN] == 1 and old[NSELECTIN] == 0:
            self.select_rose_at = s

        if busy_fell and self.state == BUSY_IDLE:
            if self.unasked:
                self.warn(self.since, s, W_UNASKED)
            self.state, self.since = IDLE, s
        elif busy_fell and self.state == RELEASED:
            self.put_ann(self.since, s, A_RELEASE, ['release', 'L'])
            self.state, self.since = IDLE, s

        if raised:
            if self.state == IDLE:
                self.put_ann(self.since, s, A_READY, ['ready', 'Y'])
                self.begin_transfer(s, pins, data)
            elif self.state in (BUSY_IDLE, RELEASED):
                was_since = self.since
                self.begin_transfer(s, pins, data)
                if self.direction != NEGOTIATION:
                    self.warn(was_since, s, W_NOT_READY)
                self.answered(s, data)
            negotiating = self.negotiating()

        if data_changed and not negotiating:
            self.data_change(s, old, pins, released, busy_fell)

        if busy_rose:
            if self.state == REQUESTED:
                self.answer(s, pins, data)
            elif self.state == IDLE:
                self.state, self.since, self.unasked = BUSY_IDLE, s, True
        elif busy_fell and self.state == ANSWERED and not released:
            if not negotiating:
                self.warn(self.answer_at, s, W_LET_GO)
            self.state = LET_GO

        if released:
            if self.state == REQUESTED:
                if negotiating:
                    self.end_transfer(s, answered=False)  # a peer that keeps out of it
                else:
                    self.warn(self.request_at, s, W_NO_ANSWER)
                self.state, self.since = IDLE, s
            elif self.state in (ANSWERED, LET_GO):
                self.end_transfer(s)
                if pins[BUSY] == 1:
                    self.state, self.since = RELEASED, s
                else:
                    if self.state == ANSWERED:
                        self.put_ann(s, s, A_RELEASE, ['release', 'L'])
                    self.state, self.since = IDLE, s

    def data_change(self, s, old, pins, released, busy_fell):
        if self.state == REQUESTED:
            # Before the answer only the peer may move the lines, putting
            # its own byte on them; a byte from the host must hold still.
            if self.direction in (HOST_TO_PEER, WALK_THROUGH):
                self.flag_data(self.request_at, s)
            else:
                self.data_moved = True
        elif self.state in (ANSWERED, LET_GO) and not released:
            if s - self.answer_at <= self.read_delay and self.direction != WALK_THROUGH \
                    and (self.direction == PEER_TO_HOST or self.inferred):
                # A peer's buffer turning round settles its lines a little
                # after BUSY rises. No host reads them that soon: it reads
                # one port access after it saw BUSY, or in an EPP cycle when
                # it releases the request.
                self.direction = PEER_TO_HOST
                self.value = byte_on(pins)
            else:
                # The host may have read its byte anywhere from here to the
                # release.
                self.flag_data(self.answer_at, s)
        elif self.state == IDLE and not busy_fell and peer_may_drive(old) and peer_may_drive(pins) \
                and a_line_fell(old, pins):
            # Lines nobody drives drift up to ff; one pulled down while the
            # peer is idle is the host's.
            self.host_drives = True

    def flag_data(self, ss, s):
        if not self.data_flagged:
            self.data_flagged = True
            self.warn(ss, s, W_DATA)

    def finish(self, s):
        if self.negotiating():
            pass  # a negotiation cut off by the capture's end moved no byte to miss
        elif self.state in (REQUESTED, ANSWERED, LET_GO, RELEASED):
            self.warn(self.request_at if self.state != RELEASED else self.since, s, W_UNFINISHED)
        elif self.state == BUSY_IDLE and self.unasked:
            self.warn(self.since, s, W_UNASKED)
        if self.first_request is None:
            return
        parts = [plural(self.transfers, 'byte')]
        if self.latencies:
            parts.append(self.figures('answer latency', self.latencies))
        if self.periods:
            parts.append(self.figures('byte period', self.periods))
        parts.append(plural(self.warnings, 'warning'))
        self.put_ann(self.first_request, s, A_TIMING, ['; '.join(parts), parts[0]])

    # The samples where a line changed, as (sample, pins), with each level
    # of nAUTOFD shorter than the option min_pulse taken out, as a bounce
    # the peer filters too. Changes during a level not yet long enough are
    # held back until it is (then given as they came) or ends (then given
    # with the level it interrupted).
    def changes(self, conditions, pins):
        width = self.samples(self.options['min_pulse'])
        level, last, held = pins[NAUTOFD], pins, []
        while True:
            waiting_for = conditions
            if held:
                waiting_for = conditions + [{'skip': held[0][0] + math.ceil(width) - self.samplenum}]
            try:
                pins = self.wait(waiting_for)
            except (EOFError, SystemError):
                # The end of the input: EOFError from libsigrokdecode 0.6,
                # an error return from wait() in 0.5.
                yield from held
                self.end = self.samplenum
                return
            s = self.samplenum
            if held and s - held[0][0] >= width:
                yield from held
                level, held = held[0][1][NAUTOFD], []
            if pins == last:
                continue  # the time ran out with no change
            last = pins
            if held and pins[NAUTOFD] == level:
                for t, bounced in held:
                    yield t, with_request(bounced, level)
                held = []
                yield s, pins
            elif held:
                held.append((s, pins))
            elif pins[NAUTOFD] != level and width > 1:
                held = [(s, pins)]
            else:
                level = pins[NAUTOFD]
                yield s, pins

    def decode(self):
        self.read_delay = self.samples(self.options['read_delay'])
        self.same_write = self.samples(SAME_WRITE_NS)
        used = [NAUTOFD, BUSY] + [D0 + i for i in range(8)]
        pins = self.wait()
        used += [c for c in (NSTROBE, INIT, NSELECTIN) if pins[c] != UNUSED]
        conditions = [{c: 'e'} for c in used]
        if pins[NAUTOFD] == 0:
            # The capture begins inside a transfer.
            self.begin_transfer(self.samplenum, pins, byte_on(pins))
            if pins[BUSY] == 1:
                # The peer answered before the capture began: neither the
                # request's time nor the answer's is known, so the transfer
                # stays out of the latency and the byte period.
                self.answered(self.samplenum, byte_on(pins))
                self.timed = False
        elif pins[BUSY] == 1:
            self.state = BUSY_IDLE  # busy before the capture began: not a fault
        self.since = self.samplenum
        old = pins
        for s, pins in self.changes(conditions, pins):
            self.step(s, old, pins)
            old = pins
        self.finish(self.end)
