#!/usr/bin/env python3
"""The reference peer's model from its VHDL (through GHDL) beside the one
from its Verilog: peer clocks per second of CPU time, and how long a model
takes to build from the sources. A measuring tool, not a test.

Clocks: the two rtl_clock_bench programs (bench/rtl_clock_bench.cpp, one
linked with each model, both built by the project's build) take turns,
ROUNDS runs each; the fastest run of each counts, the least disturbed on a
shared machine.

Build: each peer's sources to a model in a folder of its own, as a model
file is made: for VHDL, GHDL's synthesis to Verilog (tools/ghdl_verilog.py);
Verilator's C++ (-O3 --x-assign fast --x-initial fast --trace, as the
project builds the reference model), compiled with -O2 -fPIC by Verilator's
make with 2 jobs, Verilator's runtime beside it, linked into a shared
object. No compiler cache. Wall time and the CPU time of all its processes.

    peer_model_speed.py SOURCE_DIR CLOCK_BENCH_VERILOG CLOCK_BENCH_VHDL GHDL VERILATOR [ROUNDS]
"""

import json
import os
import resource
import subprocess
import sys
import tempfile
import time


def clocks_per_second(program):
    result = subprocess.run([program, "--benchmark_format=json", "--benchmark_min_time=0.5"],
                            capture_output=True, text=True, check=True)
    run = json.loads(result.stdout)["benchmarks"][0]
    if run.get("error_occurred"):
        raise SystemExit("%s: %s" % (program, run.get("error_message")))
    return run["clocks/s"]


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def build_model(source_dir, language, ghdl, verilator, folder):
    """Seconds of wall time and of CPU time from the sources to peer.so."""
    environment = dict(os.environ, CCACHE_DISABLE="1")
    verilator_root = subprocess.run([verilator, "--getenv", "VERILATOR_ROOT"], capture_output=True, text=True,
                                    check=True).stdout.strip()
    include = os.path.join(verilator_root, "include")
    wall, cpu = time.monotonic(), children_cpu()
    if language == "vhdl":
        sources = [os.path.join(source_dir, "peer", "vhdl", name)
                   for name in ("peer.vhd", "peer_sync2.vhd", "peer_filter.vhd", "peer_ram.vhd")]
        verilog = [os.path.join(folder, "peer.v")]
        subprocess.run([sys.executable, os.path.join(source_dir, "tools", "ghdl_verilog.py"), "--ghdl", ghdl,
                        "--top", "peer", "-o", verilog[0]] + sources, check=True)
    else:
        verilog = [os.path.join(source_dir, "peer", name)
                   for name in ("peer.v", "peer_sync2.v", "peer_filter.v", "peer_ram.v")]
    model = os.path.join(folder, "model")
    subprocess.run([verilator, "--cc", "--build", "-j", "2", "-O3", "--x-assign", "fast", "--x-initial", "fast",
                    "--trace", "--prefix", "Vpeer", "--top-module", "peer", "--Mdir", model, "-CFLAGS", "-fPIC",
                    "-MAKEFLAGS", "OPT_FAST=-O2 OPT_SLOW=-O2 OPT_GLOBAL=-O2 OBJCACHE="] + verilog,
                   check=True, env=environment, stdout=subprocess.DEVNULL)
    runtime = []
    compiles = []
    for name in ("verilated.cpp", "verilated_vcd_c.cpp"):
        runtime.append(os.path.join(folder, name + ".o"))
        compiles.append(subprocess.Popen(["g++", "-O2", "-fPIC", "-faligned-new", "-DVM_TRACE=1", "-I" + include,
                                          "-I" + os.path.join(include, "vltstd"), "-c", os.path.join(include, name),
                                          "-o", runtime[-1]], env=environment))
    for compile_job in compiles:
        if compile_job.wait() != 0:
            raise SystemExit("the Verilator runtime did not compile")
    subprocess.run(["g++", "-shared", "-o", os.path.join(folder, "peer.so"), "-Wl,--whole-archive",
                    os.path.join(model, "Vpeer__ALL.a"), "-Wl,--no-whole-archive"] + runtime + ["-pthread"],
                   check=True, env=environment)
    return time.monotonic() - wall, children_cpu() - cpu


def main():
    source_dir, bench_verilog, bench_vhdl, ghdl, verilator = sys.argv[1:6]
    rounds = int(sys.argv[6]) if len(sys.argv) > 6 else 5
    # Other work on the machine slows the builds' wall time most.
    print("load average before: %.1f, %.1f, %.1f" % os.getloadavg())
    best = {"Verilog": 0.0, "VHDL": 0.0}
    for _ in range(rounds):
        best["Verilog"] = max(best["Verilog"], clocks_per_second(bench_verilog))
        best["VHDL"] = max(best["VHDL"], clocks_per_second(bench_vhdl))
    print("peer clocks per second of CPU time, fastest of %d runs each:" % rounds)
    for language in ("Verilog", "VHDL"):
        print("  %-8s %6.2f million" % (language, best[language] / 1e6))
    print("  VHDL / Verilog: %.2f" % (best["VHDL"] / best["Verilog"]))
    print("a model built from the sources (2 jobs, no compiler cache):")
    for language in ("verilog", "vhdl"):
        with tempfile.TemporaryDirectory() as folder:
            wall, cpu = build_model(source_dir, language, ghdl, verilator, folder)
        print("  %-8s %5.1f s, %5.1f s of CPU time" % ("VHDL" if language == "vhdl" else "Verilog", wall, cpu))
    print("load average after: %.1f, %.1f, %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
