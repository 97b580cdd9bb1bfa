// JSON writer into one fixed buffer sized at creation. It adds no separators,
// spacing or indentation: the caller writes every ',' (json_write_comma) and
// every ':' apart from the one json_write_key adds.
//
//   JsonSerializer js; json_serializer_init(&js, &allocator, 4096);
//   json_write_begin_object(&js);
//   json_write_key(&js, "name"); json_write_string(&js, name); json_write_comma(&js);
//   json_write_key(&js, "score"); json_write_number(&js, score);
//   json_write_end_object(&js);
//   const char* text = json_serializer_finish(&js);   // {"name":"...","score":12.5}
//
// The capacity is the budget for the whole document: a write that does not fit
// (one byte always stays free) is the assertion "needed < serializer->capacity".
// A serializer belongs to one thread at a time.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"

struct JsonSerializer {
    char* buffer;
    u32 length;           // bytes written
    u32 capacity;         // bytes of buffer
    Allocator allocator;  // the buffer's provider
};

// The buffer is alloc(user, capacity, 16, zero) from allocator; length 0. Without memory the
// error is logged and the capacity is 0, so the first write asserts.
void json_serializer_init(JsonSerializer* serializer, Allocator* allocator, u32 capacity);
// Asserts that n more bytes leave at least one byte free.
void json_serializer_check_capacity(JsonSerializer* serializer, u32 n);

void json_write_begin_object(JsonSerializer* serializer);
void json_write_end_object(JsonSerializer* serializer);
void json_write_begin_array(JsonSerializer* serializer);
void json_write_end_array(JsonSerializer* serializer);
void json_write_colon(JsonSerializer* serializer);
void json_write_comma(JsonSerializer* serializer);
// One byte, unchanged.
void json_write_char(JsonSerializer* serializer, char c);
// "true" when b is not 0, else "false".
void json_write_bool(JsonSerializer* serializer, b32 b);
void json_write_null(JsonSerializer* serializer);
// At most 12 decimals, trailing zeros and a bare point dropped; integral values without a
// point. Values that are not finite are written as null.
void json_write_number(JsonSerializer* serializer, f64 value);
// A quoted string: '"' and '\' escaped, line feed, carriage return, tab, backspace and form
// feed as \n \r \t \b \f, other bytes below 0x20 and 0x7F dropped, all others copied
// (UTF-8 passes through). Null writes "".
void json_write_string(JsonSerializer* serializer, const char* text);
// Same for length bytes of text (NUL bytes are dropped like other control bytes).
void json_write_string_n(JsonSerializer* serializer, const char* text, u32 length);
// json_write_string, then ':'.
void json_write_key(JsonSerializer* serializer, const char* text);
// The text unchanged (nothing for null), for fragments already in JSON form.
void json_write_raw(JsonSerializer* serializer, const char* text);
// Writes a NUL after the text (not counted in length) and returns the buffer.
char* json_serializer_finish(JsonSerializer* serializer);
