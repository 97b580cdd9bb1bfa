#include "src/vovurov/net/whole_document.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"

#define WHOLE_DOCUMENT_DEPTH_MAX 16

// One line the writer would write for the record: a nested record's key line or a value's line,
// in the writer's order.
struct WholeEntry {
    const FieldRecord* field;
    u32 offset;  // from the root record's start
    b32 nested;  // a nested record's key line (its fields follow)
};

static b32 whole_field_read(const FieldRecord* f) {
    return f->type != FIELD_TYPE_BLOB_HEADER && f->type != FIELD_TYPE_HANDLE && f->type != FIELD_TYPE_UNKNOWN;
}

static b32 whole_field_nested(const FieldRecord* f) {
    return f->type == FIELD_TYPE_STRUCT && !f->is_pointer && f->element_type;
}

// Lists the record's lines into out (null: counts them); the count.
static u32 whole_entries(const TypeRecord* type, u32 base, WholeEntry* out, u32 at, u32 depth) {
    if (!type || depth > WHOLE_DOCUMENT_DEPTH_MAX) return at;
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        if (!whole_field_read(f)) continue;
        const b32 nested = whole_field_nested(f);
        if (out) out[at] = WholeEntry{f, base + f->offset, nested};
        at++;
        if (nested) at = whole_entries(f->element_type, base + f->offset, out, at, depth + 1);
    }
    return at;
}

static b32 whole_named(const FieldRecord* f, String key) {
    return string_equal_len(f->name, (u32)strlen(f->name), key.value, key.len);
}

static String whole_trim(String s) {
    while (s.len && char_is_blank(s.value[0])) {
        s.value++;
        s.len--;
    }
    while (s.len && char_is_blank(s.value[s.len - 1])) s.len--;
    return s;
}

static b32 whole_equal(String a, const char* b, u32 n) { return a.len == n && (n == 0 || memcmp(a.value, b, n) == 0); }

// 1 when the rest of a value's line holds the value as the writer writes it.
static b32 whole_value(const FieldRecord* f, const void* address, String rest) {
    if (f->type == FIELD_TYPE_FIXED_STRING) {
        if (rest.len < 2) return 0;
        const char q = rest.value[0];
        if ((q != '"' && q != '`') || rest.value[rest.len - 1] != q) return 0;
        for (u32 i = 1; i + 1 < rest.len; i++) {
            if (rest.value[i] == q) return 0;
        }
        // A string longer than its field was cut when read.
        return f->size >= 5 && rest.len - 2 <= f->size - 5;
    }
    switch (f->type) {
        case FIELD_TYPE_U8: case FIELD_TYPE_U16: case FIELD_TYPE_U32: case FIELD_TYPE_U64:
        case FIELD_TYPE_I8: case FIELD_TYPE_I16: case FIELD_TYPE_I32: case FIELD_TYPE_I64:
        case FIELD_TYPE_F32: case FIELD_TYPE_F64: case FIELD_TYPE_B32: {
            char text[64];
            StringBuilder sb;
            sb_init(&sb, text, sizeof text);
            qvtext_write_value(&sb, f, address);
            return whole_equal(rest, sb_data(&sb), (u32)sb_len(&sb));
        }
        default: return 0;
    }
}

static b32 whole_span_held(const FieldSpanList* spans, u32 offset, u32 size) {
    for (u32 i = 0; i < spans->count; i++) {
        if (spans->spans[i].offset == offset && spans->spans[i].size == size) return 1;
    }
    return 0;
}

u32 document_span_cover(const FieldSpanList* spans, u32 offset, u32 size) {
    u32 covered = 0;
    for (u32 i = 0; spans && i < spans->count; i++) {
        const PrefabFieldSpan* s = &spans->spans[i];
        const u32 from = s->offset > offset ? s->offset : offset;
        const u32 end = s->offset + s->size < offset + size ? s->offset + s->size : offset + size;
        if (end > from) covered += end - from;
    }
    return covered;
}

b32 document_read_whole(const char* text, u32 length, const TypeRecord* type, void* record, FieldSpanList* whole) {
    whole->base = record;
    memset(record, 0, type->size);
    if (!text || length == 0) return 0;
    QvtextLines lines;
    qvtext_lines_init(&lines, text, length);
    if (!qvtext_read_header(&lines, nullptr)) return 0;
    const u32 body = lines.position, body_line = lines.line_number;
    // What the reader set: only a field it read can be whole.
    FieldSpanList read = {};
    read.allocator = whole->allocator;
    b32 error = 0;
    qvtext_parse_body(&lines, type, record, nullptr, &read, &error);
    if (error) {
        memset(record, 0, type->size);
        return 0;
    }
    const u32 count = whole_entries(type, 0, nullptr, 0, 0);
    Allocator* a = whole->allocator;
    WholeEntry* entries = count && a ? (WholeEntry*)a->alloc(a->user, sizeof(WholeEntry) * count, 16, 0) : nullptr;
    if (!entries) return 1;  // nothing proven whole
    whole_entries(type, 0, entries, 0, 0);
    // The document's lines again, each matched to the next line of the writer's with its key: the
    // reader takes keys only in that order, so what it read is such a sequence.
    lines.position = body;
    lines.line_number = body_line;
    u32 next = 0;
    String line;
    while (next < count && qvtext_next_line(&lines, &line)) {
        if (qvtext_is_blank(line)) continue;
        StringTokenizer tk;
        qvtext_tokenizer_init(&tk, line);
        String key;
        string_tokenizer_next(&tk, &key);
        u32 e = next;
        while (e < count && !whole_named(entries[e].field, key)) e++;
        if (e == count) break;  // no field's line: the reader stopped here too
        const WholeEntry* w = &entries[e];
        next = e + 1;
        const u32 after = tk.pos < line.len ? tk.pos : line.len;
        const String rest = whole_trim(String{line.value + after, line.len - after});
        if (w->nested) {
            if (rest.len) break;  // a key line with more on it was not written so
            continue;
        }
        const u32 size = (u32)w->field->size;
        if (whole_value(w->field, (const u8*)record + w->offset, rest) && whole_span_held(&read, w->offset, size)) {
            qvtext_span_add(whole, (const u8*)record + w->offset, size);
        }
    }
    return 1;
}
