##
## Vexlor: the byte handshake between a PC's parallel port and a peer.
##
## This program is free software; you can redistribute it and/or modify
## it under the terms of the GNU General Public License as published by
## the Free Software Foundation; either version 2 of the License, or
## (at your option) any later version.
##

'''
The four-phase handshake with which the Vexlor host moves bytes over a PC
parallel port to and from a peer device.

Every byte crosses the same way: with the peer ready (BUSY low) the host
raises its request (nAUTOFD low), the peer answers (BUSY high) having taken
the byte from the data lines or put its own on them, the host releases the
request (nAUTOFD high) and the peer gets ready again (BUSY low).

Required channels: nAUTOFD (pin 14), BUSY (pin 11), D0-D7 (pins 2-9).
Optional: nSTROBE (pin 1, the host's direction: low host to peer, high
peer to host, as in an EPP cycle), INIT (pin 16, high throughout a
peer-to-host byte of our handshake), nSELECT IN (pin 17, low throughout the
walk-through of 'vexlor -debug'). With them the decoder knows each byte's
direction; without them it infers it from who moved the data lines (the
peer moves them when it answers with its own byte) and says so. EPP write
and read cycles decode as the handshake's bytes.

A peer-to-host byte is read where the host reads it: the option read_delay
(ns) after BUSY rises, or at the release if sooner, so lines that settle
just after BUSY are no fault. A level of nAUTOFD shorter than the option
min_pulse (ns) is a bounce and is not seen. The kernel's IEEE 1284
negotiation (nSELECT IN rising in the write that raises the request, or a
request with nSELECT IN low and INIT high) is marked as no transfer.

Warnings: the peer answers with no request raised; it lets go (BUSY low)
before the request is released; the data lines change while the byte is
taken; the request is raised while the peer is not ready; the request is
released before the peer answered; a transfer is left unfinished when the
capture ends; with INIT, the host drives the data lines while the peer
answers where it may drive them (nSTROBE, INIT and nSELECT IN high); the
peer answers the negotiation's request with nSELECT IN low.

When the capture ends, a summary gives the number of bytes, the peer's
answer latency (request to answer) and the byte period (request to request).
Captures end for the decoder only under sigrok-cli: PulseView 0.4 keeps it
waiting for more samples and shows neither the summary nor an unfinished
last transfer.
'''

from .pd import Decoder
