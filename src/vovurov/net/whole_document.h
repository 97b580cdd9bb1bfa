// The player's small documents (the seal file, the profile) read strictly: the text-document
// reader takes what it can of a damaged line (the digits before a stray letter, a string whose
// closing quote was cut off, the part of a string that fits), and these files must never pass
// such a line as if it were whole. This reads a document as qvtext_parse does and tells which
// fields it set whole: the field's line was read, its value is written as the writer writes it
// (a number or flag exactly so), and a string stands between its two quotes with nothing after
// them and fits its field.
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

struct TypeRecord;

// Parses text into record (type) and appends to whole (its base set to record) the byte range of
// every field set whole. 0 when the document does not parse (no header, a field out of order).
b32 document_read_whole(const char* text, u32 length, const TypeRecord* type, void* record, FieldSpanList* whole);
// The bytes of [offset, offset + size) that the spans cover (the reader sets no field twice).
u32 document_span_cover(const FieldSpanList* spans, u32 offset, u32 size);
