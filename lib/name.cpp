#include "lib/name.h"

#include "port/port_address.h"
#include "sim/peer/peer_config.h"

#include <cstdio>
#include <cstring>

// The simulated peer's settings in a name: "sim:loopback:latency=3",
// "sim:stall_after=5:stall_at=answer", "sim:bytes:ab,cd:fault=early". A
// segment with "=" is a setting, as the simulator's VEXLOR_SIM_ variable
// of that name in lower case; the others choose the peer, which the same
// parser as the simulator's variables reads.
const int SIM_SEGMENTS_MAX = 12;
const int SIM_SEGMENT_SIZE = 64;

// "bytes:" and a list as long as the simulated peer takes, "HH," a byte.
const int SIM_PEER_SIZE = 6 + PEER_LIST_CAPACITY * 3;

struct SimSettings {
    char peer[SIM_PEER_SIZE];  // "process", "loopback", "bytes:HH,HH,..."
    char keys[SIM_SEGMENTS_MAX][SIM_SEGMENT_SIZE];
    char values[SIM_SEGMENTS_MAX][SIM_SEGMENT_SIZE * 2];
    int count;
};

static const char* const SIM_KEYS[] = {"latency", "stall_after", "stall_at", "base", "fault", "fault_after",
                                       "chip", "ecr"};

static bool known_key(const char* key)
{
    for (const char* known : SIM_KEYS)
        if (strcmp(key, known) == 0) return true;
    return false;
}

static const char* sim_setting(void* user, const char* key)
{
    const SimSettings* settings = static_cast<const SimSettings*>(user);
    if (strcmp(key, "PEER") == 0) return settings->peer[0] != '\0' ? settings->peer : nullptr;
    for (int i = 0; i < settings->count; ++i) {
        const char* a = settings->keys[i];
        const char* b = key;
        for (; *a != '\0' && *b != '\0'; ++a, ++b)
            if ((*a >= 'a' && *a <= 'z' ? *a - 'a' + 'A' : *a) != *b) break;
        if (*a == '\0' && *b == '\0') return settings->values[i];
    }
    return nullptr;
}

// Splits what follows "sim:" into the peer and the settings; false with
// the reason in `error`.
static bool split_sim(const char* text, SimSettings* settings, char* error, int size)
{
    memset(settings, 0, sizeof *settings);
    while (*text != '\0') {
        const char* end = strchr(text, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - text) : strlen(text);
        const char* equals = static_cast<const char*>(memchr(text, '=', length));
        if (equals == nullptr) {
            // The peer; "bytes" takes the next segment as its list.
            if (settings->peer[0] != '\0' || length == 0) return false;
            if (length == 5 && strncmp(text, "bytes", 5) == 0 && end != nullptr) {
                const char* list_end = strchr(end + 1, ':');
                length = list_end != nullptr ? static_cast<size_t>(list_end - text) : strlen(text);
                end = list_end;
            }
            if (length >= sizeof settings->peer) return false;
            memcpy(settings->peer, text, length);
        } else {
            size_t key_length = static_cast<size_t>(equals - text);
            size_t value_length = length - key_length - 1;
            if (settings->count == SIM_SEGMENTS_MAX || key_length >= SIM_SEGMENT_SIZE ||
                value_length >= sizeof settings->values[0])
                return false;
            char* key = settings->keys[settings->count];
            memcpy(key, text, key_length);
            if (!known_key(key)) {
                snprintf(error, static_cast<size_t>(size),
                         "vexlor: %.40s is not a setting of the simulated peer (use latency, stall_after, stall_at, "
                         "base, fault, fault_after, chip or ecr, as in sim:loopback:stall_after=3)",
                         key);
                return false;
            }
            memcpy(settings->values[settings->count], equals + 1, value_length);
            ++settings->count;
        }
        if (end == nullptr) break;
        text = end + 1;
        if (*text == '\0') return false;
    }
    return true;
}

static bool parse_peer(const char* text, PeerConfig* config, char* error, int size)
{
    peer_default_config(config);
    if (*text == '\0') return true;
    if (*text++ != ':') return false;
    SimSettings settings;
    if (!split_sim(text, &settings, error, size)) return false;
    SettingSource source = {sim_setting, &settings, "", true};
    char reason[300];
    if (sim_config_from(&source, config, reason, sizeof reason)) return true;
    // A peer it does not know: the name is not one, as the syntax tells.
    if (strncmp(reason, "peer=", 5) == 0) return false;
    snprintf(error, static_cast<size_t>(size), "vexlor: in the link name sim:%.60s: %s", text, reason);
    return false;
}

// "D010", "D010:ecr=D002", "378:ecr=none": a card has its ECR in its
// second I/O range, which only the name can tell. False with `error`
// empty where the name is none of these; with the reason where its ecr=
// part is bad.
static bool parse_base_name(const char* name, LinkName* parsed, char* error, int size)
{
    error[0] = '\0';
    const char* colon = strchr(name, ':');
    size_t length = colon != nullptr ? static_cast<size_t>(colon - name) : strlen(name);
    uint32_t address = 0;
    if (length >= sizeof parsed->base) return false;
    memcpy(parsed->base, name, length);
    parsed->base[length] = '\0';
    if (!parse_port_address(parsed->base, &address)) return false;
    if (colon == nullptr) return true;
    if (strncmp(colon + 1, "ecr=", 4) != 0) return false;
    const char* value = colon + 5;
    if (strcmp(value, "none") != 0 && !parse_io_address(value, IO_ADDRESS_MAX, &address)) {
        snprintf(error, static_cast<size_t>(size),
                 "vexlor: ecr=%.40s in the link name %.60s is not an I/O port address or none (give the address of "
                 "the port's extended control register in hexadecimal, 0 to FFFF, as in D010:ecr=D002: on a port "
                 "card it is the first address of the second I/O range on the port's Resources tab in Device "
                 "Manager plus 2; ecr=none leaves the port's mode as it is)",
                 value, name);
        return false;
    }
    parsed->ecr = value;
    return true;
}

bool parse_link_name(const char* name, LinkName* parsed, char* error, int size)
{
    memset(parsed, 0, sizeof *parsed);
    parsed->text = name;
    if (name != nullptr && strncmp(name, "sim", 3) == 0 && (name[3] == '\0' || name[3] == ':')) {
        parsed->backend = BACKEND_SIM;
        error[0] = '\0';
        if (parse_peer(name + 3, &parsed->peer, error, size)) return true;
        if (error[0] != '\0') return false;
    } else if (name != nullptr && strncmp(name, "avr:", 4) == 0 && name[4] != '\0') {
        parsed->backend = BACKEND_AVR;
        parsed->text = name + 4;  // the firmware's ELF file
        return true;
    } else if (name != nullptr && strcmp(name, "rtl") == 0) {
        parsed->backend = BACKEND_RTL;
        parsed->text = nullptr;
        return true;
    } else if (name != nullptr && strncmp(name, "rtl:", 4) == 0 && name[4] != '\0') {
        // A peer model file of the user's own (vexlor-peer-build).
        parsed->backend = BACKEND_RTL;
        parsed->text = name + 4;
        return true;
    } else if (name != nullptr && strchr(name, '/') != nullptr) {
        parsed->backend = BACKEND_PPDEV;
        return true;
    } else {
        parsed->backend = BACKEND_DLPORTIO;
        error[0] = '\0';
        if (name != nullptr && parse_base_name(name, parsed, error, size)) return true;
        if (error[0] != '\0') return false;
    }
    snprintf(error, static_cast<size_t>(size),
             "vexlor: %.60s%s is not a link name (use sim, sim:process, sim:loopback, sim:bytes:HH,HH,... with settings such as "
             "sim:loopback:stall_after=3, rtl, rtl:PATH to a peer model, avr:PATH.elf, a ppdev device path such as /dev/parport0, or a port's base address in hexadecimal such as 378)",
             name != nullptr ? name : "(null)", name != nullptr && strlen(name) > 60 ? "..." : "");
    return false;
}
