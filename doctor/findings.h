// What the doctor found, one finding per thing it looked at, printed as
// lines for a person or as JSON for a script.
#pragma once

#include <cstdio>

const int LEVEL_OK = 0;
const int LEVEL_WARNING = 1;
const int LEVEL_PROBLEM = 2;

const int FINDINGS_MAX = 64;
const int FINDING_TEXT_SIZE = 400;

struct Finding {
    char check[24];                  // what was looked at, a short name for scripts: "node", "claim"
    int level;
    char what[FINDING_TEXT_SIZE];    // what was seen
    char next[FINDING_TEXT_SIZE];    // what to do about it; "" for ok
};

struct Findings {
    Finding list[FINDINGS_MAX];
    int count;
    int left_out;  // findings not kept: each no worse than every one kept
};

// Adds one finding; `next` may be null. With FINDINGS_MAX kept, a worse
// one takes the place of the last of the least severe, and the one not
// kept is counted in left_out: the list keeps the worst.
void add_finding(Findings* findings, const char* check, int level, const char* next, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// The worst level found: the program's exit status (0 all fine, 1 a
// warning at worst, 2 a problem).
int worst_level(const Findings* findings);

// "ok: ...", "warning: ... (next)", "problem: ... (next)", a line each,
// and a last line saying how many were left out if any were; false when
// standard output could not be written.
bool print_findings(const Findings* findings);
// {"status": N, "findings": [{"check": ..., "level": ..., "what": ..., "next": ...}, ...], "left_out": N}
// Every string is valid UTF-8 whatever the findings hold: a byte that is
// not part of a well-formed UTF-8 sequence is written as U+FFFD, control
// characters (and DEL) as \u00XX.
bool print_findings_json(const Findings* findings);
// The one JSON string writer of every --json output (--measure's too),
// with the escapes above.
void write_json_string(FILE* out, const char* text);
bool write_findings_json(FILE* out, const Findings* findings);
