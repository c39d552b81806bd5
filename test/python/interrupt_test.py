# Ctrl-C during a long call into the library: -debug's walk through one
# handshake, which pauses a second at each phase.
import json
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
    print("interrupted", error.code == vexlor.INTERRUPTED, error.command, error.byte, error.total, error.direction,
          error.phase, hex(error.value))
    print(error)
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
        lines = [child.stdout.readline() for _ in range(4)]
        interrupt_when_waiting(child)
        output, errors = child.communicate(timeout=20)
    finally:
        child.kill()
    assert errors == ""
    # Stopped in the wait that follows the first pause.
    assert lines[0] == "interrupted True -debug 1 1 to peer answer 0xdd\n"
    assert lines[1].startswith("vexlor: interrupted in -debug, byte 1 of 1")
    assert lines[2:] == ["written\n", "python handler back\n"]
    assert output == "keyboard interrupt Interrupted\n"
    assert child.returncode == 0


def test_ctrl_c_through_the_agent_ends_the_call_and_the_link_runs_on():
    # The bench agent's own SIGINT handler returns: a remote Ctrl-C in a
    # pause of -debug ends that call at once, and the next call runs.
    agent = subprocess.Popen([sys.executable, "-m", "vexlor._agent"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)

    def ask(message):
        agent.stdin.write(json.dumps(message) + "\n")
        agent.stdin.flush()

    try:
        ask({"open": "sim:loopback", "timeout": 5})
        assert "ok" in json.loads(agent.stdout.readline())
        ask({"id": 1, "call": "debug", "args": []})
        time.sleep(0.3)
        sent = time.monotonic()
        ask({"interrupt": 1})
        answer = json.loads(agent.stdout.readline())
        # The rest of the pause would be 0.7 s.
        assert time.monotonic() - sent < 0.5
        assert answer["id"] == 1 and answer["error"]["type"] == "Interrupted", answer
        ask({"id": 2, "call": "write_byte", "args": [0x41]})
        assert json.loads(agent.stdout.readline()) == {"id": 2, "ok": None}
        agent.stdin.close()
        assert agent.wait(timeout=10) == 0
    finally:
        agent.kill()
