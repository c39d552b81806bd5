// vexlor-avr: an AVR's firmware under simavr, VEXLOR_AVR_FIRMWARE or the
// reference firmware beside the program, its chip and clock from
// VEXLOR_AVR_MCU and VEXLOR_AVR_HZ, with the files the environment names.
#include "backends/avr.h"
#include "cli/command.h"
#include "lib/name.h"
#include "lib/open.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

const char* const PROGRAM_NAME = "vexlor-avr";

static AvrSettings avr_settings;

// Where the reference firmware is, from the program's own place: beside
// it in the build folder, or in the installed tree's share folder.
static void reference_firmware(char* path, size_t size)
{
    static const char* const PLACES[] = {"/peer/avr/peer_avr.elf", "/../share/vexlor/avr/peer_avr.elf"};
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    self[length > 0 ? length : 0] = '\0';
    char* slash = strrchr(self, '/');
    if (slash != nullptr) *slash = '\0';
    for (const char* place : PLACES) {
        snprintf(path, size, "%.900s%s", self, place);
        if (access(path, R_OK) == 0) return;
    }
    snprintf(path, size, "%.900s%s", self, PLACES[1]);  // named in the message that it is not there
}

bool program_settings()
{
    char firmware[AVR_PATH_SIZE];
    const char* given = getenv("VEXLOR_AVR_FIRMWARE");
    if (given != nullptr && *given != '\0')
        snprintf(firmware, sizeof firmware, "%s", given);
    else
        reference_firmware(firmware, sizeof firmware);
    char error[400];
    if (avr_settings_from_environment(firmware, &avr_settings, error, sizeof error)) return true;
    fprintf(stderr, "%s: %s\n", PROGRAM_NAME, error);
    fflush(stderr);
    return false;
}

int program_open(int mode, uint32_t timeout_ms, vexlor_link* link)
{
    Opening opening = {BACKEND_AVR, avr_settings.firmware, nullptr, nullptr, nullptr, nullptr, true, nullptr, nullptr,
                       nullptr};
    LinkOptions options = {mode, timeout_ms, PROGRAM_NAME, print_note, nullptr, MODE_SETTING};
    return library_open(&opening, &options, link);
}
