# The peer against the simulator (the default) or a bench port:
#   python3 -m pytest -p vexlor.pytest_plugin test/python/example_test.py --vexlor-port /dev/parport0
import random

import pytest

SAMPLES = [0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55]


def test_peer_processes_as_the_host_does(vexlor_link):
    result = vexlor_link.process(SAMPLES)
    assert result.peer == result.host


@pytest.mark.vexlor_hardware
def test_cable_carries_every_pattern(vexlor_link):
    # A model cannot lose a bit on the way; a cable and its connectors can.
    rng = random.Random(1)
    for _ in range(50):
        result = vexlor_link.process([rng.randrange(256) for _ in range(255)])
        assert result.peer == result.host
