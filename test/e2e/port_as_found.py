"""A trace of the simulated port (VEXLOR_SIM_TRACE) leaves the data
register, the control register and the ECR as the program found them:
each one written at all was read before its first write, and its last
write gives it that value back.

    port_as_found.py TRACE [BASE]      (BASE: the port's, hexadecimal; 378)
"""
import sys

base = int(sys.argv[2], 16) if len(sys.argv) > 2 else 0x378
names = {base: "data", base + 2: "control", base + 0x402: "ECR"}
found, last = {}, {}
with open(sys.argv[1]) as trace:
    for line in trace:
        kind, port, value = line.split()[:3]
        port = int(port, 16)
        if port not in names:
            continue
        if kind == "r":
            found.setdefault(port, value)
        else:
            found.setdefault(port, None)
            last[port] = value
faults = []
for port, value in last.items():
    if found[port] is None:
        faults.append(f"the {names[port]} register ({port:x}) was written before it was read")
    elif value != found[port]:
        faults.append(f"the {names[port]} register ({port:x}) was found {found[port]}, left {value}")
if faults:
    sys.exit("; ".join(faults))
