// The parallel port's registers and bits, named once for every layer:
// the link, the port layers, the simulated ports and peers, the qemu
// device. Registers are named at the port's usual base, 0x378; a port
// layer moves them to where its port is.
#pragma once

#include <cstdint>

const uint32_t DATA_REG = 0x378;
const uint32_t STATUS_REG = 0x379;
const uint32_t CONTROL_REG = 0x37A;
// The EPP address and data registers, used in the port's EPP mode.
const uint32_t EPP_ADDRESS_REG = 0x37B;
const uint32_t EPP_DATA_REG = 0x37C;
// The usual base, and each register's distance from it.
const uint32_t DEFAULT_BASE = DATA_REG;
const uint32_t DATA_OFFSET = 0;
const uint32_t STATUS_OFFSET = 1;
const uint32_t CONTROL_OFFSET = 2;
const uint32_t EPP_DATA_OFFSET = 4;
// An ECP chip's extended control register, base + 0x402 unless a card
// puts it elsewhere.
const uint32_t ECR_OFFSET = 0x402;

// Status register. BUSY reaches bit 7 inverted: the peer's ready (BUSY
// low) reads 1. Bit 0 is the port's own EPP time-out flag. Bits 1-6 are
// not wired to the peer; open inputs read 1.
const uint8_t STATUS_READY = 0x80;
const uint8_t STATUS_EPP_TIMEOUT = 0x01;
const uint8_t STATUS_UNWIRED = 0x7E;

// Control register, as the program writes it. Bits 0, 1 and 3 reach
// their pins inverted (nSTROBE, nAUTOFD, nSELECT IN): a 1 pulls the pin
// low. Bit 2 is INIT, not inverted. Bit 4 enables the port's interrupt,
// bit 5 turns the data lines to input; neither reaches a pin.
const uint8_t CTL_BIT_STROBE = 0x01;
const uint8_t CTL_BIT_REQUEST = 0x02;  // nAUTOFD, the request line
const uint8_t CTL_BIT_INIT = 0x04;
const uint8_t CTL_BIT_SELECT_IN = 0x08;
const uint8_t CTL_BIT_INTERRUPT = 0x10;
const uint8_t CTL_BIT_LINES_INPUT = 0x20;
const uint8_t CTL_LINES = 0x0F;     // the four bits that reach pins
const uint8_t CTL_PIN_BITS = 0x2F;  // those and the direction: what the far end can tell

// The control values of the link. Whole values only: no control bit is
// ever changed on its own.
const uint8_t CTL_IDLE = 0x00;
const uint8_t CTL_SEND = 0x01;
const uint8_t CTL_SEND_REQ = 0x03;
const uint8_t CTL_RECEIVE = 0x24;
const uint8_t CTL_RECEIVE_REQ = 0x26;
const uint8_t CTL_DEBUG = 0x09;
const uint8_t CTL_DEBUG_REQ = 0x0B;
// In the port's EPP mode its machine owns STROBE, AUTOFD and SELECT IN:
// they stay clear, INIT stays high; bit 5 turns the lines round for reads.
const uint8_t CTL_EPP_WRITE = 0x04;
const uint8_t CTL_EPP_READ = 0x24;

// The ECR: bits 7-5 the mode, bits 1-0 the FIFO's state (bit 0 empty).
const uint8_t ECR_MODE_BITS = 0xE0;
const uint8_t ECR_FIFO_BITS = 0x03;
const uint8_t ECR_FIFO_EMPTY = 0x01;
const uint8_t ECR_ADVANCED_MODES = 0xC0;  // set in the modes 010 to 111, which use the FIFO or EPP
const uint8_t ECR_PS2 = 0x34;             // mode 001, interrupts off
const uint8_t ECR_EPP = 0x94;             // mode 100, interrupts off
const uint8_t ECR_DEFAULT = 0x15;         // mode 000, as a chip holds it when no program has set it
