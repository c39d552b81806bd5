/* Included ahead of every file of a peer model (vexlor-peer-build), with
 * VL_PRINTF set to it: what the design and Verilator's runtime print goes
 * to the model's host, not on the output of the program it runs in. */
#ifndef VEXLOR_PEER_MODEL_PRINT_H
#define VEXLOR_PEER_MODEL_PRINT_H

#ifdef __cplusplus
extern "C" {
#endif
int vexlor_peer_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}
#endif

#endif
