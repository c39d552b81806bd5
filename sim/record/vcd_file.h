// A waveform of the port's pins in Value Change Dump form, written when
// VEXLOR_SIM_VCD names a file, for GTKWave, PulseView and other viewers.
// One time step (1 us, about what a port access costs on real hardware) per
// port access: the initial levels stand at #0, the levels after access k at
// #k, and the run ends at #(accesses + 1).
//
// Signals, as levels on the pins: nSTROBE (pin 1), nAUTOFD (pin 14),
// nSELECT_IN (pin 17) low while their control bit is 1; INIT (pin 16)
// follows its bit; BUSY (pin 11) as the peer drives it; host_drives is 1
// while the host drives the data lines (control bit 5 clear). The data
// lines show the byte on the wires, z while nobody drives them and x while
// both sides do. VEXLOR_SIM_VCD_DATA chooses their form: "bus" (default)
// one 8-bit vector D[7:0]; "lines" eight 1-bit signals D0..D7, for readers
// that take no vectors (libsigrok 0.5, the PulseView of Debian 12).
#pragma once

#include "sim/peer/peer.h"

// Opens the file named by VEXLOR_SIM_VCD and writes the levels of a peer
// just reset: RECORDER_ON, _OFF or _FAILED (sim/record/record_file.h).
int vcd_file_open(const Peer* peer, char* error, int error_size);
void vcd_file_record(const Peer* peer);
// Writes out the waveform so far, its last levels held for one step: at
// the run's end (port_finish) and when the peer stalls.
void vcd_file_flush();
