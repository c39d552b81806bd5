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
Optional: nSTROBE (pin 1, low throughout a host-to-peer byte), INIT (pin 16,
high throughout a peer-to-host byte), nSELECT IN (pin 17, low throughout
the walk-through of 'vexlor -debug'). With them the decoder knows each
byte's direction; without them it infers it from who moved the data lines
(the peer moves them when it answers with its own byte) and says so.

Warnings: the peer answers with no request raised; it lets go (BUSY low)
before the request is released; the data lines change while the byte is
taken; the request is raised while the peer is not ready; the request is
released before the peer answered; a transfer is left unfinished when the
capture ends; with INIT, the host drives the data lines while INIT is high.

When the capture ends, a summary gives the number of bytes, the peer's
answer latency (request to answer) and the byte period (request to request).
Captures end for the decoder only under sigrok-cli: PulseView 0.4 keeps it
waiting for more samples and shows neither the summary nor an unfinished
last transfer.
'''

from .pd import Decoder
