# Ctrl-C during a call that waits on a peer that never answers, under each
# kind of SIGINT handler a program may have. Every case runs in a child of
# its own, which sends itself SIGINT from a timer thread and prints what
# came of it.
import ast
import signal
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="SIGINT from a thread of the process")

CHILD = r"""
import os, signal, sys, threading, time
import vexlor

STALLED = "sim:loopback:stall_after=0:stall_at=answer"


class Stop(Exception):
    pass


ran = []


def flag(signal_number, frame):
    ran.append("flag")


def other_flag(signal_number, frame):
    ran.append("other flag")


def stop(signal_number, frame):
    ran.append("stop")
    raise Stop()


def ctrl_c_in(seconds):
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(seconds, send).start()
    return sent


def stalled_call(timeout=10):
    # What the call raised, and how long after Ctrl-C it ended.
    with vexlor.open(STALLED, timeout=timeout) as link:
        sent = ctrl_c_in(0.2)
        try:
            link.write_byte(0x41)
            outcome = "returned"
        except BaseException as error:
            outcome = type(error).__name__
        ended = time.monotonic()
    while not sent:
        time.sleep(0.01)
    return outcome, ended - sent[0]


def healthy():
    with vexlor.open("sim:loopback", timeout=5) as link:
        link.write_byte(0x5A)
        return link.read_byte() == 0x5A


def on_a_worker():
    signal.signal(signal.SIGINT, flag)
    answer = []
    worker = threading.Thread(target=lambda: answer.append(stalled_call()))
    worker.start()
    worker.join()
    return answer[0]


def replaced_between_calls():
    signal.signal(signal.SIGINT, flag)
    first = stalled_call()
    signal.signal(signal.SIGINT, other_flag)
    return [first, stalled_call()]


def set_again_before_an_open():
    # The same handler object set again: its identity does not change.
    signal.signal(signal.SIGINT, flag)
    first = stalled_call()
    signal.signal(signal.SIGINT, flag)
    return [first, stalled_call()]


def ctrl_c_between_calls(handler):
    # Ctrl-C while Python code runs is the program's alone: the next call runs.
    signal.signal(signal.SIGINT, handler)
    with vexlor.open("sim:loopback", timeout=5) as link:
        try:
            os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.1)
        except KeyboardInterrupt:
            ran.append("keyboard interrupt")
        link.write_byte(0x33)
        return link.read_byte()


def same_link(handler, on_a_worker=False):
    # Ctrl-C in one of -debug's pauses of a second: what the call raised,
    # how long after Ctrl-C it ended, and whether the next call on the same
    # link ran.
    signal.signal(signal.SIGINT, handler)
    answer = []

    def walk():
        with vexlor.open("sim:loopback", timeout=5) as link:
            sent = ctrl_c_in(0.2)
            try:
                link.debug()
                outcome = "returned"
            except BaseException as error:
                outcome = type(error).__name__
            ended = time.monotonic()
            while not sent:
                time.sleep(0.01)
            link.write_byte(0x5A)
            answer.append((outcome, ended - sent[0], True))

    if on_a_worker:
        worker = threading.Thread(target=walk)
        worker.start()
        worker.join()
    else:
        walk()
    return answer[0]


CASES = {
    "same link, default": lambda: same_link(signal.default_int_handler),
    "same link, flag": lambda: same_link(flag),
    "same link, own exception": lambda: same_link(stop),
    "same link, worker thread": lambda: same_link(flag, on_a_worker=True),
    "default": lambda: (signal.signal(signal.SIGINT, signal.default_int_handler), stalled_call())[1],
    "flag": lambda: (signal.signal(signal.SIGINT, flag), stalled_call())[1],
    "own exception": lambda: (signal.signal(signal.SIGINT, stop), stalled_call())[1],
    "ignored": lambda: (signal.signal(signal.SIGINT, signal.SIG_IGN), stalled_call(timeout=0.6))[1],
    "replaced between calls": replaced_between_calls,
    "set again before an open": set_again_before_an_open,
    "worker thread": on_a_worker,
    "between calls, default": lambda: ctrl_c_between_calls(signal.default_int_handler),
    "between calls, flag": lambda: ctrl_c_between_calls(flag),
}

result = CASES[sys.argv[1]]()
print(repr({"result": result, "ran": ran, "healthy": healthy()}))
"""

BOUND = 1.0  # seconds from Ctrl-C to the call's end; it should take under 0.1 s

# What the call raised (or a list of them, one a call) and which handlers ran.
CASES = {
    "default": ("Interrupted", []),
    "flag": ("Interrupted", ["flag"]),
    "own exception": ("Stop", ["stop"]),
    "replaced between calls": (["Interrupted", "Interrupted"], ["flag", "other flag"]),
    "set again before an open": (["Interrupted", "Interrupted"], ["flag", "flag"]),
    "worker thread": ("Interrupted", ["flag"]),
}


def run_child(case):
    child = subprocess.run([sys.executable, "-c", CHILD, case], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    assert child.stderr == ""
    return ast.literal_eval(child.stdout)


@pytest.mark.parametrize("case", CASES, ids=str)
def test_ctrl_c_ends_a_stalled_call_and_the_handler_runs(case):
    raised, handlers = CASES[case]
    report = run_child(case)
    calls = report["result"] if isinstance(raised, list) else [report["result"]]
    assert [outcome for outcome, _ in calls] == (raised if isinstance(raised, list) else [raised])
    for _, seconds in calls:
        assert seconds < BOUND
    assert report["ran"] == handlers
    # Nothing left pending: the next call runs.
    assert report["healthy"]


# Ctrl-C in a pause of -debug, under each kind of handler: the call ends
# within a slice of the pause, not at its end, and leaves nothing behind:
# the next call on the same link runs.
@pytest.mark.parametrize("case, raised, handlers", [
    ("same link, default", "Interrupted", []),
    ("same link, flag", "Interrupted", ["flag"]),
    ("same link, own exception", "Stop", ["stop"]),
    ("same link, worker thread", "Interrupted", ["flag"]),
])
def test_ctrl_c_in_a_pause_ends_the_call_and_the_link_runs_on(case, raised, handlers):
    report = run_child(case)
    outcome, seconds, next_call_ran = report["result"]
    assert outcome == raised
    # The rest of the pause would be 0.8 s.
    assert seconds < 0.5
    assert next_call_ran
    assert report["ran"] == handlers


def test_ctrl_c_ignored_leaves_the_call_to_its_time_out():
    report = run_child("ignored")
    outcome, seconds = report["result"]
    assert outcome == "TimeoutError"
    # 0.6 s of time-out, Ctrl-C 0.2 s in.
    assert seconds > 0.3
    assert report["healthy"]


@pytest.mark.parametrize("handler, ran", [("default", ["keyboard interrupt"]), ("flag", ["flag"])])
def test_ctrl_c_between_calls_does_not_end_the_next(handler, ran):
    report = run_child("between calls, " + handler)
    assert report["result"] == 0x33
    assert report["ran"] == ran
    assert report["healthy"]


UNCAUGHT = r"""
import os, signal, threading
import vexlor

signal.signal(signal.SIGINT, signal.default_int_handler)
with vexlor.open("sim:loopback:stall_after=0:stall_at=answer", timeout=10) as link:
    threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT)).start()
    link.write_byte(0x41)
"""


def test_uncaught_interrupted_ends_python_as_ctrl_c_does():
    # As the shell sees it: 128 + SIGINT.
    child = subprocess.run(["sh", "-c", '"$0" -c "$1"; echo "status $?"', sys.executable, UNCAUGHT],
                           capture_output=True, text=True, timeout=60)
    assert child.stdout == "status %d\n" % (128 + signal.SIGINT)
    assert "vexlor.Interrupted: vexlor: interrupted in +41" in child.stderr


# A bench loop whose SIGINT handler raises to stop the round, under Ctrl-C
# at random moments: wherever it lands (in open, in a call, in close, in a
# Link's __del__), no link is lost. Once no Link is left, all of them open
# again.
LOOP = r"""
import gc, os, random, signal, sys, threading, time
import vexlor


class Stop(Exception):
    pass


armed = [False]


def stop(signal_number, frame):
    # Raises once a round, as a bench that stops the round does; the loop's
    # own bookkeeping between rounds is left alone.
    if armed[0]:
        armed[0] = False
        raise Stop()


signal.signal(signal.SIGINT, stop)
done = threading.Event()


def ctrl_c_at_random():
    rng = random.Random(int(sys.argv[1]))
    while not done.wait(rng.uniform(0, 0.001)):
        os.kill(os.getpid(), signal.SIGINT)


sender = threading.Thread(target=ctrl_c_at_random)
sender.start()
rounds = stops = refused = 0
end = time.monotonic() + 2
while time.monotonic() < end:
    try:
        armed[0] = True
        with vexlor.open("sim:loopback", timeout=5) as link:
            link.write_byte(0x41)
            link.read_byte()
        armed[0] = False
        rounds += 1
    except (Stop, KeyboardInterrupt):
        armed[0] = False
        stops += 1
    except vexlor.Error as error:
        armed[0] = False
        refused += 1
done.set()
sender.join()
link = None
gc.collect()
links = [vexlor.open("sim:loopback") for _ in range(vexlor.LINKS_MAX)]
print(repr({"rounds": rounds, "stops": stops, "refused": refused, "reopened": len(links)}))
"""


def test_ctrl_c_at_random_moments_leaks_no_link():
    child = subprocess.run([sys.executable, "-c", LOOP, "1"], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    report = ast.literal_eval(child.stdout)
    assert report["refused"] == 0
    assert report["reopened"] == 8
    # Ctrl-C did land in the rounds.
    assert report["stops"] > 20, report


# The same, line by line: an exception raised at each line of the
# package's code in turn, as a handler raises it when Ctrl-C comes there,
# in a round that opens and closes a link and drops another unclosed.
# After every round all the links open again.
EVERY_LINE = r"""
import gc, os, sys
import vexlor

PACKAGE = os.path.dirname(vexlor.__file__)


class Stop(Exception):
    pass


def round_stopped_at(line):
    seen = [0]

    def local(frame, event, argument):
        if event == "line":
            seen[0] += 1
            if seen[0] == line:
                raise Stop()
        return local

    sys.settrace(lambda frame, event, argument: local if frame.f_code.co_filename.startswith(PACKAGE) else None)
    try:
        with vexlor.open("sim:loopback", timeout=5) as link:
            link.write_byte(0x41)
        dropped = vexlor.open("sim:loopback", timeout=5)
        dropped.write_byte(0x42)
        del dropped
    except Stop:
        pass
    finally:
        sys.settrace(None)
    link = dropped = None
    gc.collect()
    links = [vexlor.open("sim:loopback") for _ in range(vexlor.LINKS_MAX)]
    for link in links:
        link.close()
    return seen[0] >= line


line = 1
while round_stopped_at(line):
    line += 1
print(line - 1)
"""


def test_an_exception_at_any_line_leaks_no_link():
    child = subprocess.run([sys.executable, "-c", EVERY_LINE], capture_output=True, text=True, timeout=60)
    assert child.returncode == 0, child.stderr
    # Every line of the round was tried.
    assert int(child.stdout) > 30
