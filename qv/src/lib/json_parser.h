// JSON reading: a cursor over a text in memory (no document tree), a typed
// parse that fills a reflected record from a JSON object, and a syntax check.
//
// Walking a document by hand:
//   JsonReader r; json_reader_init(&r, text, &scratch);
//   if (!json_skip_lbrace(&r)) fail;
//   while (json_has_more_members(&r)) {
//       char* key = json_read_key(&r);               // consumes the ':'; null aborts the reader
//       if (!key) fail;
//       if (cstr_equal(key, "count")) n = json_read_number(&r); else json_skip_value(&r);
//       if (!json_skip_comma(&r)) break;
//   }
//   if (!json_skip_rbrace(&r)) fail;
//
// Typed parse (the lane's temporary arenas carry the scratch):
//   Settings* s = (Settings*)_json_parse(text, type_table_get("Settings"), &allocator);
//   void* blob = _json_parse_blob(text, type_table_get("WeaponDef"), &allocator);
//
// A failed read leaves the cursor where it can make no further progress or at
// the end of the text (json_reader_abort), so loops over a reader always end.
// Containers nest at most JSON_MAX_DEPTH deep. A reader belongs to one lane.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/reflect.h"

struct BlobBuilder;

// Deepest nesting of arrays and objects any reader accepts.
#define JSON_MAX_DEPTH 512

struct JsonReader {
    const char* text;     // first byte
    u32 cursor;           // offset of the next unread byte
    u32 length;           // bytes of text
    Allocator allocator;  // scratch copies (keys, string values)
    u32 depth;            // containers open in the current read
};

// ---------------------------------------------------------------------------
// Reader primitives (all take the reader first)

// Cursor 0, length = the text's length (null text: empty), allocator copied (null: reads that copy fail).
void json_reader_init(JsonReader* r, const char* text, Allocator* allocator);
// Advances over the space and the bytes 9 to 13.
void json_skip_ws(JsonReader* r);
// 1 when, after white space, the cursor is at the end.
b32 json_skip_ws_at_end(JsonReader* r);
// The byte at the cursor, 0 at the end.
char json_peek_char(const JsonReader* r);
// The byte at the cursor (0 at the end) and advances past it.
char json_next_char(JsonReader* r);
// 1 and consumes c when it is the next non-white byte; else 0 with the cursor on that byte.
b32 json_expect_char(JsonReader* r, char c);
b32 json_skip_colon(JsonReader* r);
b32 json_skip_comma(JsonReader* r);
b32 json_skip_lbrace(JsonReader* r);
// Consumes a '[' when it is next.
void json_skip_lbracket(JsonReader* r);
// 1 when a '}' was next and consumed.
b32 json_skip_rbrace(JsonReader* r);
// 1 when the next non-white byte is neither '}' nor the end; consumes nothing.
b32 json_has_more_members(JsonReader* r);

// The next string, decoded and NUL-terminated, in the reader's allocator. Escapes follow
// JSON (\u with surrogate pairs to UTF-8; \u0000 and unpaired surrogates become U+FFFD);
// any other escaped byte stands for itself. Null with the cursor unchanged when no string
// is next or it is not closed, or when the copy cannot be allocated.
char* json_read_string(JsonReader* r);
// A string followed by ':' (consumed). On failure the reader is aborted and null returned.
char* json_read_key(JsonReader* r);
// Reads a string; 1 when it equals expected.
b32 json_expect_key(JsonReader* r, const char* expected);
// An optional '-', digits, an optional '.' and digits, an optional exponent. 0 when the text
// has no digit or '.' after the sign; 0 with the cursor unchanged when no number is next.
f64 json_read_number(JsonReader* r);
// 1 for true, 0 for false. Anything else returns 0 and aborts the reader, so the caller's
// next read fails.
b32 json_read_bool(JsonReader* r);
// 1 after consuming null; anything else returns 0 and aborts the reader.
b32 json_read_null(JsonReader* r);
// Skips one value of any kind. A byte that starts no value, an unclosed string, a malformed
// literal or nesting past JSON_MAX_DEPTH aborts the reader.
void json_skip_value(JsonReader* r);
// NUL-terminated copy (in allocator) of the next value's text from its first non-white byte;
// the cursor ends after the value. Null when the value cannot be skipped (reader aborted)
// or the copy cannot be allocated.
char* json_read_raw_value(JsonReader* r, Allocator* allocator);
// Elements of the array at the cursor, counted by skipping them (0 when no array is next);
// the cursor is restored.
u32 json_count_array(JsonReader* r);
// 1 with *out_count when an array is next whose elements are separated by ',' and closed by
// ']'; else 0. The cursor is restored either way.
b32 json_count_array_checked(JsonReader* r, u32* out_count);
// Array walk after the '[': 1 when another element follows (*counter incremented; from the
// second element on a ',' is required and consumed); 0 at ']' (consumed) or the end. Another
// element with *counter at maximum, or a missing ',', aborts the reader and returns 0.
b32 json_array_next(JsonReader* r, u32* counter, u32 maximum);
// Moves the cursor to the end: every further read fails.
void json_reader_abort(JsonReader* r);

// 1 when [text, text + length) is exactly one JSON value followed only by space, tab, line
// feed, carriage return or NUL bytes, nested at most JSON_MAX_DEPTH deep. The bracket stack
// (512 bytes) comes from allocator and is not handed back; no allocator or no memory gives 0.
b32 json_validate(const char* text, u32 length, Allocator* allocator);

// ---------------------------------------------------------------------------
// Typed parse

// A new record of type (zero-filled, from allocator, 16-aligned or the type's alignment when
// larger) filled from the JSON object in text; strings and arrays of pointer fields come
// from allocator too. Null after logging "_json_parse: failed to parse <type>"; the record
// is then left to the allocator. Scratch: the calling lane's temporary arenas.
void* _json_parse(const char* text, const TypeRecord* type, Allocator* allocator);
// A blob asset of type (which must begin with a BlobAssetHeader) built from the JSON object,
// in one 16-aligned allocation of allocator; its size is in the header. Null after logging
// "_json_parse_blob: failed to parse <type>". The builder's blocks stay in the lane's first
// temporary arena until the caller's temp scope ends or the arena is reset.
void* _json_parse_blob(const char* text, const TypeRecord* type, Allocator* allocator);

// The steps of the typed parse; builder non-null is blob mode. 1 on success. They log only
// the field-specific messages; what was stored before a failure stays in the record.
b32 json_parse_object(JsonReader* r, const TypeRecord* type, void* record, Allocator* allocator,
                      BlobBuilder* builder);
b32 json_parse_value(JsonReader* r, u32 kind, u64 size, const TypeRecord* element_type, const EnumRecord* enum_type,
                     void* address, Allocator* allocator, BlobBuilder* builder);
b32 json_parse_fixed_array(JsonReader* r, const FieldRecord* field, void* record, Allocator* allocator,
                           BlobBuilder* builder);
b32 json_parse_pointer_field(JsonReader* r, const FieldRecord* field, void* record, Allocator* allocator);

// ---------------------------------------------------------------------------
// Small operations shared by the readers and writers of reflected data

// FNV-1a 32 of the bytes before the NUL; the offset basis 0x811c9dc5 for "" and null.
u32 fnv1a32_cstr(const char* s);
// FNV-1a 64 of the bytes before the NUL; the offset basis for "" and null.
u64 fnv1a64_cstr(const char* s);
// FNV-1a 64 of length bytes.
u64 fnv1a64_bytes(const void* data, u64 length);
// Continues an FNV-1a 64 hash over length more bytes.
u64 fnv1a64_continue(u64 hash, const void* data, u64 length);
// Byte size of a scalar, vector or matrix kind; 0 for every kind after FIELD_TYPE_MAT4.
u32 reflect_kind_value_size(u32 kind);
// 0 to 15 for a hexadecimal digit, 16 for any other byte.
inline u32 hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return (u32)(c - '0');
    if (c >= 'a' && c <= 'f') return (u32)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (u32)(c - 'A' + 10);
    return 16;
}
inline b32 is_digit(char c) { return c >= '0' && c <= '9'; }
// The white space of strict JSON: space, tab, line feed, carriage return.
inline b32 json_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// is_power_of_two: memory.h.
