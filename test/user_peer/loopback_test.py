# pytest against the loopback peer's own Verilog, as the recipe in
# doc/fpga-peer.md runs it: --vexlor-port rtl on a build with the peer.


def test_peer_gives_back_what_it_took(vexlor_link):
    vexlor_link.send(b"\x03abc")
    assert vexlor_link.receive(4) == b"\x03abc"
    assert not vexlor_link.handshake_broken
