// vcd2svg: draws a Value Change Dump file as an SVG timing diagram, one
// row per signal in the order declared: 1-bit signals as levels, wider
// ones as a bus with its value in hexadecimal; z shows as a line at half
// height, x in red. The output depends on the signals only, not on the date
// in the file, so a diagram made again from the same run is the same.
//
// Under the signals it can draw rows of a protocol decoder's annotations,
// each from a file of sigrok-cli's output with --protocol-decoder-samplenum
// ("START-END decoder: text" a line). sigrok reads a VCD file as one sample
// per step of its time scale, so a sample number is a time of the file.
// A text that does not fit its box shows only its last word when that is a
// byte in hex (the decoder of the handshake ends its bytes' texts so), else
// not at all.
//
//   vcd2svg [--title TEXT] [--from T] [--to T] [--width PX] [--row LABEL=FILE]... IN.vcd OUT.svg
//   (OUT "-": stdout)
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads the whole input into fixed arrays at file scope, then draws from them in one pass.
// Annotation files are read while main goes through the arguments; the VCD file follows, and its
// values are split into one start value per signal and a single list of later changes inside the
// time window. Drawing scales time to pixels, lays down the grid, then walks the change list once
// per signal and puts the annotation boxes underneath. The order matters: first_time and step_px
// must be set before x_of is used, and the changes must be in time order, as the file gives them.
const int MAX_SIGNALS = 64;
// A value is kept in 64-bit masks, one bit per wire, so this cannot grow without changing Value.
const int MAX_WIDTH = 64;
// Counts only changes inside the window, so a long file can still be drawn in part.
const int MAX_CHANGES = 20000;
// Tied to the %255s in the scanf formats, which leave one byte for the terminator; change them
// together.
const int TOKEN_SIZE = 256;
const int MAX_ROWS = 8;
const int MAX_ANNOTATIONS = 20000;
const int LABEL_SIZE = 32;
const int TEXT_SIZE = 200;

// A value of up to 64 bits; a bit set in x or z is unknown or undriven.
struct Value {
    // parse_value sets each position in at most one of the three masks, so bits holds 0 wherever x
    // or z is set.
    uint64_t bits;
    uint64_t x;
    uint64_t z;
};

// One declared signal; its index in signals is also its row in the picture, counted from the top.
struct Signal {
    char id[TOKEN_SIZE];
    char name[2 * TOKEN_SIZE];  // with its bit range, as "D[7:0]"
    int width;
    Value start;  // the value at the window's first time
    bool has_start;
};

// A value taken on after the window's first time; signal is an index into signals.
struct Change {
    long long time;
    int signal;
    Value value;
};

// Objects at file scope start zeroed, and the counts say how many entries are in use. The program
// reads one VCD file per run, so nothing is ever reset.
static Signal signals[MAX_SIGNALS];
static int signal_count = 0;
static Change changes[MAX_CHANGES];
static int change_count = 0;
static char timescale[TOKEN_SIZE] = "";
// The highest time stamp seen, even one with no change after it, so a closing time stamp extends
// the last levels to the picture's end.
static long long last_time = 0;

// One box of a decoder's row; start and end are times of the VCD file, and row indexes row_labels.
struct Annotation {
    long long start;
    long long end;
    int row;
    char text[TEXT_SIZE];
};

static char row_labels[MAX_ROWS][LABEL_SIZE];
static int row_count = 0;
static Annotation annotations[MAX_ANNOTATIONS];
static int annotation_count = 0;

static int usage()
{
    fprintf(stderr, "usage: vcd2svg [--title TEXT] [--from T] [--to T] [--width PX] [--row LABEL=FILE]... IN.vcd OUT.svg\n");
    return 1;
}

// Splits at white space, line breaks included. A word longer than 255 characters comes back in
// pieces; false means the input has ended. The buffer must hold TOKEN_SIZE bytes.
static bool next_token(FILE* in, char* token)
{
    return fscanf(in, "%255s", token) == 1;
}

// Compares whole identifiers, since they may be longer than one character; -1 means undeclared.
static int find_signal(const char* id)
{
    for (int i = 0; i < signal_count; ++i)
        if (strcmp(signals[i].id, id) == 0) return i;
    return -1;
}

// "1", "z", "b0100zz01" (without the b): bits from the right; a short
// vector extends to the left with 0, or with its own x or z.
static bool parse_value(const char* text, int width, Value* value)
{
    value->bits = value->x = value->z = 0;
    int length = static_cast<int>(strlen(text));
    // A lone "b" leaves an empty text, which is refused before text[0] is used to extend it.
    if (length == 0 || length > MAX_WIDTH) return false;
    for (int i = 0; i < width; ++i) {
        // With width 8, "101" gives its own digits for i = 0 to 2 and '0' for 3 to 7, so the value
        // is 5, while "z" gives z in all eight places. Digits to the left of the width are not
        // looked at.
        char c = i < length ? text[length - 1 - i] : (text[0] == 'x' || text[0] == 'z' ? text[0] : '0');
        uint64_t bit = uint64_t(1) << i;
        if (c == '1')
            value->bits |= bit;
        else if (c == 'x' || c == 'X')
            value->x |= bit;
        else if (c == 'z' || c == 'Z')
            value->z |= bit;
        else if (c != '0')
            return false;
    }
    return true;
}

// Skips the words of a section up to its $end, keeping them joined in
// `words` when it is given.
static bool read_section(FILE* in, char* words, int size)
{
    char token[TOKEN_SIZE];
    if (words != nullptr) words[0] = '\0';
    while (next_token(in, token)) {
        if (strcmp(token, "$end") == 0) return true;
        if (words != nullptr) {
            size_t used = strlen(words);
            // The bound shrinks by what is already used, so words that do not fit are cut off
            // while the loop still reads on to $end.
            snprintf(words + used, static_cast<size_t>(size) - used, "%s%s", used > 0 ? " " : "", token);
        }
    }
    // The input ended inside the section.
    return false;
}

// Fills the next free slot of signals and counts it only at the end, so a refused declaration
// leaves no half-filled signal behind.
static bool read_var(FILE* in)
{
    char words[4 * TOKEN_SIZE];
    if (!read_section(in, words, sizeof words)) return false;
    if (signal_count == MAX_SIGNALS) return false;
    Signal* s = &signals[signal_count];
    char range[TOKEN_SIZE] = "";
    char kind[TOKEN_SIZE];
    // "wire 8 ) D [7:0]" gives width 8, identifier ")" and name "D", with the range as an optional
    // fifth word; hence fewer than four is the failure.
    if (sscanf(words, "%255s %d %255s %255s %255s", kind, &s->width, s->id, s->name, range) < 4) return false;
    if (s->width < 1 || s->width > MAX_WIDTH) return false;
    size_t length = strlen(s->name);
    // Name and range are at most 255 characters each, so together they fit in the 512 bytes of
    // name.
    if (range[0] == '[') snprintf(s->name + length, sizeof s->name - length, "%s", range);
    s->has_start = false;
    ++signal_count;
    return true;
}

// Sorts a value by its time. With a window from 10 to 20, values at 0, 7 and 10 overwrite one
// another as the start value, one at 12 joins the list, and one at 21 is dropped.
static bool record(long long now, long long from, long long to, int signal, const Value* value, const char* path)
{
    if (now <= from) {
        signals[signal].start = *value;
        signals[signal].has_start = true;
    } else if (now <= to) {
        if (change_count == MAX_CHANGES) {
            fprintf(stderr, "vcd2svg: %s has more than %d changes in the window: narrow it with --from/--to\n", path,
                    MAX_CHANGES);
            return false;
        }
        changes[change_count].time = now;
        changes[change_count].signal = signal;
        changes[change_count].value = *value;
        ++change_count;
    }
    return true;
}

// Reads in two phases: sections up to $enddefinitions, then time stamps and value changes. Values
// before the first time stamp count as time 0.
static bool read_vcd(FILE* in, long long from, long long to, const char* path)
{
    char token[TOKEN_SIZE];
    long long now = 0;
    bool definitions = true;
    while (next_token(in, token)) {
        if (definitions) {
            bool ok = true;
            if (strcmp(token, "$var") == 0)
                ok = read_var(in);
            else if (strcmp(token, "$timescale") == 0)
                ok = read_section(in, timescale, sizeof timescale);
            else if (strcmp(token, "$enddefinitions") == 0) {
                // The phase changes only after this section's own $end is consumed.
                ok = read_section(in, nullptr, 0);
                definitions = false;
            } else if (token[0] == '$')
                ok = read_section(in, nullptr, 0);
            else
                ok = false;
            // Also reached for a plain word among the definitions, a width outside 1 to 64, or one
            // signal too many.
            if (!ok) {
                fprintf(stderr, "vcd2svg: %s: bad definition near %s\n", path, token);
                return false;
            }
            continue;
        }
        if (token[0] == '#') {
            now = atoll(token + 1);
            if (now > last_time) last_time = now;
            continue;
        }
        // A comment's words must be skipped as a whole, or they would be read as value changes.
        if (strcmp(token, "$comment") == 0) {
            if (!read_section(in, nullptr, 0)) return false;
            continue;
        }
        // Only the keyword itself is passed over, so the initial values between $dumpvars and $end
        // are recorded like other changes.
        if (token[0] == '$') continue;  // $dumpvars, $dumpall, $end around initial values
        char id[TOKEN_SIZE];
        const char* text = token;
        if (token[0] == 'b' || token[0] == 'B') {
            // A vector has a space before its identifier, as in "b01000001 )", so the identifier
            // is the next word.
            if (!next_token(in, id)) return false;
            ++text;
        } else if (token[0] == 'r' || token[0] == 'R') {
            // The identifier must still be consumed, or the loop would take it for a value change.
            next_token(in, id);  // real values are not drawn
            continue;
        } else {
            // A scalar is one word, as in "1!": copy the identifier from the second character on
            // before cutting the word down to its level.
            snprintf(id, sizeof id, "%s", token + 1);
            token[1] = '\0';
        }
        int signal = find_signal(id);
        Value value;
        if (signal < 0 || !parse_value(text, signals[signal].width, &value)) {
            fprintf(stderr, "vcd2svg: %s: bad value change %s %s\n", path, text, id);
            return false;
        }
        if (!record(now, from, to, signal, &value, path)) return false;
    }
    return true;
}

// "LABEL=FILE": a row of annotations from the lines of FILE.
static bool read_row(const char* argument)
{
    const char* equals = strchr(argument, '=');
    // The first equals sign ends the label, so the path may contain more of them. An empty label
    // is refused, as is one that would not fit with its terminator.
    if (equals == nullptr || equals == argument || equals - argument >= LABEL_SIZE || row_count == MAX_ROWS) return false;
    const char* path = equals + 1;
    FILE* in = fopen(path, "r");
    if (in == nullptr) {
        fprintf(stderr, "vcd2svg: cannot read %s\n", path);
        return false;
    }
    snprintf(row_labels[row_count], LABEL_SIZE, "%.*s", static_cast<int>(equals - argument), argument);
    char line[512];
    bool ok = true;
    while (ok && fgets(line, sizeof line, in) != nullptr) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0') continue;
        // The slot is filled in place but counts only once annotation_count is raised below.
        Annotation* a = &annotations[annotation_count];
        const char* text = strstr(line, ": ");
        // The test for a full array comes first, so sscanf does not write past the end. A line
        // "12-20 name: Byte 41" gives start 12, end 20 and the text "Byte 41".
        if (annotation_count == MAX_ANNOTATIONS || text == nullptr || sscanf(line, "%lld-%lld", &a->start, &a->end) != 2 ||
            a->end < a->start) {
            fprintf(stderr, "vcd2svg: %s: not an annotation with sample numbers: %.60s\n", path, line);
            ok = false;
            break;
        }
        snprintf(a->text, TEXT_SIZE, "%s", text + 2);
        // row_count still has this file's index here; it moves on after the last line.
        a->row = row_count;
        ++annotation_count;
    }
    fclose(in);
    ++row_count;
    return ok;
}

// Drawing. Every row is ROW_HEIGHT high; a level spans LEVEL_HEIGHT of it.
const int NAME_WIDTH = 120;
// Names and labels end 10 pixels left of this, aligned to the right.
const int PLOT_LEFT = 130;
const int PLOT_WIDTH = 720;
const int TOP = 44;
const int ROW_HEIGHT = 34;
const int LEVEL_HEIGHT = 20;
const char* const INK = "#1c5fb0";
const char* const BUS_FILL = "#e4eefb";
const char* const UNKNOWN = "#d0312d";
const char* const ROW_FILLS[MAX_ROWS] = {"#fff1c9", "#e2f3e0", "#fbe0df", "#ece6f7",
                                         "#fff1c9", "#e2f3e0", "#fbe0df", "#ece6f7"};
const double CHAR_PX = 7.3;  // of the 12 px monospace font

static double step_px = 1;
static long long first_time = 0;

// Time to horizontal position: with first_time 10 and 40 pixels a step, time 12 lies at 130 + 2 *
// 40 = 210.
static double x_of(long long time)
{
    return PLOT_LEFT + static_cast<double>(time - first_time) * step_px;
}

// Text from the file or the command line, safe inside SVG markup.
static void put_text(FILE* out, const char* text)
{
    // Works byte by byte; the bytes of a UTF-8 character match none of the four cases and pass
    // through whole.
    for (; *text != '\0'; ++text) {
        if (*text == '<')
            fputs("&lt;", out);
        else if (*text == '>')
            fputs("&gt;", out);
        else if (*text == '&')
            fputs("&amp;", out);
        else if (*text == '\'')
            fputs("&apos;", out);
        else
            fputc(*text, out);
    }
}

static bool known(const Value* v)
{
    return v->x == 0 && v->z == 0;
}

static bool same(const Value* a, const Value* b)
{
    return a->bits == b->bits && a->x == b->x && a->z == b->z;
}

static bool all_z(const Value* v, int width)
{
    // A shift by 64 is undefined in C++, so the full width gets its mask separately.
    uint64_t mask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    return (v->z & mask) == mask;
}

// Draws one stretch of constant value from xa to xb. x is tested before z, and a plain level comes
// last. before is null for the row's first stretch, which has no edge at its left.
static void draw_scalar_segment(FILE* out, const Value* v, const Value* before, double xa, double xb, double top)
{
    double high = top, low = top + LEVEL_HEIGHT, mid = top + LEVEL_HEIGHT / 2.0;
    if (v->x != 0) {
        fprintf(out, "<rect x='%.1f' y='%.1f' width='%.1f' height='%d' fill='%s' opacity='0.35'/>\n", xa, high, xb - xa,
                LEVEL_HEIGHT, UNKNOWN);
        return;
    }
    if (v->z != 0) {
        fprintf(out, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-dasharray='3 2'/>\n", xa, mid, xb,
                mid, INK);
        return;
    }
    double y = v->bits ? high : low;
    fprintf(out, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='2'/>\n", xa, y, xb, y, INK);
    // The vertical edge belongs to the stretch it leads into, and is drawn only between 0 and 1,
    // not when coming from x or z.
    if (before != nullptr && known(before) && before->bits != v->bits)
        fprintf(out, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-width='2'/>\n", xa, high, xa,
                low, INK);
}

static void draw_bus_segment(FILE* out, const Signal* s, const Value* v, double xa, double xb, double top)
{
    double mid = top + LEVEL_HEIGHT / 2.0, bottom = top + LEVEL_HEIGHT;
    // Only a bus with every wire undriven becomes a dashed line; one partly z falls through and is
    // drawn as unknown.
    if (all_z(v, s->width)) {
        fprintf(out, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='%s' stroke-dasharray='3 2'/>\n", xa, mid, xb,
                mid, INK);
        return;
    }
    // The slanted ends take 4 pixels each, or half of a narrower stretch: at 6 pixels they take 3
    // each and the shape closes to a diamond.
    double slant = (xb - xa) / 2 < 4 ? (xb - xa) / 2 : 4;
    fprintf(out,
            "<polygon points='%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f' fill='%s' stroke='%s' "
            "stroke-width='1.5'/>\n",
            xa, mid, xa + slant, top, xb - slant, top, xb, mid, xb - slant, bottom, xa + slant, bottom,
            known(v) ? BUS_FILL : UNKNOWN, INK);
    int digits = (s->width + 3) / 4;
    // An 8-bit bus has 2 digits and needs 2 * 8 + 2 = 18 pixels between the slants, so 26 in all.
    if (xb - xa - 2 * slant < digits * 8 + 2) return;  // no room for the value
    char text[32];
    if (known(v))
        snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(v->bits));
    else
        snprintf(text, sizeof text, "x");
    fprintf(out, "<text x='%.1f' y='%.1f' text-anchor='middle' class='value'>%s</text>\n", (xa + xb) / 2, mid + 4.5,
            text);
}

static void draw_row(FILE* out, int signal, double top, long long end)
{
    const Signal* s = &signals[signal];
    fprintf(out, "<text x='%d' y='%.1f' text-anchor='end' class='name'>", PLOT_LEFT - 10, top + LEVEL_HEIGHT / 2.0 + 4.5);
    put_text(out, s->name);
    fputs("</text>\n", out);
    // With no value known at the window's start the row keeps its name but stays empty.
    if (!s->has_start) return;
    Value current = s->start;
    Value before = current;
    bool has_before = false;
    long long since = first_time;
    // Each change closes the stretch before it, and the extra turn at change_count closes the last
    // one at end. Starting at 0 with a change to 1 at time 5 and end 8, it draws 0 up to 5, then 1
    // from 5 to 8.
    for (int i = 0; i <= change_count; ++i) {
        bool last = i == change_count;
        // A repeated value does not split a bus into two boxes with the same text.
        if (!last && (changes[i].signal != signal || same(&changes[i].value, &current))) continue;
        long long until = last ? end : changes[i].time;
        if (s->width == 1)
            draw_scalar_segment(out, &current, has_before ? &before : nullptr, x_of(since), x_of(until), top);
        else
            draw_bus_segment(out, s, &current, x_of(since), x_of(until), top);
        if (last) break;
        before = current;
        has_before = true;
        current = changes[i].value;
        since = until;
    }
}

// Characters, not bytes: the texts of decoders are UTF-8.
static int text_length(const char* text)
{
    // In UTF-8 each byte after a character's first has the form 10xxxxxx, so those are not
    // counted: the two bytes C3 A9 make one character.
    int length = 0;
    for (; *text != '\0'; ++text)
        if ((*text & 0xC0) != 0x80) ++length;
    return length;
}

static void draw_annotation(FILE* out, const Annotation* a, double top, long long end)
{
    // Clips to the window: in 10 to 20, an annotation 5-12 is drawn from 10 to 12, while 2-5
    // becomes 10 to 5 and is left out by the test below.
    long long start = a->start < first_time ? first_time : a->start;
    long long stop = a->end > end ? end : a->end;
    if (stop < start) return;
    double xa = x_of(start), xb = x_of(stop), mid = top + LEVEL_HEIGHT / 2.0;
    // Too narrow for a box, so a diamond 8 pixels wide marks the place instead.
    if (xb - xa < 3) {
        fprintf(out, "<polygon points='%.1f,%.1f %.1f,%.1f %.1f,%.1f %.1f,%.1f' fill='%s' stroke='%s'/>\n", xa - 4, mid,
                xa, mid - 6, xa + 4, mid, xa, mid + 6, ROW_FILLS[a->row], INK);
        return;
    }
    fprintf(out, "<rect x='%.1f' y='%.1f' width='%.1f' height='%d' rx='3' fill='%s' stroke='%s'/>\n", xa, top, xb - xa,
            LEVEL_HEIGHT, ROW_FILLS[a->row], INK);
    const char* text = a->text;
    // Ten characters need 10 * 7.3 + 4 = 77 pixels.
    if (text_length(text) * CHAR_PX + 4 > xb - xa) {
        const char* space = strrchr(text, ' ');
        text = space != nullptr ? space + 1 : text;
        bool byte = strlen(text) == 2 && isxdigit(static_cast<unsigned char>(text[0])) &&
                    isxdigit(static_cast<unsigned char>(text[1]));
        // The shortened text must fit too: two digits need 18.6 pixels.
        if (!byte || 2 * CHAR_PX + 4 > xb - xa) return;
    }
    fprintf(out, "<text x='%.1f' y='%.1f' text-anchor='middle' class='value'>", (xa + xb) / 2, mid + 4.5);
    put_text(out, text);
    fputs("</text>\n", out);
}

// Sets the scale first, as every position depends on it. SVG paints later elements over earlier
// ones, so the grid goes out before the rows.
static void draw(FILE* out, const char* title, long long end, int plot_width)
{
    long long steps = end - first_time;
    step_px = static_cast<double>(plot_width) / static_cast<double>(steps > 0 ? steps : 1);
    // Keeps short windows from being stretched: ten steps over 720 pixels would be 72 each, but
    // become 40, and the picture gets narrower to match.
    if (step_px > 40) step_px = 40;
    double plot_right = x_of(end);
    int rows = signal_count + row_count;
    // The 44 pixels below the rows hold the tick numbers and the caption with the time scale.
    int height = TOP + rows * ROW_HEIGHT + 44;
    int width = static_cast<int>(plot_right) + 20;
    fprintf(out,
            "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' viewBox='0 0 %d %d'>\n"
            "<style>text{font-family:DejaVu Sans Mono,Menlo,Consolas,monospace;fill:#222}"
            ".name{font-size:13px}.value{font-size:12px}.tick{font-size:10px;fill:#666}"
            ".title{font-size:14px;font-weight:bold}</style>\n"
            "<rect width='100%%' height='100%%' fill='white'/>\n",
            width, height, width, height);
    if (title[0] != '\0') {
        fputs("<text x='10' y='22' class='title'>", out);
        put_text(out, title);
        fputs("</text>\n", out);
    }
    // One tick every few steps, far enough apart for their numbers.
    long long every = 1;
    while (static_cast<double>(every) * step_px < 28) every = every == 1 ? 2 : every == 2 ? 5 : every * 2;
    double grid_bottom = TOP + rows * ROW_HEIGHT - 6;
    for (long long t = first_time; t <= end; ++t) {
        // every runs through 1, 2, 5, 10, 20 and on until its ticks are 28 pixels apart. At 6
        // pixels a step each step gets a line and each fifth a number; at 3, only multiples of 10
        // get either.
        if (step_px < 4 && t % every != 0) continue;
        fprintf(out, "<line x1='%.1f' y1='%d' x2='%.1f' y2='%.1f' stroke='#e3e3e3'/>\n", x_of(t), TOP - 6, x_of(t),
                grid_bottom);
        if (t % every == 0)
            fprintf(out, "<text x='%.1f' y='%.1f' text-anchor='middle' class='tick'>%lld</text>\n", x_of(t),
                    grid_bottom + 13, t);
    }
    fprintf(out, "<text x='%.1f' y='%.1f' text-anchor='end' class='tick'>time, steps of ", plot_right, grid_bottom + 28);
    put_text(out, timescale[0] != '\0' ? timescale : "1 unit");
    fputs("</text>\n", out);
    for (int i = 0; i < signal_count; ++i) draw_row(out, i, TOP + i * ROW_HEIGHT, end);
    for (int r = 0; r < row_count; ++r) {
        // Annotation rows follow the last signal's row, in the order of the --row options.
        double top = TOP + (signal_count + r) * ROW_HEIGHT;
        fprintf(out, "<text x='%d' y='%.1f' text-anchor='end' class='name'>", PLOT_LEFT - 10, top + LEVEL_HEIGHT / 2.0 + 4.5);
        put_text(out, row_labels[r]);
        fputs("</text>\n", out);
    }
    for (int i = 0; i < annotation_count; ++i)
        draw_annotation(out, &annotations[i], TOP + (signal_count + annotations[i].row) * ROW_HEIGHT, end);
    fprintf(out, "</svg>\n");
}

int main(int argc, char** argv)
{
    const char* title = "";
    // A negative to stands for the end of the file.
    long long from = 0, to = -1;
    int plot_width = PLOT_WIDTH;
    const char* paths[2] = {nullptr, nullptr};
    int path_count = 0;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, matches no branch that needs one and ends in
        // the usage text.
        bool has_value = i + 1 < argc;
        if (strcmp(argv[i], "--title") == 0 && has_value)
            title = argv[++i];
        else if (strcmp(argv[i], "--from") == 0 && has_value)
            from = atoll(argv[++i]);
        else if (strcmp(argv[i], "--to") == 0 && has_value)
            to = atoll(argv[++i]);
        else if (strcmp(argv[i], "--width") == 0 && has_value)
            plot_width = atoi(argv[++i]);
        else if (strcmp(argv[i], "--row") == 0 && has_value) {
            if (!read_row(argv[++i])) return usage();
        }
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            return usage();
        else if (path_count < 2)
            paths[path_count++] = argv[i];
        else
            return usage();
    }
    // from is included in the window as its start, so an explicit to must lie after it.
    if (path_count != 2 || from < 0 || (to >= 0 && to <= from) || plot_width < 100 || plot_width > 20000) return usage();
    FILE* in = fopen(paths[0], "r");
    if (in == nullptr) {
        fprintf(stderr, "vcd2svg: cannot read %s\n", paths[0]);
        return 2;
    }
    // Without --to the largest long long is the limit, so no change is dropped for being late.
    bool ok = read_vcd(in, from, to >= 0 ? to : 0x7FFFFFFFFFFFFFFFLL, paths[0]);
    fclose(in);
    if (!ok) return 2;
    if (signal_count == 0) {
        fprintf(stderr, "vcd2svg: %s declares no signals\n", paths[0]);
        return 2;
    }
    first_time = from;
    long long end = to >= 0 ? to : last_time;
    // Keeps the window at least one step wide, even for a file whose only time is 0.
    if (end <= from) end = from + 1;
    // The output is opened only after the input was read in full, so bad input leaves an existing
    // picture untouched.
    FILE* out = strcmp(paths[1], "-") == 0 ? stdout : fopen(paths[1], "w");
    if (out == nullptr) {
        fprintf(stderr, "vcd2svg: cannot write %s\n", paths[1]);
        return 2;
    }
    draw(out, title, end, plot_width);
    if (out != stdout) fclose(out);
    return 0;
}
