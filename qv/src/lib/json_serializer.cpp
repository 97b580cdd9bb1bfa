/*
 * Builds JSON text by appending bytes to one buffer that never grows. Each write ends in
 * js_append, which checks the room, copies the bytes and moves length on. Init has to come first
 * and json_serializer_finish last, since no write puts a NUL after its bytes. Nesting is not
 * tracked, so balanced brackets rest with the caller.
 */
#include "qv/src/lib/json_serializer.h"

#include <math.h>
#include <string.h>

#include "qv/src/lib/string_builder.h"

// Messages (exact texts).
#define JSON_SERIALIZER_MSG_INIT_NO_MEMORY_BUFFER "json_serializer_init: no memory for a buffer of %"
#define JSON_SERIALIZER_MSG_WRITE_STRING_TEXT_CANNOT "json_write_string: a text of % cannot exceed 4 GB"
#define JSON_SERIALIZER_MSG_WRITE_RAW_TEXT_CANNOT "json_write_raw: a text of % cannot exceed 4 GB"

void json_serializer_init(JsonSerializer* serializer, Allocator* allocator, u32 capacity) {
    // Clearing first means the failure path below leaves buffer null and both length and capacity
    // 0.
    memset(serializer, 0, sizeof(*serializer));
    if (allocator) serializer->allocator = *allocator;
    if (allocator && allocator->alloc) serializer->buffer = (char*)allocator->alloc(allocator->user, capacity, 16, 1);
    if (!serializer->buffer) {
        QV_ERROR("lib", JSON_SERIALIZER_MSG_INIT_NO_MEMORY_BUFFER, fmt_bytes(capacity));
        return;
    }
    serializer->capacity = capacity;
}

void json_serializer_check_capacity(JsonSerializer* serializer, u32 n) {
    // Added in 64 bits, so a length near 4 GB cannot wrap and pass. With capacity 8 and length 5,
    // n = 2 passes (7 < 8) and n = 3 fails.
    const u64 needed = (u64)serializer->length + n;
    QV_ASSERT(needed < serializer->capacity);
}

// Appends n bytes after one capacity check.
static void js_append(JsonSerializer* serializer, const char* bytes, u32 n) {
    json_serializer_check_capacity(serializer, n);
    memcpy(serializer->buffer + serializer->length, bytes, n);
    serializer->length += n;
}

void json_write_char(JsonSerializer* serializer, char c) { js_append(serializer, &c, 1); }
void json_write_begin_object(JsonSerializer* serializer) { json_write_char(serializer, '{'); }
void json_write_end_object(JsonSerializer* serializer) { json_write_char(serializer, '}'); }
void json_write_begin_array(JsonSerializer* serializer) { json_write_char(serializer, '['); }
void json_write_end_array(JsonSerializer* serializer) { json_write_char(serializer, ']'); }
void json_write_colon(JsonSerializer* serializer) { json_write_char(serializer, ':'); }
void json_write_comma(JsonSerializer* serializer) { json_write_char(serializer, ','); }

void json_write_bool(JsonSerializer* serializer, b32 b) {
    if (b) {
        js_append(serializer, "true", 4);
    } else {
        js_append(serializer, "false", 5);
    }
}

void json_write_null(JsonSerializer* serializer) { js_append(serializer, "null", 4); }

void json_write_number(JsonSerializer* serializer, f64 value) {
    // JSON has no words for infinities and not-a-number.
    if (!isfinite(value)) {
        json_write_null(serializer);
        return;
    }
    char text[FORMAT_DOUBLE_CAPACITY];
    const u32 n = format_double(value, text, 12, 0);
    js_append(serializer, text, n);
}

void json_write_string_n(JsonSerializer* serializer, const char* text, u32 length) {
    json_write_char(serializer, '"');
    // Testing text here makes a null text come out as two quotes, whatever length says.
    for (u32 i = 0; text && i < length; i++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as below 0x20 where char is
        // signed.
        const u8 c = (u8)text[i];
        char escape = 0;
        switch (c) {
            case '"': escape = '"'; break;
            case '\\': escape = '\\'; break;
            case '\n': escape = 'n'; break;
            case '\r': escape = 'r'; break;
            case '\t': escape = 't'; break;
            case '\b': escape = 'b'; break;
            case '\f': escape = 'f'; break;
            default:
                if (c < 0x20 || c == 0x7F) continue;
                json_write_char(serializer, (char)c);
                // Applies to the for loop, not the switch: only the seven cases that break reach
                // the escape pair below.
                continue;
        }
        // A line feed turns into the two bytes '\' and 'n', so a string takes at most 2 * length +
        // 2 bytes of the capacity.
        const char pair[2] = {'\\', escape};
        js_append(serializer, pair, 2);
    }
    json_write_char(serializer, '"');
}

void json_write_string(JsonSerializer* serializer, const char* text) {
    const size_t n = text ? strlen(text) : 0;
    // Tested before the cast to u32, which would otherwise cut the length short without notice.
    QV_ASSERT_MSG(n <= 0xFFFFFFFFu, JSON_SERIALIZER_MSG_WRITE_STRING_TEXT_CANNOT, fmt_bytes(n));
    json_write_string_n(serializer, text, (u32)n);
}

void json_write_key(JsonSerializer* serializer, const char* text) {
    json_write_string(serializer, text);
    json_write_colon(serializer);
}

void json_write_raw(JsonSerializer* serializer, const char* text) {
    if (!text) return;
    const size_t n = strlen(text);
    QV_ASSERT_MSG(n <= 0xFFFFFFFFu, JSON_SERIALIZER_MSG_WRITE_RAW_TEXT_CANNOT, fmt_bytes(n));
    js_append(serializer, text, (u32)n);
}

char* json_serializer_finish(JsonSerializer* serializer) {
    // Asks for length + 1 < capacity, so a text of 7 bytes needs a capacity of at least 9.
    json_serializer_check_capacity(serializer, 1);
    // Length stays as it was, so a later write overwrites this NUL and finish can be called again.
    serializer->buffer[serializer->length] = 0;
    return serializer->buffer;
}
