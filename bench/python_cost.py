"""What a call into libvexlor costs from Python, against the same call from
C, in one process on one link of the simulated loopback peer, which answers
at once: only the host's own cost is measured.

    cmake --build build/linux --target python_cost
    PYTHONPATH=build/linux/python /usr/bin/python3 bench/python_cost.py build/linux/bench/vexlor_call_cost.so

Each round times a batch of calls from C (the module's loops, linked
against the same libvexlor), through the package (Link.write_byte,
Link.read_byte), and through the bare ctypes function as the package
calls it (the floor of any ctypes binding), one right after the other.
The figures are the fastest round of each, the least disturbed on a
machine that others share, and the ratios are theirs. A measuring tool,
not a test.
"""

import argparse
import ctypes
import platform
import sys
import time

import vexlor
from vexlor import _library


def c_loops(path):
    module = ctypes.CDLL(path)
    loops = {}
    for name in ("write_byte", "read_byte"):
        loop = getattr(module, "call_cost_" + name)
        loop.restype = ctypes.c_int64
        loop.argtypes = [ctypes.c_int32, ctypes.c_int64]
        loops[name] = loop
    return loops


def python_write_byte(link, count):
    write_byte = link.write_byte
    start = time.perf_counter_ns()
    for _ in range(count):
        write_byte(0x41)
    return time.perf_counter_ns() - start


def python_read_byte(link, count):
    read_byte = link.read_byte
    start = time.perf_counter_ns()
    for _ in range(count):
        read_byte()
    return time.perf_counter_ns() - start


def ctypes_write_byte(link, count):
    function, handle = _library.lib["vexlor_write_byte"], link._handle
    start = time.perf_counter_ns()
    for _ in range(count):
        function(handle, 0x41)
    return time.perf_counter_ns() - start


def ctypes_read_byte(link, count):
    function, handle = _library.lib["vexlor_read_byte"], link._handle
    value = ctypes.byref(ctypes.c_uint8())
    start = time.perf_counter_ns()
    for _ in range(count):
        function(handle, value)
    return time.perf_counter_ns() - start


def empty_loop(count):
    start = time.perf_counter_ns()
    for _ in range(count):
        pass
    return time.perf_counter_ns() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("c_module", help="the C loops' module (build/linux/bench/vexlor_call_cost.so)")
    parser.add_argument("--calls", type=int, default=5000, help="calls in a round (default 5000)")
    parser.add_argument("--rounds", type=int, default=200, help="rounds of each (default 200)")
    options = parser.parse_args()
    loops = c_loops(options.c_module)

    best = {}
    # The Python loop's own cost, taken off the Python figures.
    loop = min(empty_loop(options.calls) for _ in range(100))
    with vexlor.open("sim:loopback", timeout=5) as link:
        handle = ctypes.c_int32(link._handle)
        for _ in range(options.rounds):
            for call in ("write_byte", "read_byte"):
                elapsed = loops[call](handle, options.calls)
                if elapsed < 0:
                    sys.exit("python_cost: %s from C failed" % call)
                rounds = {
                    "C": elapsed,
                    "Python": (python_write_byte if call == "write_byte" else python_read_byte)(link, options.calls)
                    - loop,
                    "ctypes": (ctypes_write_byte if call == "write_byte" else ctypes_read_byte)(link, options.calls)
                    - loop,
                }
                for way, nanoseconds in rounds.items():
                    key = (call, way)
                    best[key] = min(best.get(key, nanoseconds), nanoseconds)

    print("libvexlor %s, Python %s (%s), %s; fastest of %d rounds of %d calls"
          % (vexlor.version(), platform.python_version(), sys.executable, platform.machine(), options.rounds,
             options.calls))
    print("%-12s %10s %10s %10s %10s %10s" % ("sim:loopback", "C", "Python", "ctypes", "Python/C", "ctypes/C"))
    for call in ("write_byte", "read_byte"):
        c, python, bare = (best[(call, way)] / options.calls / 1000.0 for way in ("C", "Python", "ctypes"))
        print("%-12s %8.3f us %7.3f us %7.3f us %9.2fx %9.2fx" % (call, c, python, bare, python / c, bare / c))


if __name__ == "__main__":
    main()
