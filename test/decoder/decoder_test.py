#!/usr/bin/env python3
"""The sigrok decoder of the handshake on waveforms of vexlor-sim, read by
sigrok-cli as a logic analyzer's capture would be.

    decoder_test.py VEXLOR_SIM DECODERS_DIR

Ends with status 77 (skipped) where sigrok-cli is not installed.
"""
import os
import shutil
import re
import subprocess
import sys
import tempfile
import unittest

SIM = None
DECODERS = None

PINS = ('nautofd=nAUTOFD:busy=BUSY:' + ':'.join('d%d=D%d' % (i, i) for i in range(8)))
CONTROL_PINS = ':nstrobe=nSTROBE:init=INIT:nselectin=nSELECT_IN'

WARNINGS = {
    'unasked': 'peer answered with no request raised',
    'early': 'peer let go before the request was released',
    'data': 'data lines changed while the byte was taken',
    'busy': 'request raised while the peer was not ready',
    'unfinished': 'transfer left unfinished at the end of the capture',
    'host drives': 'host drives the data lines while the peer answers',
    'negotiation': 'peer answered the IEEE 1284 negotiation',
}


def capture(directory, args, timeout=60, **variables):
    """Runs vexlor-sim with a waveform file; returns its path and the output.
    A run given a short timeout is one that stalls and is cut off."""
    path = os.path.join(directory, 'capture.vcd')
    # The caller's simulator settings would change the peer.
    env = {k: v for k, v in os.environ.items() if not k.startswith('VEXLOR_SIM_')}
    env.update(variables, VEXLOR_SIM_VCD=path, VEXLOR_SIM_VCD_DATA='lines')
    try:
        result = subprocess.run([SIM] + args, env=env, capture_output=True, text=True, timeout=timeout)
        output = result.stdout
    except subprocess.TimeoutExpired:
        output = None
    return path, output


def decode(path, rows, control_pins=True, options=''):
    """The annotations of the given rows, as (start, end, text) in order;
    options as sigrok-cli takes them (':min_pulse=0')."""
    pins = PINS + (CONTROL_PINS if control_pins else '') + options
    env = dict(os.environ, SIGROKDECODE_DIR=DECODERS)
    result = subprocess.run(['sigrok-cli', '-I', 'vcd', '-i', path, '-P', 'vexlor:' + pins,
                             '-A', 'vexlor=' + ':'.join(rows), '--protocol-decoder-samplenum'],
                            env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0 or result.stderr:
        raise AssertionError('sigrok-cli failed (%d): %s' % (result.returncode, result.stderr))
    annotations = []
    for line in result.stdout.splitlines():
        match = re.match(r'(\d+)-(\d+) vexlor-1: (.*)$', line)
        if not match:
            raise AssertionError('unexpected line from sigrok-cli: %r' % line)
        annotations.append((int(match.group(1)), int(match.group(2)), match.group(3)))
    return annotations


def write_vcd(path, changes, timescale='1 us'):
    """A waveform of the pins in vexlor-sim's form from (time, {pin: level})
    pairs, in any order, those of one time merged; the first sets every pin
    and the last ends the capture."""
    names = list(changes[0][1])
    ids = {name: chr(ord('!') + i) for i, name in enumerate(names)}
    merged = {}
    for time, levels in changes:
        merged.setdefault(time, {}).update(levels)
    lines = ['$timescale %s $end' % timescale] + ['$var wire 1 %s %s $end' % (ids[n], n) for n in names]
    lines.append('$enddefinitions $end')
    for time in sorted(merged):
        lines += ['#%d' % time] + ['%d%s' % (level, ids[name]) for name, level in merged[time].items()]
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


def data_lines(value):
    return {'D%d' % i: value >> i & 1 for i in range(8)}


def control(value):
    """The four control pins as the control register's value sets them."""
    return {'nSTROBE': 1 - (value & 1), 'nAUTOFD': 1 - (value >> 1 & 1), 'INIT': value >> 2 & 1,
            'nSELECT_IN': 1 - (value >> 3 & 1)}


def port(control_value, data=0, busy=0):
    """Every pin: the control register's value, the data lines, BUSY."""
    return dict(control(control_value), BUSY=busy, **data_lines(data))


# Captures of a real port, in ns: EPP cycles as the port's hardware runs
# them, and the peer's lines as buffers and pull-ups move them.

def epp_write(t, value):
    """nSTROBE falls with the host's byte on the lines, the request 30 ns
    later; nSTROBE rises after the release."""
    return [(t, dict(nSTROBE=0, **data_lines(value))), (t + 30, {'nAUTOFD': 0}), (t + 700, {'BUSY': 1}),
            (t + 800, {'nAUTOFD': 1}), (t + 830, {'nSTROBE': 1}), (t + 1500, {'BUSY': 0})]


def read_cycle(t, value, settle=-100, drift=False):
    """A request with nSTROBE and INIT high, as an EPP read and our receive
    make it; the peer's byte on the lines `settle` ns after BUSY rises,
    released with BUSY and drifting up to ff after it if `drift`."""
    cycle = [(t, {'nAUTOFD': 0}), (t + 700, {'BUSY': 1}), (t + 700 + settle, data_lines(value)),
             (t + 1700, {'nAUTOFD': 1}), (t + 2400, {'BUSY': 0})]
    if drift:
        cycle += [(t + 2400 + 100 * (i + 1), {'D%d' % i: 1}) for i in range(8)]
    return cycle


def bounce(t, level):
    """nAUTOFD at `level` for 10 ns."""
    return [(t, {'nAUTOFD': level}), (t + 10, {'nAUTOFD': 1 - level})]


def kernel_probe(t, answers):
    """What parport_pc does to the pins at module load, compressed in time:
    bytes written with control 0x0C, an IEEE 1284 negotiation (0x0C to 0x06
    in one write, nSTROBE pulsed, released with 0x04, back to 0x0C), then
    0x0E, a request with nSELECT IN low. `answers` is the peer's byte for the
    requests it answers: 0x06's (driving the lines), 0x0E's, or neither."""
    probe = [(t, control(0x0C)), (t + 100, data_lines(0xaa)), (t + 200, data_lines(0x55)),
             (t + 300, data_lines(0x04)), (t + 1000, control(0x06)), (t + 3000, control(0x07)),
             (t + 8000, control(0x06)), (t + 9000, control(0x04)), (t + 10000, control(0x0C)),
             (t + 20000, control(0x0E)), (t + 21000, control(0x0C))]
    if '06' in answers:
        probe += [(t + 1700, dict(BUSY=1, **data_lines(answers['06']))), (t + 9700, {'BUSY': 0})]
    if '0e' in answers:
        probe += [(t + 20700, {'BUSY': 1}), (t + 21700, {'BUSY': 0})]
    return probe


def host_to_peer_pins(request, busy):
    """Every pin, in a host-to-peer session with 01 on the data lines."""
    return dict({'nSTROBE': 0, 'nAUTOFD': 0 if request else 1, 'INIT': 0, 'nSELECT_IN': 1, 'BUSY': busy, 'D0': 1},
                **{'D%d' % i: 0 for i in range(1, 8)})


def texts(annotations):
    return [text for _, _, text in annotations]


def split(annotations):
    """Bytes and warnings apart, each as a list of texts."""
    warnings = [a for a in texts(annotations) if a in WARNINGS.values()]
    return [a for a in texts(annotations) if a not in warnings], warnings


def sent(*values):
    return ['host→peer %02x' % v for v in values]


def received(*values):
    return ['peer→host %02x' % v for v in values]


class DecoderTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def run_and_decode(self, args, rows=('bytes', 'warnings'), control_pins=True, **variables):
        path, output = capture(self.directory.name, args, **variables)
        self.assertIsNotNone(output, 'vexlor-sim %s did not end' % ' '.join(args))
        return decode(path, rows, control_pins), output

    def test_every_command_form_decodes_to_the_bytes_that_crossed(self):
        cases = [
            (['+41'], {}, sent(0x41)),
            (['w1a2'], {}, sent(0x01, 0xa2)),
            (['102', 'd16'], {}, sent(0, 0, 1, 2, 0, 0, 0, 0x10)),
            (['rb'], {'VEXLOR_SIM_PEER': 'bytes:a7'}, received(0xa7)),
            (['rw'], {'VEXLOR_SIM_PEER': 'bytes:ab,cd'}, received(0xab, 0xcd)),
            (['rl'], {'VEXLOR_SIM_PEER': 'bytes:01,23,45,67,89,ab,cd,ef'},
             received(0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef)),
        ]
        for args, variables, expected in cases:
            for latency in ('0', '2'):
                with self.subTest(command=args, latency=latency):
                    annotations, _ = self.run_and_decode(args, VEXLOR_SIM_LATENCY=latency, **variables)
                    self.assertEqual(split(annotations), (expected, []))

    def test_without_the_control_lines_the_direction_is_inferred_and_said_so(self):
        for args, variables, expected in [
            (['w1a2'], {}, ['host→peer (inferred) 01', 'host→peer (inferred) a2']),
            (['rw'], {'VEXLOR_SIM_PEER': 'bytes:ab,cd'}, ['peer→host (inferred) ab', 'peer→host (inferred) cd']),
        ]:
            with self.subTest(command=args):
                annotations, _ = self.run_and_decode(args, control_pins=False, **variables)
                self.assertEqual(split(annotations), (expected, []))

    def test_process_decodes_to_its_24_bytes_in_order(self):
        annotations, output = self.run_and_decode(['-process'], rows=('bytes', 'warnings', 'timing'),
                                                  VEXLOR_SIM_LATENCY='2')
        # The rows of the printed table: index, input, host result, peer result.
        table = re.findall(r'^([0-9a-f]{2}) +([0-9a-f]{2}) +[0-9a-f]{2} +([0-9a-f]{2})$', output, re.M)
        self.assertEqual(len(table), 12)
        expected = sent(*[int(row[1], 16) for row in table]) + received(*[int(row[2], 16) for row in table])
        summary = annotations.pop()
        self.assertEqual(split(annotations), (expected, []))
        # One time step per port access, two status reads of latency: the
        # peer answers at the third read, 3 us after the request, and a byte
        # takes 10 or 11 accesses.
        self.assertRegex(summary[2], r'^24 bytes; answer latency 3 µs to 3 µs \(mean 3 µs\); '
                                     r'byte period 10 µs to 11 µs \(mean [0-9.]+ µs\); 0 warnings$')
        self.assertEqual(summary[0], annotations[0][0])

    def test_phases_follow_each_other_through_a_transfer(self):
        annotations, _ = self.run_and_decode(['+41'], rows=('phases', 'bytes'), VEXLOR_SIM_LATENCY='2')
        self.assertEqual(texts(annotations), ['ready', 'request, answer after 3 µs', 'answer', 'host→peer 41',
                                              'release'])
        ready, request, answer, byte, release = annotations
        self.assertEqual((ready[1], request[1], answer[1]), (request[0], answer[0], release[0]))
        self.assertEqual((byte[0], byte[1]), (request[0], answer[1]))
        self.assertGreater(release[1], release[0])

    def test_timing_decodes_to_its_102400_bytes(self):
        annotations, _ = self.run_and_decode(['-timing'], rows=('bytes', 'warnings'))
        self.assertEqual(split(annotations), (sent(*[i & 0xFF for i in range(102400)]), []))

    def test_debug_is_one_marked_transfer(self):
        annotations, _ = self.run_and_decode(['-debug'])
        self.assertEqual(texts(annotations), ['walk-through host→peer dd'])

    def test_a_faulty_peer_gives_exactly_the_matching_warning(self):
        # The fault in the second transfer; the bytes still cross.
        for fault, args, bytes_expected in [
            ('unasked', ['w1a2'], sent(0x01, 0xa2)),
            ('early', ['w1a2'], sent(0x01, 0xa2)),
            ('early', ['rw'], received(0xab, 0xcd)),
            ('data', ['rw'], received(0xab, 0xcd)),
            ('busy', ['w1a2'], sent(0x01, 0xa2)),
        ]:
            for latency in ('0', '2'):
                with self.subTest(fault=fault, command=args, latency=latency):
                    annotations, _ = self.run_and_decode(args, VEXLOR_SIM_FAULT=fault, VEXLOR_SIM_FAULT_AFTER='1',
                                                         VEXLOR_SIM_LATENCY=latency, VEXLOR_SIM_PEER='bytes:ab,cd')
                    self.assertEqual(split(annotations), (bytes_expected, [WARNINGS[fault]]))
                    second_request = [a for a in annotations if a[2] == bytes_expected[1]]
                    warning = [a for a in annotations if a[2] == WARNINGS[fault]][0]
                    if second_request:
                        self.assertLessEqual(warning[0], second_request[0][1], 'warning after the transfer')

    def test_a_stalled_peer_leaves_the_transfer_unfinished(self):
        for stall_at in ('answer', 'release'):
            with self.subTest(stall_at=stall_at):
                path, output = capture(self.directory.name, ['w1a2'], timeout=2, VEXLOR_SIM_STALL_AFTER='1',
                                       VEXLOR_SIM_STALL_AT=stall_at)
                self.assertIsNone(output, 'a stalled vexlor-sim ended')
                self.assertEqual(split(decode(path, ('warnings',)))[1], [WARNINGS['unfinished']])

    def test_host_driving_the_lines_the_peer_answers_on_is_flagged(self):
        path, _ = capture(self.directory.name, ['rb'], VEXLOR_SIM_PEER='bytes:a7')
        with open(path) as f:
            lines = f.read().split('\n')
        # INIT rises with the first control value and the request follows
        # two accesses later. The lines the host let go of drift up to ff
        # there, then the host puts 01 on them in between, which pulls
        # lines down: its drivers are on when the peer answers.
        ids = {name: re.search(r'\$var wire 1 (\S+) %s \$end' % name, '\n'.join(lines)).group(1)
               for name in ['INIT'] + ['D%d' % i for i in range(8)]}
        at = lines.index('1' + ids['INIT'])
        time = int([line for line in lines[:at] if line.startswith('#')][-1][1:])
        following = next(i for i in range(at, len(lines)) if lines[i].startswith('#'))
        self.assertGreater(int(lines[following][1:]), time + 1)
        lines[following:following] = ['#%d' % (time + 1)] + ['0' + ids['D%d' % i] for i in range(1, 8)]
        lines[at + 1:following] = [line if line[:1] != 'z' else '1' + line[1:] for line in lines[at + 1:following]]
        with open(path, 'w') as f:
            f.write('\n'.join(lines))
        self.assertEqual(split(decode(path, ('warnings',)))[1], [WARNINGS['host drives']])
        self.assertEqual(split(decode(path, ('warnings',), control_pins=False))[1], [])

    def test_port_hardware_captures_decode_to_the_bytes_that_crossed(self):
        ended = [(60000, {})]
        for name, changes, options, expected, warnings in [
            ('EPP writes, INIT high', [(0, port(0x04))] + epp_write(1000, 0x5a) + epp_write(3000, 0xa5),
             '', sent(0x5a, 0xa5), []),
            ('EPP reads', [(0, port(0x24))] + read_cycle(1000, 0x3c) + read_cycle(5000, 0xc3),
             '', received(0x3c, 0xc3), []),
            ('EPP writes, then reads on the lines the host let go of',
             [(0, port(0x04))] + epp_write(1000, 0x5a) + [(2600, data_lines(0xff))] + read_cycle(3000, 0x00),
             '', sent(0x5a) + received(0x00), []),
            ("the peer's byte settling 5 ns after BUSY rises", [(0, port(0x24))] + read_cycle(1000, 0x3c, settle=5)
             + read_cycle(5000, 0xc3, settle=5), '', received(0x3c, 0xc3), []),
            ("the peer's byte changing 0.5 us after BUSY rises",
             [(0, port(0x24))] + read_cycle(1000, 0x3c) + [(2200, data_lines(0xc3))], '',
             received(0x3c), [WARNINGS['data']]),
            ('lines drifting to ff after BUSY falls, between two receives',
             [(0, port(0x24))] + read_cycle(1000, 0x01, drift=True) + read_cycle(5000, 0x80, drift=True),
             '', received(0x01, 0x80), []),
            ('a 10 ns bounce on nAUTOFD after the release',
             [(0, port(0x04))] + epp_write(1000, 0x5a) + bounce(1850, 0), '', sent(0x5a), []),
            ('a 10 ns bounce on nAUTOFD during the request',
             [(0, port(0x04))] + epp_write(1000, 0x5a) + bounce(1300, 1), '', sent(0x5a), []),
            ('a 10 ns bounce on nAUTOFD with no shortest pulse',
             [(0, port(0x04))] + epp_write(1000, 0x5a) + bounce(1850, 0), ':min_pulse=0',
             sent(0x5a) + received(0x5a), [WARNINGS['busy']]),
        ]:
            with self.subTest(name):
                path = os.path.join(self.directory.name, 'capture.vcd')
                write_vcd(path, changes + ended, timescale='1 ns')
                self.assertEqual(split(decode(path, ('bytes', 'warnings'), options=options)), (expected, warnings))

    def test_without_the_control_lines_a_late_settling_byte_is_the_peers(self):
        path = os.path.join(self.directory.name, 'capture.vcd')
        write_vcd(path, [(0, port(0x24))] + read_cycle(1000, 0x3c, settle=5) + [(9000, {})], timescale='1 ns')
        self.assertEqual(split(decode(path, ('bytes', 'warnings'), control_pins=False)),
                         (['peer→host (inferred) 3c'], []))

    def test_the_kernels_ieee_1284_negotiation_is_no_transfer(self):
        negotiation = 'IEEE 1284 negotiation (not a transfer)'
        # After the probe the host receives a byte as our handshake does.
        receive = [(30000, control(0x00)), (31000, control(0x24))] + read_cycle(32000, 0xa7) + [(40000, {})]
        for answers, warnings in [
            ({}, []),
            ({'06': 0xa7}, [WARNINGS['host drives']]),
            ({'0e': None}, [WARNINGS['negotiation']]),
        ]:
            with self.subTest(answers=answers):
                path = os.path.join(self.directory.name, 'capture.vcd')
                write_vcd(path, [(0, port(0x00))] + kernel_probe(1000, answers) + receive, timescale='1 ns')
                self.assertEqual(split(decode(path, ('bytes', 'warnings'))),
                                 ([negotiation, negotiation] + received(0xa7), warnings))

    def test_a_capture_begun_while_the_peer_answers_gives_no_latency_or_period(self):
        # The capture begins with the request raised and BUSY high; two whole
        # transfers follow, each answered 2 us after its request.
        path = os.path.join(self.directory.name, 'capture.vcd')
        write_vcd(path, [(0, host_to_peer_pins(request=True, busy=1)), (2, {'nAUTOFD': 1}), (3, {'BUSY': 0}),
                         (5, {'nAUTOFD': 0}), (7, {'BUSY': 1}), (8, {'nAUTOFD': 1}), (9, {'BUSY': 0}),
                         (15, {'nAUTOFD': 0}), (17, {'BUSY': 1}), (18, {'nAUTOFD': 1}), (19, {'BUSY': 0}), (20, {})])
        annotations = decode(path, ('phases', 'bytes', 'warnings', 'timing'))
        self.assertEqual(texts(annotations), [
            'answer', 'host→peer 01', 'release',
            'ready', 'request, answer after 2 µs', 'answer', 'host→peer 01', 'release',
            'ready', 'request, answer after 2 µs', 'answer', 'host→peer 01', 'release',
            '3 bytes; answer latency 2 µs to 2 µs (mean 2 µs); byte period 10 µs to 10 µs (mean 10 µs); 0 warnings'])

    def test_a_request_in_the_sample_the_peer_gets_ready_is_in_order(self):
        # BUSY falls with the request raised at 2 (the peer busy since the
        # capture began) and at 7 (the peer still busy after the release).
        path = os.path.join(self.directory.name, 'capture.vcd')
        write_vcd(path, [(0, host_to_peer_pins(request=False, busy=1)), (2, {'BUSY': 0, 'nAUTOFD': 0}),
                         (4, {'BUSY': 1}), (5, {'nAUTOFD': 1}), (7, {'BUSY': 0, 'nAUTOFD': 0}),
                         (9, {'BUSY': 1}), (10, {'nAUTOFD': 1}), (11, {'BUSY': 0}), (12, {})])
        annotations = decode(path, ('bytes', 'warnings', 'timing'))
        self.assertEqual(texts(annotations), [
            'host→peer 01', 'host→peer 01',
            '2 bytes; answer latency 2 µs to 2 µs (mean 2 µs); byte period 5 µs to 5 µs (mean 5 µs); 0 warnings'])


if __name__ == '__main__':
    SIM, DECODERS = sys.argv[1], sys.argv[2]
    if shutil.which('sigrok-cli') is None:
        print('sigrok-cli is not installed (Debian package sigrok-cli): skipped')
        sys.exit(77)
    unittest.main(argv=sys.argv[:1] + sys.argv[3:], verbosity=2)
