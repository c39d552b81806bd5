// The reference firmware's wiring (peer/avr/wiring.h) as doc/mcu-peer.md
// shows it:
//   avr_wiring table      the page's table, in Markdown
//   avr_wiring svg FILE   its picture, the DB-25's pins joined to the board's
// The docs test compares the page's table with the first; the picture is
// drawn again with `cmake --build build/linux --target avr_wiring_picture`.
#include "peer/avr/wiring.h"

#include <cstdio>
#include <cstring>

// Expands the wiring macro once into a constant table of rows, which both outputs then walk in the
// same order, so the Markdown table and the picture take each pin from one place. main picks the
// output from the arguments. Ground is no row of that table: each output adds it after the others.
struct Row {
    int db25_pin;
    const char* line;
    char port;
    int bit;
    const char* arduino;
    const char* direction;
};

// #port makes a string of the port's name and [0] takes its first character, so a port given as D
// is stored as 'D'. A data_bit of 0 or more marks a line used both ways; of the rest, pin 11 alone
// runs from chip to host.
#define ROW_(pin, id, line, port, bit, arduino, data_bit) \
    {pin, line, #port[0], bit, arduino, data_bit >= 0 ? "both" : pin == 11 ? "chip to host" : "host to chip"},
static const Row ROWS[] = {VEXLOR_AVR_WIRING(ROW_)};
#undef ROW_
// Counted from the array, so a line added to the wiring macro makes the picture taller with no
// number to change here.
static const int ROW_COUNT = static_cast<int>(sizeof ROWS / sizeof ROWS[0]);

static void print_table()
{
    printf("| DB-25 pin | Line | Direction | AVR pin | Arduino Uno/Nano pin |\n");
    printf("|---|---|---|---|---|\n");
    for (const Row& row : ROWS)
        printf("| %d | %s | %s | P%c%d | %s |\n", row.db25_pin, row.line, row.direction, row.port, row.bit,
               row.arduino);
    // The ground pins come as a string, which Row's single pin number could not hold, so their
    // line is printed apart.
    printf("| %s | GND | | GND | GND |\n", VEXLOR_AVR_GROUND_PINS);
}

// Returns false when the file cannot be opened or closed without error; main turns that into exit
// status 1.
static bool write_svg(const char* path)
{
    FILE* file = fopen(path, "w");
    if (file == nullptr) {
        perror(path);
        return false;
    }
    const int ROW_HEIGHT = 26;
    const int TOP = 50;
    // The extra row is for ground: twelve lines would give 50 + 13 * 26 + 20 = 408 pixels.
    int height = TOP + (ROW_COUNT + 1) * ROW_HEIGHT + 20;
    fprintf(file,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"640\" height=\"%d\" font-family=\"monospace\" "
            "font-size=\"13\">\n",
            height);
    fprintf(file, "<rect width=\"640\" height=\"%d\" fill=\"white\"/>\n", height);
    fprintf(file, "<text x=\"20\" y=\"24\" font-weight=\"bold\">PC parallel port (DB-25)</text>\n");
    fprintf(file, "<text x=\"400\" y=\"24\" font-weight=\"bold\">Arduino Uno / Nano (ATmega328P)</text>\n");
    // Both boxes start 18 pixels above the first text's baseline and end 14 below the last one's,
    // the ground row included.
    fprintf(file, "<rect x=\"20\" y=\"%d\" width=\"200\" height=\"%d\" fill=\"#eef\" stroke=\"black\"/>\n", TOP - 18,
            (ROW_COUNT + 1) * ROW_HEIGHT + 6);
    fprintf(file, "<rect x=\"400\" y=\"%d\" width=\"220\" height=\"%d\" fill=\"#efe\" stroke=\"black\"/>\n", TOP - 18,
            (ROW_COUNT + 1) * ROW_HEIGHT + 6);
    // Runs one step past the table: i == ROW_COUNT is the ground row, which must not index ROWS
    // and keeps the grey set below.
    for (int i = 0; i <= ROW_COUNT; ++i) {
        int y = TOP + i * ROW_HEIGHT;
        char left[40];
        char right[40];
        const char* colour = "#555";
        if (i < ROW_COUNT) {
            const Row& row = ROWS[i];
            snprintf(left, sizeof left, "%2d %s", row.db25_pin, row.line);
            snprintf(right, sizeof right, "%-3s P%c%d", row.arduino, row.port, row.bit);
            // Pin 11 is tested first, then the two-way lines; what remains runs from host to chip
            // and is green.
            colour = row.db25_pin == 11 ? "#c00" : strcmp(row.direction, "both") == 0 ? "#06c" : "#080";
        } else {
            snprintf(left, sizeof left, "%s GND", VEXLOR_AVR_GROUND_PINS);
            snprintf(right, sizeof right, "GND");
        }
        fprintf(file, "<text x=\"30\" y=\"%d\">%s</text>\n", y, left);
        fprintf(file, "<text x=\"410\" y=\"%d\">%s</text>\n", y, right);
        // Text is placed by its baseline, so the wire runs 4 pixels higher to meet the middle of
        // the letters.
        fprintf(file, "<line x1=\"220\" y1=\"%d\" x2=\"400\" y2=\"%d\" stroke=\"%s\" stroke-width=\"2\"/>\n", y - 4,
                y - 4, colour);
        // The data lines' series resistors, drawn on their wires.
        if (i < ROW_COUNT && strcmp(ROWS[i].direction, "both") == 0)
            fprintf(file, "<rect x=\"290\" y=\"%d\" width=\"40\" height=\"10\" fill=\"white\" stroke=\"%s\"/>\n",
                    y - 9, colour);
    }
    fprintf(file, "<text x=\"262\" y=\"%d\" font-size=\"11\">470 ohm on D0-D7</text>\n", TOP - 24);
    fprintf(file, "</svg>\n");
    // Output is buffered, so a full disk may show only when closing flushes it.
    return fclose(file) == 0;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "table") == 0) {
        print_table();
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "svg") == 0) return write_svg(argv[2]) ? 0 : 1;
    fprintf(stderr, "usage: avr_wiring table | avr_wiring svg FILE\n");
    return 1;
}
