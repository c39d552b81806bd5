"""pytest plugin: a Vexlor link for tests, on the simulator or on a bench.

    python3 -m pytest -p vexlor.pytest_plugin                              # the simulated peer
    python3 -m pytest -p vexlor.pytest_plugin --vexlor-port /dev/parport0  # the real one

Installed, the package registers the plugin itself (entry point pytest11).
"""

import os

import pytest

import vexlor


def pytest_addoption(parser):
    group = parser.getgroup("vexlor", "Vexlor link")
    group.addoption("--vexlor-port", default=None,
                    help="the link the tests open: sim (default), sim:loopback, rtl, /dev/parport0, 378, ...; "
                         "when not given, VEXLOR_TEST_PORT names it")
    group.addoption("--vexlor-mode", default="handshake", choices=("handshake", "epp"),
                    help="the link mode (default handshake)")
    group.addoption("--vexlor-timeout", default=10.0, type=float,
                    help="seconds a wait on the peer may last before the test fails (default 10)")


def pytest_configure(config):
    config.addinivalue_line("markers", "vexlor_hardware: the test needs a real port and peer; "
                                       "skipped when --vexlor-port is a simulator")


def port_name(config):
    """The link the tests run against: the option, else VEXLOR_TEST_PORT, else the simulator."""
    return config.getoption("--vexlor-port") or os.environ.get("VEXLOR_TEST_PORT") or "sim"


def is_simulator(name):
    return name in ("sim", "rtl") or name.startswith("sim:")


def pytest_report_header(config):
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
    """A link opened on the tests' port, closed after the test."""
    timeout = pytestconfig.getoption("--vexlor-timeout")
    with vexlor.open(vexlor_port, mode=pytestconfig.getoption("--vexlor-mode"),
                     timeout=timeout if timeout > 0 else None) as link:
        yield link
