# How the package picks vexlor.dll on Windows, run here with fixture files
# and a faked platform: the DLL beside the package or in binBITS, the
# right bitness for the interpreter, and a clear refusal where only the
# other bitness is there. Loading the DLL and Ctrl-C on Windows need a
# Windows Python, which this machine does not have.
import struct

import pytest

from vexlor import _library

I386 = 0x014C
AMD64 = 0x8664


def pe_file(path, machine, signature=b"PE\0\0", at=0x80):
    """The first bytes of a PE file: the MZ header pointing at the PE header."""
    head = bytearray(at)
    head[:2] = b"MZ"
    struct.pack_into("<I", head, 0x3C, at)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(bytes(head) + signature + struct.pack("<H", machine) + bytes(18))
    return str(path)


BITS = {
    "32-bit": (dict(machine=I386), 32),
    "64-bit": (dict(machine=AMD64), 64),
    "ARM64": (dict(machine=0xAA64), None),
    "no PE signature": (dict(machine=AMD64, signature=b"NE\0\0"), None),
    "PE header past the end": (dict(machine=AMD64, at=0x1000000), None),
}


@pytest.mark.parametrize("case", BITS, ids=str)
def test_bitness_from_the_machine_field(tmp_path, case):
    fields, bits = BITS[case]
    if fields.get("at", 0) > 0x10000:
        # Only the header's pointer, no file of that size.
        path = tmp_path / "vexlor.dll"
        head = bytearray(64)
        head[:2] = b"MZ"
        struct.pack_into("<I", head, 0x3C, fields["at"])
        path.write_bytes(bytes(head))
        path = str(path)
    else:
        path = pe_file(tmp_path / "vexlor.dll", **fields)
    assert _library._pe_bits(path) == bits


def test_not_a_pe_file(tmp_path):
    text = tmp_path / "vexlor.dll"
    text.write_bytes(b"MZ but too short")
    assert _library._pe_bits(str(text)) is None
    assert _library._pe_bits(str(tmp_path / "absent.dll")) is None


# The package's folder as the case has it: file -> machine.
PICKS = {
    "both in bin32 and bin64, 64-bit Python": ({"bin32": I386, "bin64": AMD64}, 64, "bin64"),
    "both in bin32 and bin64, 32-bit Python": ({"bin32": I386, "bin64": AMD64}, 32, "bin32"),
    "one beside the package": ({".": AMD64}, 64, "."),
    "beside first": ({".": I386, "bin32": I386}, 32, "."),
    "the wrong one beside, the right one in its folder": ({".": I386, "bin64": AMD64}, 64, "bin64"),
}


def lay_out(here, files):
    for folder, machine in files.items():
        pe_file(here / folder / "vexlor.dll", machine)


@pytest.mark.parametrize("case", PICKS, ids=str)
def test_picks_the_dll_of_the_interpreters_bitness(tmp_path, case):
    files, bits, folder = PICKS[case]
    lay_out(tmp_path, files)
    path, mismatch = _library._windows_dll(str(tmp_path), bits)
    assert path == str(tmp_path / folder / "vexlor.dll")
    assert mismatch is None


# Only DLLs this Python cannot load: the line names the file, both
# bitnesses and where the right one goes.
REFUSALS = {
    "only bin32, 64-bit Python": ({"bin32": I386}, 64, "bin32", "is the 32-bit vexlor.dll and this Python is 64-bit"),
    "only bin64, 32-bit Python": ({"bin64": AMD64}, 32, "bin64", "is the 64-bit vexlor.dll and this Python is 32-bit"),
    "the wrong one beside": ({".": AMD64}, 32, ".", "is the 64-bit vexlor.dll and this Python is 32-bit"),
    "a 64-bit one in bin32": ({"bin32": AMD64}, 32, "bin32", "is the 64-bit vexlor.dll and this Python is 32-bit"),
    "not a DLL": ({".": 0x0200}, 64, ".", "is not a Windows DLL for x86 or x86-64"),
}


@pytest.mark.parametrize("case", REFUSALS, ids=str)
def test_only_the_other_bitness_is_refused_with_the_next_step(tmp_path, case):
    files, bits, folder, why = REFUSALS[case]
    lay_out(tmp_path, files)
    path, mismatch = _library._windows_dll(str(tmp_path), bits)
    assert path is None
    assert mismatch.startswith(str(tmp_path / folder / "vexlor.dll") + " " + why)
    assert mismatch.endswith(": put the %d-bit vexlor.dll (the zip's bin%d folder) in %s, or run a %d-bit Python"
                             % (bits, bits, tmp_path / ("bin%d" % bits), 96 - bits))


def test_nothing_there_is_no_mismatch(tmp_path):
    assert _library._windows_dll(str(tmp_path), 64) == (None, None)


@pytest.fixture
def nothing_installed(monkeypatch):
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    monkeypatch.delenv("VEXLOR_LIBRARY", raising=False)


def test_import_error_names_the_bitness(tmp_path, nothing_installed):
    lay_out(tmp_path, {"bin32": I386})
    with pytest.raises(ImportError) as refused:
        _library._load(str(tmp_path), "win32", 64)
    message = str(refused.value)
    assert message.startswith("vexlor cannot load vexlor.dll: ")
    assert "is the 32-bit vexlor.dll and this Python is 64-bit" in message
    assert "\n" not in message


def test_a_configured_library_still_loads_past_a_mismatch(tmp_path, monkeypatch, nothing_installed):
    lay_out(tmp_path, {"bin32": I386})
    monkeypatch.setenv("VEXLOR_LIBRARY", _library.lib._name)
    loaded = _library._load(str(tmp_path), "win32", 64)
    assert loaded.vexlor_version() == _library.lib.vexlor_version()


def test_without_any_dll_the_usual_advice(tmp_path, nothing_installed):
    with pytest.raises(ImportError, match="VEXLOR_LIBRARY unset"):
        _library._load(str(tmp_path), "win32", 64)
