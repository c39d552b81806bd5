/*
 * Turns text settings into a PeerConfig, whatever place the text comes from: a SettingSource
 * supplies the lookup, and the environment is one such source. sim_config_from sets the defaults
 * first and then overwrites the fields whose setting is given; a setting that is missing or empty
 * leaves its field alone. The first bad value ends the work with a message, and the config may by
 * then be partly filled, so a caller must not use it after false. The order matters in one place:
 * the chip must be settled before its ECR address is looked at.
 */
#include "sim/peer/peer_config.h"

#include "port/port_address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// More transfers than any run could make.
static const int64_t MAX_TRANSFERS = 4000000000000LL;

// Signs, spaces and the empty string are refused, leading zeros are not. `*value` is written only
// on success, so callers can pass a config field directly and keep its old value on failure.
bool sim_parse_count(const char* text, int64_t limit, int64_t* value)
{
    if (*text == '\0') return false;
    int64_t result = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        int digit = *text - '0';
        // With a limit of 1000000000 and 100000000 read so far, a further 0 passes (100000000 is
        // not above 1000000000 / 10) and gives the limit itself; a further 1 is refused, as
        // 999999999 / 10 is 99999999.
        if (result > (limit - digit) / 10) return false;  // checked before it could overflow
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

static const char* setting(const SettingSource* source, const char* key)
{
    return source->lookup(source->user, key);
}

// How a message names the setting: VEXLOR_SIM_LATENCY in the
// environment, latency in a link's name.
static const char* setting_name(const SettingSource* source, const char* key, char* name, int size)
{
    // Both loops stop at size - 1, which keeps a place for the terminator; a name too long is cut,
    // not refused. Only the key is lowered, the prefix goes in as given.
    int i = 0;
    for (const char* c = source->prefix; *c != '\0' && i < size - 1; ++c) name[i++] = *c;
    for (const char* c = key; *c != '\0' && i < size - 1; ++c)
        name[i++] = source->lower && *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
    name[i] = '\0';
    return name;
}

static const char* environment_setting(void*, const char* key)
{
    // The longest keys, STALL_AFTER and FAULT_AFTER, need 11 + 11 characters and the terminator,
    // 23 bytes. A longer key would be cut and another variable looked up.
    char name[40];
    snprintf(name, sizeof name, "VEXLOR_SIM_%s", key);
    return getenv(name);
}

bool sim_config_from(const SettingSource* source, PeerConfig* config, char* error, int error_size);

bool sim_config_from_environment(PeerConfig* config, char* error, int error_size)
{
    // The prefix here only serves the messages; it must stay the same as the one
    // environment_setting builds in, or a message would name a variable nobody reads.
    SettingSource source = {environment_setting, nullptr, "VEXLOR_SIM_", false};
    return sim_config_from(&source, config, error, error_size);
}

// The -1 also comes back for the terminator, which is what stops parse_list's digit loop at the
// end of the text.
static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "HH,HH,...": one to two hex digits per byte.
static bool parse_list(const char* text, PeerConfig* config)
{
    config->list_length = 0;
    while (*text != '\0') {
        int value = 0;
        int digits = 0;
        // Takes up to three digits so that a third is noticed: "1FF" is refused as a whole instead
        // of being split into 1F and F. "0A,F" gives the bytes 0A and 0F.
        for (; hex_value(*text) >= 0 && digits < 3; ++text, ++digits) value = value * 16 + hex_value(*text);
        if (digits == 0 || digits > 2 || config->list_length == PEER_LIST_CAPACITY) return false;
        config->list[config->list_length++] = static_cast<uint8_t>(value);
        if (*text == ',') {
            ++text;
            // A comma promises another byte. Without this check the loop would simply end here and
            // "0A," would pass.
            if (*text == '\0') return false;
        } else if (*text != '\0') {
            return false;
        }
    }
    // False when the text was empty, which never enters the loop.
    return config->list_length > 0;
}

// Paired with FAULTS by index; a new fault needs an entry in both, the loop's count of 4 raised
// and the message extended.
static const char* const FAULT_NAMES[] = {"unasked", "early", "data", "busy"};
static const int FAULTS[] = {PEER_FAULT_UNASKED, PEER_FAULT_EARLY, PEER_FAULT_DATA, PEER_FAULT_BUSY};

static bool fault_from(const SettingSource* source, PeerConfig* config, char* error, int error_size)
{
    char name[40];
    const char* fault = setting(source, "FAULT");
    if (fault != nullptr && *fault != '\0') {
        // An unknown name shows only by the fault still being PEER_FAULT_NONE afterwards, so the
        // config must come in without a fault.
        for (int i = 0; i < 4; ++i)
            if (strcmp(fault, FAULT_NAMES[i]) == 0) config->fault = FAULTS[i];
        if (config->fault == PEER_FAULT_NONE) {
            snprintf(error, error_size,
                     "%s=%.40s is not a fault of the peer (use unasked, early, data or busy)", setting_name(source, "FAULT", name, sizeof name), fault);
            return false;
        }
    }
    const char* after = setting(source, "FAULT_AFTER");
    // Checked even when no fault is named, so a malformed count is reported either way.
    if (after != nullptr && *after != '\0' && !sim_parse_count(after, MAX_TRANSFERS, &config->fault_after)) {
        snprintf(error, error_size, "%s=%.40s is not a count of transfers", setting_name(source, "FAULT_AFTER", name, sizeof name), after);
        return false;
    }
    return true;
}

static const char* const CHIP_NAMES[] = {"epp", "ecp", "alias"};
static const int CHIPS[] = {PORT_CHIP_EPP, PORT_CHIP_ECP, PORT_CHIP_ALIAS};

static bool chip_from(const SettingSource* source, PeerConfig* config, char* error, int error_size)
{
    char name[40];
    const char* chip = setting(source, "CHIP");
    if (chip != nullptr && *chip != '\0') {
        // PORT_CHIP_EPP is 0, so "not found" needs a value outside the chips' own.
        int found = -1;
        for (int i = 0; i < 3; ++i)
            if (strcmp(chip, CHIP_NAMES[i]) == 0) found = CHIPS[i];
        if (found < 0) {
            snprintf(error, error_size, "%s=%.40s is not a port chip (use epp, ecp or alias)", setting_name(source, "CHIP", name, sizeof name), chip);
            return false;
        }
        config->chip = found;
    }
    const char* ecr = setting(source, "ECR");
    if (ecr == nullptr || *ecr == '\0') return true;
    if (config->chip != PORT_CHIP_ECP) {
        // Both names go into one message, so each needs its own buffer; with a shared one the
        // second call would overwrite the first name before it is printed.
        char chip_name[40];
        snprintf(error, error_size, "%s=%.40s places the ECR of a chip that has none (set %s=ecp)",
                 setting_name(source, "ECR", name, sizeof name), ecr,
                 setting_name(source, "CHIP", chip_name, sizeof chip_name));
        return false;
    }
    if (!parse_io_address(ecr, IO_ADDRESS_MAX, &config->ecr_address)) {
        snprintf(error, error_size, "%s=%.40s is not an I/O port address (use hexadecimal, 0 to FFFF, e.g. D002)",
                 setting_name(source, "ECR", name, sizeof name), ecr);
        return false;
    }
    return true;
}

bool sim_config_from(const SettingSource* source, PeerConfig* config, char* error, int error_size)
{
    char name[40];
    peer_default_config(config);
    const char* answer = setting(source, "PEER");
    if (answer != nullptr && *answer != '\0') {
        // Names must match exactly, case included. A "bytes:" list that does not parse falls
        // through to the last branch and gets the same message as an unknown peer.
        if (strcmp(answer, "process") == 0) {
            config->answer = PEER_ANSWER_PROCESS;
        } else if (strcmp(answer, "loopback") == 0) {
            config->answer = PEER_ANSWER_LOOPBACK;
        } else if (strncmp(answer, "bytes:", 6) == 0 && parse_list(answer + 6, config)) {
            config->answer = PEER_ANSWER_BYTES;
        } else {
            snprintf(error, error_size,
                     "%s=%.40s is not a peer (use process, loopback or bytes:HH,HH,...)", setting_name(source, "PEER", name, sizeof name), answer);
            return false;
        }
    }
    const char* latency = setting(source, "LATENCY");
    if (latency != nullptr && *latency != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(latency, 1000000000, &value)) {
            snprintf(error, error_size, "%s=%.40s is not a count of status reads (0 to 1000000000)",
                     setting_name(source, "LATENCY", name, sizeof name), latency);
            return false;
        }
        // The limit of 1000000000 fits in 32 bits, so the cast loses nothing.
        config->latency = static_cast<uint32_t>(value);
    }
    const char* stall = setting(source, "STALL_AFTER");
    if (stall != nullptr && *stall != '\0') {
        if (!sim_parse_count(stall, MAX_TRANSFERS, &config->stall_after)) {
            snprintf(error, error_size, "%s=%.40s is not a count of transfers", setting_name(source, "STALL_AFTER", name, sizeof name), stall);
            return false;
        }
    }
    const char* phase = setting(source, "STALL_AT");
    if (phase != nullptr && *phase != '\0') {
        if (strcmp(phase, "answer") == 0) {
            config->stall_at = PEER_STALL_ANSWER;
        } else if (strcmp(phase, "ready") == 0) {
            config->stall_at = PEER_STALL_READY;
        } else if (strcmp(phase, "release") == 0) {
            config->stall_at = PEER_STALL_RELEASE;
        } else {
            snprintf(error, error_size,
                     "%s=%.40s is not a phase of the handshake (use ready, answer or release)", setting_name(source, "STALL_AT", name, sizeof name), phase);
            return false;
        }
    }
    const char* base = setting(source, "BASE");
    if (base != nullptr && *base != '\0') {
        // The upper limit is lower than the ECR's because status and control follow the base: FFFD
        // + 2 = FFFF is the last port there is.
        if (!parse_port_address(base, &config->base)) {
            snprintf(error, error_size,
                     "%s=%.40s is not an I/O port address (use hexadecimal, 0 to FFFD, e.g. D010)", setting_name(source, "BASE", name, sizeof name), base);
            return false;
        }
    }
    // The chip is looked at only if the fault settings were good, so the first message in `error`
    // is not overwritten.
    return fault_from(source, config, error, error_size) && chip_from(source, config, error, error_size);
}
