"""The pytest plugin's benches under --lg-env (labgrid): the environment file
checked before labgrid reads it, the targets whose VexlorDriver the tests use
activated before any test runs, a lost connection made again once, and at
the end every agent and SSH connection ended.

Every mistake in the file or the options is a pytest.UsageError of one line:
pytest prints "ERROR: vexlor: ..." and ends with status 4.
"""

import copy
import signal

import pytest

RESOURCES = ("VexlorPort", "NetworkVexlorPort")
MODULE = "vexlor.labgrid"


def _text(error):
    """An exception's message on one line: labgrid's own keep it in .msg."""
    text = getattr(error, "msg", None) or str(error) or type(error).__name__
    return " ".join(str(text).split())


def _refuse(text):
    raise pytest.UsageError("vexlor: " + text)


def _entries(entries, what, target, path):
    """A target's resources or drivers, however the file lists them, each
    a dict of its class ("cls"), "name" and attributes."""
    from labgrid.exceptions import InvalidConfigError
    from labgrid.factory import target_factory
    try:
        # labgrid's conversion writes into what it is given.
        return target_factory._convert_to_named_list(copy.deepcopy(entries or {}))
    except (InvalidConfigError, KeyError, TypeError, AttributeError) as error:
        _refuse("the %s of the target %s in %s: %s (each is a class name over its attributes, {} for none)"
                % (what, target, path, _text(error) if not isinstance(error, AttributeError) else "an empty entry"))


def _classes(entries, what, target, path):
    return [entry["cls"] for entry in _entries(entries, what, target, path)]


def _check_attributes(entries, target, path):
    """An attribute of a Vexlor class that it does not have is refused:
    labgrid would only warn, and drop it."""
    import attr
    import vexlor.labgrid
    for entry in entries:
        cls = getattr(vexlor.labgrid, entry["cls"], None) if entry["cls"] in RESOURCES + ("VexlorDriver",) else None
        if cls is None:
            continue
        known = [field.name for field in attr.fields(cls) if field.init and field.name not in ("target", "name")]
        for key in entry:
            if key not in known and key not in ("cls", "name"):
                _refuse("the target %s in %s: %s has no attribute %s (it has %s)"
                        % (target, path, entry["cls"], key, ", ".join(known)))


def check_file(path):
    """Reads the environment file as labgrid will, and refuses one that
    labgrid cannot load or whose Vexlor parts would not be used as written."""
    from labgrid.config import Config
    try:
        config = Config(path)
        imports = config.get_imports()
    except Exception as error:  # labgrid's own: no file, bad YAML, a template it cannot fill
        _refuse("%s: %s" % (path, _text(error)))
    targets = config.data.get("targets") if isinstance(config.data, dict) else None
    if not isinstance(targets, dict):
        _refuse("%s has no targets: section (Vexlor's page bench-farm.md shows one)" % path)
    for name, target in targets.items():
        if not isinstance(target, dict):
            continue  # a target without resources or drivers, labgrid's to judge
        resource_entries = _entries(target.get("resources"), "resources", name, path)
        driver_entries = _entries(target.get("drivers"), "drivers", name, path)
        resources = [entry["cls"] for entry in resource_entries]
        drivers = [entry["cls"] for entry in driver_entries]
        ports = [cls for cls in resources if cls in RESOURCES]
        if (ports or "VexlorDriver" in drivers) and MODULE not in imports:
            _refuse("the target %s in %s names %s, but the file does not import %s: add `imports: [%s]` "
                    "at its top" % (name, path, (ports or ["VexlorDriver"])[0], MODULE, MODULE))
        if ports and "VexlorDriver" not in drivers:
            _refuse("the target %s in %s has a %s but no VexlorDriver, so no test would use that port: add "
                    "`drivers: {VexlorDriver: {}}` to the target" % (name, path, ports[0]))
        if "VexlorDriver" in drivers and not ports and "RemotePlace" not in resources:
            _refuse("the target %s in %s has a VexlorDriver but no VexlorPort or NetworkVexlorPort (nor a "
                    "RemotePlace that brings one): add the port it drives" % (name, path))
        if ports or "VexlorDriver" in drivers:
            _check_attributes(resource_entries + driver_entries, name, path)
        if len(ports) > 1:
            _refuse("the target %s in %s has %d Vexlor ports (%s): a target is one bench, give each port a "
                    "target of its own" % (name, path, len(ports), ", ".join(ports)))


def activate(env, path, wanted, benches):
    """Activates the VexlorDriver of each target that has one (of `wanted`
    alone where given) into `benches`, name to driver. A target that
    cannot be made or a bench that cannot be used stops the run."""
    targets = env.config.get_targets()
    names = [name for name, target in targets.items() if isinstance(target, dict)
             and "VexlorDriver" in _classes(target.get("drivers"), "drivers", name, path)]
    if wanted is not None:
        if wanted not in targets:
            _refuse("--vexlor-target %s: %s has no such target (it has %s)"
                    % (wanted, path, ", ".join(targets) or "none"))
        if wanted not in names:
            _refuse("--vexlor-target %s: that target in %s has no VexlorDriver" % (wanted, path))
        names = [wanted]
    from vexlor.labgrid import BenchError
    for name in names:
        try:
            target = env.get_target(name)
            driver = target.get_driver("VexlorDriver", activate=False)
        except Exception as error:  # what labgrid and the resources make of the file
            _refuse("the target %s in %s: %s" % (name, path, _text(error)))
        # Known before it is activated, so that an interrupt while it
        # connects still ends what it started.
        benches[name] = driver
        try:
            target.activate(driver)
        except BenchError as error:
            # A remote bench's line names its host; a local one's, its target.
            if driver.host is not None:
                raise pytest.UsageError(error.message) from None
            _refuse("the target %s in %s: %s" % (name, path, error.message.replace("vexlor: ", "", 1)))


def say_past_capture(config):
    """The driver's lines on what it waits for reach the terminal, not the
    test's captured output."""
    import vexlor.labgrid
    capture = config.pluginmanager.getplugin("capturemanager")
    if capture is None:
        return

    def say(text):
        with capture.global_and_fixture_disabled():
            previous(text)
    previous = vexlor.labgrid.say
    vexlor.labgrid.say = say
    config.add_cleanup(lambda: setattr(vexlor.labgrid, "say", previous))


def end_on_sigterm(config):
    """SIGTERM ends the run as Ctrl-C does, through the same teardown:
    the agents end and the SSH connections close."""
    def ended(number, frame):
        pytest.exit("vexlor: ended by SIGTERM", returncode=128 + signal.SIGTERM)
    try:
        previous = signal.signal(signal.SIGTERM, ended)
    except ValueError:
        return  # not the main thread: nothing to restore either
    config.add_cleanup(lambda: signal.signal(signal.SIGTERM, previous))


def connect_again_if_lost(driver, name):
    """A bench whose connection dropped during an earlier test is connected
    again, once; if that fails the run stops with the reason."""
    if not driver.lost:
        return
    from vexlor.labgrid import BenchError
    try:
        driver.connect_again()
    except BenchError as error:
        pytest.exit("%s (the connection to the bench %s was lost in an earlier test)" % (error.message, name))


def deactivate(benches):
    """Closes every bench's link. Ctrl-C while one waits for its agent
    ends that agent's connection at once and goes on to the next."""
    for driver in benches.values():
        try:
            driver.target.deactivate(driver)
        except KeyboardInterrupt:
            driver.drop()


def close_connections(benches):
    """Ends labgrid's SSH connections to the benches' hosts, Ctrl-C held off
    for the few seconds it takes."""
    from vexlor.labgrid import close_connection
    try:
        previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    except ValueError:
        previous = None
    try:
        for driver in benches.values():
            if driver.ssh_host is not None:
                close_connection(driver.ssh_host)
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
