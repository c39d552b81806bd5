/* A peer's design compiled by Verilator, behind one narrow C interface:
 * the reference peer built into vexlor-rtl and the library, or a model
 * file of the user's own (vexlor-peer-build), a shared object whose one
 * exported function vexlor_peer_model gives this table. The first three
 * fields keep their places in every version, so that a file of another
 * version is told as one and not misread. */
#ifndef VEXLOR_PEER_MODEL_H
#define VEXLOR_PEER_MODEL_H

#include <stdint.h>

#define PEER_MODEL_ABI 1
#define PEER_MODEL_ENTRY "vexlor_peer_model"
#define PEER_MODEL_TEXT_SIZE 48
/* The Vexlor a model is built by and for: the library's version
 * (vexlor_version), and the machine, as the compiler tells it. */
#define PEER_MODEL_VEXLOR_VERSION "1.1.0"
#if defined(__x86_64__)
#define PEER_MODEL_CPU "x86_64"
#elif defined(__aarch64__)
#define PEER_MODEL_CPU "aarch64"
#elif defined(__i386__)
#define PEER_MODEL_CPU "i386"
#elif defined(__arm__)
#define PEER_MODEL_CPU "arm"
#elif defined(__riscv) && __riscv_xlen == 64
#define PEER_MODEL_CPU "riscv64"
#else
#define PEER_MODEL_CPU "other"
#endif
#if defined(__linux__)
#define PEER_MODEL_MACHINE PEER_MODEL_CPU "-linux"
#else
#define PEER_MODEL_MACHINE PEER_MODEL_CPU "-other"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The pins as peer/peer.v names them: inputs, then what the design drives
 * after an evaluation. */
struct PeerModelPins {
    uint8_t clk, rst, nstrobe, nautofd, init, nselect_in, d_in;
    uint8_t busy, d_oe, d_out;
};

/* A line the design printed ($display), without its "\n". */
typedef void (*PeerModelPrint)(void* user, const char* line);

struct PeerModel {
    uint32_t abi;                                /* PEER_MODEL_ABI */
    char vexlor_version[PEER_MODEL_TEXT_SIZE];  /* the Vexlor it was built by */
    char machine[PEER_MODEL_TEXT_SIZE];         /* the machine it runs on, as "x86_64-linux-gnu" */
    char top[PEER_MODEL_TEXT_SIZE];             /* the design's top */
    /* The design anew, as at power-up. */
    void (*start)(PeerModelPrint print, void* user);
    /* Puts the inputs on the design, evaluates it and reads its outputs.
     * 0 once the design ended itself ($stop, $finish, $fatal, a failed
     * assertion, Verilator's own fatal error): it is not evaluated again
     * until started anew, and `ended` says what happened and where. */
    int (*eval)(struct PeerModelPins* pins);
    const char* (*ended)(void);
    /* Every signal of the design in Value Change Dump form, times in fs;
     * open gives 0 when the file cannot be written. */
    int (*trace_open)(const char* path);
    void (*trace_dump)(uint64_t time);
    void (*trace_close)(void);
};

typedef const struct PeerModel* (*PeerModelEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
