// Text documents (".qvt"): one value of a reflected record type as text.
//
//   type Profile
//   version 1
//   ---
//   name "Ada"
//   volume 0.800000
//   keys 2
//     action jump
//     key 32
//
//     action dash
//     key 16
//
// Fields are read by name in declaration order: they may be omitted but not
// reordered, nesting is decided by field names alone (indentation is only for
// people), and the first key that belongs to no open record ends the reading.
//
// Reading into a plain record (strings and arrays are skipped):
//   Profile p; u32 version;
//   if (!qvtext_parse(text, len, profile_type, &p, &version, nullptr)) ...
// Cooking into one blob asset (strings, arrays and references are stored):
//   u32 size; void* blob = qvtext_cook_blob(text, len, material_type, &size, &allocator);
// Writing:
//   StringBuilder sb; sb_create(&sb, 4096, &allocator);
//   qvtext_write_header(&sb, profile_type, &p, 1);
//
// The reader works on slices of the caller's text and allocates only through
// the blob builder and a span list; the cooks use the calling lane's first
// temporary arena. No shared state: any lane.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

// Messages of qvtext_read.cpp (exact texts; tests compare against them).
#define QVTEXT_READ_MSG_SPAN_LIST_FULL_CAPACITY "qvtext: span list full (capacity %), span dropped"
#define QVTEXT_READ_MSG_OWNED_RECORD_MUST_BEGIN "qvtext: owned record '%' must begin with a BlobAssetHeader"
#define QVTEXT_READ_MSG_RECORDS_NEST_DEEPER_THAN "qvtext: records nest deeper than % levels at line % (struct '%')"
#define QVTEXT_READ_MSG_FIELD_STRUCT_OUT_DECLARATION \
    "qvtext: field '%' in struct '%' is out of declaration order — .qvt field order must match the " \
    "struct definition (fields may be omitted, but present fields must stay in declared order)."
#define QVTEXT_READ_MSG_COOK_BLOB_MUST_BEGIN "qvtext_cook_blob: '%' must begin with a BlobAssetHeader"
#define QVTEXT_READ_MSG_COOK_FAILED_READ "qvt cook: failed to read %"
#define QVTEXT_READ_MSG_COOK_FAILED_PARSE "qvt cook: failed to parse %"
#define QVTEXT_READ_MSG_COOK_FAILED_WRITE "qvt cook: failed to write %"
#define QVTEXT_READ_MSG_COOK_DONE "qvt cook: % -> %"

// Records nested deeper than this (possible only in records that hold arrays of themselves)
// fail the reading instead of exhausting the stack.
#define QVTEXT_MAX_DEPTH 64

struct Allocator;
struct BlobBuilder;
struct StringBuilder;

// A byte range of a record that a document set: offset from the record's start, size in bytes.
QV_REFLECT() struct PrefabFieldSpan {
    u32 offset;
    u32 size;
};

// Growable list of the field spans a reading recorded.
struct FieldSpanList {
    void* base;             // the record that offsets are measured from
    u32 capacity;
    u32 count;
    u32 max_capacity;       // 0: no maximum; the list never grows past it
    PrefabFieldSpan* spans;
    Allocator* allocator;   // grows `spans` through its realloc slot; null: never grows
};

// Line cursor over a document.
struct QvtextLines {
    const char* text;
    u32 length;
    u32 position;     // byte offset of the next unread line
    u32 line_number;  // number of that line, 1 for the first line of the text
};

// One node per record being read; keys are looked up along the chain.
struct QvtextScope {
    QvtextScope* parent;     // may be null
    const TypeRecord* type;  // may be null: skipped by key lookups
    FieldSpanList* spans;    // may be null
};

// ---------------------------------------------------------------------------
// Reading

// Cursor at the start of [text, text + length).
void qvtext_lines_init(QvtextLines* out, const char* text, u32 length);
// Reads the header lines up to and including "---" (the version into *out_version when given and
// present); 1 when the separator was found, with lines positioned after it.
b32 qvtext_read_header(QvtextLines* lines, u32* out_version);
// Next line without its '\n' (and one '\r' before it or at the end of the text); 0 at the end.
b32 qvtext_next_line(QvtextLines* lines, String* out_line);

// Zero-fills out (type->size), reads the header (version into *out_version when given, else 0)
// and the body. 1 on success; 0 without a separator line or on a field out of declaration order
// (fields read before it stay). bb: blob mode (out must be memory of that builder), or null.
b32 qvtext_parse(const char* text, u32 length, const TypeRecord* type, void* out, u32* out_version,
                 BlobBuilder* bb);
// Zero-fills record and reads field lines into it; returns the lines consumed. With stop set (an
// array element that is not the last) it returns once the record's last field was read, or at a
// key that is not after the field read last: that key starts the next element. *error (optional)
// is set on an out-of-order field and on records nested deeper than QVTEXT_MAX_DEPTH. A null
// record skips the lines that would belong to it.
u32 qvtext_parse_fields(QvtextLines* lines, const TypeRecord* type, void* record, QvtextScope* scope,
                        BlobBuilder* bb, b32 stop, b32* error);
// qvtext_parse_fields at the top level, recording in spans (base set to record) every byte range
// the document set.
void qvtext_parse_body(QvtextLines* lines, const TypeRecord* type, void* record, BlobBuilder* bb,
                       FieldSpanList* spans, b32* error);
// One value of the field's kind from the rest of a line; 1 when read, 0 when a needed word was
// missing or the kind has no value form. Strings are stored only in blob mode.
b32 qvtext_read_value(const FieldRecord* field, void* address, StringTokenizer* tk, BlobBuilder* bb);
// Next quoted ('"' or '`') or plain token of the line; 0 at the end of the line.
b32 qvtext_read_token(StringTokenizer* tk, String* out);
// 1 with the second word (at most 63 characters) when the first non-empty line is "type <name>".
b32 qvtext_read_type_name(const char* text, u32 length, String64Bytes* out);

// Cooks a document into one blob asset of the blob-headed root type: the blob is allocated from
// allocator (16-aligned), its size put in *out_size. Null when the document does not parse. The
// builder's blocks stay on the lane's first temporary arena until the caller's scope ends.
void* qvtext_cook_blob(const char* text, u32 length, const TypeRecord* type, u32* out_size, Allocator* allocator);
// Reads src_path, cooks it and writes the blob to dst_path (parent folders created). 1 on success;
// failures are logged at ERROR (tag "lib").
b32 qvtext_cook_file(const char* src_path, const char* dst_path, const TypeRecord* type);

// Appends {address - list->base, size}; nothing for a null list or size 0. A list at its maximum
// drops the span with a warning.
void qvtext_span_add(FieldSpanList* list, const void* address, u64 size);

// FIELD_TYPE_U8 … FIELD_TYPE_B32 for the primitive records u8 … b32; FIELD_TYPE_U8 for any other.
u32 reflect_scalar_kind(const TypeRecord* type);

// Small operations shared by the reader and the asset system.
// Creates the folder part of path (before the last '/' or '\'); 1 when nothing was needed or it exists.
b32 qvtext_make_parent_dir(const char* path);
// 1 when s is empty or holds only spaces and the bytes 9 to 13.
b32 qvtext_is_blank(String s);
// Word tokenizer over a line (delimiters space and tab).
void qvtext_tokenizer_init(StringTokenizer* out, String line);
// Copies at most 63 bytes of word into out, NUL-terminated.
void qvtext_copy_word(String word, String64Bytes* out);
// Index of the field called name (a union matches by its members' names); 0xFFFFFFFF when none.
u32 qvtext_find_field(const TypeRecord* type, String name);
// 1 when a record on the chain (nodes without type skipped) has a field called name.
b32 qvtext_scope_has_field(const QvtextScope* scope, String name);

// ---------------------------------------------------------------------------
// Writing (appends to a string builder; a fixed builder keeps what fits)

// The whole document: "type <name>", "version <n>", "---", then the fields at level 0.
void qvtext_write_header(StringBuilder* sb, const TypeRecord* type, const void* record, u32 version);
// Every written field of the record (hidden, header, handle, unresolved fields, empty asset
// references and null owned records are left out).
void qvtext_write_fields(StringBuilder* sb, const TypeRecord* type, const void* record, u32 level);
// One field with its nested lines; last_enum is the tag handed to a union.
void qvtext_write_field(StringBuilder* sb, const FieldRecord* field, const void* address, u32 level, i32 last_enum);
// The active member of a union field (member chosen by reflect_union_variant from tag).
void qvtext_write_union(StringBuilder* sb, const FieldRecord* field, const void* address, u32 level, i32 tag);
// The value text of a scalar, vector, string, enum or asset reference, without line structure.
void qvtext_write_value(StringBuilder* sb, const FieldRecord* field, const void* address);
// Only the fields that overlap the spans (offsets from record); no header.
void qvtext_write_overlapping(StringBuilder* sb, const TypeRecord* type, const void* record, u32 level,
                              const PrefabFieldSpan* spans, u32 span_count);
// Shortest fixed-notation text (6 to 9 decimals) that reads back to the same bits; a value
// below 1 that none reads back as gets the fewest significant digits with an exponent instead.
void qvtext_write_f32(StringBuilder* sb, f32 x);
// Same with 6 to 17 decimals.
void qvtext_write_f64(StringBuilder* sb, f64 x);
// Two spaces per level.
void qvtext_write_indent(StringBuilder* sb, u32 level);
// The text between double quotes, or backquotes when it holds a double quote. Control characters
// are written as spaces, and a text holding both quote kinds has its backquotes written as "'",
// so that no string can change the document's line structure.
void qvtext_write_string(StringBuilder* sb, const char* text, u32 length);
// x with exactly `decimals` decimals (round half up) into buffer (at least 48 bytes), NUL-terminated;
// returns the length. A set sign bit (-0 too) gives a leading '-'. A value with no such form (not a
// number, or |x| * 10^decimals + 0.5 at or beyond 2^64) gives 0 and an empty text.
u32 format_fixed_f64(f64 x, u32 decimals, char* buffer);
