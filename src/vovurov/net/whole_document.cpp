#include "src/vovurov/net/whole_document.h"

#include <string.h>

#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"

#define WHOLE_DOCUMENT_DEPTH_MAX 16

// One line the writer would write for the record: a nested record's key line or a value's line.
struct WholeEntry {
    const FieldRecord* field;
    u32 offset;  // from the root record's start
    b32 nested;  // a nested record's key line (its fields follow)
    i32 parent;  // the nested entry whose record holds the field; -1 the root
    i32 state;   // WHOLE_*: what the document's last line for it held
};

#define WHOLE_UNSEEN 0
#define WHOLE_READ 1     // the last line for the field held its value as the writer writes it
#define WHOLE_DAMAGED 2  // it did not: the field is zeroed

static b32 whole_field_read(const FieldRecord* f) {
    return f->type != FIELD_TYPE_BLOB_HEADER && f->type != FIELD_TYPE_HANDLE && f->type != FIELD_TYPE_UNKNOWN;
}

static b32 whole_field_nested(const FieldRecord* f) {
    return f->type == FIELD_TYPE_STRUCT && !f->is_pointer && f->element_type;
}

// Lists the record's lines into out (null: counts them); the count.
static u32 whole_entries(const TypeRecord* type, u32 base, i32 parent, WholeEntry* out, u32 at, u32 depth) {
    if (!type || depth > WHOLE_DOCUMENT_DEPTH_MAX) return at;
    for (u64 i = 0; i < type->field_count; i++) {
        const FieldRecord* f = &type->fields[i];
        if (!whole_field_read(f)) continue;
        const b32 nested = whole_field_nested(f);
        const u32 self = at;
        if (out) out[at] = WholeEntry{f, base + f->offset, nested, parent, WHOLE_UNSEEN};
        at++;
        if (nested) at = whole_entries(f->element_type, base + f->offset, (i32)self, out, at, depth + 1);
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

// The entry named key among the fields of the nested entry scope (-1 the root); -1 when none.
static i32 whole_find(const WholeEntry* entries, u32 count, i32 scope, String key) {
    for (u32 e = 0; e < count; e++) {
        if (entries[e].parent == scope && whole_named(entries[e].field, key)) return (i32)e;
    }
    return -1;
}

// Largest field whose value line is checked (a String256Bytes and room to spare).
#define WHOLE_VALUE_BYTES 512

b32 document_value_whole(const FieldRecord* field, String rest, void* out) {
    const u32 size = (u32)field->size;
    u8 value[WHOLE_VALUE_BYTES];
    if (size > sizeof value) return 0;
    memset(value, 0, size);
    rest = whole_trim(rest);
    StringTokenizer tk;
    qvtext_tokenizer_init(&tk, rest);
    if (!qvtext_read_value(field, value, &tk, nullptr) || !whole_value(field, value, rest)) return 0;
    if (out) memcpy(out, value, size);
    return 1;
}

b32 document_read_whole(const char* text, u32 length, const TypeRecord* type, void* record, FieldSpanList* whole,
                        u32* stray) {
    whole->base = record;
    if (stray) *stray = 0;
    memset(record, 0, type->size);
    if (!text || length == 0) return 0;
    QvtextLines lines;
    qvtext_lines_init(&lines, text, length);
    if (!qvtext_read_header(&lines, nullptr)) return 0;
    const u32 count = whole_entries(type, 0, -1, nullptr, 0, 0);
    Allocator* a = whole->allocator;
    WholeEntry* entries = count && a ? (WholeEntry*)a->alloc(a->user, sizeof(WholeEntry) * count, 16, 0) : nullptr;
    if (!entries) return 1;  // nothing proven whole
    whole_entries(type, 0, -1, entries, 0, 0);
    // The open nested records, outermost first: a key is looked up from the innermost outwards,
    // so nesting follows the field names alone and the fields may come in any order.
    i32 scopes[WHOLE_DOCUMENT_DEPTH_MAX + 2];
    u32 depth = 0;
    u32 strays = 0;
    String line;
    while (qvtext_next_line(&lines, &line)) {
        if (qvtext_is_blank(line)) continue;
        // The writer ends every line: a last line without its end was cut inside it.
        const b32 cut = lines.position >= length && text[length - 1] != '\n';
        StringTokenizer tk;
        qvtext_tokenizer_init(&tk, line);
        String key;
        string_tokenizer_next(&tk, &key);
        i32 e = -1;
        u32 level = depth + 1;
        while (level > 0 && e < 0) {
            level--;
            e = whole_find(entries, count, level ? scopes[level - 1] : -1, key);
        }
        if (e < 0) {
            strays++;  // names no field: taken by none
            continue;
        }
        depth = level;
        WholeEntry* w = &entries[e];
        const u32 after = tk.pos < line.len ? tk.pos : line.len;
        const String rest = whole_trim(String{line.value + after, line.len - after});
        if (w->nested) {
            if (rest.len) strays++;  // a key line with more on it was not written so
            if (depth < WHOLE_DOCUMENT_DEPTH_MAX + 2) scopes[depth++] = e;
            continue;
        }
        // The last line for a field stands; its value is taken only when written as the writer
        // writes it, else the field is left zero.
        u8* at = (u8*)record + w->offset;
        const b32 sound = !cut && document_value_whole(w->field, rest, at);
        if (!sound) memset(at, 0, w->field->size);
        w->state = sound ? WHOLE_READ : WHOLE_DAMAGED;
    }
    for (u32 e = 0; e < count; e++) {
        if (entries[e].state == WHOLE_READ) {
            qvtext_span_add(whole, (const u8*)record + entries[e].offset, entries[e].field->size);
        }
    }
    if (stray) *stray = strays;
    return 1;
}

b32 document_written_spans(const TypeRecord* type, const void* record, void* back, FieldSpanList* whole) {
    StringBuilder sb;
    if (!whole->allocator || !sb_create(&sb, 2048, whole->allocator)) return 0;
    qvtext_write_header(&sb, type, record, 1);
    return document_read_whole(sb_data(&sb), (u32)sb_len(&sb), type, back, whole);
}
