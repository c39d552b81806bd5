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
PACKAGE = os.path.abspath(os.environ["PYTHONPATH"].split(os.pathsep)[0])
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
    # bench-a as the other side of a cut cable: where nothing listens.
    (work / "ssh_config_down").write_text((work / "ssh_config").read_text().replace(
        "Port %d\n    HostKeyAlias" % port, "Port %d\n    HostKeyAlias" % free_port(), 1))
    (work / "bin").mkdir()
    wrapper = work / "bin" / "ssh"
    # While the file BENCH_DOWN names exists, bench-a cannot be reached.
    wrapper.write_text('#!/bin/sh\n[ -n "$BENCH_DOWN" ] && [ -e "$BENCH_DOWN" ] && '
                       'exec /usr/bin/ssh -F %s/ssh_config_down "$@"\n'
                       'exec /usr/bin/ssh -F %s/ssh_config "$@"\n' % (work, work))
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


def pytest_command(env_file, *arguments):
    return [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-p", "vexlor.pytest_plugin",
            "--lg-env", env_file] + list(arguments)


def run_pytest(bench, env_file, *arguments, **env):
    return subprocess.run(pytest_command(env_file, *arguments), env=dict(os.environ, PATH=bench["path"], **env),
                          capture_output=True, text=True, timeout=60, cwd=str(bench["work"]))


def one_line(result):
    """The run's lines but labgrid's INFO lines on its connections and
    pytest's count of no tests."""
    return [line for line in (result.stdout + result.stderr).splitlines()
            if line.strip() and " INFO: " not in line and not line.startswith("no tests ran")]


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
    lines = one_line(result)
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


def write(bench, name, text):
    path = bench["work"] / name
    path.write_text(textwrap.dedent(text))
    return str(path)


def target(name, resource, driver="VexlorDriver: {}"):
    drivers = "    drivers:\n      %s\n" % driver if driver else ""
    return "  %s:\n    resources:\n      %s\n%s" % (name, resource, drivers)


# A file that is not what it says, or options that do not apply: one line
# and status 4 before any test, never a run on the simulator instead.
@pytest.mark.parametrize("name, targets, arguments, expected", [
    ("no_driver", target("main", "VexlorPort: {port: /dev/parport3}", None), [],
     "the target main in {path} has a VexlorPort but no VexlorDriver"),
    ("bad_name", target("main", "VexlorPort: {port: simm}"), [], "the target main in {path}: simm is not a link name"),
    ("bad_setting", target("main", "VexlorPort: {port: 'sim:stall_aftr=5'}"), [],
     "the target main in {path}: stall_aftr is not a setting of the simulated peer"),
    ("bad_mode", target("main", "VexlorPort: {port: sim, mode: EPP}"), [],
     "the target main in {path}: VexlorPort: mode 'EPP' is neither handshake nor epp"),
    ("negative_timeout", target("main", "VexlorPort: {port: sim, timeout: -1}"), [],
     "the target main in {path}: VexlorPort: timeout -1 is not a time in seconds above 0"),
    ("zero_timeout", target("main", "VexlorPort: {port: sim, timeout: 0}"), [],
     "the target main in {path}: VexlorPort: timeout 0 is not a time in seconds above 0"),
    ("text_timeout", target("main", "VexlorPort: {port: sim, timeout: '2s'}"), [],
     "the target main in {path}: VexlorPort: timeout '2s' is not a time in seconds above 0"),
    ("two_ports", target("main", "VexlorPort: {port: sim}\n      NetworkVexlorPort: {host: bench-a, port: sim}"),
     [], "the target main in {path} has 2 Vexlor ports"),
    ("unknown_attribute", target("main", "VexlorPort: {port: sim, prot: 3}"), [],
     "the target main in {path}: VexlorPort has no attribute prot (it has port, mode, timeout)"),
    ("driver_only", "  main:\n    drivers:\n      VexlorDriver: {}\n", [],
     "the target main in {path} has a VexlorDriver but no VexlorPort or NetworkVexlorPort"),
    ("no_bench", "  main:\n    resources: {}\n", [], "{path} has no target with a VexlorDriver"),
    ("port_option", target("main", "VexlorPort: {port: sim}"), ["--vexlor-port", "sim"],
     "--vexlor-port does not apply under --lg-env"),
    ("no_such_target", target("main", "VexlorPort: {port: sim}"), ["--vexlor-target", "bench-9"],
     "--vexlor-target bench-9: {path} has no such target (it has main)"),
    ("no_imports", None, [], "the target main in {path} names VexlorPort, but the file does not import vexlor.labgrid"),
    ("not_yaml", "", [], "{path}: Error in configuration file"),
])
def test_bench_file_not_as_it_says_stops_the_run(bench, name, targets, arguments, expected):
    if name == "no_imports":
        text = "targets:\n" + target("main", "VexlorPort: {port: sim}")
    elif name == "not_yaml":
        text = "imports: [vexlor.labgrid\n"
    else:
        text = "imports:\n  - vexlor.labgrid\ntargets:\n" + targets
    write(bench, name + ".yaml", text)
    result = run_pytest(bench, name + ".yaml", EXAMPLE, *arguments)
    lines = one_line(result)
    assert result.returncode == 4 and len(lines) == 1, lines
    assert lines[0].startswith("ERROR: vexlor: " + expected.format(path=name + ".yaml")), lines
    assert "passed" not in result.stdout


FARM = "imports:\n  - vexlor.labgrid\ntargets:\n" + target("here", "VexlorPort: {port: sim}") + target(
    "there", remote("sim"), "VexlorDriver:\n        remote_env: {PYTHONPATH: %s}" % PACKAGE)


def test_farm_of_two_benches_in_one_run(bench):
    env_file = write(bench, "farm.yaml", FARM)
    result = run_pytest(bench, env_file, EXAMPLE, "-vv")
    assert result.returncode == 0, result.stdout + result.stderr
    assert "vexlor: bench here (labgrid target): port sim, mode handshake" in result.stdout
    assert "vexlor: bench there (labgrid target): port sim on bench-a" in result.stdout
    for name in ("here", "there"):
        assert "test_peer_processes_as_the_host_does[%s] PASSED" % name in result.stdout, result.stdout
    # One of them by name.
    result = run_pytest(bench, env_file, EXAMPLE, "-v", "--vexlor-target", "there")
    assert result.returncode == 0 and "1 passed, 1 skipped" in result.stdout, result.stdout + result.stderr
    assert "bench there" in result.stdout and "bench here" not in result.stdout


# Tests on a remote bench whose connection the second test cuts: the SSH
# server's processes for it are killed (and with BENCH_DOWN, bench-a stops
# answering).
CUT_TESTS = r"""
import os, signal

def sessions():
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % entry) as stat:
                fields = stat.read().rsplit(")", 1)
            if "(sshd" in fields[0] and int(fields[1].split()[1]) == int(os.environ["SSHD"]):
                found.append(int(entry))
        except (OSError, ValueError, IndexError):
            pass
    return found

def test_before(vexlor_link):
    vexlor_link.write_byte(1)
    assert vexlor_link.read_byte() == 1

def test_cut(vexlor_link):
    if os.environ.get("BENCH_DOWN"):
        open(os.environ["BENCH_DOWN"], "w").close()
    for pid in sessions():
        os.kill(pid, signal.SIGKILL)
    vexlor_link.write_byte(2)
    vexlor_link.read_byte()

def test_after(vexlor_link):
    vexlor_link.write_byte(3)
    assert vexlor_link.read_byte() == 3

def test_last(vexlor_link):
    vexlor_link.write_byte(4)
    assert vexlor_link.read_byte() == 4
"""


@pytest.mark.parametrize("down", [False, True], ids=["connects_again", "cannot_connect_again"])
def test_lost_connection_costs_one_test(bench, down):
    env_file = environment(bench, "cut", remote("sim:loopback"), {"PYTHONPATH": PACKAGE})
    tests = write(bench, "cut_test.py", CUT_TESTS)
    flag = bench["work"] / "down"
    env = {"SSHD": str(bench["sshd"].pid)}
    if down:
        env["BENCH_DOWN"] = str(flag)
    try:
        result = run_pytest(bench, env_file, tests, "-rA", **env)
    finally:
        if flag.exists():
            flag.unlink()
    output = result.stdout + result.stderr
    assert "FAILED cut_test.py::test_cut" in output, output
    assert "vexlor.PortError: vexlor: the connection to bench-a was lost during write_byte" in output, output
    if not down:
        assert result.returncode == 1 and "1 failed, 3 passed" in output, output
    else:
        # The run stops there, with the host and the cause.
        assert result.returncode == 2 and "1 passed" in output and "test_last" not in output, output
        assert "Exit: vexlor: cannot reach bench-a over SSH: " in output, output
        assert "(the connection to the bench main was lost in an earlier test)" in output, output


def labgrid_processes(bench):
    """Processes of this test's SSH client (not the server): its master,
    keep-alive and agent connections."""
    found = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                words = cmdline.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        if words and words[0].endswith("ssh") and any(str(bench["work"]) in word for word in words) \
                and alive(int(entry)):
            found.append((int(entry), " ".join(words)))
    return found


def agents(bench):
    return [pid for pid in descendants(bench["sshd"].pid) if command_of(pid) == "python3" and alive(pid)]


STALL_TEST = r"""
import os

def test_stall(vexlor_link):
    vexlor_link.write_byte(0x41)
    open(os.environ["CALLING"], "w").close()
    vexlor_link.write_byte(0x42)  # the peer stops answering
"""


# Ctrl-C at the terminal (SIGINT to the whole process group) once, three
# times with an agent that no longer answers, and SIGTERM: each ends the
# run, the agent, labgrid's master connection and its folder.
@pytest.mark.parametrize("way", ["ctrl_c", "ctrl_c_3_frozen", "sigterm"])
def test_every_way_out_leaves_nothing(bench, way):
    env_file = environment(bench, way, remote("sim:stall_after=1"), {"PYTHONPATH": PACKAGE})
    tests = write(bench, "stall_test.py", STALL_TEST)
    calling = bench["work"] / ("calling-" + way)
    child = subprocess.Popen(pytest_command(env_file, tests), cwd=str(bench["work"]), start_new_session=True,
                             env=dict(os.environ, PATH=bench["path"], CALLING=str(calling)),
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + 30
        while not calling.exists():
            assert child.poll() is None and time.monotonic() < deadline, child.communicate()[0]
            time.sleep(0.05)
        time.sleep(0.5)
        folders = [word.split("=", 1)[1].rsplit("/", 1)[0] for _, line in labgrid_processes(bench)
                   for word in line.split() if word.startswith("ControlPath=")]
        assert folders and agents(bench)
        frozen = agents(bench)
        if way == "sigterm":
            child.send_signal(signal.SIGTERM)
        elif way == "ctrl_c":
            os.killpg(child.pid, signal.SIGINT)
        else:
            for pid in frozen:
                os.kill(pid, signal.SIGSTOP)
            for _ in range(3):
                os.killpg(child.pid, signal.SIGINT)
                time.sleep(1.5)
        output = child.communicate(timeout=30)[0]
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    if way == "ctrl_c_3_frozen":
        assert "vexlor: waiting up to 10 s for bench-a to end its call" in output, output
        for pid in frozen:
            os.kill(pid, signal.SIGCONT)
    # Ctrl-C ends pytest with its status 2, or Python by SIGINT as the
    # shell expects of an interrupted program.
    assert child.returncode in ((143,) if way == "sigterm" else (2, -signal.SIGINT)), output
    assert "Traceback" not in output, output
    deadline = time.monotonic() + 10
    while labgrid_processes(bench) or agents(bench):
        assert time.monotonic() < deadline, (labgrid_processes(bench), agents(bench), output)
        time.sleep(0.1)
    assert not any(os.path.exists(folder) for folder in folders), (folders, output)


def test_ctrl_c_while_the_bench_connects_leaves_nothing(bench):
    # A bench PC slow to start the agent: Ctrl-C while the driver waits.
    slow = bench["work"] / "slow_python"
    slow.write_text('#!/bin/sh\nsleep 4\nexec python3 "$@"\n')
    slow.chmod(0o755)
    env_file = write(bench, "slow.yaml", "imports:\n  - vexlor.labgrid\ntargets:\n" + target(
        "main", remote("sim"), "VexlorDriver:\n        remote_python: %s\n        remote_env: {PYTHONPATH: %s}"
        % (slow, PACKAGE)))
    child = subprocess.Popen(pytest_command(env_file, EXAMPLE), cwd=str(bench["work"]), start_new_session=True,
                             env=dict(os.environ, PATH=bench["path"]), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    try:
        deadline = time.monotonic() + 30
        while not any(command_of(pid) == "sleep" for pid in descendants(bench["sshd"].pid)):
            assert child.poll() is None and time.monotonic() < deadline, child.communicate()[0]
            time.sleep(0.05)
        folders = [word.split("=", 1)[1].rsplit("/", 1)[0] for _, line in labgrid_processes(bench)
                   for word in line.split() if word.startswith("ControlPath=")]
        os.killpg(child.pid, signal.SIGINT)
        output = child.communicate(timeout=30)[0]
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 2 and "passed" not in output, output
    deadline = time.monotonic() + 10
    while labgrid_processes(bench) or [pid for pid in descendants(bench["sshd"].pid) if command_of(pid) != "sshd"]:
        assert time.monotonic() < deadline, (labgrid_processes(bench), output)
        time.sleep(0.1)
    assert folders and not any(os.path.exists(folder) for folder in folders), (folders, output)
