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


def decode(path, rows, control_pins=True):
    """The annotations of the given rows, as (start, end, text) in order."""
    pins = PINS + (CONTROL_PINS if control_pins else '')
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


def write_vcd(path, changes):
    """A waveform of the pins in vexlor-sim's form, one time step per
    microsecond, from (time, {pin: level}) pairs; the first sets every pin
    and the last ends the capture."""
    names = list(changes[0][1])
    ids = {name: chr(ord('!') + i) for i, name in enumerate(names)}
    lines = ['$timescale 1 us $end'] + ['$var wire 1 %s %s $end' % (ids[n], n) for n in names]
    lines.append('$enddefinitions $end')
    for time, levels in changes:
        lines += ['#%d' % time] + ['%d%s' % (level, ids[name]) for name, level in levels.items()]
    with open(path, 'w') as f:
        f.write('\n'.join(lines) + '\n')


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
