# Refusals, failures and time-outs, as exceptions with the library's facts.
import math
import sys

import pytest

import vexlor

# Values out of range: refused before anything crosses the link.
BAD_VALUES = {
    "byte 256": lambda link: link.write_byte(256),
    "negative byte": lambda link: link.write_byte(-1),
    "word above ffff": lambda link: link.write_word(0x10000),
    "long above 2^32-1": lambda link: link.write_longs(0, 2**32),
    "negative long": lambda link: link.write_longs(-1, 0),
    "no samples": lambda link: link.process([]),
    "256 samples": lambda link: link.process([0] * 256),
    "sample 256": lambda link: link.process([1, 2, 256]),
    "negative count": lambda link: link.receive(-1),
    "count above 2^31-1": lambda link: link.receive(2**31),
    "block byte 256": lambda link: link.send([1, 256]),
}


@pytest.mark.parametrize("case", BAD_VALUES, ids=str)
def test_value_out_of_range_sends_nothing(case):
    with vexlor.open("sim:loopback", timeout=5) as link:
        with pytest.raises(ValueError):
            BAD_VALUES[case](link)
        # Had any byte of it crossed, the loopback peer would answer that first.
        link.write_byte(0x5A)
        assert link.read_byte() == 0x5A


BAD_OPENS = {
    "mode": dict(name="sim", mode="spp"),
    "mode's case": dict(name="sim", mode="EPP"),
    "timeout 0": dict(name="sim", timeout=0),
    "negative timeout": dict(name="sim", timeout=-1),
    "timeout above 1000000 s": dict(name="sim", timeout=1000000.001),
    "timeout nan": dict(name="sim", timeout=math.nan),
    "timeout inf": dict(name="sim", timeout=math.inf),
    "empty name": dict(name=""),
    "name with a nul": dict(name="sim\0"),
    "unknown simulated peer": dict(name="sim:nonesuch"),
    "not a link name": dict(name="nonesuch"),
}


@pytest.mark.parametrize("case", BAD_OPENS, ids=str)
def test_bad_open_is_a_value_error(case):
    with pytest.raises(ValueError) as refused:
        vexlor.open(**BAD_OPENS[case])
    assert str(refused.value)


def test_bad_name_says_what_the_library_says():
    with pytest.raises(ValueError, match="sim:nonesuch"):
        vexlor.open("sim:nonesuch")


@pytest.mark.parametrize("timeout", [0.0001, 1000000, 3])
def test_timeout_edges_accepted(timeout):
    with vexlor.open("sim:loopback", timeout=timeout) as link:
        link.write_byte(7)
        assert link.read_byte() == 7


def test_port_that_cannot_be_opened_is_a_port_error():
    with pytest.raises(vexlor.PortError) as failed:
        vexlor.open("/dev/vexlor-no-such-port")
    assert isinstance(failed.value, OSError)
    assert failed.value.code == vexlor.PORT_ERROR
    assert "/dev/vexlor-no-such-port" in str(failed.value)


def test_port_name_of_the_other_platform_says_so():
    # Addresses name ports on Windows, device nodes on Linux.
    name, expected = (("/dev/parport0", "names a port on Linux; on Windows give the port's base address")
                      if sys.platform == "win32" else
                      ("378", "names a port on Windows; on Linux name the port's device node, such as /dev/parport0"))
    with pytest.raises(vexlor.PortError, match=expected):
        vexlor.open(name)


def test_every_link_in_use():
    links = []
    try:
        with pytest.raises(vexlor.Error) as refused:
            for _ in range(vexlor.LINKS_MAX + 1):
                links.append(vexlor.open("sim:loopback", timeout=5))
        assert len(links) == vexlor.LINKS_MAX
        assert refused.value.code == vexlor.NO_LINK_FREE
        assert str(refused.value)
        links.pop().close()
        links.append(vexlor.open("sim:loopback", timeout=5))
    finally:
        for link in links:
            link.close()


def test_timeout_carries_the_stall():
    with vexlor.open("sim:loopback:stall_after=1:stall_at=answer", timeout=0.05) as link:
        with pytest.raises(vexlor.TimeoutError) as stalled:
            link.write_word(0x1234)
    error = stalled.value
    assert isinstance(error, TimeoutError)
    assert str(error).startswith("vexlor: timed out in w1234, byte 2 of 2")
    assert (error.command, error.byte, error.total) == ("w1234", 2, 2)
    assert error.direction == "to peer" and error.value == 0x34
