/*
 * Keeps a bounded list of findings and writes it as text lines or as JSON. add_finding formats
 * each entry into fixed arrays inside the caller's Findings, whose count and left_out must start
 * at zero, so nothing is allocated and long texts are cut. worst_level reduces the list to one
 * number, which the JSON carries as its status. Both writers flush before reporting success, so a
 * failed write shows in their result.
 */
#include "doctor/findings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Indexed by a finding's level, so the order must follow LEVEL_OK, LEVEL_WARNING, LEVEL_PROBLEM;
// nothing checks the range.
static const char* const LEVEL_NAMES[] = {"ok", "warning", "problem"};

static void copy_text(char* to, int size, const char* from)
{
    snprintf(to, static_cast<size_t>(size), "%s", from != nullptr ? from : "");
}

void add_finding(Findings* findings, const char* check, int level, const char* next, const char* format, ...)
{
    int slot = findings->count;
    if (findings->count >= FINDINGS_MAX) {
        // A list this long is a machine with many ports: what is left out
        // must be what matters least.
        int least = 0;
        // With <= a later equal wins: levels 1, 0, 2, 0 choose index 3, the last of the mildest.
        for (int i = 1; i < findings->count; ++i)
            if (findings->list[i].level <= findings->list[least].level) least = i;
        ++findings->left_out;
        // A newcomer that only ties with the mildest is dropped, so the earlier one stays.
        if (level <= findings->list[least].level) return;
        // Closing the gap keeps the findings in the order they came; when the last slot is the one
        // dropped, this moves zero bytes.
        memmove(&findings->list[least], &findings->list[least + 1],
                static_cast<size_t>(findings->count - least - 1) * sizeof findings->list[0]);
        slot = findings->count - 1;
    } else {
        ++findings->count;
    }
    Finding* finding = &findings->list[slot];
    copy_text(finding->check, sizeof finding->check, check);
    finding->level = level;
    // An ok finding loses its advice here, and print_findings relies on the empty text to leave
    // out the brackets.
    copy_text(finding->next, sizeof finding->next, level == LEVEL_OK ? nullptr : next);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(finding->what, sizeof finding->what, format, arguments);
    va_end(arguments);
}

int worst_level(const Findings* findings)
{
    int worst = LEVEL_OK;
    for (int i = 0; i < findings->count; ++i)
        if (findings->list[i].level > worst) worst = findings->list[i].level;
    return worst;
}

bool print_findings(const Findings* findings)
{
    for (int i = 0; i < findings->count; ++i) {
        const Finding* finding = &findings->list[i];
        // Two texts of at most 399 characters plus "problem: ", the brackets and the newline come
        // to 811, so no line is cut.
        char line[2 * FINDING_TEXT_SIZE + 40];
        if (finding->next[0] != '\0')
            snprintf(line, sizeof line, "%s: %s (%s)\n", LEVEL_NAMES[finding->level], finding->what, finding->next);
        else
            snprintf(line, sizeof line, "%s: %s\n", LEVEL_NAMES[finding->level], finding->what);
        fputs(line, stdout);
    }
    if (findings->left_out > 0)
        printf("note: %d more findings were left out, none worse than those above (the doctor keeps %d)\n",
               findings->left_out, FINDINGS_MAX);
    return fflush(stdout) == 0 && !ferror(stdout);
}

// The length of the well-formed UTF-8 sequence that begins at `c`, 0
// where none does (a stray or overlong byte, a surrogate, past U+10FFFF,
// a sequence cut short).
static int utf8_length(const unsigned char* c)
{
    if (c[0] < 0x80) return 1;
    int length = 0;
    // Bounds for the second byte alone. E0 needs A0 or more (less is overlong), ED at most 9F
    // (more is a surrogate), F0 at least 90 and F4 at most 8F.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c[0] >= 0xC2 && c[0] <= 0xDF) {
        length = 2;
    } else if (c[0] >= 0xE0 && c[0] <= 0xEF) {
        length = 3;
        if (c[0] == 0xE0) low = 0xA0;
        if (c[0] == 0xED) high = 0x9F;
    } else if (c[0] >= 0xF0 && c[0] <= 0xF4) {
        length = 4;
        if (c[0] == 0xF0) low = 0x90;
        if (c[0] == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A text that ends inside a sequence fails here or in the loop, because its terminating zero
    // is below every lower bound; nothing past it is read.
    if (c[1] < low || c[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (c[i] < 0x80 || c[i] > 0xBF) return 0;
    return length;
}

// A JSON string: quotes and backslashes escaped, control characters as
// \u00XX, and each byte of the text (a port name as given) that is not
// UTF-8 as U+FFFD, so that any JSON reader takes it.
void write_json_string(FILE* out, const char* text)
{
    fputc('"', out);
    const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
    while (*c != '\0') {
        int length = utf8_length(c);
        if (length == 0) {
            fputs("\\ufffd", out);
            // Only one byte is skipped, so reading resumes at the next possible start: E2 82 at
            // the end of a text gives two U+FFFD.
            ++c;
        } else if (*c == '"' || *c == '\\') {
            fprintf(out, "\\%c", *c++);
        } else if (*c < 0x20 || *c == 0x7F) {
            fprintf(out, "\\u%04x", *c++);
        } else {
            fwrite(c, 1, static_cast<size_t>(length), out);
            c += length;
        }
    }
    fputc('"', out);
}

bool write_findings_json(FILE* out, const Findings* findings)
{
    fprintf(out, "{\"status\": %d, \"findings\": [", worst_level(findings));
    for (int i = 0; i < findings->count; ++i) {
        const Finding* finding = &findings->list[i];
        fputs(i == 0 ? "\n  {\"check\": " : ",\n  {\"check\": ", out);
        write_json_string(out, finding->check);
        fprintf(out, ", \"level\": \"%s\", \"what\": ", LEVEL_NAMES[finding->level]);
        write_json_string(out, finding->what);
        fputs(", \"next\": ", out);
        write_json_string(out, finding->next);
        fputc('}', out);
    }
    fprintf(out, "\n], \"left_out\": %d}\n", findings->left_out);
    return fflush(out) == 0 && !ferror(out);
}

bool print_findings_json(const Findings* findings)
{
    return write_findings_json(stdout, findings);
}
