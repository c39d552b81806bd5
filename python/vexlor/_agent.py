"""The agent that holds a link on a bench PC for a driver on another one.

    python3 -m vexlor._agent

vexlor.labgrid's driver starts it over SSH and speaks to it in lines of
JSON: first {"open": port, "mode": ..., "timeout": ...}, then calls
{"id": n, "call": name, "args": [...]}, each answered by {"id": n, "ok":
result} or {"id": n, "error": {...}}, and {"interrupt": n}, Ctrl-C on the
driver's side, which ends call n as Ctrl-C ends it locally, also while it
still waits its turn. The end of its input (the driver closed the link, or
the connection dropped) ends the call under way and those waiting, closes
the link, which leaves the port idle, and ends the agent.

Its input comes from the network: a line it cannot take (not JSON, not a
request, an unknown call, arguments missing, of the wrong type or out of
range, longer than LINE_MAX) is answered with an error naming what was
wrong, under the call's id where the line has one (else "id": null), and
the agent goes on.
"""

import json
import math
import os
import queue
import re
import signal
import sys
import threading
import time

import vexlor
from vexlor import _library

# Fields of vexlor.Error that say where a call stood when it stopped.
FACTS = ("command", "byte", "total", "direction", "phase", "value", "status")
ERRORS = {"Interrupted": vexlor.Interrupted, "TimeoutError": vexlor.TimeoutError, "PortError": vexlor.PortError,
          "Error": vexlor.Error}

# A block of send or receive through the agent, and so the longest line:
# its bytes in hex and room for the rest of the request.
BLOCK_MAX = 16 * 1024 * 1024
LINE_MAX = 2 * BLOCK_MAX + 1024
# Calls read but not yet run; a driver waits for each answer, so more
# than a few means a peer that does not.
WAITING_MAX = 64
# Ids as JSON carries them exactly.
ID_MAX = 2 ** 53
# After the end of the input the call under way is interrupted again and
# again until it has ended; a call that outlasts this has hung in the
# library, and the agent ends without closing the link (the kernel
# releases the port).
GONE_LIMIT_S = 5.0

_HEX = re.compile(r"[0-9a-fA-F]*\Z")
# The id at the head of a line too long to be read: as the driver writes a call.
_HEAD_ID = re.compile(rb'\s*\{\s*"id"\s*:\s*(\d{1,16})\s*[,}]')

LONG = 0xFFFFFFFF


class BadRequest(ValueError):
    """A line the agent cannot take: `message` names what was wrong,
    `number` the call's id where it had a usable one, `kind` the Python
    exception the driver raises for it."""

    def __init__(self, message, number=None, kind="ValueError"):
        super().__init__(message)
        self.message = message
        self.number = number
        self.kind = kind


def shown(value, limit=40):
    """A value of the line as a message quotes it: short, on one line."""
    text = ascii(value)
    return text if len(text) <= limit else text[:limit - 3] + "..."


def json_type(value):
    if isinstance(value, bool):
        return "a boolean"
    if value is None:
        return "null"
    if isinstance(value, (int, float)):
        return "a number"
    if isinstance(value, str):
        return "a string"
    if isinstance(value, list):
        return "an array"
    return "an object"


def integer(call, name, value, top, number):
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadRequest("%s: %s must be an integer, not %s" % (call, name, json_type(value)), number, "TypeError")
    if not 0 <= value <= top:
        raise BadRequest("%s: %s %d is out of range (0 to %d)" % (call, name, value, top), number)
    return value


def hex_block(call, value, number):
    if not isinstance(value, str):
        raise BadRequest("%s: the bytes must be a string of hex digits, not %s" % (call, json_type(value)), number,
                         "TypeError")
    if len(value) % 2 or not _HEX.match(value):
        raise BadRequest("%s: the bytes must be pairs of hex digits, not %s" % (call, shown(value)), number)
    if len(value) > 2 * BLOCK_MAX:
        raise BadRequest("%s: a block of %d bytes is too long for the agent (at most %d: send it in parts)"
                         % (call, len(value) // 2, BLOCK_MAX), number)
    return bytes.fromhex(value)


def samples(call, value, number):
    if not isinstance(value, list):
        raise BadRequest("%s: the samples must be an array, not %s" % (call, json_type(value)), number, "TypeError")
    if not 1 <= len(value) <= _library.PROCESS_SAMPLES_MAX:
        raise BadRequest("%s takes 1 to %d samples, not %d" % (call, _library.PROCESS_SAMPLES_MAX, len(value)), number)
    return [integer(call, "sample", sample, 0xFF, number) for sample in value]


# Each call's arguments: (name, convert(call, value, number)).
CALLS = {
    "write_byte": (("byte", lambda c, v, n: integer(c, "byte", v, 0xFF, n)),),
    "write_word": (("word", lambda c, v, n: integer(c, "word", v, 0xFFFF, n)),),
    "write_longs": (("first", lambda c, v, n: integer(c, "long", v, LONG, n)),
                    ("second", lambda c, v, n: integer(c, "long", v, LONG, n))),
    "read_byte": (),
    "read_word": (),
    "read_longs": (),
    "send": (("bytes", hex_block),),
    "receive": (("count", lambda c, v, n: integer(c, "count", v, BLOCK_MAX, n)),),
    "process": (("samples", samples),),
    "timing": (),
    "debug": (),
    "handshake_broken": (),
}


def no_constant(name):
    raise ValueError("%s is not a number JSON allows" % name)


def request_id(value, field):
    if isinstance(value, bool) or not isinstance(value, int):
        raise BadRequest("%s must be an integer, not %s" % (field, json_type(value)), kind="TypeError")
    if not 0 <= value <= ID_MAX:
        raise BadRequest("%s %d is out of range (0 to %d)" % (field, value, ID_MAX))
    return value


def only_fields(message, allowed, number=None):
    unknown = [name for name in message if name not in allowed]
    if unknown:
        raise BadRequest("no field %s in %s (its fields: %s)" % (", ".join(shown(name) for name in unknown[:3]),
                         "a call" if "call" in allowed else "an open" if "open" in allowed else "an interrupt",
                         ", ".join(allowed)), number)


def parse_open(message):
    only_fields(message, ("open", "mode", "timeout"))
    port = message["open"]
    if not isinstance(port, str):
        raise BadRequest("open: the port must be a string, not %s" % json_type(port), kind="TypeError")
    if not port or "\0" in port or len(port) > 4096:
        raise BadRequest("open: %s is not a port name" % shown(port))
    mode = message.get("mode", "handshake")
    if mode not in ("handshake", "epp"):
        raise BadRequest("open: mode %s is not a link mode (handshake or epp)" % shown(mode))
    timeout = message.get("timeout")
    if timeout is not None:
        top = _library.TIMEOUT_MAX_MS // 1000
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
            raise BadRequest("open: the timeout must be a number of seconds or null, not %s" % json_type(timeout),
                             kind="TypeError")
        if not (math.isfinite(timeout) and 0 < timeout <= top):
            raise BadRequest("open: timeout %s is not a time in seconds above 0 and at most %d, or null for no "
                             "bound" % (shown(timeout), top))
    return ("open", port, mode, timeout)


def parse_call(message):
    number = request_id(message["id"], "the id") if "id" in message else None
    if number is None:
        raise BadRequest("a call needs an id (an integer the answer gives back)")
    only_fields(message, ("id", "call", "args"), number)
    name = message["call"]
    if not isinstance(name, str):
        raise BadRequest("the call must be a name, not %s" % json_type(name), number, "TypeError")
    if name not in CALLS:
        raise BadRequest("no call %s (the calls: %s)" % (shown(name), ", ".join(CALLS)), number)
    args = message.get("args", [])
    if not isinstance(args, list):
        raise BadRequest("%s: the arguments must be an array, not %s" % (name, json_type(args)), number, "TypeError")
    wanted = CALLS[name]
    if len(args) != len(wanted):
        raise BadRequest("%s takes %d argument%s%s, not %d" % (
            name, len(wanted), "" if len(wanted) == 1 else "s",
            " (%s)" % ", ".join(field for field, _ in wanted) if wanted else "", len(args)), number, "TypeError")
    return ("call", number, name, [convert(name, value, number) for (_, convert), value in zip(wanted, args)])


def parse(line):
    """One line of the driver's (bytes, without its end) as a request:
    ("open", port, mode, timeout), ("call", id, name, args) with the
    arguments as the link's call takes them, or ("interrupt", id). Raises
    BadRequest for anything else."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError as error:
        raise BadRequest("not UTF-8 text (byte %d)" % (error.start + 1)) from None
    if not text.strip():
        raise BadRequest("an empty line, not a request")
    try:
        message = json.loads(text, parse_constant=no_constant)
    except RecursionError:
        raise BadRequest("not JSON the agent reads (nested too deep)") from None
    except ValueError as error:
        raise BadRequest("not JSON (%s)" % str(error).splitlines()[0][:200]) from None
    if not isinstance(message, dict):
        raise BadRequest("a request is a JSON object, not %s" % json_type(message), kind="TypeError")
    if "call" in message:
        return parse_call(message)
    if "open" in message:
        return parse_open(message)
    if "interrupt" in message:
        only_fields(message, ("interrupt",))
        return ("interrupt", request_id(message["interrupt"], "interrupt: the id"))
    number = message.get("id")
    number = number if isinstance(number, int) and not isinstance(number, bool) and 0 <= number <= ID_MAX else None
    raise BadRequest("a request has a field open, call or interrupt; this one has %s"
                     % (", ".join(shown(name) for name in list(message)[:3]) or "no field"), number)


def head_id(head):
    """The id at the head of a line that was too long to be read, where it
    begins as a call does."""
    found = _HEAD_ID.match(head)
    if found and int(found.group(1)) <= ID_MAX:
        return int(found.group(1))
    return None


def encode_error(error):
    """A vexlor.Error, ValueError or TypeError as the driver rebuilds it."""
    if isinstance(error, vexlor.Error):
        kind = next(name for name, cls in ERRORS.items() if isinstance(error, cls))
        return {"type": kind, "message": error.message, "code": error.code,
                "facts": {name: getattr(error, name) for name in FACTS}}
    return {"type": type(error).__name__, "message": str(error)}


def refusal(error, line_number):
    return {"id": error.number, "error": {"type": error.kind,
                                          "message": "vexlor agent: line %d: %s" % (line_number, error.message)}}


def run_call(link, name, args):
    """Call `name` of the link with arguments parse() checked; its result
    in JSON's terms."""
    if name == "handshake_broken":
        return link.handshake_broken
    result = getattr(link, name)(*args)
    if name == "read_longs":
        return list(result)
    if name == "receive":
        return result.hex()
    if name == "process":
        return {"input": result.input, "host": result.host, "peer": result.peer, "host_us": result.host_us,
                "peer_us": result.peer_us}
    if name == "timing":
        return {"bytes": result.bytes, "seconds": result.seconds}
    return result


# Straight into the library: ends the call under way, or the next one
# where none runs yet; vexlor_interrupt(0) clears one that came too late.
_interrupt = _library.lib["vexlor_interrupt"]
_interrupt.restype = None
OPENING = "open"


class Agent:
    """The state the three threads share: the reader of the driver's
    lines, the main thread that runs the calls, the writer of answers."""

    def __init__(self, source, sink):
        self.source = source
        self.sink = sink
        self.lock = threading.Condition()
        self.running = None  # the call under way, OPENING while the link opens
        self.waiting = set()  # calls read, not yet begun
        self.stopping = set()  # calls the driver interrupted
        self.gone = False  # the input ended, or the output broke
        self.gone_at = None
        self.status = 0  # the agent's exit status: 1 where the link could not be opened
        self.calls = queue.Queue()
        self.answers = queue.Queue(maxsize=WAITING_MAX)

    # -- the writer
    def post(self, answer):
        """Queues an answer; dropped once the driver is gone."""
        while True:
            try:
                self.answers.put(answer, timeout=0.1)
                return
            except queue.Full:
                if self.gone:
                    return

    def write_answers(self):
        while True:
            answer = self.answers.get()
            if answer is None:
                return
            data = (json.dumps(answer) + "\n").encode()
            try:
                while data:
                    data = data[os.write(self.sink, data):]
            except OSError:
                self.end_of_input()
                return

    # -- the reader
    def end_of_input(self):
        with self.lock:
            if self.gone:
                return
            self.gone = True
            self.gone_at = time.monotonic()
            self.lock.notify_all()
        self.calls.put(None)

    def take(self, request, line_number):
        kind = request[0]
        if kind == "interrupt":
            with self.lock:
                if request[1] == self.running or request[1] in self.waiting:
                    self.stopping.add(request[1])
                    self.lock.notify_all()
            return
        if kind == "call":
            with self.lock:
                full = len(self.waiting) >= WAITING_MAX
                if not full:
                    self.waiting.add(request[1])
            if full:
                self.post(refusal(BadRequest("%d calls wait already: send the next once one is answered"
                                             % WAITING_MAX, request[1]), line_number))
                return
        self.calls.put(request)

    def read_requests(self):
        buffer = bytearray()
        line_number = 0
        skipped = None  # the head of a line too long, while the rest of it is skipped
        try:
            while True:
                chunk = os.read(self.source, 1 << 16)
                if not chunk:
                    break
                start = 0
                while True:
                    end = chunk.find(b"\n", start)
                    if end < 0:
                        piece = chunk[start:]
                        if skipped is None:
                            buffer += piece
                            if len(buffer) > LINE_MAX:
                                skipped, buffer = bytes(buffer[:64]), bytearray()
                        break
                    piece, start = chunk[start:end], end + 1
                    line_number += 1
                    if skipped is not None:
                        self.post(refusal(BadRequest("longer than %d bytes, the most a line may have" % LINE_MAX,
                                                     head_id(skipped)), line_number))
                        skipped = None
                        continue
                    buffer += piece
                    line, buffer = bytes(buffer), bytearray()
                    if len(line) > LINE_MAX:
                        self.post(refusal(BadRequest("longer than %d bytes, the most a line may have" % LINE_MAX,
                                                     head_id(line[:64])), line_number))
                        continue
                    try:
                        request = parse(line.rstrip(b"\r"))
                    except BadRequest as error:
                        self.post(refusal(error, line_number))
                        continue
                    self.take(request, line_number)
        except OSError:
            pass
        # A line cut off by the end of the input is not a request.
        self.end_of_input()

    # -- interrupts
    def interrupt_calls(self):
        """Interrupts the call under way while the driver wants it ended:
        again every 50 ms, since one that comes while the call is still in
        its Python set-up may be cleared there before it begins."""
        with self.lock:
            while True:
                self.lock.wait(0.05)
                if self.running is not None and (self.gone or self.running in self.stopping):
                    _interrupt(signal.SIGINT)
                if self.gone and time.monotonic() - self.gone_at > GONE_LIMIT_S:
                    sys.stderr.write("vexlor agent: the call under way did not end within %g s of the end of "
                                     "the input; ending without closing the link\n" % GONE_LIMIT_S)
                    sys.stderr.flush()
                    os._exit(3)

    # -- the calls
    def begin(self, number):
        """Whether call `number` (or OPENING) may begin: the driver is
        there and has not interrupted it."""
        with self.lock:
            self.waiting.discard(number)
            if self.gone or number in self.stopping:
                self.stopping.discard(number)
                return False
            self.running = number
            return True

    def finish(self):
        with self.lock:
            self.stopping.discard(self.running)
            self.running = None
            # An interrupt meant for this call that came after it ended
            # ends no later one.
            _interrupt(0)

    def open_link(self):
        """The link the first request opens; None when the agent is to
        end."""
        while True:
            request = self.calls.get()
            if request is None:
                return None
            if request[0] != "open":
                self.post({"id": request[1], "error": {"type": "ValueError", "message": (
                    "vexlor agent: no link is open: the first request opens one ({\"open\": port, ...})")}})
                with self.lock:
                    self.waiting.discard(request[1])
                continue
            if not self.begin(OPENING):
                return None
            try:
                _, port, mode, timeout = request
                link = vexlor.open(port, mode=mode, timeout=timeout)
            except (vexlor.Error, ValueError, TypeError) as error:
                self.finish()
                self.post({"error": encode_error(error)})
                self.status = 1
                return None
            self.finish()
            if self.gone:
                link.close()
                return None
            self.post({"ok": {"pid": os.getpid(), "version": vexlor.version()}})
            return link

    def serve(self, link):
        while True:
            request = self.calls.get()
            if request is None:
                return
            if request[0] == "open":
                self.post({"id": None, "error": {"type": "ValueError", "message": (
                    "vexlor agent: the link is open already: one agent holds one link")}})
                continue
            _, number, name, args = request
            if not self.begin(number):
                if self.gone:
                    return
                self.post({"id": number, "error": encode_error(vexlor.Interrupted(
                    "vexlor: interrupted before the command began", vexlor.INTERRUPTED))})
                continue
            try:
                answer = {"id": number, "ok": run_call(link, name, args)}
            except (vexlor.Error, ValueError, TypeError) as error:
                answer = {"id": number, "error": encode_error(error)}
            finally:
                self.finish()
            if self.gone:
                return
            self.post(answer)


def main():
    # Ctrl-C is the library's alone: it ends the call under way, which
    # comes back as vexlor.Interrupted; between calls it does nothing.
    signal.signal(signal.SIGINT, lambda number, frame: None)
    agent = Agent(sys.stdin.fileno(), sys.stdout.fileno())
    writer = threading.Thread(target=agent.write_answers, daemon=True)
    writer.start()
    threading.Thread(target=agent.read_requests, daemon=True).start()
    threading.Thread(target=agent.interrupt_calls, daemon=True).start()
    link = agent.open_link()
    if link is not None:
        try:
            agent.serve(link)
        finally:
            link.close()
    if not agent.gone:
        # The last answers go out before the agent ends.
        agent.post(None)
        writer.join(GONE_LIMIT_S)
    return agent.status


if __name__ == "__main__":
    sys.exit(main())
