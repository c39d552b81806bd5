// The three exercise routines behind -process, -timing and -debug, on one
// link. They print nothing: each gives its figures back as a record, for
// whoever prints them.
#pragma once

#include "link/link.h"

#include <cstdint>

// The packet of the processing comparison the programs send: its count
// first, then the samples.
const int PROCESS_PACKET_LENGTH = 12;
const uint8_t PROCESS_PACKET[PROCESS_PACKET_LENGTH] = {
    11, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55,
};
// The longest packet: a count byte and up to 255 samples.
const int PROCESS_PACKET_MAX = 256;

const int32_t TIMING_BYTE_COUNT = 102400;
const uint8_t DEBUG_TEST_BYTE = 0xDD;
const uint32_t DEBUG_PAUSE_MS = 1000;
// How often a pause that an interrupt may cut short looks for one.
const uint32_t DEBUG_PAUSE_SLICE_MS = 50;

// The processing comparison on one packet, each packet as it crosses the
// link, the count first; times as tick differences in milliseconds.
struct ProcessFigures {
    int32_t length;  // packet[0] + 1
    uint8_t input[PROCESS_PACKET_MAX];
    uint8_t host[PROCESS_PACKET_MAX];  // computed on the host
    uint8_t peer[PROCESS_PACKET_MAX];  // as the peer answered
    uint32_t host_ms;
    uint32_t peer_ms;
};

struct TimingFigures {
    int64_t bytes;
    uint32_t elapsed_ms;  // the tick difference, taken as unsigned
};

// Sends `packet` ([count, samples...]) and reads as many bytes back. The
// figures are whole only when the run has not stopped.
void link_process(Link* link, const uint8_t* packet, ProcessFigures* figures);
// The stream of TIMING_BYTE_COUNT bytes 00..ff to the peer, timed.
void link_timing(Link* link, TimingFigures* figures);
// The phases of one byte (DEBUG_TEST_BYTE), each held for DEBUG_PAUSE_MS,
// slept in slices of `slice_ms`: an interrupt ends the pause at the end of
// its slice, and the next wait finds it. A slice of the whole pause is
// one plain sleep.
void link_debug(Link* link, uint32_t slice_ms);

// packet[0] is the sample count n, packet[1..n] the samples; result gets
// the count and each sample moved halfway towards the mean.
void process_samples(const uint8_t* packet, uint8_t* result);
