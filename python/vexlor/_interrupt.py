"""Ctrl-C during a call into the library.

The library installs no handler: while a call runs on the main thread,
vexlor_interrupt is the SIGINT handler, so a stalled wait ends with
VEXLOR_INTERRUPTED instead of holding the program until the bound runs out.
Python's own handler only runs between bytecodes and would wait for the
call to come back first."""

import ctypes
import ctypes.util
import signal
import sys
import threading

from ._library import lib

_handler = ctypes.cast(lib.vexlor_interrupt, ctypes.c_void_p)

if sys.platform == "win32":
    # The C runtime Python itself sets its SIGINT handler in.
    _crt = ctypes.CDLL("ucrtbase")
    _sigaction = None
else:
    _crt = ctypes.CDLL(ctypes.util.find_library("c") or None, use_errno=True)
    # Kept and put back whole, with its flags: a handler put back through
    # signal() would gain SA_RESTART, and a blocking read would then no
    # longer see Python's KeyboardInterrupt.
    _sigaction = _crt.sigaction
    _sigaction.restype = ctypes.c_int
    _sigaction.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
_signal = _crt.signal
_signal.restype = ctypes.c_void_p
_signal.argtypes = [ctypes.c_int, ctypes.c_void_p]

# Larger than struct sigaction on any platform, which is only ever copied.
_SIGACTION_SIZE = 1024


def _wanted():
    """Whether Ctrl-C should end the call: on the main thread, where Python
    handles SIGINT itself. A program that ignores it, or left it to the
    system, keeps its choice."""
    if threading.current_thread() is not threading.main_thread():
        return False
    try:
        current = signal.getsignal(signal.SIGINT)
    except ValueError:
        return False
    return callable(current)


def call(function, *arguments):
    """Calls `function` with vexlor_interrupt as the SIGINT handler, and puts
    back the handler that was there."""
    if not _wanted():
        return function(*arguments)
    if _sigaction is not None:
        previous = ctypes.create_string_buffer(_SIGACTION_SIZE)
        if _sigaction(signal.SIGINT, None, previous) != 0:
            return function(*arguments)
        _signal(signal.SIGINT, _handler)
        try:
            return function(*arguments)
        finally:
            _sigaction(signal.SIGINT, previous, None)
    previous = _signal(signal.SIGINT, _handler)
    try:
        return function(*arguments)
    finally:
        _signal(signal.SIGINT, previous)


def clear():
    """Clears the library's interrupt, which would end every later call."""
    lib.vexlor_interrupt(0)
