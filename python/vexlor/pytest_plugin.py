"""pytest plugin: a Vexlor link for tests, on the simulator or on a bench.

    python3 -m pytest -p vexlor.pytest_plugin                              # the simulated peer
    python3 -m pytest -p vexlor.pytest_plugin --vexlor-port /dev/parport0  # the real one
    python3 -m pytest --lg-env bench.yaml                                  # a labgrid target's

Installed, the package registers the plugin itself (entry point pytest11).
With labgrid's plugin and an environment whose main target has a
VexlorDriver (vexlor.labgrid), the link is that driver's: activated once,
before any test runs, so that a bench that cannot be used stops the run
with one line.
"""

import os

import pytest

import vexlor


def pytest_addoption(parser):
    group = parser.getgroup("vexlor", "Vexlor link")
    group.addoption("--vexlor-port", default=None,
                    help="the link the tests open: sim (default), sim:loopback, rtl, rtl:my_peer.peer, "
                         "avr:fw.elf, /dev/parport0, 378, ...; when not given, VEXLOR_TEST_PORT names it")
    group.addoption("--vexlor-mode", default="handshake", choices=("handshake", "epp"),
                    help="the link mode (default handshake)")
    group.addoption("--vexlor-timeout", default=10.0, type=float,
                    help="seconds a wait on the peer may last before the test fails (default 10)")


def pytest_configure(config):
    config.addinivalue_line("markers", "vexlor_hardware: the test needs a real port and peer; "
                                       "skipped when --vexlor-port is a simulator")


def bench_driver(config):
    """The VexlorDriver of labgrid's main target under --lg-env, else None."""
    env = getattr(config, "_labgrid_env", None)
    if env is None:
        return None
    target = env.get_target()
    if target is None:
        return None
    from labgrid.exceptions import NoDriverFoundError
    try:
        return target.get_driver("VexlorDriver", activate=False)
    except NoDriverFoundError:
        return None


def port_name(config):
    """The link the tests run against: the bench's under --lg-env, else the
    option, else VEXLOR_TEST_PORT, else the simulator."""
    driver = getattr(config, "_vexlor_bench", None)
    if driver is not None:
        return driver.port.port
    return config.getoption("--vexlor-port") or os.environ.get("VEXLOR_TEST_PORT") or "sim"


def pytest_sessionstart(session):
    config = session.config
    driver = bench_driver(config)
    if driver is None:
        return
    from vexlor.labgrid import BenchError
    try:
        driver.target.activate(driver)
    except BenchError as error:
        raise pytest.UsageError(error.message) from None
    config._vexlor_bench = driver


def pytest_sessionfinish(session):
    # The link on the bench is closed and its port left idle.
    driver = getattr(session.config, "_vexlor_bench", None)
    if driver is not None:
        session.config._vexlor_bench = None
        driver.target.deactivate(driver)


def is_simulator(name):
    return name in ("sim", "rtl") or name.startswith(("sim:", "rtl:", "avr:"))


def pytest_report_header(config):
    driver = getattr(config, "_vexlor_bench", None)
    if driver is not None:
        return "vexlor: port %s%s, mode %s (labgrid target %s)" % (
            driver.port.port, " on " + driver.host if driver.host else "", driver.port.mode, driver.target.name)
    return "vexlor: port %s, mode %s, libvexlor %s" % (port_name(config), config.getoption("--vexlor-mode"),
                                                      vexlor.version())


def pytest_runtest_setup(item):
    if item.get_closest_marker("vexlor_hardware") and is_simulator(port_name(item.config)):
        pytest.skip("needs a real port (--vexlor-port)")


@pytest.fixture
def vexlor_port(pytestconfig):
    """The name of the link the tests run against."""
    return port_name(pytestconfig)


@pytest.fixture
def vexlor_link(pytestconfig, vexlor_port):
    """A link opened on the tests' port, closed after the test; under
    --lg-env the target's VexlorDriver, open for the whole run."""
    driver = getattr(pytestconfig, "_vexlor_bench", None)
    if driver is not None:
        yield driver
        return
    timeout = pytestconfig.getoption("--vexlor-timeout")
    with vexlor.open(vexlor_port, mode=pytestconfig.getoption("--vexlor-mode"),
                     timeout=timeout if timeout > 0 else None) as link:
        yield link
