#!/usr/bin/env python3
"""Ctrl-C during a healthy run, of a quick peer or of a slow one: the
program ends as an interrupt ends it, and its line says where the run stood
but names no fault of the peer's.

    healthy_interrupt.py PROGRAM [VAR=VALUE...]

The signal comes from here: a shell without job control starts its
background jobs with SIGINT ignored.
"""

import os
import re
import signal
import subprocess
import sys
import time

STOP_LINE = re.compile(r"^vexlor: interrupted in -timing, byte \d+ of 102400 \([^)]*\), [^;]*; "
                       r"status 0x[0-9a-f]{2} \((.*)\)$")
NO_FAULT = ": nothing points to a fault of the peer's"


def interrupted_run(program, env, delay):
    process = subprocess.Popen([program, "-timing"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(delay)
    process.send_signal(signal.SIGINT)
    _, err = process.communicate(timeout=120)
    return process.returncode, err.decode(errors="replace").splitlines()


def main():
    program = sys.argv[1]
    env = dict(os.environ)
    for setting in sys.argv[2:]:
        name, value = setting.split("=", 1)
        env[name] = value
    # The signal must come while the command runs: sooner where the run
    # was over before it, later where the program had not begun.
    delay = 0.5
    for _ in range(8):
        status, lines = interrupted_run(program, env, delay)
        stops = [line for line in lines if line.startswith("vexlor: ")]
        if status == 0:
            delay /= 4
            continue
        if not stops and status == -signal.SIGINT:
            delay *= 2
            continue
        break
    else:
        print("FAIL: %s: no interrupt came while -timing ran" % program)
        return 1
    failures = []
    if status != -signal.SIGINT:
        failures.append("ended with status %d, not by SIGINT" % status)
    matched = [STOP_LINE.match(line) for line in stops]
    if len(stops) != 1 or not matched[0]:
        failures.append("wanted one line of where the run stood, got %r" % stops)
    elif not matched[0].group(1).endswith(NO_FAULT):
        failures.append("the line names a fault: %s" % stops[0])
    if any("broke the handshake" in line for line in lines):
        failures.append("a broken handshake: %r" % lines)
    for failure in failures:
        print("FAIL: %s: %s" % (program, failure))
    print("healthy interrupt (%s): %s" % (program, "failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
