#include "doctor/findings.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static const char* const LEVEL_NAMES[] = {"ok", "warning", "problem"};

static void copy_text(char* to, int size, const char* from)
{
    snprintf(to, static_cast<size_t>(size), "%s", from != nullptr ? from : "");
}

void add_finding(Findings* findings, const char* check, int level, const char* next, const char* format, ...)
{
    if (findings->count >= FINDINGS_MAX) return;
    Finding* finding = &findings->list[findings->count++];
    copy_text(finding->check, sizeof finding->check, check);
    finding->level = level;
    copy_text(finding->next, sizeof finding->next, level == LEVEL_OK ? nullptr : next);
    if (findings->count == FINDINGS_MAX) {
        // A list this long is a machine with many ports; the worst level still counts.
        copy_text(finding->what, sizeof finding->what, "more findings than the doctor keeps; the rest are left out");
        return;
    }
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
        char line[2 * FINDING_TEXT_SIZE + 40];
        if (finding->next[0] != '\0')
            snprintf(line, sizeof line, "%s: %s (%s)\n", LEVEL_NAMES[finding->level], finding->what, finding->next);
        else
            snprintf(line, sizeof line, "%s: %s\n", LEVEL_NAMES[finding->level], finding->what);
        fputs(line, stdout);
    }
    return fflush(stdout) == 0 && !ferror(stdout);
}

// A JSON string: quotes, backslashes and control characters escaped.
static void print_json_string(const char* text)
{
    fputc('"', stdout);
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
        if (*c == '"' || *c == '\\')
            printf("\\%c", *c);
        else if (*c < 0x20)
            printf("\\u%04x", *c);
        else
            fputc(*c, stdout);
    }
    fputc('"', stdout);
}

bool print_findings_json(const Findings* findings)
{
    printf("{\"status\": %d, \"findings\": [", worst_level(findings));
    for (int i = 0; i < findings->count; ++i) {
        const Finding* finding = &findings->list[i];
        fputs(i == 0 ? "\n  {\"check\": " : ",\n  {\"check\": ", stdout);
        print_json_string(finding->check);
        printf(", \"level\": \"%s\", \"what\": ", LEVEL_NAMES[finding->level]);
        print_json_string(finding->what);
        fputs(", \"next\": ", stdout);
        print_json_string(finding->next);
        fputc('}', stdout);
    }
    fputs("\n]}\n", stdout);
    return fflush(stdout) == 0 && !ferror(stdout);
}
