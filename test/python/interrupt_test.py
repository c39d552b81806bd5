# Ctrl-C during a call that waits on a peer that stopped answering.
import os
import signal
import subprocess
import sys
import time

import pytest

# Waits twice on a stalled peer with no bound: the interrupt is caught as the
# library's, then as Python's own.
CHILD = r"""
import os, signal, sys, time
import vexlor

# As an interactive program has it, also when the tests run with Ctrl-C ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
os.environ["VEXLOR_SIM_STALL_AFTER"] = "0"
stalled = vexlor.open("sim", timeout=None)
del os.environ["VEXLOR_SIM_STALL_AFTER"]
print("waiting", flush=True)
try:
    stalled.read_longs()
except vexlor.Interrupted as error:
    print("interrupted", error.code == vexlor.INTERRUPTED, error.byte, error.total, error.direction, error.phase)
    print(error)
# The interrupt is cleared: another link works.
with vexlor.open("sim:loopback", timeout=5) as link:
    link.write_byte(0x42)
    print("loopback", hex(link.read_byte()))
# Python's own handler is back.
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(5)
except KeyboardInterrupt:
    print("python handler back")
print("waiting", flush=True)
try:
    stalled.read_byte()
except KeyboardInterrupt as error:
    print("keyboard interrupt", type(error).__name__)
"""


def interrupt_when_waiting(child):
    line = child.stdout.readline()
    assert line == "waiting\n"
    # Well inside the call: it never returns on its own.
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)


@pytest.mark.skipif(sys.platform == "win32", reason="SIGINT to a child process")
def test_ctrl_c_ends_the_call_as_interrupted():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        interrupt_when_waiting(child)
        lines = [child.stdout.readline() for _ in range(4)]
        interrupt_when_waiting(child)
        output, errors = child.communicate(timeout=20)
    finally:
        child.kill()
    assert errors == ""
    assert lines[0] == "interrupted True 1 8 from peer answer\n"
    assert lines[1].startswith("vexlor: interrupted in ")
    assert lines[2:] == ["loopback 0x42\n", "python handler back\n"]
    assert output == "keyboard interrupt Interrupted\n"
    assert child.returncode == 0
