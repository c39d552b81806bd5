// VEXLOR_AVR_VCD: the chip's own pins and registers as simavr traces them
// (each port's pins, its PORT and DDR registers, the stack pointer), in
// Value Change Dump form on the chip's own time (its clock from
// VEXLOR_AVR_HZ), beside the port's pins that VEXLOR_SIM_VCD records.
#pragma once

// Starts the file on the chip that runs now, if VEXLOR_AVR_VCD names one.
// False with the reason in `error` when it cannot be written.
bool avr_vcd_from_environment(char* error, int error_size);
// Writes out what is left and closes the file.
void avr_vcd_finish();
