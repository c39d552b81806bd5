# Ctrl-C during a long call into the library: -debug's walk through one
# handshake, which pauses a second at each phase.
import signal
import subprocess
import sys
import time

import pytest

CHILD = r"""
import os, signal, time
import vexlor

# As an interactive program has it, also when the tests run with Ctrl-C ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
link = vexlor.open("sim:loopback", timeout=5)
print("waiting", flush=True)
try:
    link.debug()
    print("not interrupted")
except vexlor.Interrupted as error:
    print("interrupted", error.code == vexlor.INTERRUPTED, error.command)
# The interrupt is cleared: the next call runs.
link.write_byte(0x42)
print("written")
# Python's own handler is back.
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(5)
except KeyboardInterrupt:
    print("python handler back")
print("waiting", flush=True)
try:
    link.debug()
except KeyboardInterrupt as error:
    print("keyboard interrupt", type(error).__name__)
"""


def interrupt_when_waiting(child):
    assert child.stdout.readline() == "waiting\n"
    # Inside the call's first pause.
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)


@pytest.mark.skipif(sys.platform == "win32", reason="SIGINT to a child process")
def test_ctrl_c_ends_the_call_as_interrupted():
    child = subprocess.Popen([sys.executable, "-c", CHILD], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        interrupt_when_waiting(child)
        lines = [child.stdout.readline() for _ in range(3)]
        interrupt_when_waiting(child)
        output, errors = child.communicate(timeout=20)
    finally:
        child.kill()
    assert errors == ""
    assert lines == ["interrupted True -debug\n", "written\n", "python handler back\n"]
    assert output == "keyboard interrupt Interrupted\n"
    assert child.returncode == 0
