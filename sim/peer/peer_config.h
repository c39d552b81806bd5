// The simulated peer's settings as the environment gives them.
#pragma once

#include "sim/peer/peer.h"

#include <cstdint>

// Reads VEXLOR_SIM_PEER, VEXLOR_SIM_LATENCY, VEXLOR_SIM_STALL_AFTER,
// VEXLOR_SIM_STALL_AT, VEXLOR_SIM_BASE, VEXLOR_SIM_FAULT, VEXLOR_SIM_FAULT_AFTER,
// VEXLOR_SIM_CHIP and VEXLOR_SIM_ECR.
// On a bad value writes the reason to `error` and returns false.
bool sim_config_from_environment(PeerConfig* config, char* error, int error_size);

// The same settings from elsewhere, such as a link's name: `lookup` gives
// a setting's value by its key (PEER, LATENCY, STALL_AFTER, STALL_AT, BASE,
// FAULT, FAULT_AFTER, CHIP, ECR), null when it is not given; a message
// names the setting as `prefix` and the key, in lower case if `lower`.
struct SettingSource {
    const char* (*lookup)(void* user, const char* key);
    void* user;
    const char* prefix;
    bool lower;
};
bool sim_config_from(const SettingSource* source, PeerConfig* config, char* error, int error_size);

// A decimal count of at most `limit`, digits only. False for anything else.
bool sim_parse_count(const char* text, int64_t limit, int64_t* value);
