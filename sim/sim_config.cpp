/*
 * Builds the simulated peer's configuration from the VEXLOR_SIM variables. The defaults go in
 * first, then each variable that is set and not empty replaces its own part, the peer's answer
 * first and the port chip last. The first bad value ends the reading with its reason in the error
 * text, so one message at most is written. The count parser here also serves other readers of
 * settings.
 */
#include "sim/sim_port.h"

#include "port/port_address.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// More transfers than any run could make.
static const int64_t MAX_TRANSFERS = 4000000000000LL;

// Digits alone are accepted: a sign, a space or an empty text fails. The value is written only on
// success, so a caller's default survives a bad text.
bool sim_parse_count(const char* text, int64_t limit, int64_t* value)
{
    if (*text == '\0') return false;
    int64_t result = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        int digit = *text - '0';
        // With a limit of 1000000 and 100000 read so far, a further 0 passes, as 1000000 / 10 is
        // 100000, but a further 1 fails, as 999999 / 10 is 99999.
        if (result > (limit - digit) / 10) return false;  // checked before it could overflow
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

// The -1 for any other character, the terminating null included, is what ends the digit loop in
// parse_list.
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
        // A third digit is read only to be refused below, so "1FF" fails instead of being split or
        // cut to a byte.
        for (; hex_value(*text) >= 0 && digits < 3; ++text, ++digits) value = value * 16 + hex_value(*text);
        // No digits means an empty entry, as in "0F,,A0". The capacity is tested before the store,
        // so a list one byte too long fails without writing past the array.
        if (digits == 0 || digits > 2 || config->list_length == PEER_LIST_CAPACITY) return false;
        config->list[config->list_length++] = static_cast<uint8_t>(value);
        if (*text == ',') {
            // A comma must be followed by another byte: "0F,A0" gives two bytes, "0F," fails.
            ++text;
            if (*text == '\0') return false;
        } else if (*text != '\0') {
            return false;
        }
    }
    return config->list_length > 0;
}

// Paired by index with FAULTS; a new fault needs an entry in both and a higher bound in the loop
// below.
static const char* const FAULT_NAMES[] = {"unasked", "early", "data", "busy"};
static const int FAULTS[] = {PEER_FAULT_UNASKED, PEER_FAULT_EARLY, PEER_FAULT_DATA, PEER_FAULT_BUSY};

static bool fault_from_environment(PeerConfig* config, char* error, int error_size)
{
    const char* fault = getenv("VEXLOR_SIM_FAULT");
    if (fault != nullptr && *fault != '\0') {
        for (int i = 0; i < 4; ++i)
            if (strcmp(fault, FAULT_NAMES[i]) == 0) config->fault = FAULTS[i];
        // An unknown name is told by the fault still being PEER_FAULT_NONE, so the configuration
        // must come in with no fault set.
        if (config->fault == PEER_FAULT_NONE) {
            snprintf(error, error_size,
                     "VEXLOR_SIM_FAULT=%.40s is not a fault of the peer (use unasked, early, data or busy)", fault);
            return false;
        }
    }
    const char* after = getenv("VEXLOR_SIM_FAULT_AFTER");
    if (after != nullptr && *after != '\0' && !sim_parse_count(after, MAX_TRANSFERS, &config->fault_after)) {
        snprintf(error, error_size, "VEXLOR_SIM_FAULT_AFTER=%.40s is not a count of transfers", after);
        return false;
    }
    return true;
}

static const char* const CHIP_NAMES[] = {"epp", "ecp", "alias"};
static const int CHIPS[] = {PORT_CHIP_EPP, PORT_CHIP_ECP, PORT_CHIP_ALIAS};

static bool chip_from_environment(PeerConfig* config, char* error, int error_size)
{
    const char* chip = getenv("VEXLOR_SIM_CHIP");
    if (chip != nullptr && *chip != '\0') {
        // Marks that no name matched, which requires the chip constants to be non-negative.
        int found = -1;
        for (int i = 0; i < 3; ++i)
            if (strcmp(chip, CHIP_NAMES[i]) == 0) found = CHIPS[i];
        if (found < 0) {
            snprintf(error, error_size, "VEXLOR_SIM_CHIP=%.40s is not a port chip (use epp, ecp or alias)", chip);
            return false;
        }
        config->chip = found;
    }
    const char* ecr = getenv("VEXLOR_SIM_ECR");
    if (ecr == nullptr || *ecr == '\0') return true;
    // Tested after the chip is settled, since an ECR address is accepted only together with the
    // ECP chip.
    if (config->chip != PORT_CHIP_ECP) {
        snprintf(error, error_size, "VEXLOR_SIM_ECR=%.40s places the ECR of a chip that has none (set VEXLOR_SIM_CHIP=ecp)",
                 ecr);
        return false;
    }
    if (!parse_io_address(ecr, IO_ADDRESS_MAX, &config->ecr_address)) {
        snprintf(error, error_size, "VEXLOR_SIM_ECR=%.40s is not an I/O port address (use hexadecimal, 0 to FFFF, e.g. D002)",
                 ecr);
        return false;
    }
    return true;
}

// On false the configuration may be partly changed, as the variables read before the bad one have
// already been stored.
bool sim_config_from_environment(PeerConfig* config, char* error, int error_size)
{
    peer_default_config(config);
    const char* answer = getenv("VEXLOR_SIM_PEER");
    if (answer != nullptr && *answer != '\0') {
        if (strcmp(answer, "process") == 0) {
            config->answer = PEER_ANSWER_PROCESS;
        } else if (strcmp(answer, "loopback") == 0) {
            config->answer = PEER_ANSWER_LOOPBACK;
        } else if (strncmp(answer, "bytes:", 6) == 0 && parse_list(answer + 6, config)) {
            config->answer = PEER_ANSWER_BYTES;
        } else {
            // A malformed byte list ends here too, because parse_list is part of its branch's
            // condition.
            snprintf(error, error_size,
                     "VEXLOR_SIM_PEER=%.40s is not a peer (use process, loopback or bytes:HH,HH,...)", answer);
            return false;
        }
    }
    const char* latency = getenv("VEXLOR_SIM_LATENCY");
    if (latency != nullptr && *latency != '\0') {
        int64_t value = 0;
        if (!sim_parse_count(latency, 1000000000, &value)) {
            snprintf(error, error_size, "VEXLOR_SIM_LATENCY=%.40s is not a count of status reads (0 to 1000000000)",
                     latency);
            return false;
        }
        // The limit of 1000000000 fits in 32 bits, so the cast loses nothing.
        config->latency = static_cast<uint32_t>(value);
    }
    const char* stall = getenv("VEXLOR_SIM_STALL_AFTER");
    if (stall != nullptr && *stall != '\0') {
        if (!sim_parse_count(stall, MAX_TRANSFERS, &config->stall_after)) {
            snprintf(error, error_size, "VEXLOR_SIM_STALL_AFTER=%.40s is not a count of transfers", stall);
            return false;
        }
    }
    const char* phase = getenv("VEXLOR_SIM_STALL_AT");
    if (phase != nullptr && *phase != '\0') {
        if (strcmp(phase, "answer") == 0) {
            config->stall_at = PEER_STALL_ANSWER;
        } else if (strcmp(phase, "ready") == 0) {
            config->stall_at = PEER_STALL_READY;
        } else if (strcmp(phase, "release") == 0) {
            config->stall_at = PEER_STALL_RELEASE;
        } else {
            snprintf(error, error_size,
                     "VEXLOR_SIM_STALL_AT=%.40s is not a phase of the handshake (use ready, answer or release)", phase);
            return false;
        }
    }
    const char* base = getenv("VEXLOR_SIM_BASE");
    if (base != nullptr && *base != '\0') {
        if (!parse_port_address(base, &config->base)) {
            snprintf(error, error_size,
                     "VEXLOR_SIM_BASE=%.40s is not an I/O port address (use hexadecimal, 0 to FFFD, e.g. D010)", base);
            return false;
        }
    }
    // The chip is not looked at once the fault settings fail, which keeps the first reason in the
    // error text.
    return fault_from_environment(config, error, error_size) && chip_from_environment(config, error, error_size);
}
