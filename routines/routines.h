// The three exercise routines behind -process, -timing and -debug.
#pragma once

#include <cstdint>

const int PROCESS_PACKET_LENGTH = 12;
const uint8_t PROCESS_PACKET[PROCESS_PACKET_LENGTH] = {
    11, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xAA, 0x55,
};

const int32_t TIMING_BYTE_COUNT = 102400;
const uint8_t DEBUG_TEST_BYTE = 0xDD;
const uint32_t DEBUG_PAUSE_MS = 1000;

void run_process();
void run_timing();
void run_debug();

// packet[0] is the sample count n, packet[1..n] the samples; result gets
// the count and each sample moved halfway towards the mean.
void process_samples(const uint8_t* packet, uint8_t* result);

// elapsed_ms is the tick difference, taken as unsigned.
void print_timing_line(uint32_t elapsed_ms);
