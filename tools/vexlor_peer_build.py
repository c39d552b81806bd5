#!/usr/bin/python3
"""vexlor-peer-build: a peer model file from a peer's Verilog, SystemVerilog
and VHDL, for vexlor-rtl (VEXLOR_RTL_PEER) and the library's "rtl:PATH"
links. VHDL goes through GHDL's synthesis to Verilog, then everything
through Verilator into a shared object with the model table of
peer_model.h. GHDL's Verilog is mended on the way (ghdl_verilog.py, as
for the reference peer's VHDL): as GHDL 2.0 writes it, a VHDL case keeps
its last value where the VHDL takes the default. The work folder of each
output is kept, so that building again from unchanged sources only
relinks nothing and copies the file.

Status 0: built; 1: the design was refused (it does not compile, is not
synthesisable or does not have the port's pins); 2: the command was wrong
(an option, a file that is not there or of neither language, a tool that
is not installed)."""

import hashlib
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

PROGRAM = "vexlor-peer-build"
USAGE = ("usage: vexlor-peer-build --top TOP -o MODEL [--vhdl-std 08|93] SOURCE...\n"
         "  SOURCE: Verilog (.v), SystemVerilog (.sv) or VHDL (.vhd, .vhdl) files, freely mixed\n"
         "  then: VEXLOR_RTL_PEER=MODEL vexlor-rtl -process, or pytest --vexlor-port rtl:MODEL\n")

# The pins, as the reference peer (peer/peer.v) has them.
PINS = (("clk", "input", 1), ("rst", "input", 1), ("nstrobe", "input", 1), ("nautofd", "input", 1),
        ("init", "input", 1), ("nselect_in", "input", 1), ("busy", "output", 1), ("d_in", "input", 8),
        ("d_out", "output", 8), ("d_oe", "output", 1))
VERILOG_ENDINGS = (".v", ".sv")
VHDL_ENDINGS = (".vhd", ".vhdl")
WRAPPER = "vexlor_vhdl_top"
ELF_MAGIC = b"\x7fELF"


class Refusal(Exception):
    def __init__(self, status, line):
        super().__init__(line)
        self.status = status
        self.line = line


def model_dir():
    """The model's own sources (peer_model.cpp and its headers): beside the
    build tree's copy of this script, or in the installed share folder."""
    configured = "@VEXLOR_PEER_MODEL_DIR@"
    if not configured.startswith("@") and os.path.isdir(configured):
        return configured
    here = os.path.dirname(os.path.realpath(__file__))
    return os.path.join(os.path.dirname(here), "share", "vexlor", "peer-model")


def ghdl_verilog():
    """The step from GHDL's netlist to Verilog that simulates as the VHDL
    runs: the source tree's for the build tree's copy of this script,
    beside the model's sources once installed. No byte code is left
    beside it: the installed folder is the package's."""
    configured = "@VEXLOR_GHDL_VERILOG_DIR@"
    folder = configured if not configured.startswith("@") and os.path.isdir(configured) else model_dir()
    path = os.path.join(folder, "ghdl_verilog.py")
    if not os.path.isfile(path):
        raise Refusal(2, "%s is not there (install the package vexlor again)" % path)
    sys.dont_write_bytecode = True
    found = importlib.util.spec_from_file_location("ghdl_verilog", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def parse_arguments(arguments):
    top = output = None
    vhdl_std = "08"
    sources = []
    i = 0
    while i < len(arguments):
        argument = arguments[i]
        if argument in ("-h", "--help"):
            sys.stdout.write(USAGE)
            sys.exit(0)
        if argument in ("--top", "-o", "--vhdl-std"):
            if i + 1 == len(arguments):
                raise Refusal(2, "%s needs a value (%s)" % (argument, USAGE.splitlines()[0]))
            value = arguments[i + 1]
            if argument == "--top":
                top = value
            elif argument == "-o":
                output = value
            elif value in ("08", "2008", "93", "1993"):
                vhdl_std = value[-2:]
            else:
                raise Refusal(2, "--vhdl-std %s is not a VHDL standard this takes (use 08 or 93)" % value)
            i += 2
            continue
        if argument.startswith("-") and argument != "-":
            raise Refusal(2, "%s is not an option (%s)" % (argument, USAGE.splitlines()[0]))
        sources.append(argument)
        i += 1
    if top is None or output is None or not sources:
        raise Refusal(2, "name the top, the model file and the sources (%s)" % USAGE.splitlines()[0])
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_$]*", top):
        raise Refusal(2, "--top %s is not a module or entity name" % top)
    return top, output, vhdl_std, sources


def check_sources(sources, output):
    verilog, vhdl = [], []
    for source in sources:
        if not os.path.isfile(source):
            reason = "is a folder" if os.path.isdir(source) else "is not there"
            raise Refusal(2, "%s %s (name the peer's source files)" % (source, reason))
        lower = source.lower()
        if lower.endswith(VERILOG_ENDINGS):
            verilog.append(os.path.abspath(source))
        elif lower.endswith(VHDL_ENDINGS):
            vhdl.append(os.path.abspath(source))
        else:
            raise Refusal(2, "%s is neither Verilog (.v, .sv) nor VHDL (.vhd, .vhdl)" % source)
    absolute = os.path.abspath(output)
    if absolute in verilog + vhdl:
        raise Refusal(2, "-o %s is one of the sources (name the model file, as my_peer.peer)" % output)
    if os.path.isdir(output):
        raise Refusal(2, "-o %s is a folder (name the model file, as my_peer.peer)" % output)
    if os.path.exists(output) and not is_model(output):
        raise Refusal(2, "-o %s is there and is not a peer model: not written over (name another file)" % output)
    return verilog, vhdl


def is_model(path):
    try:
        with open(path, "rb") as file:
            return file.read(4) == ELF_MAGIC
    except OSError:
        return False


def tool(name, package):
    found = shutil.which(name)
    if found is None:
        raise Refusal(2, "%s is not installed (install the Debian package %s)" % (name, package))
    return found


def display(path):
    """A file as the user named it: relative to the current folder when
    inside it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def first_error(output, pattern):
    """The tool's first line that matches, its file named as the user
    named it."""
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return shown(next((line for line in lines if re.search(pattern, line)), lines[0] if lines else "(no message)"))


def shown(line):
    """A tool's line with its file named as the user named it."""
    return re.sub(r"(/[^:\s]+)(?=:\d)", lambda match: display(match.group(1)), line, count=1)


def run(command, cwd=None):
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            universal_newlines=True, errors="replace")
    return result.returncode, result.stdout


def declared(paths, pattern):
    """Names a pattern declares in files, with the file and line of each."""
    found = {}
    for path in paths:
        with open(path, errors="replace") as file:
            for number, line in enumerate(file, 1):
                line = re.sub(r"(//|--).*", "", line)
                for match in re.finditer(pattern, line, re.IGNORECASE if path.lower().endswith(VHDL_ENDINGS) else 0):
                    found.setdefault(match.group(1), (path, number))
    return found


def vhdl_to_verilog(ghdl, vhdl, vhdl_std, top_entity, verilog_modules, verilog, work):
    """GHDL reads the VHDL (its own first error line where it cannot) and
    synthesises the top, if it is an entity, and each entity the Verilog
    instantiates, into one Verilog file, mended as ghdl_verilog.py mends
    it; its empty stand-ins for the Verilog's own modules are left out."""
    synthesis = ghdl_verilog()
    library = os.path.join(work, "ghdl")
    shutil.rmtree(library, ignore_errors=True)
    os.makedirs(library)
    options = ["--workdir=" + library, "-fsynopsys"]
    std = ["--std=" + vhdl_std] + options
    status, output = run([ghdl, "-i"] + std + vhdl)
    if status != 0:
        raise Refusal(1, "the peer's VHDL does not compile: " + first_error(output, r":\d+:\d+:"))
    entities = declared(vhdl, r"^\s*entity\s+([A-Za-z][A-Za-z0-9_]*)\s+is\b")
    used = set()
    text = "\n".join(open(path, errors="replace").read() for path in verilog)
    for entity in entities:
        if re.search(r"\b%s\b" % re.escape(entity), text):
            used.add(entity)
    if top_entity is not None:
        used.add(top_entity)
    modules = {}
    order = []
    for entity in sorted(used):
        status, output = run([ghdl, "-m"] + std + [entity])
        if status != 0:
            raise Refusal(1, "the peer's VHDL does not compile: " + first_error(output, r":\d+:\d+:"))
        try:
            output = synthesis.synthesize(ghdl, vhdl_std, entity, [], options)
        except synthesis.SynthesisError as error:
            if error.ghdl_line is None:
                raise Refusal(1, "the peer's VHDL cannot be taken to Verilog: %s" % error) from error
            raise Refusal(1, "the peer's VHDL cannot be synthesised: %s (the peer must be synthesisable: it goes "
                          "into the FPGA)" % shown(error.ghdl_line)) from error
        for match in re.finditer(r"^module (\S+)\n.*?^endmodule\n", output, re.MULTILINE | re.DOTALL):
            name = match.group(1)
            if name in modules or name in verilog_modules:
                continue
            modules[name] = match.group(0)
            order.append(name)
    # GHDL's netlist is not the user's to tidy.
    text = ("/* verilator lint_off UNUSED */\n/* verilator lint_off DECLFILENAME */\n"
            "/* verilator lint_off WIDTH */\n/* verilator lint_off PINCONNECTEMPTY */\n"
            "/* verilator lint_off INITIALDLY */\n")
    text += "".join(modules[name] + "\n" for name in order)
    text += ("/* verilator lint_on UNUSED */\n/* verilator lint_on DECLFILENAME */\n"
             "/* verilator lint_on WIDTH */\n/* verilator lint_on PINCONNECTEMPTY */\n"
             "/* verilator lint_on INITIALDLY */\n")
    path = os.path.join(work, "vhdl_synth.v")
    write_if_changed(path, text)
    top_module = None
    if top_entity is not None:
        top_module = next((name for name in order if name.lower() == top_entity.lower()), None)
    return path, top_module


def write_if_changed(path, text):
    """A generated source, written only when it differs: Verilator and
    make then see unchanged sources as unchanged and build nothing again."""
    if os.path.exists(path):
        with open(path) as file:
            if file.read() == text:
                return
    with open(path, "w") as file:
        file.write(text)


def folders_of(paths):
    folders = []
    for path in paths:
        folder = os.path.dirname(path)
        if folder not in folders:
            folders.append(folder)
    return ["-I" + folder for folder in folders]


def read_ports(verilator, top, sources, includes, work):
    """The top's ports as Verilator reads them: name, direction, left and
    right (None for one bit; "" where it is no plain vector), and where."""
    xml_dir = os.path.join(work, "ports")
    shutil.rmtree(xml_dir, ignore_errors=True)
    status, output = run([verilator, "--xml-only", "-Wno-fatal", "--top-module", top, "--Mdir", xml_dir]
                         + includes + sources)
    if status != 0:
        if re.search(r"--top-module '[^']*' was not found", output):
            raise Refusal(1, "there is no module or entity %s in the sources" % top)
        line = first_error(output, r"%Error")
        timing = re.match(r"%Error-NEEDTIMINGOPT: (\S+:\d+:\d+): ", line)
        if timing:
            raise Refusal(1, "the peer's Verilog cannot be synthesised: %s: a delay or a wait for time (the peer "
                          "must be synthesisable: it goes into the FPGA)" % timing.group(1))
        line = re.sub(r"^%Error[^:]*: ", "", line)
        advice = ""
        missing = re.search(r"Cannot find file containing module: '([^']*)'", line)
        if missing:
            advice = " (add the file that holds module %s)" % missing.group(1)
        include = re.search(r"Cannot find include file: (\S+)", line)
        if include:
            advice = " (put %s beside one of the sources)" % include.group(1)
        raise Refusal(1, "the peer's Verilog does not compile: %s%s" % (line, advice))
    tree = ElementTree.parse(os.path.join(xml_dir, "V%s.xml" % top))
    root = tree.getroot()
    files = {item.get("id"): item.get("filename") for item in root.iter("file")}
    types = {}
    for item in root.iter():
        if item.tag in ("basicdtype", "refdtype") and item.get("id") is not None:
            types[item.get("id")] = item
    ports = []
    for module in root.iter("module"):
        if module.get("topModule") != "1":
            continue
        for var in module.iter("var"):
            if var.get("pinIndex") is None:
                continue
            kind = types.get(var.get("dtype_id"))
            for _ in range(8):
                if kind is None or kind.tag != "refdtype":
                    break
                kind = types.get(kind.get("sub_dtype_id"))
            if kind is None or kind.tag != "basicdtype":
                left = right = ""
            else:
                left, right = kind.get("left"), kind.get("right")
            loc = (var.get("loc") or "").split(",")
            where = (files.get(loc[0], "?"), int(loc[1])) if len(loc) > 1 else ("?", 0)
            ports.append({"name": var.get("name"), "dir": var.get("dir"), "left": left, "right": right,
                          "where": where})
        break
    return ports


def port_text(direction, left, right, name):
    if left is None:
        return "%s %s" % (direction, name)
    if left == "":
        return "%s %s (not a plain vector)" % (direction, name)
    return "%s [%s:%s] %s" % (direction, left, right, name)


def wanted_text(name, direction, width):
    return port_text(direction, None, None, name) if width == 1 else port_text(direction, str(width - 1), "0", name)


def check_ports(ports, top, top_where, vhdl_ports, kind):
    """One line for each port that keeps the design from serving the
    port, naming file and line; empty when the pins fit. VHDL's names are
    the same in any letters; Verilog's are not."""
    problems = []
    by_name = {port["name"]: port for port in ports}
    if vhdl_ports is not None:
        by_name = {port["name"].lower(): port for port in ports}

    def where_of(port):
        if vhdl_ports is not None:
            return vhdl_ports.get(port["name"].lower(), top_where)
        return port["where"]

    for name, direction, width in PINS:
        wanted = wanted_text(name, direction, width)
        port = by_name.get(name)
        if port is None:
            others = [p["name"] for p in ports if p["name"].lower() == name]
            if others:
                problems.append((where_of(by_name.get(others[0], {"name": others[0], "where": top_where})),
                                 "%s %s has no port %s but %s: Verilog's names are case-sensitive (vexlor-rtl "
                                 "needs %s)" % (kind, top, name, others[0], wanted)))
            else:
                problems.append((top_where, "%s %s has no port %s (vexlor-rtl needs %s)" % (kind, top, name, wanted)))
            continue
        have = port_text(port["dir"], port["left"], port["right"], port["name"])
        fits = port["dir"] == direction
        if port["left"] is None:
            fits = fits and width == 1
        elif port["left"] == "" or int(port["left"]) < int(port["right"]):
            fits = False
        else:
            fits = fits and int(port["left"]) - int(port["right"]) + 1 == width
        if not fits:
            problems.append((where_of(port), "%s %s has %s (vexlor-rtl needs %s)" % (kind, top, have, wanted)))
    for port in ports:
        if port["dir"] == "inout":
            have = port_text("inout", port["left"], port["right"], port["name"])
            problems.append((where_of(port), "%s %s has %s: vexlor-rtl drives no inout port; split the data bus "
                             "into d_in, d_out and d_oe (high while the peer drives the lines)" % (kind, top, have)))
    return ["%s:%d: %s" % (display(path), line, text) for (path, line), text in problems]


def vhdl_port_lines(path, entity):
    """Where each port of an entity is declared in its VHDL: lower-case
    name to (file, line)."""
    found = {}
    inside = False
    with open(path, errors="replace") as file:
        for number, line in enumerate(file, 1):
            code = re.sub(r"--.*", "", line)
            if re.search(r"^\s*entity\s+%s\s+is\b" % re.escape(entity), code, re.IGNORECASE):
                inside = True
            elif inside and re.search(r"^\s*end\b", code, re.IGNORECASE):
                break
            elif inside:
                for match in re.finditer(r"(?:\(|^|;)\s*([A-Za-z][A-Za-z0-9_, ]*?)\s*:\s*(in|out|inout|buffer)\b",
                                         code, re.IGNORECASE):
                    for name in match.group(1).split(","):
                        found.setdefault(name.strip().lower(), (path, number))
    return found


def write_wrapper(ports, top_module, work):
    """The VHDL top under the pins' own names: its ports beyond the pins
    held at 0 or left open."""
    by_name = {port["name"].lower(): port for port in ports}
    lines = ["module %s (" % WRAPPER]
    declarations = []
    for name, direction, width in PINS:
        declarations.append("    %s %s%s" % (direction, "[%d:0] " % (width - 1) if width > 1 else "", name))
    lines.append(",\n".join(declarations) + ");")
    connections = []
    for port in ports:
        name = port["name"]
        if name.lower() in dict((pin[0], pin) for pin in PINS):
            connections.append("        .%s(%s)" % (name, name.lower()))
        elif port["dir"] == "input":
            width = 1 if port["left"] in (None, "") else abs(int(port["left"]) - int(port["right"])) + 1
            connections.append("        .%s(%d'b0)" % (name, width))
        else:
            connections.append("        .%s()" % name)
    lines.append("    %s peer (\n%s);" % (top_module, ",\n".join(connections)))
    lines.append("endmodule")
    path = os.path.join(work, WRAPPER + ".v")
    write_if_changed(path, "/* verilator lint_off PINCONNECTEMPTY */\n" + "\n".join(lines) + "\n")
    return path


def work_folder(output, top):
    """A folder of its own for each model file and top, kept between
    builds."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    key = hashlib.sha256(("%s\0%s" % (os.path.abspath(output), top)).encode()).hexdigest()[:16]
    folder = os.path.join(base, "vexlor", "peer-build", key)
    try:
        os.makedirs(folder, exist_ok=True)
        return folder
    except OSError:
        return tempfile.mkdtemp(prefix="vexlor-peer-build-")


def build(verilator, top_module, top, sources, includes, work, output):
    source_dir = model_dir()
    if not os.path.isfile(os.path.join(source_dir, "peer_model.cpp")):
        raise Refusal(2, "the model's own sources are not in %s (install the package vexlor again)" % source_dir)
    glue = os.path.join(work, "peer_model_file.cpp")
    text = ('#define VEXLOR_PEER_MODEL_FILE 1\n#define VEXLOR_PEER_MODEL_TOP "%s"\n#include "%s"\n'
            % (top, os.path.join(source_dir, "peer_model.cpp")))
    write_if_changed(glue, text)
    obj = os.path.join(work, "obj")
    flags = ("-fPIC -fvisibility=hidden -I%s -include %s -DVL_PRINTF=vexlor_peer_printf -DVL_USER_STOP "
             "-DVL_USER_FINISH -DVL_USER_FATAL" % (source_dir, os.path.join(source_dir, "peer_model_print.h")))
    command = [verilator, "--cc", "--exe", "--build", "-j", "2", "--top-module", top_module, "--prefix", "Vpeer",
               "--Mdir", obj, "-o", "peer_model.so", "-O3", "--x-assign", "fast", "--x-initial", "0", "--trace",
               "--assert", "-Wno-fatal", "-CFLAGS", flags,
               "-LDFLAGS", "-shared -Wl,-Bsymbolic -Wl,--exclude-libs,ALL",
               "-MAKEFLAGS", "OPT_FAST=-O2 OPT_SLOW=-O1 OPT_GLOBAL=-O2"] + includes + [glue] + sources
    environment = dict(os.environ)
    if shutil.which("ccache") and "OBJCACHE" not in environment:
        environment["OBJCACHE"] = "ccache"
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
                            errors="replace", env=environment)
    log = os.path.join(work, "build.log")
    with open(log, "w") as file:
        file.write(result.stdout)
    if result.returncode != 0:
        raise Refusal(1, "the model of %s did not build: %s (the whole log: %s)"
                      % (top, first_error(result.stdout, r"%Error|error:"), log))
    # Verilator's warnings on the user's design are theirs to see.
    for line in result.stdout.splitlines():
        if line.startswith("%Warning"):
            sys.stderr.write(line + "\n")
    # Written beside the model and moved over it: the model file is
    # either the old one or the whole new one, never half of one.
    built = os.path.join(obj, "peer_model.so")
    folder = os.path.dirname(os.path.abspath(output))
    handle, temporary = tempfile.mkstemp(prefix=".%s." % os.path.basename(output), dir=folder)
    try:
        with os.fdopen(handle, "wb") as target, open(built, "rb") as source:
            shutil.copyfileobj(source, target)
        os.chmod(temporary, 0o755)
        os.replace(temporary, output)
    except BaseException:
        os.unlink(temporary)
        raise


def build_model(arguments):
    started = time.monotonic()
    top, output, vhdl_std, sources = parse_arguments(arguments)
    verilog, vhdl = check_sources(sources, output)
    verilator = tool("verilator", "verilator")
    tool("make", "make")
    tool("g++", "g++")
    ghdl = tool("ghdl", "ghdl") if vhdl else None
    modules = declared(verilog, r"^\s*module\s+([A-Za-z_][A-Za-z0-9_$]*)")
    entities = declared(vhdl, r"^\s*entity\s+([A-Za-z][A-Za-z0-9_]*)\s+is\b")
    top_entity = None
    if top not in modules:
        top_entity = next((name for name in entities if name.lower() == top.lower()), None)
        if top_entity is None:
            raise Refusal(1, "there is no module or entity %s in %s" % (top, ", ".join(sources)))
    work = work_folder(output, top)
    verilog_sources = list(verilog)
    top_module = top
    if vhdl:
        synthesised, vhdl_top = vhdl_to_verilog(ghdl, vhdl, vhdl_std, top_entity, modules, verilog, work)
        verilog_sources.append(synthesised)
        if top_entity is not None:
            top_module = vhdl_top
    includes = folders_of(verilog)
    ports = read_ports(verilator, top_module, verilog_sources, includes, work)
    if top_entity is not None:
        path, line = entities[top_entity]
        problems = check_ports(ports, top, (path, line), vhdl_port_lines(path, top_entity), "entity")
    else:
        problems = check_ports(ports, top, modules[top], None, "module")
    if problems:
        raise Refusal(1, "\n".join(problems))
    if top_entity is not None:
        verilog_sources.append(write_wrapper(ports, top_module, work))
        top_module = WRAPPER
    build(verilator, top_module, top, verilog_sources, includes, work, output)
    sys.stderr.write("%s: %s is the model of %s (%.0f s); run it with VEXLOR_RTL_PEER=%s vexlor-rtl, or "
                     "--vexlor-port rtl:%s\n" % (PROGRAM, output, top, time.monotonic() - started, output,
                                                 output if "/" in output else "./" + output))


def main(arguments=None):
    arguments = sys.argv[1:] if arguments is None else arguments
    output = None
    try:
        if "-o" in arguments and arguments.index("-o") + 1 < len(arguments):
            output = arguments[arguments.index("-o") + 1]
        build_model(arguments)
        return 0
    except Refusal as refusal:
        # A model of sources that were refused is not left to pass for
        # theirs.
        if output is not None and is_model(output):
            os.unlink(output)
        for line in refusal.line.splitlines():
            sys.stderr.write("%s: %s\n" % (PROGRAM, line))
        return refusal.status
    except KeyboardInterrupt:
        return 130


if __name__ == "__main__":
    sys.exit(main())
