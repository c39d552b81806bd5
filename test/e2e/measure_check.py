"""The report of vexlor-doctor --measure --json, read from standard input:
every figure measured is a positive whole number, each rate agrees with
the times it comes from, and what was not measured says why.

    measure_check.py PORT ON_PORT [MODE...]

PORT is the port as given, ON_PORT "peer" or "loopback plug", MODE the
link modes whose bytes must have been measured (handshake, epp).
"""
import json
import sys

MODES = ("handshake", "epp")


def check(report, port, on_port, modes):
    assert report["port"] == port, report["port"]
    assert report["platform"] in ("linux", "windows"), report["platform"]
    assert report["port_layer"], report
    assert report["on_port"] == on_port, report["on_port"]
    assert report["modes"] == list(modes), report["modes"]
    for name in ("status_read_ns", "control_write_ns", "data_write_ns", "register_samples",
                 "accesses_per_sample", "byte_rounds", "bytes_per_round", "clock_step_ns"):
        value = report[name]
        assert isinstance(value, int) and value > 0, (name, value)
    for mode in MODES:
        figures = [report[mode + suffix] for suffix in ("_write_ns", "_read_ns", "_bytes_per_second")]
        if mode not in modes:
            assert figures == [None, None, None], (mode, figures)
            assert report["not_measured"][mode], report["not_measured"]
            continue
        assert mode not in report["not_measured"], report["not_measured"]
        for value in figures:
            assert isinstance(value, int) and value > 0, (mode, figures)
        write_ns, read_ns, rate = figures
        # A byte each way in write_ns + read_ns: two bytes moved.
        expected = 2e9 / (write_ns + read_ns)
        assert abs(rate - expected) <= expected * 0.01, (mode, figures, expected)


def main():
    port, on_port = sys.argv[1], sys.argv[2]
    modes = sys.argv[3:]
    text = sys.stdin.read()
    try:
        report = json.loads(text)
        check(report, port, on_port, modes)
    except (ValueError, KeyError, AssertionError) as error:
        sys.exit("not a consistent report: %r\n%s" % (error, text))


if __name__ == "__main__":
    main()
