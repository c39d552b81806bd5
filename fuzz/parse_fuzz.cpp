// libFuzzer target: arbitrary argument vectors through the argument parser.
//
// The input holds the arguments one after another, each ended by a zero
// byte; bytes after the last zero form one more argument. So the empty
// input is no argument at all, "\0" is one empty argument and "rb\0x" the
// two arguments rb and x.
//
// Each argument is copied to its own spot in a fixed arena whose other
// bytes are poisoned for AddressSanitizer, and the argument pointers are
// poisoned past the count: reading one byte beyond an argument's
// terminator, before its start, or a pointer beyond the last argument
// stops the run at once.

#include "cli/command.h"
#include "test/exit_seam.h"

#include <sanitizer/asan_interface.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t MAX_INPUT = 1 << 20;  // longer inputs are skipped
const size_t MAX_ARGUMENTS = MAX_INPUT + 1;
const size_t GRANULE = 8;  // AddressSanitizer's unit of poisoning
// An argument takes its length and terminator rounded up to a granule,
// then one poisoned granule that keeps it apart from the next.
const size_t ARENA_SIZE = MAX_INPUT + MAX_ARGUMENTS * (2 * GRANULE);

alignas(GRANULE) char arena[ARENA_SIZE];
const char* argument_list[MAX_ARGUMENTS];
size_t arena_used = 0;
size_t list_used = 0;

int unpack(const uint8_t* data, size_t size)
{
    ASAN_POISON_MEMORY_REGION(arena, arena_used);
    ASAN_POISON_MEMORY_REGION(argument_list, list_used * sizeof argument_list[0]);
    size_t at = 0;
    size_t count = 0;
    for (size_t i = 0; i < size;) {
        const void* zero = memchr(data + i, 0, size - i);
        size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) - i : size - i;
        char* text = arena + at;
        ASAN_UNPOISON_MEMORY_REGION(text, length + 1);
        memcpy(text, data + i, length);
        text[length] = '\0';
        at += (length + 1 + GRANULE - 1) / GRANULE * GRANULE + GRANULE;
        ASAN_UNPOISON_MEMORY_REGION(&argument_list[count], sizeof argument_list[0]);
        argument_list[count++] = text;
        i += length + 1;
    }
    arena_used = at;
    list_used = count;
    return static_cast<int>(count);
}

struct ParseCall {
    int count;
    const char* const* arguments;
    CommandArgs args;
    CommandKind kind;
};

void call_parser(void* context)
{
    ParseCall* call = static_cast<ParseCall*>(context);
    call->kind = parse_command_line(call->count, call->arguments, &call->args);
}

[[noreturn]] void fail(const char* what, int count)
{
    fprintf(stderr, "parse_fuzz: %s (%d arguments)\n", what, count);
    abort();
}

// The value error is the only exit besides no arguments at all.
bool value_out_of_range(int count, const char* const* arguments)
{
    if (count != 1) return false;
    if (arguments[0][0] == '+') return parse_number(arguments[0] + 1) > 255;
    if (arguments[0][0] == 'w') return parse_number(arguments[0] + 1) > 65535;
    return false;
}

bool kind_fits_form(CommandKind kind, int count, const char* first)
{
    switch (first[0]) {
    case '\0':
        return kind == CMD_NONE;
    case '-':
        if (count > 1) return kind == CMD_NONE;
        return kind == CMD_NONE || kind == CMD_PROCESS || kind == CMD_DEBUG || kind == CMD_TIMING;
    case 'r':
    case 'R':
        return kind == CMD_READ_BYTE || kind == CMD_READ_WORD || kind == CMD_READ_LONGS;
    case '+':
        return kind == (count == 1 ? CMD_WRITE_BYTE : CMD_NONE);
    case 'w':
        return kind == (count == 1 ? CMD_WRITE_WORD : CMD_NONE);
    default:
        return kind == (count == 2 ? CMD_WRITE_LONGS : CMD_NONE);
    }
}

// Each form fills its own fields with the value of its text, the others stay 0.
bool fields_fit_kind(CommandKind kind, const CommandArgs* args, const char* const* arguments)
{
    CommandArgs expected = {0, 0, 0, 0};
    if (kind == CMD_WRITE_BYTE) expected.byte = static_cast<uint8_t>(parse_number(arguments[0] + 1));
    if (kind == CMD_WRITE_WORD) expected.word = static_cast<uint16_t>(parse_number(arguments[0] + 1));
    if (kind == CMD_WRITE_LONGS) {
        expected.long1 = static_cast<uint32_t>(parse_number(arguments[0]));
        expected.long2 = static_cast<uint32_t>(parse_number(arguments[1]));
    }
    return args->long1 == expected.long1 && args->long2 == expected.long2 && args->word == expected.word &&
           args->byte == expected.byte;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The usage text is not checked here; writing it costs nothing on /dev/null.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    ASAN_POISON_MEMORY_REGION(arena, sizeof arena);
    ASAN_POISON_MEMORY_REGION(argument_list, sizeof argument_list);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MAX_INPUT) return 0;
    ParseCall call;
    call.count = unpack(data, size);
    call.arguments = argument_list;
    // Stale values that the parser must clear.
    memset(&call.args, 0xA5, sizeof call.args);
    call.kind = CMD_NONE;

    int status = catch_exit(call_parser, &call);
    bool exit_due = call.count == 0 || value_out_of_range(call.count, argument_list);
    if (status != -1) {
        if (status != 1) fail("the usage exit has a status other than 1", call.count);
        if (!exit_due) fail("the usage exit came for a valid command line", call.count);
        return 0;
    }
    if (exit_due) fail("no usage exit for no arguments or a value out of range", call.count);
    int kind = call.kind;
    if (kind < CMD_NONE || kind > CMD_TIMING) fail("the result is not a command kind", call.count);
    if (!kind_fits_form(call.kind, call.count, argument_list[0]))
        fail("the result does not fit the form of the first argument", call.count);
    if (!fields_fit_kind(call.kind, &call.args, argument_list))
        fail("fields outside the command's form are set or hold the wrong value", call.count);
    return 0;
}
