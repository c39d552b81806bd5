# Every command through the binding, against the simulated peers.
import re

import pytest

import vexlor

# The processing comparison's usual packet and the host's result for it, count first.
SAMPLES = [0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55]
PROCESSED = [0x0B, 0x17, 0x17, 0x18, 0x19, 0x1B, 0x1F, 0x27, 0x37, 0x57, 0x6C, 0x42]

# What is written, and what reading it back from a loopback peer gives.
ROUND_TRIPS = {
    "byte": (lambda link: link.write_byte(0x41), lambda link: link.read_byte(), 0x41),
    "word": (lambda link: link.write_word(0x1A2), lambda link: link.read_word(), 0x1A2),
    "word on the wire": (lambda link: link.write_word(0x1A2), lambda link: link.receive(2), b"\x01\xa2"),
    "longs": (lambda link: link.write_longs(0x11223344, 0xFFFFFFFE), lambda link: link.read_longs(),
              (0x11223344, 0xFFFFFFFE)),
    "longs on the wire": (lambda link: link.write_longs(1, 2), lambda link: link.receive(8),
                          b"\0\0\0\x01\0\0\0\x02"),
    "block": (lambda link: link.send(bytes(range(256))), lambda link: link.receive(256), bytes(range(256))),
    "block of ints": (lambda link: link.send([0xFF, 0, 0x80]), lambda link: link.receive(3), b"\xff\x00\x80"),
    "empty block": (lambda link: link.send(b""), lambda link: link.receive(0), b""),
}


@pytest.mark.parametrize("mode", ["handshake", "epp"])
@pytest.mark.parametrize("case", ROUND_TRIPS, ids=str)
def test_round_trip_through_loopback(case, mode):
    write, read, expected = ROUND_TRIPS[case]
    with vexlor.open("sim:loopback", mode=mode, timeout=5) as link:
        write(link)
        assert read(link) == expected
        assert not link.handshake_broken


def test_reads_take_the_most_significant_byte_first():
    with vexlor.open("sim:bytes:01,02,03,04,05,06,07,08", timeout=5) as link:
        assert link.read_longs() == (0x01020304, 0x05060708)
        assert link.read_word() == 0x0102
        assert link.read_byte() == 0x03


def test_process_against_the_processing_peer():
    with vexlor.open("sim", timeout=5) as link:
        result = link.process(SAMPLES)
    assert result.input == [len(SAMPLES)] + SAMPLES
    assert result.host == PROCESSED
    assert result.peer == PROCESSED
    assert result.host_us >= 0 and result.peer_us >= 0


def test_process_peer_column_is_the_peers_answer():
    with vexlor.open("sim:loopback", timeout=5) as link:
        samples = list(range(255, 0, -1))
        result = link.process(samples)
    assert result.peer == result.input == [255] + samples
    assert result.host != result.peer


def test_timing_streams_every_byte_to_the_peer():
    with vexlor.open("sim:loopback", timeout=5) as link:
        timing = link.timing()
        assert timing.bytes == 102400
        assert timing.seconds >= 0
        # The peer keeps the stream's last 4096 bytes: 00..ff over and over.
        assert link.receive(512) == bytes(range(256)) * 2


def test_debug_sends_dd():
    with vexlor.open("sim:loopback", timeout=5) as link:
        link.debug()
        assert link.read_byte() == 0xDD


def test_links_at_once_keep_their_own_peers():
    with vexlor.open("sim:loopback", timeout=5) as first, vexlor.open("sim:loopback", timeout=5) as second:
        first.write_byte(0x11)
        second.write_byte(0x22)
        assert second.read_byte() == 0x22
        assert first.read_byte() == 0x11
        first.close()
        assert second.read_longs() == (0, 0)
        second.send(b"\x33")
        assert second.receive(1) == b"\x33"


def test_closed_link_is_refused_and_close_again_does_nothing():
    link = vexlor.open("sim:loopback", timeout=5)
    link.close()
    link.close()
    assert link.closed
    # A link opened after it may take its slot in the library: still refused.
    with vexlor.open("sim:loopback", timeout=5) as later:
        for use in (lambda: link.write_byte(1), lambda: link.read_byte(), lambda: link.handshake_broken):
            with pytest.raises(vexlor.Error) as refused:
                use()
            assert refused.value.code == vexlor.BAD_LINK
            assert "closed" in str(refused.value)
        later.write_byte(0x44)
        assert later.read_byte() == 0x44


def test_with_block_closes_on_an_exception():
    with pytest.raises(KeyError):
        with vexlor.open("sim", timeout=5) as link:
            raise KeyError
    assert link.closed


def test_version():
    assert re.fullmatch(r"\d+\.\d+\.\d+", vexlor.version())
