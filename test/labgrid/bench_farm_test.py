# Benches as labgrid targets: a simulator on this PC, and "another PC" that
# is this one reached over a real SSH server, started here on a loopback
# address with throw-away keys and stopped at the end. The remote agent
# finds the package from the build tree through PYTHONPATH (the driver's
# remote_env), as a bench PC finds the installed one.
import os
import signal
import socket
import subprocess
import sys
import textwrap
import time

import labgrid  # noqa: F401 (python3-labgrid; scripts/build-and-test.sh installs it)
import pytest

import vexlor

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
EXAMPLE = os.path.join(SOURCE, "test", "python", "example_test.py")
PACKAGE = os.environ["PYTHONPATH"].split(os.pathsep)[0]
ADDRESS = "127.0.0.2"


def free_port():
    with socket.socket() as probe:
        probe.bind((ADDRESS, 0))
        return probe.getsockname()[1]


def descendants(pid):
    """The processes under `pid`, from /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        children = [child for child, of in parents.items() if of == parent]
        found += children
        todo += children
    return found


def command_of(pid):
    try:
        with open("/proc/%d/comm" % pid) as comm:
            return comm.read().strip()
    except OSError:
        return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


@pytest.fixture(scope="module")
def bench(tmp_path_factory):
    """sshd on 127.0.0.2, an ssh on PATH that knows the hosts bench-a (a
    PC with Vexlor), bench-bare (the same PC, its agent without the
    package) and bench-down (nothing listening), and the environment."""
    work = tmp_path_factory.mktemp("farm")
    for key in ("host_key", "user_key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", str(work / key)], check=True)
    (work / "authorized_keys").write_text((work / "user_key.pub").read_text())
    port = free_port()
    # sshd refuses keys in files others may write; the temp dir is ours.
    (work / "sshd_config").write_text(textwrap.dedent("""\
        ListenAddress {address}:{port}
        HostKey {work}/host_key
        AuthorizedKeysFile {work}/authorized_keys
        PidFile {work}/sshd.pid
        PermitRootLogin prohibit-password
        StrictModes no
        PasswordAuthentication no
        KbdInteractiveAuthentication no
        UsePAM no
        LogLevel ERROR
        """).format(address=ADDRESS, port=port, work=work))
    os.makedirs("/run/sshd", mode=0o755, exist_ok=True)  # sshd's privilege separation needs it
    sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", str(work / "sshd_config")],
                            stderr=open(work / "sshd.log", "w"))
    user = subprocess.run(["id", "-un"], capture_output=True, text=True, check=True).stdout.strip()
    host_key = (work / "host_key.pub").read_text().split()
    (work / "known_hosts").write_text("[%s]:%d %s %s\n" % (ADDRESS, port, host_key[0], host_key[1]))
    hosts = ""
    for name, to in (("bench-a", port), ("bench-bare", port), ("bench-down", free_port())):
        hosts += textwrap.dedent("""\
            Host {name}
                HostName {address}
                Port {to}
                HostKeyAlias [{address}]:{port}
            """).format(name=name, address=ADDRESS, to=to, port=port)
    (work / "ssh_config").write_text(hosts + textwrap.dedent("""\
        Host *
            User {user}
            IdentityFile {work}/user_key
            IdentitiesOnly yes
            UserKnownHostsFile {work}/known_hosts
            BatchMode yes
        """).format(user=user, work=work))
    (work / "bin").mkdir()
    wrapper = work / "bin" / "ssh"
    wrapper.write_text('#!/bin/sh\nexec /usr/bin/ssh -F %s/ssh_config "$@"\n' % work)
    wrapper.chmod(0o755)
    # Listening before the first test connects.
    deadline = time.monotonic() + 10
    while True:
        try:
            socket.create_connection((ADDRESS, port), timeout=1).close()
            break
        except OSError:
            assert sshd.poll() is None and time.monotonic() < deadline, (work / "sshd.log").read_text()
            time.sleep(0.05)
    yield {"work": work, "sshd": sshd, "path": "%s%s%s" % (work / "bin", os.pathsep, os.environ["PATH"])}
    for pid in [sshd.pid] + descendants(sshd.pid):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    sshd.wait(timeout=10)


def environment(bench, name, resource, env=None):
    """An environment file with one target, `resource` its port."""
    driver = "VexlorDriver: {}" if env is None else "VexlorDriver:\n        remote_env: {%s}" % ", ".join(
        "%s: %s" % item for item in env.items())
    path = bench["work"] / ("%s.yaml" % name)
    path.write_text("imports:\n  - vexlor.labgrid\ntargets:\n  main:\n"
                    "    resources:\n      %s\n    drivers:\n      %s\n" % (resource, driver))
    return str(path)


def remote(port, host="bench-a"):
    return "NetworkVexlorPort: {host: %s, port: '%s', timeout: null}" % (host, port)


def run_pytest(bench, env_file, *files):
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p",
                           "vexlor.pytest_plugin", "--lg-env", env_file] + list(files),
                          env=dict(os.environ, PATH=bench["path"]), capture_output=True, text=True, timeout=60,
                          cwd=str(bench["work"]))


@pytest.mark.parametrize("name, resource, env", [
    ("sim", "VexlorPort: {port: sim}", None),
    ("ssh", remote("sim"), {"PYTHONPATH": PACKAGE}),
])
def test_example_passes_on_every_bench(bench, name, resource, env):
    result = run_pytest(bench, environment(bench, name, resource, env), EXAMPLE)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "1 passed, 1 skipped" in result.stdout


# Each case stops before any test runs, with one line naming the host and the cause.
@pytest.mark.parametrize("name, resource, env, expected", [
    ("no_port", remote("/dev/parport9"), {"PYTHONPATH": PACKAGE}, "ERROR: vexlor: bench-a: "),
    ("unreachable", remote("sim", "bench-down"), {"PYTHONPATH": PACKAGE},
     "ERROR: vexlor: cannot reach bench-down over SSH: "),
    ("no_vexlor", remote("sim", "bench-bare"), None, "ERROR: vexlor: bench-bare has no Vexlor Python package"),
])
def test_unusable_bench_stops_the_run(bench, name, resource, env, expected):
    result = run_pytest(bench, environment(bench, name, resource, env), EXAMPLE)
    # labgrid's own INFO lines on its connections may come around it.
    lines = [line for line in (result.stdout + result.stderr).splitlines() if line.strip() and " INFO: " not in line]
    assert result.returncode == 4 and len(lines) == 1 and lines[0].startswith(expected), lines
    assert "passed" not in result.stdout


# The remote bench's own failures, in a program of their own: it activates
# the driver, says "ready" with the agent's pid, and makes the call.
CHILD = r"""
import signal, sys
from labgrid import Environment
import vexlor

signal.signal(signal.SIGINT, signal.default_int_handler)
target = Environment(sys.argv[1]).get_target()
driver = target.get_driver("VexlorDriver")
driver.write_byte(0x41)
print("ready", driver.link.agent_pid, flush=True)
try:
    driver.write_byte(0x42)
    print("no error")
except vexlor.Error as error:
    print(type(error).__name__, error.code, error.command, error.byte, error.phase)
    print(error)
target.deactivate(driver)
print("deactivated", flush=True)
"""


def start_child(bench, env_file):
    child = subprocess.Popen([sys.executable, "-c", CHILD, env_file], env=dict(os.environ, PATH=bench["path"]),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = child.stdout.readline()
    assert line.startswith("ready"), line + child.stdout.read()
    return child, int(line.split()[1])


@pytest.mark.parametrize("name, port, action, kind, text", [
    # The bench's own time-out: the same stall report as on a local port.
    ("stall", "sim:stall_after=1:timeout", None, "TimeoutError %d +42 1 answer" % vexlor.TIMED_OUT,
     "vexlor: timed out in +42, byte 1 of 1"),
    # Ctrl-C here ends the call waiting there on a peer that stopped.
    ("ctrl_c", "sim:stall_after=1", "interrupt", "Interrupted %d +42 1 answer" % vexlor.INTERRUPTED,
     "vexlor: interrupted"),
    # The SSH server's side of the connection goes away mid-call.
    ("lost", "sim:stall_after=1", "cut", "PortError %d" % vexlor.PORT_ERROR,
     "vexlor: the connection to bench-a was lost during write_byte"),
])
def test_remote_call_ends_as_a_local_one(bench, name, port, action, kind, text):
    timeout = "1" if port.endswith(":timeout") else "null"
    port = port.replace(":timeout", "")
    env_file = environment(bench, name, "NetworkVexlorPort: {host: bench-a, port: '%s', timeout: %s}"
                           % (port, timeout), {"PYTHONPATH": PACKAGE})
    child, agent = start_child(bench, env_file)
    if action is not None:
        time.sleep(0.5)
        assert child.poll() is None
        if action == "interrupt":
            child.send_signal(signal.SIGINT)
        else:
            # sshd's processes only: the agent under them sees its input end.
            for pid in descendants(bench["sshd"].pid):
                if command_of(pid) == "sshd":
                    os.kill(pid, signal.SIGKILL)
    output, _ = child.communicate(timeout=30)
    lines = output.splitlines()
    assert child.returncode == 0 and lines[0].startswith(kind) and lines[1].startswith(text), output
    # (After a cut, labgrid 0.4.1 may add at exit that it could not close
    # its own master connection.)
    assert "deactivated" in lines, output
    # The agent closed the link (the port idle) and ended.
    deadline = time.monotonic() + 10
    while alive(agent):
        assert time.monotonic() < deadline, "the agent %d on the bench still runs" % agent
        time.sleep(0.05)
