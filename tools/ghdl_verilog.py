#!/usr/bin/env python3
"""A VHDL design in Verilog for Verilator and yosys, through GHDL's
synthesis (ghdl --synth --out=verilog).

GHDL 2.0.0 writes each one-hot multiplexer of its netlist (a VHDL case
statement, one for each signal it assigns) as a Verilog case without its
default: where no choice is taken (`when others`, or a branch that leaves
the signal as it was), the Verilog keeps the value it had last, where the
VHDL takes the default. The same netlist written as VHDL (--out=vhdl, with
the same module and net names) has each default as `... when others;`: it
is put back into the Verilog. A GHDL that writes the default itself is
left as it is. Those cases assign with `<=`, which Verilator refuses in
combinational logic (COMBDLY): they are written with `=`, which means the
same there.

GHDL has no flip-flop with a synchronous reset: it puts the reset as a
multiplexer in front of the flip-flop, logic that reads an input port.
Verilator works out such logic at every evaluation, twice a clock, with
all the next-state logic behind it; the reference peer ran at 0.65 of its
Verilog's clocks per second that way. Where the multiplexer (or any net
that reads an input) feeds nothing but one flip-flop, it is written into
the flip-flop's always block, as a Verilog designer writes it, and the
model runs at 0.8 of the Verilog's speed.

Each entity becomes a module named after it, with its generics' values
where it has any (peer_sync2_8), the top without them; names keep the case
of their declaration. GHDL orders the files itself and leaves no library
files behind. A latch or a construct that cannot be synthesized fails.
The reference peer's VHDL goes through here, and so does a user's VHDL in
vexlor-peer-build (installed beside the model's sources for it).

    ghdl_verilog.py [--ghdl PATH] [--std 08|93] --top UNIT -o OUT.v FILE.vhd...
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile


class SynthesisError(Exception):
    """GHDL refused the design, or its Verilog could not be mended: one line.
    Where GHDL refused it, ghdl_line is GHDL's own first error line (FILE:
    LINE:COLUMN: what), for a caller that words the refusal itself."""

    def __init__(self, line, ghdl_line=None):
        super().__init__(line)
        self.ghdl_line = ghdl_line


def first_error(messages):
    """GHDL's first error line, with its file and line; the notes it writes
    before it (the RAMs it found, each with its source line) are skipped."""
    lines = [line for line in messages.splitlines() if line.strip()]
    for line in lines:
        if re.search(r":\d+:\d+:", line) and ":note:" not in line:
            return line
    for line in lines:
        if ":note:" not in line:
            return line
    return "no message"


def run_ghdl(ghdl, std, top, sources, out, options=()):
    command = [ghdl, "--synth", "--std=" + std, "--out=" + out] + list(options)
    command += (list(sources) + ["-e", top]) if sources else [top]
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
    except OSError as error:
        raise SynthesisError("cannot run %s: %s (install the Debian package ghdl)" % (ghdl, error.strerror)) from error
    if result.returncode != 0:
        line = first_error(result.stderr)
        raise SynthesisError("GHDL could not synthesize %s: %s" % (top, line), line)
    return result.stdout


def vhdl_defaults(vhdl):
    """{(module, net): default} for every `with ... select NET <=` of GHDL's
    VHDL, the default as that VHDL writes it."""
    defaults = {}
    module = None
    target = None
    for line in vhdl.splitlines():
        found = re.match(r"architecture \w+ of (\w+) is", line)
        if found:
            module = found.group(1)
            continue
        found = re.match(r"\s*with \S+ select (\w+) <=", line)
        if found:
            target = found.group(1)
            continue
        found = re.match(r"\s*(.*\S) when others;", line)
        if found and target is not None:
            defaults[(module, target)] = found.group(1)
            target = None
    return defaults


def verilog_value(value):
    """A default as GHDL's VHDL writes it, in Verilog: a net's name or a
    literal."""
    if re.fullmatch(r"[A-Za-z_]\w*", value):
        return value
    found = re.fullmatch(r'"([01XZxz-]+)"', value)
    if found:
        bits = found.group(1).replace("-", "x")
        return "%d'b%s" % (len(bits), bits)
    found = re.fullmatch(r"'([01XZxz])'", value)
    if found:
        return "1'b" + found.group(1)
    return None


def mend_cases(verilog, defaults):
    """The Verilog with the default put back into each one-hot case that
    lacks one, and the combinational cases' assignments blocking."""
    out = []
    module = None
    combinational = False
    target = None
    one_hot = True
    has_default = False
    for line in verilog.splitlines(keepends=True):
        found = re.match(r"module (\w+)", line)
        if found:
            module = found.group(1)
        if re.match(r"\s*(always|initial)", line):
            combinational = re.match(r"\s*always @\*", line) is not None
        if re.match(r"\s*case \(", line):
            target, one_hot, has_default = None, True, False
        if combinational:
            line = re.sub(r"^(\s*(\d+'b[01]+|default): \w+) <= ", r"\1 = ", line)
        found = re.match(r"\s*\d+'b([01]+): (\w+) <?= ", line)
        if found:
            one_hot = one_hot and found.group(1).count("1") == 1
            target = found.group(2)
        if re.match(r"\s*default:", line):
            has_default = True
        if re.match(r"\s*endcase", line) and target is not None and one_hot and not has_default:
            value = defaults.get((module, target))
            if value is None:
                raise SynthesisError("GHDL's Verilog has a case for %s in %s without a default, "
                                     "and its VHDL none to take" % (target, module))
            mended = verilog_value(value)
            if mended is None:
                raise SynthesisError("GHDL's default for %s in %s is %s, which cannot be written in Verilog here"
                                     % (target, module, value))
            indent = re.match(r"\s*", line).group(0)
            out.append("%s  default: %s = %s;\n" % (indent, target, mended))
            target = None
        out.append(line)
    return "".join(out)


def fold_flop_inputs(verilog):
    """The Verilog with each net that reads an input port of its module and
    feeds only one flip-flop written into that flip-flop."""
    modules = []
    for module in re.split(r"(?m)^(?=module )", verilog):
        header = re.match(r"module \w+\s*\((.*?)\);", module, re.S)
        inputs = set(re.findall(r"input\s+(?:\[[^\]]*\]\s*)?(\w+)", header.group(1))) if header else set()
        assigns = dict(re.findall(r"(?m)^  assign (\w+) = (.*);$", module))
        for clock, flop, net in re.findall(r"(?m)^  always @\(posedge (\w+)\)\n    (\w+) <= (\w+);$", module):
            value = assigns.get(net)
            if value is None or not set(re.findall(r"\w+", value)) & inputs:
                continue
            # Its declaration, its assignment and the flip-flop: nothing else reads it.
            if len(re.findall(r"\b%s\b" % net, module)) != 3:
                continue
            module = re.sub(r"(?m)^  wire (\[[^\]]*\] )?%s;\n" % net, "", module)
            module = module.replace("  assign %s = %s;\n" % (net, value), "")
            module = module.replace("  always @(posedge %s)\n    %s <= %s;\n" % (clock, flop, net),
                                    "  always @(posedge %s)\n    %s <= %s;\n" % (clock, flop, value))
        modules.append(module)
    return "".join(modules)


def synthesize(ghdl, std, top, sources, options=()):
    """The design's Verilog, as Verilator simulates it the way the VHDL runs.
    Without sources, the top is taken from a library GHDL analysed before,
    which options name (--workdir=FOLDER), with GHDL's other options."""
    verilog = run_ghdl(ghdl, std, top, sources, "verilog", options)
    vhdl = run_ghdl(ghdl, std, top, sources, "vhdl", options)
    return fold_flop_inputs(mend_cases(verilog, vhdl_defaults(vhdl)))


def main():
    parser = argparse.ArgumentParser(description="A VHDL design in Verilog, through GHDL's synthesis.")
    parser.add_argument("--ghdl", default="ghdl")
    parser.add_argument("--std", default="08", choices=["08", "93"])
    parser.add_argument("--top", required=True)
    parser.add_argument("-o", dest="output", required=True)
    parser.add_argument("sources", nargs="+")
    arguments = parser.parse_args()
    try:
        verilog = synthesize(arguments.ghdl, arguments.std, arguments.top, arguments.sources)
    except SynthesisError as error:
        print(error, file=sys.stderr)
        return 1
    # The file appears only once it is whole.
    folder = os.path.dirname(os.path.abspath(arguments.output))
    os.makedirs(folder, exist_ok=True)
    with tempfile.NamedTemporaryFile("w", dir=folder, delete=False, suffix=".part") as part:
        part.write(verilog)
    os.replace(part.name, arguments.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
