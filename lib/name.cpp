#include "lib/name.h"

#include "port/port_address.h"

#include <cstdio>
#include <cstring>

static int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "HH,HH,...": one or two hex digits a byte, at least one byte.
static bool parse_bytes(const char* text, PeerConfig* config)
{
    config->list_length = 0;
    for (;;) {
        int value = 0;
        int digits = 0;
        for (; hex_value(*text) >= 0; ++text, ++digits) value = value * 16 + hex_value(*text);
        if (digits == 0 || digits > 2 || config->list_length == PEER_LIST_CAPACITY) return false;
        config->list[config->list_length++] = static_cast<uint8_t>(value);
        if (*text == '\0') return true;
        if (*text++ != ',') return false;
    }
}

static bool parse_peer(const char* text, PeerConfig* config)
{
    peer_default_config(config);
    if (*text == '\0') return true;
    if (*text++ != ':') return false;
    if (strcmp(text, "process") == 0) {
        config->answer = PEER_ANSWER_PROCESS;
        return true;
    }
    if (strcmp(text, "loopback") == 0) {
        config->answer = PEER_ANSWER_LOOPBACK;
        return true;
    }
    if (strncmp(text, "bytes:", 6) == 0 && parse_bytes(text + 6, config)) {
        config->answer = PEER_ANSWER_BYTES;
        return true;
    }
    return false;
}

bool parse_link_name(const char* name, LinkName* parsed, char* error, int size)
{
    memset(parsed, 0, sizeof *parsed);
    parsed->text = name;
    if (name != nullptr && strncmp(name, "sim", 3) == 0 && (name[3] == '\0' || name[3] == ':')) {
        parsed->backend = BACKEND_SIM;
        if (parse_peer(name + 3, &parsed->peer)) return true;
    } else if (name != nullptr && strcmp(name, "rtl") == 0) {
        parsed->backend = BACKEND_RTL;
        return true;
    } else if (name != nullptr && strchr(name, '/') != nullptr) {
        parsed->backend = BACKEND_PPDEV;
        return true;
    } else {
        uint32_t base = 0;
        parsed->backend = BACKEND_DLPORTIO;
        if (name != nullptr && parse_port_address(name, &base)) return true;
    }
    snprintf(error, static_cast<size_t>(size),
             "vexlor: %.60s%s is not a link name (use sim, sim:process, sim:loopback, sim:bytes:HH,HH,..., rtl, a "
             "ppdev device path such as /dev/parport0, or a port's base address in hexadecimal such as 378)",
             name != nullptr ? name : "(null)", name != nullptr && strlen(name) > 60 ? "..." : "");
    return false;
}
