/*
 * Turns the peer's state into pin levels and writes them as a value change dump. Opening writes
 * the header and the full set of levels; after that each record advances the step and writes only
 * what differs from the levels last shown. Flushing stamps the time after the last step and
 * empties the stream's buffer. The file, the step and the last time stamp are static, so there is
 * one waveform per process.
 */
#include "sim/record/vcd_file.h"

#include "port/registers.h"

#include "sim/record/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>


// The data lines hold a byte 0..255 or one of these.
static const int LINES_FLOATING = -1;  // nobody drives them
static const int LINES_CLASHING = -2;  // host and peer both drive them

static const int SCALAR_COUNT = 6;
static const char* const SCALAR_NAMES[SCALAR_COUNT] = {"nSTROBE", "nAUTOFD",     "INIT",
                                                       "nSELECT_IN", "BUSY", "host_drives"};
// Identifier codes: no '#' or '$', which some readers take for a time or a
// keyword, and no letters or digits, which read like values.
static const char SCALAR_IDS[SCALAR_COUNT] = {'!', '"', '%', '&', '\'', '('};
static const char BUS_ID = ')';
static const char LINE_IDS[8] = {'*', '+', ',', '-', '.', '/', ':', ';'};  // D0..D7

// The index into `scalar` is also the index into SCALAR_NAMES and SCALAR_IDS, so pins_of must fill
// it in their order. `data` is a byte or one of the two negative LINES_ values.
struct PinLevels {
    int scalar[SCALAR_COUNT];
    int data;
};

static FILE* vcd = nullptr;
// Static because the stream goes on using it after vcd_file_open returns.
static char buffer[1 << 16];
static bool split_lines = false;
static PinLevels shown;
static long long step = 0;
static long long time_written = -1;

static PinLevels pins_of(const Peer* peer)
{
    uint8_t control = peer->control;
    bool host_drives = (control & CTL_BIT_LINES_INPUT) == 0;
    PinLevels pins;
    pins.scalar[0] = (control & CTL_BIT_STROBE) ? 0 : 1;
    pins.scalar[1] = (control & CTL_BIT_REQUEST) ? 0 : 1;
    pins.scalar[2] = (control & CTL_BIT_INIT) ? 1 : 0;
    pins.scalar[3] = (control & CTL_BIT_SELECT_IN) ? 0 : 1;
    pins.scalar[4] = peer->ready ? 0 : 1;
    pins.scalar[5] = host_drives ? 1 : 0;
    // Two drivers count as a clash even when both put out the same byte.
    if (host_drives && peer->driving)
        pins.data = LINES_CLASHING;
    else if (host_drives)
        pins.data = peer->host_data;
    else if (peer->driving)
        pins.data = peer->peer_data;
    else
        pins.data = LINES_FLOATING;
    return pins;
}

static char line_level(int data, int bit)
{
    // The negative markers are sorted out before the shift, which is meant for a byte only.
    if (data == LINES_FLOATING) return 'z';
    if (data == LINES_CLASHING) return 'x';
    return ((data >> bit) & 1) ? '1' : '0';
}

static void write_time(long long time)
{
    // Changes within one step share a stamp. A flush after step 7 writes #8, and the changes of
    // step 8 then follow under that same stamp, so times never repeat or run backwards.
    if (time <= time_written) return;
    fprintf(vcd, "#%lld\n", time);
    time_written = time;
}

// Writes what differs from `before`, or every signal when `before` is null.
static void write_levels(const PinLevels* now, const PinLevels* before)
{
    for (int i = 0; i < SCALAR_COUNT; ++i) {
        if (before != nullptr && now->scalar[i] == before->scalar[i]) continue;
        // The stamp is written only once a change is found, so a step that changes nothing leaves
        // no trace in the file although it is counted.
        write_time(step);
        fprintf(vcd, "%d%c\n", now->scalar[i], SCALAR_IDS[i]);
    }
    if (before != nullptr && now->data == before->data) return;
    write_time(step);
    if (split_lines) {
        for (int bit = 0; bit < 8; ++bit) {
            char level = line_level(now->data, bit);
            // Compares levels, not bytes: from 5a to 5b hex only D0 is written, while from
            // floating to any byte all eight lines change from z.
            if (before == nullptr || level != line_level(before->data, bit)) fprintf(vcd, "%c%c\n", level, LINE_IDS[bit]);
        }
    } else {
        char bits[9];
        // A vector is written with its highest bit first, so 5a hex becomes b01011010.
        for (int i = 0; i < 8; ++i) bits[i] = line_level(now->data, 7 - i);
        bits[8] = '\0';
        fprintf(vcd, "b%s %c\n", bits, BUS_ID);
    }
}

static void write_header()
{
    char date[64] = "unknown";
    time_t now = time(nullptr);
    const struct tm* utc = gmtime(&now);
    // When gmtime gives null, the date stays "unknown".
    if (utc != nullptr) strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", utc);
    fprintf(vcd,
            "$date\n\t%s\n$end\n"
            "$version\n\tvexlor-sim\n$end\n"
            "$comment\n"
            "\tOne time step is one port access (about 1 us on a real port).\n"
            "\tLevels on the pins: nSTROBE (pin 1), nAUTOFD (pin 14) and nSELECT_IN (pin 17) are low\n"
            "\twhile their control bit is 1; INIT (pin 16) follows its bit; BUSY (pin 11) as the peer\n"
            "\tdrives it (status bit 7 reads its inverse). host_drives is 1 while the host drives the\n"
            "\tdata lines (control bit 5 clear); they show z while nobody drives them, x while both do.\n"
            "$end\n"
            "$timescale 1 us $end\n"
            "$scope module port $end\n",
            date);
    for (int i = 0; i < SCALAR_COUNT; ++i) fprintf(vcd, "$var wire 1 %c %s $end\n", SCALAR_IDS[i], SCALAR_NAMES[i]);
    // The signals declared here must match those write_levels uses, so split_lines has to be
    // settled before the header and stay as it is.
    if (split_lines) {
        for (int bit = 0; bit < 8; ++bit) fprintf(vcd, "$var wire 1 %c D%d $end\n", LINE_IDS[bit], bit);
    } else {
        fprintf(vcd, "$var wire 8 %c D [7:0] $end\n", BUS_ID);
    }
    fprintf(vcd, "$upscope $end\n$enddefinitions $end\n");
}

// The last access holds its levels for one step, also in a file cut off
// here when a stalled run is killed: readers that take each time as the
// start of a sample (libsigrok) drop the levels of a final time stamp.
void vcd_file_flush()
{
    if (vcd == nullptr) return;
    write_time(step + 1);
    fflush(vcd);
}

int vcd_file_open(const Peer* peer, char* error, int error_size)
{
    const char* path = getenv("VEXLOR_SIM_VCD");
    if (path == nullptr || *path == '\0') return RECORDER_OFF;
    const char* form = getenv("VEXLOR_SIM_VCD_DATA");
    // Checked before the file is opened: opening empties it, and a mistyped form thus leaves an
    // earlier waveform alone.
    if (form != nullptr && *form != '\0') {
        if (strcmp(form, "lines") == 0)
            split_lines = true;
        else if (strcmp(form, "bus") != 0) {
            snprintf(error, static_cast<size_t>(error_size),
                     "vexlor-sim: VEXLOR_SIM_VCD_DATA=%.40s is not a form of the data lines (use bus or lines)", form);
            return RECORDER_FAILED;
        }
    }
    vcd = record_file_open(path);
    if (vcd == nullptr) {
        snprintf(error, static_cast<size_t>(error_size), "vexlor-sim: cannot write the waveform %s: %s (check VEXLOR_SIM_VCD)",
                 path, strerror(errno));
        return RECORDER_FAILED;
    }
    // setvbuf has to come before any other operation on the stream, so it precedes the header.
    setvbuf(vcd, buffer, _IOFBF, sizeof buffer);
    write_header();
    fprintf(vcd, "#0\n$dumpvars\n");
    // The #0 above was written directly; noting it here keeps write_levels from stamping it again
    // inside $dumpvars.
    time_written = 0;
    shown = pins_of(peer);
    write_levels(&shown, nullptr);
    fprintf(vcd, "$end\n");
    return RECORDER_ON;
}

void vcd_file_record(const Peer* peer)
{
    if (vcd == nullptr) return;
    // Counts calls, not accesses: the port also records control changes within an EPP cycle, so
    // one access there can take several steps.
    ++step;
    PinLevels now = pins_of(peer);
    write_levels(&now, &shown);
    shown = now;
}
