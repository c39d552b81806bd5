"""The agent that holds a link on a bench PC for a driver on another one.

    python3 -m vexlor._agent

vexlor.labgrid's driver starts it over SSH and speaks to it in lines of
JSON: first {"open": port, "mode": ..., "timeout": ...}, then calls
{"id": n, "call": name, "args": [...]}, each answered by {"id": n, "ok":
result} or {"id": n, "error": {...}}, and {"interrupt": n}, Ctrl-C on the
driver's side, which ends call n as Ctrl-C ends it locally. The end of its
input (the driver closed the link, or the connection dropped) ends the call
under way, closes the link, which leaves the port idle, and ends the agent.
"""

import json
import os
import queue
import signal
import sys
import threading

import vexlor

# Fields of vexlor.Error that say where a call stood when it stopped.
FACTS = ("command", "byte", "total", "direction", "phase", "value", "status")
ERRORS = {"Interrupted": vexlor.Interrupted, "TimeoutError": vexlor.TimeoutError, "PortError": vexlor.PortError,
          "Error": vexlor.Error}


def encode_error(error):
    """A vexlor.Error, ValueError or TypeError as the driver rebuilds it."""
    if isinstance(error, vexlor.Error):
        kind = next(name for name, cls in ERRORS.items() if isinstance(error, cls))
        return {"type": kind, "message": error.message, "code": error.code,
                "facts": {name: getattr(error, name) for name in FACTS}}
    return {"type": type(error).__name__, "message": str(error)}


def run_call(link, name, args):
    """Call `name` of the link; its result in JSON's terms."""
    if name in ("write_byte", "write_word", "write_longs", "debug"):
        getattr(link, name)(*args)
        return None
    if name in ("read_byte", "read_word"):
        return getattr(link, name)()
    if name == "read_longs":
        return list(link.read_longs())
    if name == "send":
        link.send(bytes.fromhex(args[0]))
        return None
    if name == "receive":
        return link.receive(args[0]).hex()
    if name == "process":
        result = link.process(args[0])
        return {"input": result.input, "host": result.host, "peer": result.peer, "host_us": result.host_us,
                "peer_us": result.peer_us}
    if name == "timing":
        result = link.timing()
        return {"bytes": result.bytes, "seconds": result.seconds}
    if name == "handshake_broken":
        return link.handshake_broken
    raise ValueError("vexlor agent: no call %r" % name)


def reply(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def read_requests(calls, state):
    """Reads the driver's lines on a thread of its own, so that an
    interrupt reaches the call under way: SIGINT to this process ends the
    library's call as Ctrl-C would."""
    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        if "interrupt" in message:
            state["interrupted"] = message["interrupt"]
            if state["running"] == message["interrupt"]:
                os.kill(os.getpid(), signal.SIGINT)
        else:
            calls.put(message)
    # The driver is gone: the call under way ends, then the link.
    state["gone"] = True
    if state["running"] is not None:
        os.kill(os.getpid(), signal.SIGINT)
    calls.put(None)


def main():
    # Ctrl-C is the library's alone: it ends the call under way, which
    # comes back as vexlor.Interrupted; between calls it does nothing.
    signal.signal(signal.SIGINT, lambda number, frame: None)
    first = sys.stdin.readline()
    if not first:
        return 0
    request = json.loads(first)
    try:
        link = vexlor.open(request["open"], mode=request.get("mode", "handshake"), timeout=request.get("timeout"))
    except (vexlor.Error, ValueError) as error:
        reply({"error": encode_error(error)})
        return 1
    reply({"ok": {"pid": os.getpid(), "version": vexlor.version()}})
    calls = queue.Queue()
    state = {"running": None, "interrupted": None, "gone": False}
    threading.Thread(target=read_requests, args=(calls, state), daemon=True).start()
    try:
        while True:
            request = calls.get()
            if request is None:
                break
            number = request.get("id")
            state["running"] = number
            try:
                if state["interrupted"] == number:
                    raise vexlor.Interrupted("vexlor: interrupted before the command began", vexlor.INTERRUPTED)
                answer = {"id": number, "ok": run_call(link, request.get("call"), request.get("args", []))}
            except (vexlor.Error, ValueError, TypeError) as error:
                answer = {"id": number, "error": encode_error(error)}
            finally:
                state["running"] = None
            if state["gone"]:
                break
            try:
                reply(answer)
            except OSError:
                break
    finally:
        link.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
