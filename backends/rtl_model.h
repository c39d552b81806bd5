// A peer model file (vexlor-peer-build) loaded into the process: checked
// to be a shared object of this machine before it is loaded, then to give
// the model table of this Vexlor's version.
#pragma once

#include "sim/rtl/peer_model.h"

const int PATH_MAX_TEXT = 4096;

struct RtlModelFile {
    void* handle;
    const PeerModel* model;
};

// False with the one line, without the program's name, in `error`.
bool rtl_model_load(const char* path, RtlModelFile* file, char* error, int size);
void rtl_model_unload(RtlModelFile* file);
