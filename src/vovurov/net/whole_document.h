// The game's small documents (the seal file, the profile, a replay's info) read strictly: the
// text-document reader takes what it can of a damaged line (the digits before a stray letter, a
// string whose closing quote was cut off, the part of a string that fits), and these files must
// never pass such a line as if it were whole. This reads a document field by field and tells
// which fields it set whole: the field's line was read, ended by its line end (a last line
// without one was cut), its value is written as the writer writes it (a number or flag exactly
// so), and a string stands between its two quotes with nothing after them and fits its field.
// A hand-edited file may hold its fields in any order: nesting follows the field names alone (a
// key is looked up in the innermost open record, then outwards), and of a field set twice the
// last line stands; a damaged last line leaves the field zero and not whole.
//
//   FieldSpanList whole = {}; whole.allocator = &scratch.allocator;
//   if (!document_read_whole(text, length, &reflect_type_VovurovSeal, &seal, &whole)) broken();
//   if (document_span_cover(&whole, offsetof(VovurovSeal, cert), sizeof seal.cert) < sizeof seal.cert) ...
//
// Records of nested records, numbers, flags and fixed strings; a field of any other kind is
// never whole. Pure functions over caller memory; any lane (scratch from the calling lane).
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/qvtext.h"

struct FieldRecord;
struct TypeRecord;

// Parses text into record (type) and appends to whole (its base set to record) the byte range of
// every field set whole, each once. *stray (optional): the lines that name no field of an open
// record, or a nested record's key with more after it. 0 when the document has no header.
b32 document_read_whole(const char* text, u32 length, const TypeRecord* type, void* record, FieldSpanList* whole,
                        u32* stray = nullptr);
// Writes record (type) as a document and reads it back into back with document_read_whole, so that
// whole (allocator set) holds the spans a whole document sets: the reference a document's
// coverage is held to, whatever the fields' kinds. 0 without memory.
b32 document_written_spans(const TypeRecord* type, const void* record, void* back, FieldSpanList* whole);
// 1 when rest (a value line after its key) holds the field's value as the writer writes it; the
// value then in out (the field's size; optional). Numbers, flags and fixed strings only.
b32 document_value_whole(const FieldRecord* field, String rest, void* out);
// The bytes of [offset, offset + size) that the spans cover (each field is in them at most once).
u32 document_span_cover(const FieldSpanList* spans, u32 offset, u32 size);
