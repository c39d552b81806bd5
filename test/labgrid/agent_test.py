# The bench agent as a parser facing a network: every line it cannot take
# is answered with what was wrong and the agent goes on; the end of its
# input ends whatever call runs or waits, and the agent with it. Its line
# parser is fuzzed here with random lines for 3 s, each run with a new
# seed, which a failure names; a longer run, or the replay of a seed:
#   VEXLOR_AGENT_FUZZ_SECONDS=3600 VEXLOR_AGENT_FUZZ_SEED=N \
#   PYTHONPATH=build/linux/python python3 -m pytest test/labgrid/agent_test.py -k fuzz
import json
import os
import random
import select
import subprocess
import sys
import time

import pytest

import vexlor
from vexlor import _agent


class Agent:
    """python3 -m vexlor._agent on a pipe, as the driver runs it over SSH."""

    def __init__(self, port="sim", timeout=None):
        self.process = subprocess.Popen([sys.executable, "-m", "vexlor._agent"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.buffer = b""
        if port is not None:
            self.send({"open": port, "mode": "handshake", "timeout": timeout})
            answer = self.answer()
            assert "ok" in answer, answer

    def write(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def send(self, message):
        self.write((json.dumps(message) + "\n").encode())

    def answer(self, within=20):
        deadline = time.monotonic() + within
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            assert left > 0 and select.select([self.process.stdout], [], [], left)[0], "no answer"
            chunk = os.read(self.process.stdout.fileno(), 65536)
            assert chunk, "the agent ended: %s" % self.process.stderr.read().decode()
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def call(self, number, name, *args):
        self.send({"id": number, "call": name, "args": list(args)})
        return self.answer()

    def end_input(self, within=10):
        """Closes the agent's input; how long it took to end, and its status."""
        started = time.monotonic()
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=within)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            pytest.fail("the agent still ran %d s after the end of its input" % within)
        ended = time.monotonic() - started
        errors = self.process.stderr.read().decode()
        self.process.stdout.close()
        self.process.stderr.close()
        return ended, status, errors


@pytest.fixture
def agent():
    started = Agent()
    yield started
    if started.process.poll() is None:
        started.process.kill()
        started.process.wait()


# A block over the agent's bound, and a line over its own.
LONG = b'{"id": 7, "call": "send", "args": ["' + b"00" * (_agent.BLOCK_MAX + 1) + b'"]}'
OVERLONG = b'{"id": 8, "call": "send", "args": ["' + b"00" * (_agent.LINE_MAX // 2 + 1) + b'"]}'

# Lines of every kind the driver never sends: (line, answer's id, exception, words of its message).
BAD_LINES = [
    (b"5", None, "TypeError", "a request is a JSON object, not a number"),
    (b"null", None, "TypeError", "not null"),
    (b"[1, 2]", None, "TypeError", "not an array"),
    (b'"call"', None, "TypeError", "not a string"),
    (b"true", None, "TypeError", "not a boolean"),
    (b"", None, "ValueError", "an empty line"),
    (b"{", None, "ValueError", "not JSON"),
    (b"\xff\xfe{}", None, "ValueError", "not UTF-8 text (byte 1)"),
    (b"[" * 100000 + b"]" * 100000, None, "ValueError", "not JSON"),
    (b'{"id": 1, "call": "write_byte", "args": [NaN]}', None, "ValueError", "NaN is not a number JSON allows"),
    (b"{}", None, "ValueError", "has no field"),
    (b'{"id": 2}', 2, "ValueError", "a field open, call or interrupt"),
    (b'{"call": "read_byte", "args": []}', None, "ValueError", "a call needs an id"),
    (b'{"id": "3", "call": "read_byte", "args": []}', None, "TypeError", "the id must be an integer, not a string"),
    (b'{"id": -3, "call": "read_byte", "args": []}', None, "ValueError", "the id -3 is out of range"),
    (b'{"id": 3, "call": "format_disk", "args": []}', 3, "ValueError", "no call 'format_disk'"),
    (b'{"id": 3, "call": 5, "args": []}', 3, "TypeError", "the call must be a name, not a number"),
    (b'{"id": 3, "call": "read_byte", "args": [], "as": "root"}', 3, "ValueError", "no field 'as' in a call"),
    (b'{"id": 4, "call": "write_byte"}', 4, "TypeError", "write_byte takes 1 argument (byte), not 0"),
    (b'{"id": 4, "call": "write_byte", "args": []}', 4, "TypeError", "write_byte takes 1 argument (byte), not 0"),
    (b'{"id": 4, "call": "write_longs", "args": [1]}', 4, "TypeError", "takes 2 arguments (first, second), not 1"),
    (b'{"id": 4, "call": "read_byte", "args": [1]}', 4, "TypeError", "read_byte takes 0 arguments, not 1"),
    (b'{"id": 4, "call": "read_byte", "args": 1}', 4, "TypeError", "the arguments must be an array, not a number"),
    (b'{"id": 5, "call": "write_byte", "args": [256]}', 5, "ValueError", "byte 256 is out of range (0 to 255)"),
    (b'{"id": 5, "call": "write_byte", "args": [-1]}', 5, "ValueError", "byte -1 is out of range"),
    (b'{"id": 5, "call": "write_byte", "args": [true]}', 5, "TypeError", "byte must be an integer, not a boolean"),
    (b'{"id": 5, "call": "write_byte", "args": [65.0]}', 5, "TypeError", "byte must be an integer, not a number"),
    (b'{"id": 5, "call": "write_word", "args": [65536]}', 5, "ValueError", "word 65536 is out of range"),
    (b'{"id": 5, "call": "write_longs", "args": [1, 4294967296]}', 5, "ValueError", "long 4294967296 is out"),
    (b'{"id": 5, "call": "write_byte", "args": [' + b"9" * 5000 + b"]}", None, "ValueError", "not JSON"),
    (b'{"id": 6, "call": "send", "args": ["abc"]}', 6, "ValueError", "pairs of hex digits"),
    (b'{"id": 6, "call": "send", "args": ["a b "]}', 6, "ValueError", "pairs of hex digits"),
    (b'{"id": 6, "call": "send", "args": [[1, 2]]}', 6, "TypeError", "a string of hex digits, not an array"),
    (b'{"id": 6, "call": "receive", "args": [16777217]}', 6, "ValueError", "count 16777217 is out of range"),
    (b'{"id": 6, "call": "process", "args": [[]]}', 6, "ValueError", "process takes 1 to 255 samples, not 0"),
    (b'{"id": 6, "call": "process", "args": [[1, 300]]}', 6, "ValueError", "sample 300 is out of range"),
    (b'{"id": 6, "call": "process", "args": [' + b"[1" + b", 1" * 255 + b"]]}", 6, "ValueError", "not 256"),
    (b'{"open": "sim", "mode": "fast"}', None, "ValueError", "mode 'fast' is not a link mode"),
    (b'{"open": "sim", "timeout": 0}', None, "ValueError", "timeout 0 is not a time"),
    (b'{"open": "sim", "timeout": "1"}', None, "TypeError", "timeout must be a number of seconds or null"),
    (b'{"open": 378}', None, "TypeError", "the port must be a string"),
    (b'{"interrupt": "all"}', None, "TypeError", "interrupt: the id must be an integer"),
    (b'{"interrupt": 1, "id": 1}', None, "ValueError", "no field 'id' in an interrupt"),
]


@pytest.mark.parametrize("line, number, kind, words", BAD_LINES, ids=[case[3] for case in BAD_LINES])
def test_parser_names_what_was_wrong(line, number, kind, words):
    with pytest.raises(_agent.BadRequest) as caught:
        _agent.parse(line)
    assert (caught.value.number, caught.value.kind) == (number, kind)
    assert words in caught.value.message and "\n" not in caught.value.message


def test_parser_takes_what_the_driver_sends():
    cases = [
        ({"open": "sim:stall_after=1", "mode": "epp", "timeout": 0.5}, ("open", "sim:stall_after=1", "epp", 0.5)),
        ({"open": "/dev/parport0", "mode": "handshake", "timeout": None},
         ("open", "/dev/parport0", "handshake", None)),
        ({"id": 1, "call": "write_longs", "args": [0, 4294967295]}, ("call", 1, "write_longs", [0, 4294967295])),
        ({"id": 2, "call": "send", "args": ["00ff41"]}, ("call", 2, "send", [b"\x00\xffA"])),
        ({"id": 3, "call": "process", "args": [[1, 2, 255]]}, ("call", 3, "process", [[1, 2, 255]])),
        ({"id": 4, "call": "receive", "args": [_agent.BLOCK_MAX]}, ("call", 4, "receive", [_agent.BLOCK_MAX])),
        ({"id": 5, "call": "read_byte", "args": []}, ("call", 5, "read_byte", [])),
        ({"interrupt": 5}, ("interrupt", 5)),
    ]
    for message, request in cases:
        assert _agent.parse(json.dumps(message).encode()) == request
    assert _agent.head_id(LONG[:64]) == 7 and _agent.head_id(b'{"call": "send", "id": 7') is None


# Seeds: lines the driver sends; each round mutates one of them, as bytes
# or field by field, or makes a JSON value of random shape, and the parser
# must either take it as a request whose arguments the link's call takes,
# or refuse it with one line.
SEEDS = [json.dumps(message).encode() for message in (
    {"open": "sim", "mode": "handshake", "timeout": 10.0},
    {"id": 1, "call": "write_byte", "args": [65]},
    {"id": 2, "call": "write_longs", "args": [1, 2]},
    {"id": 3, "call": "send", "args": ["0a0b"]},
    {"id": 4, "call": "receive", "args": [3]},
    {"id": 5, "call": "process", "args": [[1, 2, 3]]},
    {"id": 6, "call": "read_longs", "args": []},
    {"interrupt": 6},
)]
KEYS = ["open", "mode", "timeout", "id", "call", "args", "interrupt", "other"]
ATOMS = [0, 1, -1, 255, 256, 65535, 65536, 2 ** 32, 2 ** 53 + 1, 1.5, -0.0, 1e308, True, False, None, "", "sim",
         "00", "0g", "handshake", "epp"] + KEYS + list(_agent.CALLS)


def random_value(rng, depth=0):
    roll = rng.random()
    if depth > 3 or roll < 0.5:
        return rng.choice(ATOMS)
    if roll < 0.75:
        return [random_value(rng, depth + 1) for _ in range(rng.randrange(4))]
    return {rng.choice(KEYS): random_value(rng, depth + 1) for _ in range(rng.randrange(5))}


def mutate(rng, line):
    data = bytearray(line)
    for _ in range(rng.randrange(1, 5)):
        what = rng.randrange(5)
        where = rng.randrange(len(data) + 1)
        if what == 0 and data:
            data[min(where, len(data) - 1)] = rng.randrange(256)
        elif what == 1:
            data[where:where] = rng.choice(SEEDS + [b'"', b"[", b"]", b"{", b"}", b",", b":", b"\\u0000", b"1e9"])
        elif what == 2:
            del data[where:where + rng.randrange(1, 8)]
        elif what == 3:
            data[where:where] = json.dumps(random_value(rng)).encode()
        else:
            data = data[:where]
    return bytes(data)


def mutate_fields(rng, line):
    """A request with its fields changed: one dropped, added or given a
    random value, or an argument replaced."""
    message = json.loads(line)
    for _ in range(rng.randrange(1, 3)):
        what = rng.randrange(4)
        if what == 0 and message:
            del message[rng.choice(list(message))]
        elif what == 1:
            message[rng.choice(KEYS)] = random_value(rng)
        elif what == 2 and isinstance(message.get("args"), list) and message["args"]:
            message["args"][rng.randrange(len(message["args"]))] = random_value(rng)
        else:
            message["call"] = rng.choice(list(_agent.CALLS))
    return json.dumps(message).encode()


def test_parser_fuzz():
    seed = int(os.environ.get("VEXLOR_AGENT_FUZZ_SEED") or random.randrange(2 ** 32))
    rng = random.Random(seed)
    taken = 0
    deadline = time.monotonic() + float(os.environ.get("VEXLOR_AGENT_FUZZ_SECONDS") or 3)
    while time.monotonic() < deadline:
        for _ in range(200):
            roll = rng.random()
            if roll < 0.2:
                line = json.dumps(random_value(rng)).encode()
            elif roll < 0.6:
                line = mutate_fields(rng, rng.choice(SEEDS))
            else:
                line = mutate(rng, rng.choice(SEEDS))
            try:
                request = _agent.parse(line)
            except _agent.BadRequest as error:
                text = error.message
                assert text and "\n" not in text and len(text) < 400, (seed, line, text)
                assert error.kind in ("ValueError", "TypeError"), (seed, line)
                assert error.number is None or (type(error.number) is int and 0 <= error.number <= _agent.ID_MAX)
                json.dumps(_agent.refusal(error, 1))
                continue
            except Exception as error:  # noqa: B902 (any other is the fault looked for)
                pytest.fail("seed %d: %r raised %r" % (seed, line, error))
            taken += 1
            check_request(request, seed, line)
    assert taken > 0, seed


def check_request(request, seed, line):
    """What parse() took is what the link's call takes, with no ValueError or TypeError."""
    kind = request[0]
    if kind == "open":
        assert request[2] in ("handshake", "epp") and isinstance(request[1], str), (seed, line)
        vexlor._timeout_ms(request[3])
        return
    assert type(request[1]) is int and 0 <= request[1] <= _agent.ID_MAX, (seed, line)
    if kind == "interrupt":
        return
    name, args = request[2], request[3]
    assert len(args) == len(_agent.CALLS[name]), (seed, line)
    if name in ("write_byte", "write_word", "write_longs", "receive"):
        tops = {"write_byte": 0xFF, "write_word": 0xFFFF, "write_longs": 0xFFFFFFFF, "receive": _agent.BLOCK_MAX}
        assert all(type(value) is int and 0 <= value <= tops[name] for value in args), (seed, line)
    elif name == "send":
        assert type(args[0]) is bytes and len(args[0]) <= _agent.BLOCK_MAX, (seed, line)
    elif name == "process":
        assert 1 <= len(args[0]) <= 255 and all(type(value) is int and 0 <= value <= 255 for value in args[0])


def test_every_bad_line_is_answered_and_the_agent_goes_on(agent):
    assert agent.call(1, "write_byte", 0x41) == {"id": 1, "ok": None}
    for number, (line, expected_id, kind, words) in enumerate(BAD_LINES + [
            (LONG, 7, "ValueError", "send: a block of 16777217 bytes is too long for the agent (at most 16777216"),
            (OVERLONG, 8, "ValueError", "longer than 33555456 bytes")]):
        agent.write(line + b"\n")
        answer = agent.answer()
        assert answer["id"] == expected_id and answer["error"]["type"] == kind, (line[:80], answer)
        message = answer["error"]["message"]
        assert message.startswith("vexlor agent: line %d: " % (2 * number + 3)), (line[:80], message)
        assert words in message, (line[:80], message)
        # Still at work: each bad line leaves the link as it was.
        assert agent.call(100 + number, "read_byte")["id"] == 100 + number
    result = agent.call(200, "process", [1, 2, 3])["ok"]
    assert result["peer"] == result["host"] and result["input"] == [3, 1, 2, 3]
    # A second open, and a call before the link is open on an agent of its own.
    agent.send({"open": "sim"})
    assert "open already" in agent.answer()["error"]["message"]
    assert agent.end_input()[1:] == (0, "")
    fresh = Agent(port=None)
    assert "no link is open" in fresh.call(1, "read_byte")["error"]["message"]
    fresh.write(b"5\n")
    assert "not a number" in fresh.answer()["error"]["message"]
    fresh.send({"open": "sim"})
    assert "ok" in fresh.answer()
    assert fresh.end_input()[1:] == (0, "")


def test_interrupt_ends_that_call_and_no_later_one():
    # A peer that answers every request, slowly: the 102400 bytes of timing take minutes.
    agent = Agent("sim:latency=20000")
    agent.send({"id": 1, "call": "timing", "args": []})
    agent.send({"id": 2, "call": "write_byte", "args": [0x42]})
    agent.send({"id": 3, "call": "write_byte", "args": [0x43]})
    time.sleep(0.3)
    # The waiting one first: once 1 has ended, 2 may begin at any moment.
    agent.send({"interrupt": 2})
    agent.send({"interrupt": 1})
    first, second = agent.answer(), agent.answer()
    assert first["id"] == 1 and first["error"]["type"] == "Interrupted", first
    assert second["id"] == 2 and second["error"]["message"] == "vexlor: interrupted before the command began"
    assert agent.answer() == {"id": 3, "ok": None}
    # An interrupt of a call already answered, then the next call.
    agent.send({"interrupt": 3})
    assert agent.call(4, "write_byte", 0x44) == {"id": 4, "ok": None}
    assert agent.end_input()[1:] == (0, "")


# The end of the input, wherever the calls stand, on a peer that stopped
# answering and with no bound: each call ends, the link closes, the agent
# ends by itself (status 0, nothing on its standard error).
@pytest.mark.parametrize("port, calls, pause", [
    ("sim:stall_after=1", [], 0.2),  # nothing runs
    ("sim:stall_after=1", [("write_byte", 0x42)], 0.3),  # a call waits on the peer
    ("sim:stall_after=1", [("write_byte", 0x42), ("read_byte",), ("send", "0102")], 0.3),  # two more wait their turn
    ("sim:stall_after=1", [("write_byte", 0x42)], 0),  # the input ends as the call is still being set up
    ("sim:latency=20000", [("timing",)], 0.3),  # a long call on a slow peer
])
def test_end_of_input_ends_every_call_and_the_agent(port, calls, pause):
    for _ in range(3 if pause == 0 else 1):
        agent = Agent(port)
        assert agent.call(1, "write_byte", 0x41) == {"id": 1, "ok": None}
        data = b"".join((json.dumps({"id": number + 2, "call": call[0], "args": list(call[1:])}) + "\n").encode()
                        for number, call in enumerate(calls))
        agent.write(data)
        time.sleep(pause)
        ended, status, errors = agent.end_input()
        assert (status, errors) == (0, ""), (ended, errors)
        print("the agent ended %.3f s after its input" % ended)
