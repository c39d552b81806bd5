"""The host's side of the Vexlor link, over libvexlor's C interface.

    import vexlor
    with vexlor.open("sim", timeout=2.0) as link:
        link.write_byte(0x41)
        print(link.read_byte())
"""

import atexit
import builtins
import ctypes
import dataclasses
import gc
import math
import operator
import os
import weakref

from . import _interrupt
from ._interrupt import SIGINT as _SIGINT, getsignal as _getsignal
from ._library import (BAD_ARGUMENT, BAD_LINK, BLOCK_MAX, FROM_PEER, INTERRUPTED, LINKS_MAX, MODE_EPP,
                       MODE_HANDSHAKE, NO_LINK_FREE, OK, PORT_ERROR, PROCESS_SAMPLES_MAX, TIMED_OUT, TIMEOUT_MAX_MS,
                       lib as _lib)
from . import _library

__all__ = ["open", "version", "Link", "ProcessResult", "Timing", "Error", "PortError", "TimeoutError", "Interrupted",
           "LINKS_MAX", "BAD_ARGUMENT", "PORT_ERROR", "TIMED_OUT", "INTERRUPTED", "BAD_LINK", "NO_LINK_FREE"]

_MODES = {"handshake": MODE_HANDSHAKE, "epp": MODE_EPP}
_PHASES = {1: "ready", 2: "answer", 3: "release"}


class Error(OSError):
    """A call into libvexlor failed. `code` is the library's status, the
    message its line for a person. Where the call stood when it stopped:
    `command`, `byte` (from 1) of `total`, `direction` ("to peer" or
    "from peer"), `phase` ("ready", "answer", "release", or None when no
    wait on the peer was under way), `value` (the byte, when sending) and
    `status` (the last status register value read); all None when the
    library tells none."""

    def __init__(self, message, code, stall=None):
        super().__init__(message)
        self.message = message
        self.code = code
        self.command = self.byte = self.total = self.direction = None
        self.phase = self.value = self.status = None
        if stall is not None:
            self.command = stall.command.decode("utf-8", "replace")
            self.byte = stall.byte
            self.total = stall.total
            self.direction = "from peer" if stall.direction == FROM_PEER else "to peer"
            self.phase = _PHASES.get(stall.phase)
            self.value = stall.value if stall.direction != FROM_PEER else None
            self.status = stall.status

    def __reduce__(self):
        return (_rebuild, (type(self), self.message, self.code, self.__dict__))


def _rebuild(kind, message, code, facts):
    error = kind(message, code)
    error.__dict__.update(facts)
    return error


class PortError(Error):
    """The port cannot be used (also when it cannot be opened), or it or
    the peer failed in the middle of a call."""


class TimeoutError(Error, builtins.TimeoutError):
    """A wait on the peer outlasted the link's time-out; the message is the
    stall report's line."""


class Interrupted(Error, KeyboardInterrupt):
    """Ctrl-C (SIGINT) ended the call. It is a KeyboardInterrupt too, so a
    program that stops on Ctrl-C stops here as well."""


atexit.register(_interrupt.end_as_ctrl_c, Interrupted)


@dataclasses.dataclass(frozen=True)
class ProcessResult:
    """The three packets as they crossed the link, the count first."""
    input: list
    host: list
    peer: list
    host_us: int
    peer_us: int


@dataclasses.dataclass(frozen=True)
class Timing:
    bytes: int
    seconds: float


# write_byte's and read_byte's functions without argtypes: ctypes converts
# them per call at twice the cost of the rest of the call. The methods pass
# only what the C types take: an int checked to fit, the handle, a pointer.
_write_byte = _lib["vexlor_write_byte"]
_read_byte = _lib["vexlor_read_byte"]


def version():
    """The version of the loaded libvexlor, such as "1.0.0"."""
    return _lib.vexlor_version().decode("ascii")


def _message(handle, code):
    text = _lib.vexlor_message(handle)
    text = text.decode("utf-8", "replace") if text else ""
    if text:
        return text
    if code == INTERRUPTED:
        # Ctrl-C after the command's last wait: it ran whole.
        return "vexlor: interrupted after the command was done"
    return "vexlor: the library failed with status %d" % code


def _raise(handle, code):
    message = _message(handle, code)
    if code == BAD_ARGUMENT:
        raise ValueError(message)
    stall = None
    if code in (TIMED_OUT, INTERRUPTED, PORT_ERROR) and handle >= 0:
        stall = _library.Stall()
        if _lib.vexlor_stall(handle, ctypes.byref(stall)) != OK or not stall.command:
            stall = None
    if code == INTERRUPTED:
        raise Interrupted(message, code, stall)
    if code == TIMED_OUT:
        raise TimeoutError(message, code, stall)
    if code == PORT_ERROR:
        raise PortError(message, code, stall)
    raise Error(message, code, stall)


def _stopped(handle, error):
    """An exception came out of a call: Python's own SIGINT handler (or
    another signal's) raised it as the call came back, before its status
    was seen. Python's default handler's KeyboardInterrupt becomes the
    call's Interrupted, any other exception goes on as the program raised
    it."""
    if type(error) is not KeyboardInterrupt:
        return
    text = _lib.vexlor_message(handle)
    text = text.decode("utf-8", "replace") if text else ""
    if not text.startswith("vexlor: interrupted"):
        # Ctrl-C came after the library's last look: the call ran, its result is lost.
        text = ("vexlor: interrupted after the command was done" if handle >= 0 else
                "vexlor: interrupted as the link was opened (open it again)")
    stall = None
    if handle >= 0:
        stall = _library.Stall()
        if _lib.vexlor_stall(handle, ctypes.byref(stall)) != OK or not stall.command:
            stall = None
    raise Interrupted(text, INTERRUPTED, stall) from None


def _run(handle, function, *arguments):
    """Calls the library's `function` with Ctrl-C chained to end it; its
    status. `handle` is the link it is about (-1: one being opened)."""
    if _getsignal(_SIGINT) is not _interrupt.chained_over:
        _interrupt.chain()
    try:
        return function(*arguments)
    except BaseException as error:
        _stopped(handle, error)
        raise


def _in_range(name, value, top):
    value = operator.index(value)
    if not 0 <= value <= top:
        raise ValueError("%s %d is out of range (0 to %d)" % (name, value, top))
    return value


def _timeout_ms(timeout):
    if timeout is None:
        return 0
    seconds = float(timeout)
    if not (seconds > 0 and seconds * 1000 <= TIMEOUT_MAX_MS):
        raise ValueError("timeout %r is not a time in seconds above 0 and at most %d, or None for no bound"
                         % (timeout, TIMEOUT_MAX_MS // 1000))
    # Rounded up, as VEXLOR_TIMEOUT is: a bound never ends a wait early.
    return max(1, math.ceil(seconds * 1000))


def _block(data):
    if isinstance(data, (str, int)):
        raise TypeError("send takes bytes, not %s" % type(data).__name__)
    try:
        view = memoryview(data)
    except TypeError:
        block = bytes(data)
    else:
        # An array of wider items is sent as its values, not its memory.
        block = view.tobytes() if view.itemsize == 1 else bytes(view.tolist())
    if len(block) > BLOCK_MAX:
        raise ValueError("a block of %d bytes is too long (at most %d)" % (len(block), BLOCK_MAX))
    return block


# Every handle the package opened, in the c_int32 vexlor_open wrote it to,
# with the Link that holds it (a weak reference), from before the open
# until its close is over. Ctrl-C may raise anywhere in Python code: in
# open() after the handle came, in close() before the library's close, in
# __del__. A handle whose Link is gone is closed by the next open, so that
# no exception ever leaks a link.
_held = {}


def _hold(link):
    cell = ctypes.c_int32(-1)
    _held[id(cell)] = (cell, weakref.ref(link))
    return cell


def _close_cell(cell):
    """Closes the handle in `cell`, if any. The library's close of a handle
    closed already is refused (BAD_LINK) and does nothing, so a close cut
    short after the call is simply made again."""
    handle = cell.value
    if handle >= 0:
        _lib.vexlor_close(handle)
        cell.value = -1
    _held.pop(id(cell), None)


def _close_dropped():
    """Closes the handles of the Links that are gone; how many it closed."""
    closed = 0
    for cell, owner in list(_held.values()):
        if owner() is None:
            closed += cell.value >= 0
            _close_cell(cell)
    return closed


def open(name, mode="handshake", timeout=None):
    """Opens a link: "sim", "sim:process", "sim:loopback", "sim:bytes:ab,cd",
    "rtl", "rtl:my_peer.peer" (a peer model file of vexlor-peer-build),
    "avr:PATH.elf" (AVR firmware under simavr), a ppdev path such as
    "/dev/parport0" (Linux) or a hexadecimal base address such as "378"
    (Windows). `mode` is "handshake" or "epp";
    `timeout` bounds every wait on the peer, in seconds (None: no bound)."""
    name = os.fsencode(name)
    if not name or b"\0" in name:
        raise ValueError("%r is not a link name" % name)
    if mode not in _MODES:
        raise ValueError("mode %r is not a link mode (use handshake or epp)" % (mode,))
    bound = _timeout_ms(timeout)
    # Looked at whole here, not only by the handler's identity: a program
    # may have set the same handler again, which drops the chain as well.
    _interrupt.chain()
    _close_dropped()
    link = Link(os.fsdecode(name), mode, timeout)
    try:
        code = _run(-1, _lib.vexlor_open, name, _MODES[mode], bound, link._cell_reference)
        if code == NO_LINK_FREE:
            # A Link in a reference cycle is gone only once the collector has run.
            gc.collect()
            if _close_dropped():
                code = _run(-1, _lib.vexlor_open, name, _MODES[mode], bound, link._cell_reference)
        if code != OK:
            _raise(-1, code)
        link._handle = link._cell.value
    except BaseException:
        # Opened as Ctrl-C came: the slot is given back (or, if this is cut
        # short too, by the next open, once the Link is gone).
        _close_cell(link._cell)
        raise
    return link


class Link:
    """An open link; made by vexlor.open()."""

    def __init__(self, name, mode, timeout):
        self._handle = None
        self.name = name
        self.mode = mode
        self.timeout = timeout
        # read_byte's answer, made once: a link is used by one thread at a
        # time. byref's object goes to ctypes as it is; a pointer would be
        # converted to one at every call.
        self._byte = ctypes.c_uint8()
        self._byte_reference = ctypes.byref(self._byte)
        # Where the library's open puts the handle, held by the package
        # before the open begins.
        self._cell = _hold(self)
        self._cell_reference = ctypes.byref(self._cell)

    def __repr__(self):
        state = "open" if self._handle is not None else "closed"
        return "<vexlor.Link %r mode=%s timeout=%r %s>" % (self.name, self.mode, self.timeout, state)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        # A link dropped unclosed gives its port and its slot back; if this
        # is cut short, the next open does.
        cell = self.__dict__.get("_cell")
        if cell is not None and _lib is not None:
            _close_cell(cell)

    def _open_handle(self):
        if self._handle is None:
            raise Error("vexlor: the link %s is closed (open it again with vexlor.open)" % self.name, BAD_LINK)
        return self._handle

    def _call(self, function, *arguments):
        handle = self._open_handle()
        code = _run(handle, function, handle, *arguments)
        if code != OK:
            _raise(handle, code)

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Leaves the port idle and gives it back; again does nothing."""
        if self._handle is None:
            return
        # The handle is forgotten only once the library's close is over.
        _close_cell(self._cell)
        self._handle = None

    # write_byte and read_byte are _call written out, for their cost:
    # a program may call them for every byte it moves.
    def write_byte(self, value):
        if value.__class__ is not int or not 0 <= value <= 0xFF:
            value = _in_range("byte", value, 0xFF)
        handle = self._handle
        if handle is None:
            self._open_handle()
        if _getsignal(_SIGINT) is not _interrupt.chained_over:
            _interrupt.chain()
        try:
            code = _write_byte(handle, value)
        except BaseException as error:
            _stopped(handle, error)
            raise
        if code:
            _raise(handle, code)

    def write_word(self, value):
        self._call(_lib.vexlor_write_word, _in_range("word", value, 0xFFFF))

    def write_longs(self, first, second):
        self._call(_lib.vexlor_write_longs, _in_range("long", first, 0xFFFFFFFF), _in_range("long", second, 0xFFFFFFFF))

    def read_byte(self):
        handle = self._handle
        if handle is None:
            self._open_handle()
        if _getsignal(_SIGINT) is not _interrupt.chained_over:
            _interrupt.chain()
        try:
            code = _read_byte(handle, self._byte_reference)
        except BaseException as error:
            _stopped(handle, error)
            raise
        if code:
            _raise(handle, code)
        return self._byte.value

    def read_word(self):
        value = ctypes.c_uint16()
        self._call(_lib.vexlor_read_word, ctypes.byref(value))
        return value.value

    def read_longs(self):
        first, second = ctypes.c_uint32(), ctypes.c_uint32()
        self._call(_lib.vexlor_read_longs, ctypes.byref(first), ctypes.byref(second))
        return first.value, second.value

    def send(self, data):
        """Sends a block of bytes (bytes, bytearray, or ints 0 to 255)."""
        block = _block(data)
        self._call(_lib.vexlor_send, block, len(block))

    def receive(self, count):
        """Receives `count` bytes from the peer."""
        count = _in_range("count", count, BLOCK_MAX)
        buffer = ctypes.create_string_buffer(max(count, 1))
        self._call(_lib.vexlor_receive, buffer, count)
        return buffer.raw[:count]

    def process(self, samples):
        """The processing comparison on 1 to 255 samples: the packet
        [count, samples...] goes to the peer and as many bytes come back."""
        samples = [_in_range("sample", sample, 0xFF) for sample in samples]
        if not 1 <= len(samples) <= PROCESS_SAMPLES_MAX:
            raise ValueError("process takes 1 to %d samples, not %d" % (PROCESS_SAMPLES_MAX, len(samples)))
        packet = (ctypes.c_uint8 * len(samples))(*samples)
        result = _library.ProcessResult()
        self._call(_lib.vexlor_process, packet, len(samples), ctypes.byref(result))
        length = result.length
        return ProcessResult(list(result.input[:length]), list(result.host[:length]), list(result.peer[:length]),
                             result.host_us, result.peer_us)

    def timing(self):
        """The transfer timing: 102400 bytes 00..ff to the peer."""
        result = _library.TimingResult()
        self._call(_lib.vexlor_timing, ctypes.byref(result))
        return Timing(result.bytes, result.elapsed_ms / 1000.0)

    def debug(self):
        """The slow walk through one handshake (the byte DD), a second at each phase."""
        self._call(_lib.vexlor_debug)

    def set_notes(self, note):
        """Lines the port has for a person (a broken handshake, a
        simulator's closing counts) go to `note(line)` as they come, the
        line a str without its end; None: none (the default). A note may
        use the link, close() included: the call under way then stops,
        leaves the port idle and raises vexlor.Error (code BAD_LINK). An
        exception a note raises is reported as Python reports one it cannot
        raise (sys.unraisablehook), and the call goes on."""
        handle = self._open_handle()
        if note is None:
            function = _library.NOTE_FN()
        elif callable(note):
            def function(user, line):
                note(line.decode("utf-8", "replace"))
            function = _library.NOTE_FN(function)
        else:
            raise TypeError("set_notes takes a function of one line, or None, not %s" % type(note).__name__)
        code = _lib.vexlor_set_notes(handle, function, None)
        if code != OK:
            _raise(handle, code)
        # Kept while the library may call it, its closing notes included.
        self._note = function

    @property
    def handshake_broken(self):
        """Whether the peer broke the handshake on this link so far (the
        simulators see the pins; always False on a real port)."""
        handle = self._open_handle()
        broken = ctypes.c_int(0)
        code = _lib.vexlor_handshake_broken(handle, ctypes.byref(broken))
        if code != OK:
            _raise(handle, code)
        return bool(broken.value)
