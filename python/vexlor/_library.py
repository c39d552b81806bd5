"""Finding libvexlor and declaring its C interface to ctypes."""

import ctypes
import ctypes.util
import os
import struct
import sys

OK = 0
BAD_ARGUMENT = -1
PORT_ERROR = -2
TIMED_OUT = -3
INTERRUPTED = -4
BAD_LINK = -5
NO_LINK_FREE = -6

MODE_HANDSHAKE = 0
MODE_EPP = 1

LINKS_MAX = 8
PROCESS_SAMPLES_MAX = 255
TIMEOUT_MAX_MS = 1000000000
BLOCK_MAX = 2**31 - 1

TO_PEER = 0
FROM_PEER = 1

if sys.platform == "win32":
    _FILE_NAMES = ("vexlor.dll", "libvexlor.dll")
elif sys.platform == "darwin":
    _FILE_NAMES = ("libvexlor.1.dylib", "libvexlor.dylib")
else:
    _FILE_NAMES = ("libvexlor.so.1",)


class ProcessResult(ctypes.Structure):
    _fields_ = [
        ("length", ctypes.c_int32),
        ("input", ctypes.c_uint8 * (PROCESS_SAMPLES_MAX + 1)),
        ("host", ctypes.c_uint8 * (PROCESS_SAMPLES_MAX + 1)),
        ("peer", ctypes.c_uint8 * (PROCESS_SAMPLES_MAX + 1)),
        ("host_us", ctypes.c_int64),
        ("peer_us", ctypes.c_int64),
    ]


class TimingResult(ctypes.Structure):
    _fields_ = [("bytes", ctypes.c_int64), ("elapsed_ms", ctypes.c_uint32)]


class Stall(ctypes.Structure):
    _fields_ = [
        ("command", ctypes.c_char * 40),
        ("byte", ctypes.c_int32),
        ("total", ctypes.c_int32),
        ("direction", ctypes.c_int),
        ("phase", ctypes.c_int),
        ("value", ctypes.c_uint8),
        ("status", ctypes.c_uint8),
    ]


NOTE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)

_link = ctypes.c_int32
_u8p = ctypes.POINTER(ctypes.c_uint8)
_PROTOTYPES = {
    "vexlor_open": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint32, ctypes.POINTER(_link)]),
    "vexlor_close": (ctypes.c_int, [_link]),
    "vexlor_write_byte": (ctypes.c_int, [_link, ctypes.c_uint8]),
    "vexlor_write_word": (ctypes.c_int, [_link, ctypes.c_uint16]),
    "vexlor_write_longs": (ctypes.c_int, [_link, ctypes.c_uint32, ctypes.c_uint32]),
    "vexlor_read_byte": (ctypes.c_int, [_link, ctypes.POINTER(ctypes.c_uint8)]),
    "vexlor_read_word": (ctypes.c_int, [_link, ctypes.POINTER(ctypes.c_uint16)]),
    "vexlor_read_longs": (ctypes.c_int, [_link, ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]),
    "vexlor_send": (ctypes.c_int, [_link, ctypes.c_char_p, ctypes.c_int32]),
    "vexlor_receive": (ctypes.c_int, [_link, ctypes.c_char_p, ctypes.c_int32]),
    "vexlor_process": (ctypes.c_int, [_link, _u8p, ctypes.c_int32, ctypes.POINTER(ProcessResult)]),
    "vexlor_timing": (ctypes.c_int, [_link, ctypes.POINTER(TimingResult)]),
    "vexlor_debug": (ctypes.c_int, [_link]),
    "vexlor_message": (ctypes.c_char_p, [_link]),
    "vexlor_stall": (ctypes.c_int, [_link, ctypes.POINTER(Stall)]),
    "vexlor_handshake_broken": (ctypes.c_int, [_link, ctypes.POINTER(ctypes.c_int)]),
    "vexlor_set_notes": (ctypes.c_int, [_link, NOTE_FN, ctypes.c_void_p]),
    "vexlor_interrupt": (None, [ctypes.c_int]),
    "vexlor_chain_interrupt": (ctypes.c_int, [ctypes.c_int]),
    "vexlor_version": (ctypes.c_char_p, []),
}


# The Machine field of a PE file's header, for the bitnesses vexlor.dll is built for.
_PE_MACHINES = {0x014C: 32, 0x8664: 64}


def _pe_bits(path):
    """The bitness of the Windows DLL at `path` (32 or 64), from the Machine
    field of its PE header; None for a file that is not an x86 or x86-64 one."""
    try:
        with open(path, "rb") as dll:
            head = dll.read(64)
            if len(head) < 64 or head[:2] != b"MZ":
                return None
            dll.seek(struct.unpack_from("<I", head, 0x3C)[0])
            pe = dll.read(6)
    except (OSError, ValueError):
        return None
    if len(pe) < 6 or pe[:4] != b"PE\0\0":
        return None
    return _PE_MACHINES.get(struct.unpack_from("<H", pe, 4)[0])


def _windows_dll(here, bits):
    """The vexlor.dll for a `bits`-bit Python in the package's folder `here`:
    beside the package's files, else in binBITS (the zip has bin32 and
    bin64). Returns (path or None, why the DLLs found there do not fit)."""
    other = 96 - bits
    mismatch = None
    own = (os.path.join(here, "vexlor.dll"), os.path.join(here, "bin%d" % bits, "vexlor.dll"))
    for path in own + (os.path.join(here, "bin%d" % other, "vexlor.dll"),):
        if not os.path.exists(path):
            continue
        found = _pe_bits(path)
        if found == bits and path in own:
            return path, None
        if mismatch is None:
            if found is None:
                mismatch = "%s is not a Windows DLL for x86 or x86-64" % path
            else:
                mismatch = "%s is the %d-bit vexlor.dll and this Python is %d-bit" % (path, found, bits)
    if mismatch is not None:
        mismatch += (": put the %d-bit vexlor.dll (the zip's bin%d folder) in %s, or run a %d-bit Python"
                     % (bits, bits, os.path.join(here, "bin%d" % bits), other))
    return None, mismatch


def _candidates(here, platform, bits):
    """Where the library may be, in the order it is looked for, and why
    one beside the package does not fit (Windows), or None."""
    paths = []
    mismatch = None
    if platform == "win32":
        path, mismatch = _windows_dll(here, bits)
        if path:
            paths.append(path)
    else:
        paths += [os.path.join(here, name) for name in _FILE_NAMES if os.path.exists(os.path.join(here, name))]
    installed = ctypes.util.find_library("vexlor")
    if installed:
        paths.append(installed)
    configured = os.environ.get("VEXLOR_LIBRARY")
    if configured:
        paths.append(configured)
    return paths, mismatch


def _load(here=os.path.dirname(os.path.abspath(__file__)), platform=sys.platform, bits=struct.calcsize("P") * 8):
    paths, mismatch = _candidates(here, platform, bits)
    failures = []
    for path in paths:
        try:
            lib = ctypes.CDLL(path)
        except OSError as error:
            failures.append("%s: %s" % (path, error))
            continue
        missing = [name for name in _PROTOTYPES if not hasattr(lib, name)]
        if missing:
            failures.append("%s: not libvexlor 1 (%s missing)" % (path, missing[0]))
            continue
        for name, (result, arguments) in _PROTOTYPES.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        return lib
    if mismatch:
        raise ImportError("vexlor cannot load vexlor.dll: " + mismatch)
    tried = "; ".join(failures) if failures else "no %s beside the package, none installed, VEXLOR_LIBRARY unset" % (
        " or ".join(_FILE_NAMES))
    raise ImportError(
        "vexlor cannot load libvexlor (%s): build it (cmake --build --preset linux) and put build/linux/python on "
        "PYTHONPATH, install it (cmake --install), or set VEXLOR_LIBRARY to the library's file" % tried)


lib = _load()
