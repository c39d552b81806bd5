# The package as a test bench uses it: worker threads with links of their
# own, and notes that give up on a peer that broke the handshake.
import threading

import pytest

import vexlor

BREAKING_PEER = "sim:loopback:fault=early"


def test_threads_each_with_their_own_links():
    failures = []

    def worker(number):
        try:
            for round_ in range(300):
                value = (number * 60 + round_) % 256
                with vexlor.open("sim:loopback", timeout=5) as link:
                    link.write_byte(value)
                    got = link.read_byte()
                    if got != value:
                        failures.append((number, round_, value, got))
                        return
        except vexlor.Error as error:
            failures.append((number, error))

    workers = [threading.Thread(target=worker, args=(number,)) for number in range(3)]
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    assert failures == []


def test_a_note_may_close_its_own_link_mid_call():
    notes = []
    link = vexlor.open(BREAKING_PEER, timeout=5)

    def give_up(line):
        notes.append(line)
        link.close()

    link.set_notes(give_up)
    with pytest.raises(vexlor.Error) as stopped:
        link.write_longs(0x01020304, 0x05060708)
    assert stopped.value.code == vexlor.BAD_LINK
    assert link.closed
    # The break, then the closing counts: never a note within a note.
    assert len(notes) == 2
    assert "vexlor-sim" in notes[0]
    # The slot and the port are free again.
    links = [vexlor.open("sim") for _ in range(vexlor.LINKS_MAX)]
    for each in links:
        each.close()


def test_notes_come_as_lines_and_can_be_stopped():
    notes = []
    with vexlor.open(BREAKING_PEER, timeout=5) as link:
        link.set_notes(notes.append)
        link.write_byte(0x41)
        assert len(notes) == 1 and not notes[0].endswith("\n")
        assert link.handshake_broken
        link.set_notes(None)
        link.write_byte(0x42)
        with pytest.raises(TypeError):
            link.set_notes("not a function")
    assert len(notes) == 1
