"""pytest plugin: a Vexlor link for tests, on the simulator or on a bench.

    python3 -m pytest -p vexlor.pytest_plugin                              # the simulated peer
    python3 -m pytest -p vexlor.pytest_plugin --vexlor-port /dev/parport0  # the real one
    python3 -m pytest -p vexlor.pytest_plugin --lg-env bench.yaml          # labgrid's benches

Installed, the package registers the plugin itself (entry point pytest11).
With labgrid's plugin (--lg-env), the link is a VexlorDriver's (vexlor.labgrid)
on a bench the environment file names, never another: the benches are
activated once, before any test runs, and a file that is not what it says
stops the run with one line. With several benches each test runs on each.
"""

import os

import pytest

import vexlor


def pytest_addoption(parser):
    group = parser.getgroup("vexlor", "Vexlor link")
    group.addoption("--vexlor-port", default=None,
                    help="the link the tests open: sim (default), sim:loopback, rtl, rtl:my_peer.peer, "
                         "avr:fw.elf, /dev/parport0, 378, ...; when not given, VEXLOR_TEST_PORT names it")
    group.addoption("--vexlor-mode", default=None, choices=("handshake", "epp"),
                    help="the link mode (default handshake)")
    group.addoption("--vexlor-timeout", default=None, type=float,
                    help="seconds a wait on the peer may last before the test fails (default 10; 0: no bound)")
    group.addoption("--vexlor-target", default=None,
                    help="under --lg-env: the labgrid target whose bench the tests use (default: every target "
                         "with a VexlorDriver, each test run on each)")


def _lg_env(config):
    """The environment file labgrid's plugin reads, or None."""
    try:
        path = config.getoption("--lg-env")
    except ValueError:
        return None  # labgrid's plugin is not loaded
    return path or os.environ.get("LG_ENV") or None


@pytest.hookimpl(tryfirst=True)
def pytest_configure(config):
    config.addinivalue_line("markers", "vexlor_hardware: the test needs a real port and peer; "
                                       "skipped when the port is a simulator")
    config._vexlor_benches = {}
    config._vexlor_notes = []
    path = _lg_env(config)
    if path is None:
        if config.getoption("--vexlor-target") is not None:
            raise pytest.UsageError("vexlor: --vexlor-target names a labgrid target and needs --lg-env")
        return
    # What the file names stands in for these: refused, not ignored.
    for option in ("--vexlor-port", "--vexlor-mode", "--vexlor-timeout"):
        if config.getoption(option) is not None:
            raise pytest.UsageError("vexlor: %s does not apply under --lg-env: the environment file's port says "
                                    "it (%s); drop the one or the other" % (option, path))
    if os.environ.get("VEXLOR_TEST_PORT"):
        config._vexlor_notes.append("VEXLOR_TEST_PORT=%s is not used: the environment file names the port"
                                    % os.environ["VEXLOR_TEST_PORT"])
    # labgrid's plugin loads the file after this; its errors are the user's,
    # said here in one line instead of a traceback.
    from vexlor import _bench
    _bench.check_file(path)


def pytest_sessionstart(session):
    config = session.config
    path = _lg_env(config)
    env = getattr(config, "_labgrid_env", None)
    if path is None or env is None:
        return
    from vexlor import _bench
    _bench.end_on_sigterm(config)
    _bench.say_past_capture(config)
    _bench.activate(env, path, config.getoption("--vexlor-target"), config._vexlor_benches)


def pytest_collection_modifyitems(config, items):
    # A run under --lg-env whose file has no bench never falls back to the
    # simulator: tests that want a link stop it before any runs.
    path = _lg_env(config)
    if path is None or config._vexlor_benches:
        return
    wanting = [item for item in items if set(getattr(item, "fixturenames", ())) & {"vexlor_link", "vexlor_port"}]
    if wanting:
        raise pytest.UsageError("vexlor: %s has no target with a VexlorDriver, and %s uses vexlor_link or "
                                "vexlor_port: add one (as Vexlor's page bench-farm.md shows), or run without "
                                "--lg-env for the simulator" % (path, wanting[0].nodeid))


def pytest_generate_tests(metafunc):
    benches = getattr(metafunc.config, "_vexlor_benches", {})
    if len(benches) > 1 and "vexlor_bench" in metafunc.fixturenames:
        metafunc.parametrize("vexlor_bench", list(benches), ids=list(benches), indirect=True)


@pytest.hookimpl(tryfirst=True)
def pytest_sessionfinish(session):
    # The links on the benches are closed, their ports left idle.
    benches = getattr(session.config, "_vexlor_benches", {})
    if benches:
        from vexlor import _bench
        _bench.deactivate(benches)


def pytest_unconfigure(config):
    benches = getattr(config, "_vexlor_benches", {})
    if benches:
        from vexlor import _bench
        _bench.deactivate(benches)
        _bench.close_connections(benches)
        config._vexlor_benches = {}


def port_name(config, bench=None):
    """The link the tests run against: the bench's under --lg-env, else the
    option, else VEXLOR_TEST_PORT, else the simulator."""
    benches = getattr(config, "_vexlor_benches", {})
    if benches:
        return benches[bench or next(iter(benches))].port.port
    return config.getoption("--vexlor-port") or os.environ.get("VEXLOR_TEST_PORT") or "sim"


def is_simulator(name):
    return name in ("sim", "rtl") or name.startswith(("sim:", "rtl:", "avr:"))


def pytest_report_header(config):
    benches = getattr(config, "_vexlor_benches", {})
    if not benches:
        timeout = config.getoption("--vexlor-timeout")
        return "vexlor: port %s, mode %s, time-out %s, libvexlor %s" % (
            port_name(config), config.getoption("--vexlor-mode") or "handshake",
            "none" if timeout == 0 else "%g s" % (10.0 if timeout is None else timeout), vexlor.version())
    lines = []
    if len(benches) > 1:
        lines.append("vexlor: %d benches, each test run on each, its name ending in the bench's: %s"
                     % (len(benches), ", ".join(benches)))
    for name, driver in benches.items():
        lines.append("vexlor: bench %s (labgrid target): port %s%s, mode %s, time-out %s" % (
            name, driver.port.port, " on " + driver.host if driver.host else "", driver.port.mode,
            "none" if driver.port.timeout is None else "%g s" % driver.port.timeout))
    return lines + ["vexlor: " + note for note in config._vexlor_notes]


@pytest.fixture
def vexlor_bench(request):
    """The labgrid target whose bench the test runs on (None without --lg-env)."""
    benches = getattr(request.config, "_vexlor_benches", {})
    if not benches:
        return None
    return getattr(request, "param", None) or next(iter(benches))


def pytest_runtest_setup(item):
    if not item.get_closest_marker("vexlor_hardware"):
        return
    benches = getattr(item.config, "_vexlor_benches", {})
    if benches:
        callspec = getattr(item, "callspec", None)
        bench = callspec.params.get("vexlor_bench") if callspec is not None else None
        name = port_name(item.config, bench)
        if is_simulator(name):
            pytest.skip("needs a real port (the bench's port is %s)" % name)
    elif is_simulator(port_name(item.config)):
        pytest.skip("needs a real port (--vexlor-port)")


@pytest.fixture
def vexlor_port(pytestconfig, vexlor_bench):
    """The name of the link the tests run against."""
    return port_name(pytestconfig, vexlor_bench)


@pytest.fixture
def vexlor_link(request, pytestconfig, vexlor_bench, vexlor_port):
    """A link opened on the tests' port, closed after the test; under
    --lg-env the bench's VexlorDriver, open for the whole run."""
    benches = getattr(pytestconfig, "_vexlor_benches", {})
    if benches:
        from vexlor import _bench
        driver = benches[vexlor_bench]
        # In the JUnit XML report too: the bench each test ran on.
        request.node.user_properties.append(("vexlor_bench", vexlor_bench))
        _bench.connect_again_if_lost(driver, vexlor_bench)
        yield driver
        return
    timeout = pytestconfig.getoption("--vexlor-timeout")
    timeout = 10.0 if timeout is None else timeout
    with vexlor.open(vexlor_port, mode=pytestconfig.getoption("--vexlor-mode") or "handshake",
                     timeout=timeout if timeout > 0 else None) as link:
        yield link
