"""Ctrl-C during a call into the library.

Python's own SIGINT handler only runs between bytecodes: alone, it could
not end a call that waits on a peer that stopped answering. So the library
is chained in front of Python's C-level handler (vexlor_chain_interrupt):
Ctrl-C ends every call under way, on any thread, and then trips Python's
handler as before, which runs the program's Python handler as the call
comes back. Nothing is swapped around a call.

signal.signal() puts Python's C-level handler back in place of the chain,
so before every call the package looks whether the program's Python
handler is still the one it chained over (one identity test) and chains
again where it changed. A program that ignores SIGINT, or leaves it to the
system, keeps its choice: neither is chained.

Ctrl-C that comes while no call runs is Python's alone: the chained
handler ends only the calls under way, so it ends no later call. A call
that Ctrl-C ended leaves nothing behind: the next call on the link runs,
whatever the program's handler did."""

import ctypes
import os
import signal
import sys

from ._library import lib

try:
    # The C function itself: signal.getsignal converts its answer to an enum, at 100 times the cost.
    from _signal import getsignal
except ImportError:
    from signal import getsignal

# A plain int: getsignal converts the enum's value at every call.
SIGINT = int(signal.SIGINT)

# The program's Python handler the chain was made over (never equal at first).
chained_over = object()


def chain():
    """Chains the library in front of Python's SIGINT handler, where
    Python handles SIGINT; called again when the program changed it."""
    global chained_over
    current = getsignal(SIGINT)
    # Not callable: SIG_IGN, SIG_DFL, or None where C code, not Python, set the handler.
    if callable(current):
        # Refused only for a signal that cannot be handled.
        _CHAIN(SIGINT)
    chained_over = current


# On Windows the library adds its console control handler in front of the
# C runtime's, which raises SIGINT for Python (vexlor.h tells how); it
# stays once added, so a program that later ignores SIGINT still has its
# calls under way ended by Ctrl-C.
_CHAIN = lib.vexlor_chain_interrupt


def end_as_ctrl_c(interrupted):
    """At exit: a program that an uncaught `interrupted` (vexlor.Interrupted)
    ended ends as Ctrl-C ends it, killed by SIGINT (status 130 from a
    shell), as Python ends one for an uncaught KeyboardInterrupt; Python
    itself looks for that class alone, not for its subclasses."""
    if sys.flags.interactive or hasattr(sys, "ps1"):
        # An interactive session reports the exception and goes on.
        return
    # What Python printed as it stopped the program.
    last = getattr(sys, "last_exc", None) or getattr(sys, "last_value", None)
    if not isinstance(last, interrupted):
        return
    try:
        # CPython up to 3.11: its own flag, which it looks at once it has
        # finished, then ends by SIGINT itself.
        ctypes.c_int.in_dll(ctypes.pythonapi, "_Py_UnhandledKeyboardInterrupt").value = 1
        return
    except (AttributeError, ValueError, OSError):
        pass
    if sys.platform == "win32":
        return
    # Elsewhere: now, after the exit handlers registered after the package.
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (AttributeError, OSError, ValueError):
            pass
    signal.signal(SIGINT, signal.SIG_DFL)
    os.kill(os.getpid(), SIGINT)
