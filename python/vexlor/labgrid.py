"""Vexlor ports as labgrid resources, and a driver that opens a link on one.

An environment file imports this module, which registers them with
labgrid's target factory:

    imports:
      - vexlor.labgrid
    targets:
      main:
        resources:
          VexlorPort: {port: /dev/parport0}
          # or, on another PC, reached over SSH:
          # NetworkVexlorPort: {host: bench-1, port: /dev/parport0}
        drivers:
          VexlorDriver: {}

The driver offers the calls of vexlor.Link with the same exceptions. On a
VexlorPort it opens the link in this process; on a NetworkVexlorPort it
runs the agent (python3 -m vexlor._agent) on the host through the
resource's command_prefix, labgrid's SSH connection, and keeps one link
open there for as long as it is active. After a lost connection,
connect_again() makes a new one; close_connection(host) ends labgrid's
connection to a host, its master process and folder included.
"""

import atexit
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import attr
from labgrid.driver.common import Driver
from labgrid.driver.exception import ExecutionError
from labgrid.factory import target_factory
from labgrid.resource.common import NetworkResource, Resource

import vexlor

__all__ = ["VexlorPort", "NetworkVexlorPort", "VexlorDriver", "BenchError", "close_connection"]

# How long the driver waits for an agent to end its call once its input
# has ended, before it ends the connection under it.
AGENT_END_WAIT = 10


def say(text):
    """Tells the person at the terminal what the driver waits for. A
    program that holds the terminal's output (the pytest plugin does)
    puts its own function here."""
    sys.stderr.write(text + "\n")
    sys.stderr.flush()

_MODES = ("handshake", "epp")


def _port(instance, attribute, value):
    if not isinstance(value, str) or not value:
        raise ValueError("%s: port %r is not a link name (give it as a string: /dev/parport0, '378', sim, "
                         "'sim:stall_after=5', rtl)" % (type(instance).__name__, value))


def _mode(instance, attribute, value):
    if value not in _MODES:
        raise ValueError("%s: mode %r is neither handshake nor epp" % (type(instance).__name__, value))


def _timeout(instance, attribute, value):
    if value is not None and (isinstance(value, bool) or not isinstance(value, (int, float)) or not value > 0):
        raise ValueError("%s: timeout %r is not a time in seconds above 0 (a number, such as 5 or 0.5), "
                         "or null for no bound" % (type(instance).__name__, value))


@target_factory.reg_resource
@attr.s(eq=False)
class VexlorPort(Resource):
    """A port on this PC: `port` is what vexlor.open takes (a ppdev node, a
    Windows base address, sim..., rtl[:MODEL] or avr:PATH.elf), `mode` handshake or epp,
    `timeout` the bound of every wait on the peer in seconds (null: none)."""
    port = attr.ib(validator=_port)
    mode = attr.ib(default="handshake", validator=_mode)
    timeout = attr.ib(default=10.0, validator=_timeout)


@target_factory.reg_resource
@attr.s(eq=False)
class NetworkVexlorPort(NetworkResource):
    """The same on another PC, `host`, reached over SSH."""
    port = attr.ib(validator=_port)
    mode = attr.ib(default="handshake", validator=_mode)
    timeout = attr.ib(default=10.0, validator=_timeout)
    # What an exporter adds to the resources it publishes.
    extra = attr.ib(default=attr.Factory(dict))


class BenchError(vexlor.PortError):
    """The driver could not be activated: the bench cannot be reached, has
    no Vexlor, or has no such port. Its message is one line naming the host
    and the cause."""

    def __init__(self, message, code=vexlor.PORT_ERROR):
        super().__init__(message, code)


def _ssh_error(text):
    """ssh's own last line out of labgrid's error for a connection that
    failed (it quotes ssh's output as a list of bytes)."""
    lines = re.findall(r"b'([^']*)'", text) or re.findall(r'b"([^"]*)"', text)
    lines = [line.replace("\\r", "").replace("\\n", "").strip() for line in lines]
    lines = [line for line in lines if line]
    return lines[-1] if lines else text.strip().splitlines()[-1] if text.strip() else "no reason given"


def _rebuild(facts):
    """The exception the agent's call raised, as vexlor raises it here."""
    kind = facts.get("type")
    if kind in ("ValueError", "TypeError"):
        return ValueError(facts["message"]) if kind == "ValueError" else TypeError(facts["message"])
    cls = {"Interrupted": vexlor.Interrupted, "TimeoutError": vexlor.TimeoutError,
           "PortError": vexlor.PortError}.get(kind, vexlor.Error)
    error = cls(facts.get("message", "vexlor: the call failed on the bench"), facts.get("code", vexlor.PORT_ERROR))
    for name, value in (facts.get("facts") or {}).items():
        setattr(error, name, value)
    return error


class _RemoteLink:
    """The link the agent holds on `host`: call(name, *args) runs one of
    vexlor.Link's calls there and gives its result in JSON's terms."""

    def __init__(self, host, command, port, mode, timeout, on_lost=None):
        self.host = host
        self.name = port
        self.mode = mode
        self.timeout = timeout
        self._number = 0
        self._buffer = b""
        self.lost = False
        self._on_lost = on_lost
        self._errors = tempfile.TemporaryFile()
        # A session of its own: Ctrl-C at the terminal is this process's to
        # pass on, not a signal that would end ssh and the link with it.
        self._process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=self._errors, start_new_session=True)
        try:
            self._send({"open": port, "mode": mode, "timeout": timeout})
        except OSError:
            pass  # ssh ended at once: its reason is read below
        try:
            answer = self._receive(None)
        except BaseException:
            # Ctrl-C while it opens: the agent goes with its connection.
            self._end("to start its agent and end it")
            raise
        if answer is None:
            message = self._no_agent()
            self._end()
            raise BenchError(message)
        if "error" in answer:
            self.close()
            message = answer["error"].get("message", "the link did not open")
            raise BenchError("vexlor: %s: %s" % (host, message[len("vexlor: "):] if message.startswith("vexlor: ")
                                                 else message))
        self.agent_pid = answer["ok"]["pid"]

    def _stderr(self):
        self._errors.seek(0)
        lines = [line.strip() for line in self._errors.read().decode("utf-8", "replace").splitlines()]
        return [line for line in lines if line]

    def _no_agent(self):
        """Why the agent ended before it answered, in one line."""
        status = self._process.wait()
        lines = self._stderr()
        last = lines[-1] if lines else "no message"
        if any("No module named vexlor" in line or "No module named 'vexlor'" in line for line in lines):
            return ("vexlor: %s has no Vexlor Python package (%s): install the vexlor package there, "
                    "or give the driver's remote_env the PYTHONPATH of one" % (self.host, last))
        if status == 127:
            return "vexlor: %s has no python3 (%s): install the vexlor package there" % (self.host, last)
        if status == 255:
            return "vexlor: cannot reach %s over SSH: %s" % (self.host, last)
        return "vexlor: the agent on %s ended with status %d before it answered: %s" % (self.host, status, last)

    def _lost(self, name):
        """The connection dropped: the link on the bench closes as the
        agent sees its input end."""
        process = self._process
        self.lost = True
        self._end()
        if self._on_lost is not None:
            self._on_lost()
        lines = self._stderr()
        why = lines[-1] if lines else "ssh ended with status %s" % process.returncode
        return vexlor.PortError("vexlor: the connection to %s was lost during %s (%s); the link there was closed "
                                "(the driver's connect_again() connects anew, as the pytest plugin does for the "
                                "next test)" % (self.host, name, why), vexlor.PORT_ERROR)

    def _send(self, message):
        self._process.stdin.write((json.dumps(message) + "\n").encode())
        self._process.stdin.flush()

    def _receive(self, number):
        """The next answer (to call `number`), or None when the agent's
        output ended."""
        while True:
            end = self._buffer.find(b"\n")
            if end >= 0:
                line, self._buffer = self._buffer[:end], self._buffer[end + 1:]
                answer = json.loads(line)
                if number is None or answer.get("id") == number:
                    return answer
                continue
            # os.read, not a buffered reader: an interrupt loses no byte.
            chunk = os.read(self._process.stdout.fileno(), 65536)
            if not chunk:
                return None
            self._buffer += chunk

    def call(self, name, *args):
        if self._process is None:
            if self.lost:
                raise vexlor.PortError("vexlor: the connection to %s was lost during an earlier call (connect "
                                       "again: deactivate and activate the driver, or connect_again())"
                                       % self.host, vexlor.PORT_ERROR)
            raise vexlor.Error("vexlor: the link %s on %s is closed (activate the driver again)"
                               % (self.name, self.host), vexlor.BAD_LINK)
        self._number += 1
        number = self._number
        try:
            self._send({"id": number, "call": name, "args": list(args)})
        except OSError:
            raise self._lost(name) from None
        interrupted = False
        while True:
            try:
                answer = self._receive(number)
                break
            except KeyboardInterrupt:
                if interrupted:
                    # A second Ctrl-C: the agent did not answer the first.
                    # A third while it is waited for ends the wait.
                    try:
                        self._end()
                    except KeyboardInterrupt:
                        pass
                    raise vexlor.Interrupted("vexlor: interrupted; the link on %s was dropped" % self.host,
                                             vexlor.INTERRUPTED) from None
                interrupted = True
                try:
                    self._send({"interrupt": number})
                except OSError:
                    raise self._lost(name) from None
        if answer is None:
            raise self._lost(name)
        if "error" in answer:
            raise _rebuild(answer["error"])
        if interrupted:
            raise vexlor.Interrupted("vexlor: interrupted after the command was done", vexlor.INTERRUPTED)
        return answer["ok"]

    def _end(self, doing="to end its call"):
        """Ends the agent: its input ends, and it ends its call, closes the
        link and exits. One that does not within AGENT_END_WAIT seconds, or
        Ctrl-C while waiting, ends the connection under it."""
        process, self._process = self._process, None
        if process is None:
            return
        try:
            process.stdin.close()
        except OSError:
            pass
        try:
            try:
                process.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                say("vexlor: waiting up to %d s for %s %s (Ctrl-C: stop waiting)" % (AGENT_END_WAIT, self.host, doing))
                process.wait(timeout=AGENT_END_WAIT - 0.5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        except KeyboardInterrupt:
            process.kill()
            process.wait()
            raise
        finally:
            process.stdout.close()

    def drop(self):
        """Ends the connection to the agent at once, not waiting for it."""
        process, self._process = self._process, None
        if process is not None:
            process.kill()
            process.wait()
            process.stdout.close()

    def close(self):
        """Ends the agent: it closes the link, which leaves the port idle."""
        self._end()

    @property
    def closed(self):
        return self._process is None


@target_factory.reg_driver
@attr.s(eq=False)
class VexlorDriver(Driver):
    """A Vexlor link on the target's VexlorPort or NetworkVexlorPort, open
    while the driver is active, with vexlor.Link's calls and exceptions.
    `remote_env`: variables for the agent on a bench PC (PYTHONPATH where
    the package is not installed there, a simulator's settings); a local
    port does not use it."""
    bindings = {"port": {"VexlorPort", "NetworkVexlorPort"}}
    remote_env = attr.ib(default=attr.Factory(dict), validator=attr.validators.instance_of(dict))
    remote_python = attr.ib(default="python3", validator=attr.validators.instance_of(str))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.link = None

    @property
    def host(self):
        """The PC the port is on (None: this one)."""
        return getattr(self.port, "host", None)

    @property
    def ssh_host(self):
        """The host labgrid's SSH connection for the port goes to (None: a
        port on this PC)."""
        if not isinstance(self.port, NetworkVexlorPort):
            return None
        extra = getattr(self.port, "extra", None) or {}
        return extra.get("proxy") if extra.get("proxy_required") else self.port.host

    @property
    def lost(self):
        """Whether the connection to the bench dropped during a call."""
        return isinstance(self.link, _RemoteLink) and self.link.lost

    def connect_again(self):
        """After the connection to the bench was lost: a new SSH connection
        to its host and a new agent there. BenchError where that fails."""
        self.target.deactivate(self)
        close_connection(self.ssh_host)
        self.target.activate(self)

    def drop(self):
        """Ends the link at once, not waiting for the agent to end its call;
        labgrid still counts the driver active."""
        if isinstance(self.link, _RemoteLink):
            self.link.drop()

    def _agent_command(self):
        words = ["env"] + ["%s=%s" % (name, value) for name, value in sorted(self.remote_env.items())]
        words += [self.remote_python, "-m", "vexlor._agent"]
        return " ".join(shlex.quote(str(word)) for word in words)

    def on_activate(self):
        if not isinstance(self.port, NetworkVexlorPort):
            try:
                self.link = vexlor.open(self.port.port, mode=self.port.mode, timeout=self.port.timeout)
            except vexlor.Error as error:
                raise BenchError(error.message) from None
            except ValueError as error:  # a name the library does not know
                raise BenchError(str(error) if str(error).startswith("vexlor: ") else "vexlor: %s" % error) from None
            return
        try:
            prefix = self.port.command_prefix
        except ExecutionError as error:
            raise BenchError("vexlor: cannot reach %s over SSH: %s"
                             % (self.port.host, _ssh_error(str(error)))) from None
        # A connection that drops takes labgrid's master with it: what is
        # left of that (its folder, a master that lingers) goes at once.
        host = self.ssh_host
        self.link = _RemoteLink(self.port.host, prefix + [self._agent_command()], self.port.port, self.port.mode,
                                self.port.timeout, on_lost=lambda: close_connection(host))

    def on_deactivate(self):
        link, self.link = self.link, None
        if link is not None:
            link.close()

    def _call(self, name, *args):
        if isinstance(self.link, _RemoteLink):
            return self.link.call(name, *args)
        return getattr(self.link, name)(*args)

    @Driver.check_active
    def write_byte(self, value):
        self._call("write_byte", vexlor._in_range("byte", value, 0xFF))

    @Driver.check_active
    def write_word(self, value):
        self._call("write_word", vexlor._in_range("word", value, 0xFFFF))

    @Driver.check_active
    def write_longs(self, first, second):
        self._call("write_longs", vexlor._in_range("long", first, 0xFFFFFFFF),
                   vexlor._in_range("long", second, 0xFFFFFFFF))

    @Driver.check_active
    def read_byte(self):
        return self._call("read_byte")

    @Driver.check_active
    def read_word(self):
        return self._call("read_word")

    @Driver.check_active
    def read_longs(self):
        return tuple(self._call("read_longs"))

    @Driver.check_active
    def send(self, data):
        block = vexlor._block(data)
        if isinstance(self.link, _RemoteLink):
            return self.link.call("send", block.hex())
        return self.link.send(block)

    @Driver.check_active
    def receive(self, count):
        if isinstance(self.link, _RemoteLink):
            return bytes.fromhex(self.link.call("receive", vexlor._in_range("count", count, vexlor.BLOCK_MAX)))
        return self.link.receive(count)

    @Driver.check_active
    def process(self, samples):
        samples = [vexlor._in_range("sample", sample, 0xFF) for sample in samples]
        if isinstance(self.link, _RemoteLink):
            return vexlor.ProcessResult(**self.link.call("process", samples))
        return self.link.process(samples)

    @Driver.check_active
    def timing(self):
        if isinstance(self.link, _RemoteLink):
            return vexlor.Timing(**self.link.call("timing"))
        return self.link.timing()

    @Driver.check_active
    def debug(self):
        self._call("debug")

    @property
    @Driver.check_active
    def handshake_broken(self):
        if isinstance(self.link, _RemoteLink):
            return self.link.call("handshake_broken")
        return self.link.handshake_broken


def close_connection(host):
    """Ends labgrid's SSH connection to `host`, whatever became of it: its
    master (which ControlPersist would keep for minutes, also after Ctrl-C
    ended its keep-alive), its keep-alive and its folder. A master of the
    user's own (ControlPath in ~/.ssh/config) is left alone."""
    from labgrid.util.ssh import sshmanager
    connection = sshmanager._connections.pop(host, None)
    if connection is None:
        return
    atexit.unregister(connection.cleanup)
    socket = connection._socket
    if socket is not None and os.path.exists(socket):
        try:
            subprocess.run(["ssh", "-o", "ControlPath=" + socket, "-O", "exit", host], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
        except (OSError, subprocess.SubprocessError):
            pass
    for process in (connection._keepalive, connection._master):
        if process is None:
            continue
        if process.poll() is None:
            process.kill()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
    connection._keepalive = connection._master = connection._socket = None
    connection._connected = False
    shutil.rmtree(connection._tmpdir, ignore_errors=True)
