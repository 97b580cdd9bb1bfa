// Text documents: the reader, the span recorder and the cooks.
#include <math.h>
#include <string.h>

#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/number.h"
#include "qv/src/lib/qvtext.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_dir.h"
#include "qv/src/os/os_file.h"

// Turns ".qvt" text into records by walking it once, line by line, with a shared cursor. After the
// header, qvtext_parse_fields matches the first word of a line to a field, and read_field either
// reads the value from the rest of that line or recurses into a nested record on the same cursor;
// a key that fits nowhere is put back for the caller. With a BlobBuilder, strings, arrays and
// owned records are allocated as they are met; without one, those fields hold nothing. The cooks
// allocate the root first, parse into it, and write its header last, when the blob's size is
// final.
static const char* const k_word_delimiters = " \t";

// ---------------------------------------------------------------------------
// Small operations

void qvtext_lines_init(QvtextLines* out, const char* text, u32 length) {
    out->text = text;
    // A null text gets length 0, so qvtext_next_line returns 0 before it touches the pointer.
    out->length = text ? length : 0;
    out->position = 0;
    out->line_number = 1;
}

// Hands out a slice of the document, not a copy, so the text must outlive the line. For "a\r\nb"
// the first call gives "a" and moves position to 3, the second gives "b" and moves it to 4, the
// third returns 0. A final '\n' does not produce an extra empty line.
b32 qvtext_next_line(QvtextLines* lines, String* out_line) {
    if (lines->position >= lines->length) {
        return 0;
    }
    const char* start = lines->text + lines->position;
    const u32 remaining = lines->length - lines->position;
    const char* nl = (const char*)memchr(start, '\n', remaining);
    u32 len = nl ? (u32)(nl - start) : remaining;
    lines->position += nl ? len + 1 : len;
    lines->line_number++;
    // The '\r' is cut only after position was advanced by the full length, so the cursor still
    // steps over it.
    if (len > 0 && start[len - 1] == '\r') {
        len--;
    }
    out_line->value = (char*)start;
    out_line->len = len;
    return 1;
}

b32 qvtext_is_blank(String s) {
    for (u32 i = 0; i < s.len; i++) {
        if (!char_is_space(s.value[i])) {
            return 0;
        }
    }
    return 1;
}

void qvtext_tokenizer_init(StringTokenizer* out, String line) { string_tokenizer_init(out, line, k_word_delimiters); }

void qvtext_copy_word(String word, String64Bytes* out) { string64_set(out, word.value, word.len); }

// Lengths are compared first, so "vol" does not match "volume". The n == 0 test keeps memcmp away
// from the pointer of an empty key, which may be null.
static b32 name_equals(const char* name, String key) {
    const u64 n = cstr_length(name);
    return n == key.len && (n == 0 || memcmp(name, key.value, n) == 0);
}

// Union fields are nameless: their members' names stand for them.
static b32 field_has_name(const FieldRecord* f, String key, u32* out_member) {
    // The member index is written only when a union member matches; for other fields the caller's
    // value stays, which is why qvtext_parse_fields starts it at 0.
    if (f->type == FIELD_TYPE_UNION) {
        const UnionDesc* u = f->union_info;
        if (!u) {
            return 0;
        }
        for (u64 m = 0; m < u->member_count; m++) {
            if (name_equals(u->members[m].name, key)) {
                if (out_member) {
                    *out_member = (u32)m;
                }
                return 1;
            }
        }
        return 0;
    }
    return name_equals(f->name, key);
}

// Searches the whole field table from the start, including kinds that field_is_readable rejects.
// qvtext_parse_fields uses it only after its own forward search failed, to tell a key that came
// too late from one the type does not have.
u32 qvtext_find_field(const TypeRecord* type, String name) {
    if (!type) {
        return 0xFFFFFFFFu;
    }
    for (u64 i = 0; i < type->field_count; i++) {
        if (field_has_name(&type->fields[i], name, nullptr)) {
            return (u32)i;
        }
    }
    return 0xFFFFFFFFu;
}

b32 qvtext_scope_has_field(const QvtextScope* scope, String name) {
    for (const QvtextScope* s = scope; s; s = s->parent) {
        if (s->type && qvtext_find_field(s->type, name) != 0xFFFFFFFFu) {
            return 1;
        }
    }
    return 0;
}

// Takes the part before the last separator: for "a/b/c.bin" the loop stops with cut at 3 and "a/b"
// is created. The folder name is a scratch copy because the directory call needs a terminated
// string and path must not be changed.
b32 qvtext_make_parent_dir(const char* path) {
    if (!path) {
        return 0;
    }
    const u64 n = cstr_length(path);
    u64 cut = n;
    for (u64 i = n; i > 0; i--) {
        if (path[i - 1] == '/' || path[i - 1] == '\\') {
            cut = i - 1;
            break;
        }
    }
    // No separator (cut still n) means the current folder, and a separator only at index 0 means
    // the root; neither needs creating.
    if (cut == n || cut == 0) {
        return 1;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    char* dir = string_dup_n(&s.allocator, path, (u32)cut);
    const b32 ok = os_directory_create(dir);
    tctx_temp_end(&s.temp);
    return ok;
}

// The kind is found by the record's name, so a scalar type must carry exactly one of these names
// to get its own width; a null type or another name falls through to U8.
u32 reflect_scalar_kind(const TypeRecord* type) {
    static const struct {
        const char* name;
        u32 kind;
    } k_scalars[] = {
        {"u8", FIELD_TYPE_U8},   {"u16", FIELD_TYPE_U16}, {"u32", FIELD_TYPE_U32}, {"u64", FIELD_TYPE_U64},
        {"i8", FIELD_TYPE_I8},   {"i16", FIELD_TYPE_I16}, {"i32", FIELD_TYPE_I32}, {"i64", FIELD_TYPE_I64},
        {"f32", FIELD_TYPE_F32}, {"f64", FIELD_TYPE_F64}, {"b32", FIELD_TYPE_B32},
    };
    if (type && type->name) {
        for (u32 i = 0; i < QV_ARRAY_COUNT(k_scalars); i++) {
            if (cstr_equal(type->name, k_scalars[i].name)) {
                return k_scalars[i].kind;
            }
        }
    }
    return FIELD_TYPE_U8;
}

// ---------------------------------------------------------------------------
// Spans

void qvtext_span_add(FieldSpanList* list, const void* address, u64 size) {
    // The readers pass a null list whenever the record is null, so a null address does not reach
    // the offset computation below from them.
    if (!list || size == 0) {
        return;
    }
    if (list->count >= list->capacity) {
        // A max_capacity of 0 switches the limit off. Without an allocator the list is a fixed
        // buffer, and a full one drops the span instead of growing.
        const b32 at_max = list->max_capacity && list->capacity >= list->max_capacity;
        if (!list->allocator || at_max) {
            QV_WARN("lib", QVTEXT_READ_MSG_SPAN_LIST_FULL_CAPACITY, list->capacity);
            return;
        }
        // array_grow is handed the capacity by pointer and its result replaces the table pointer,
        // so both are saved first to be able to undo a refused growth.
        PrefabFieldSpan* const old_spans = list->spans;
        const u32 old_capacity = list->capacity;
        list->spans = (PrefabFieldSpan*)array_grow(list->spans, &list->capacity, list->count + 1,
                                                   (u32)sizeof(PrefabFieldSpan), list->max_capacity,
                                                   list->allocator, 0);
        if (!list->spans) {
            // A refused growth leaves the old table: keep it and its capacity, or the spans
            // recorded so far would be lost and the next add would write through null.
            list->spans = old_spans;
            list->capacity = old_capacity;
        }
        // Checked again because growth may have been refused; writing is allowed only with a table
        // that has a free slot.
        if (!list->spans || list->count >= list->capacity) {
            QV_WARN("lib", QVTEXT_READ_MSG_SPAN_LIST_FULL_CAPACITY, list->capacity);
            return;
        }
    }
    PrefabFieldSpan* s = &list->spans[list->count++];
    // The offset is relative to list->base, which qvtext_parse_body sets to the outermost record.
    // A 4-byte field at offset 4 of a struct embedded at offset 16 is recorded as {20, 4}. The
    // address must lie inside that record, which is why only embedded structs inherit the list.
    s->offset = (u32)((const u8*)address - (const u8*)list->base);
    s->size = (u32)size;
}

// ---------------------------------------------------------------------------
// Tokens and numbers

b32 qvtext_read_token(StringTokenizer* tk, String* out) {
    // There are no escapes: a quoted token ends at the next quote of its own kind, so the other
    // kind can appear inside it. For the line `"a b" 7` the token is a b and the position moves to
    // 5, past the closing quote. An empty pair of quotes still counts as a token, of length 0.
    const String t = tk->text;
    u32 p = tk->pos < t.len ? tk->pos : t.len;
    while (p < t.len && char_is_blank(t.value[p])) {
        p++;
    }
    if (p >= t.len) {
        tk->pos = t.len;
        return 0;
    }
    const char q = t.value[p];
    if (q == '"' || q == '`') {
        const u32 start = p + 1;
        u32 end = start;
        while (end < t.len && t.value[end] != q) {
            end++;
        }
        out->value = t.value + start;
        out->len = end - start;
        // Without a closing quote the token runs to the end of the line, and the position must not
        // go past it.
        tk->pos = end < t.len ? end + 1 : t.len;
        return 1;
    }
    // Plain words are left to the word tokenizer, restarted at the first non-blank byte found
    // here.
    tk->pos = p;
    return string_tokenizer_next(tk, out);
}

// The word as the number parsers see it: a NUL-terminated copy of at most 63 bytes.
static b32 next_number_word(StringTokenizer* tk, String64Bytes* out) {
    String w;
    if (!string_tokenizer_next(tk, &w)) {
        return 0;
    }
    qvtext_copy_word(w, out);
    return 1;
}

// Leading decimal digits after white space, wrapping; 0 when there are none.
static b32 parse_leading_digits(const char* s, u64* out) {
    // "12abc" gives 12 and "-5" gives no value. The output is written only on success, so callers
    // can keep what they had. The loops rely on the NUL that next_number_word guarantees.
    while (char_is_space(*s)) {
        s++;
    }
    if (!char_is_digit(*s)) {
        return 0;
    }
    u64 v = 0;
    while (char_is_digit(*s)) {
        v = v * 10 + (u64)(*s - '0');
        s++;
    }
    *out = v;
    return 1;
}

// A negative value is returned as its two's complement in 64 bits: "-5" becomes 2^64 - 5, whose
// low 1, 2, 4 or 8 bytes are -5 at each of those widths.
static b32 parse_signed_digits(const char* s, u64* out) {
    while (char_is_space(*s)) {
        s++;
    }
    b32 negative = 0;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        s++;
    }
    // Requires a digit right after the sign. parse_leading_digits skips white space itself, so
    // without this test a sign followed by white space and digits would pass; it also makes that
    // call certain to succeed.
    if (!char_is_digit(*s)) {
        return 0;
    }
    u64 v = 0;
    parse_leading_digits(s, &v);
    *out = negative ? 0 - v : v;
    return 1;
}

// Every digit of the word in order, other characters skipped.
static b32 parse_all_digits(const char* s, u64* out) {
    // "1,000" gives 1000 and "-5" gives 5: the sign is skipped like any other character, so the
    // I64 case in qvtext_read_value applies it separately.
    u64 v = 0;
    b32 any = 0;
    for (; *s; s++) {
        if (char_is_digit(*s)) {
            v = v * 10 + (u64)(*s - '0');
            any = 1;
        }
    }
    *out = v;
    return any;
}

// Lets parse_float_word tell a word that starts like a number (".5", "-3", "+.25") from other
// text, so that text leaves the field alone instead of storing whatever the float parser returns
// for it.
static b32 number_ahead(const char* s) {
    while (char_is_space(*s)) {
        s++;
    }
    if (*s == '+' || *s == '-') {
        s++;
    }
    return char_is_digit(*s) || *s == '.';
}

// A number, or the writer's "nan" for a value that has none (infinities are written as numbers).
static b32 parse_float_word(const String64Bytes* w, f64* out) {
    if (w->len == 3 && memcmp(w->value, "nan", 3) == 0) {
        *out = NAN;
        return 1;
    }
    if (!number_ahead(w->value)) {
        return 0;
    }
    *out = string_parse_f64(w->value, w->len);
    return 1;
}

// Stores the low bytes of v (the value wrapped to the field's width); little-endian.
static void store_unsigned(void* address, u32 kind, u64 v) {
    // Wraps rather than clamps: 300 stored as U8 becomes 44, and a signed -1 stored as I16 becomes
    // the bytes FF FF. Kinds not listed take all 8 bytes.
    u32 width = 8;
    switch (kind) {
        case FIELD_TYPE_U8:
        case FIELD_TYPE_I8: width = 1; break;
        case FIELD_TYPE_U16:
        case FIELD_TYPE_I16: width = 2; break;
        case FIELD_TYPE_U32:
        case FIELD_TYPE_I32: width = 4; break;
        default: break;
    }
    memcpy(address, &v, width);
}

static void store_u32(void* address, u32 v) { memcpy(address, &v, 4); }

// ---------------------------------------------------------------------------
// Values

static void read_fixed_string(const FieldRecord* field, void* address, String token) {
    // The field is a 4-byte length, then the characters, then at least one NUL. Of a 68-byte field
    // 5 bytes are reserved, so at most 63 are kept and a longer token is cut.
    const u64 size = field->size;
    if (size < 5) {
        // With exactly 4 bytes there is room for the length alone, which is set to 0; anything
        // smaller is left untouched.
        if (size >= 4) {
            store_u32(address, 0);
        }
        return;
    }
    const u32 n = token.len < size - 5 ? token.len : (u32)(size - 5);
    u8* chars = (u8*)address + 4;
    if (n) {
        memcpy(chars, token.value, n);
    }
    // Clears the whole tail, not just one terminator. Since n is at most size - 5, at least one
    // zero byte follows the text, and no bytes of an earlier value remain behind it.
    memset(chars + n, 0, size - 4 - n);
    store_u32(address, n);
}

// The caller has already taken the path token; what may follow it is a type name or a size and a
// hash. The path is stored only in blob mode, since only a builder can hold its bytes.
static void read_asset_ref(const FieldRecord* field, BlobAssetRef* ref, StringTokenizer* tk, String path,
                           BlobBuilder* bb) {
    if (bb) {
        blob_builder_push_string(bb, &ref->path, path.value, path.len);
        // In a blob a reference is of the declared type whatever follows the path (nothing,
        // a name or numbers): any other type would make a blob the blob check refuses and
        // whose reference fails its type check when resolved.
        if (field->element_type) {
            ref->type_size = field->element_type->size;
            ref->typehash = reflect_type_hash(field->element_type->name);
            return;
        }
    }
    String64Bytes w;
    if (!next_number_word(tk, &w)) {
        return;
    }
    // A name only says that the reference is typed: size and hash come from the field's declared
    // type, not from the word. Only when the field declares none is the word itself looked at, and
    // then just for "u8".
    if (char_is_ident_start(w.value[0])) {
        const TypeRecord* t = field->element_type;
        if (t) {
            ref->type_size = t->size;
            ref->typehash = reflect_type_hash(t->name);
        } else if (cstr_equal(w.value, "u8")) {
            ref->type_size = 1;
            ref->typehash = reflect_type_hash("u8");
        }
        return;
    }
    // The numeric form is size, then hash: after the path, "16 1234" sets type_size to 16 and
    // typehash to 1234. A word without leading digits leaves its member as it was.
    u64 v = 0;
    if (parse_leading_digits(w.value, &v)) {
        ref->type_size = (u32)v;
    }
    if (next_number_word(tk, &w) && parse_leading_digits(w.value, &v)) {
        ref->typehash = (u32)v;
    }
}

// The result says whether a word was there, not whether it made sense. A word that is no number
// still returns 1 and leaves the destination bytes alone, which are zero in a record that
// qvtext_parse_fields has just cleared. Array readers depend on this: a bad word uses up its
// element, and only the end of the line stops them.
b32 qvtext_read_value(const FieldRecord* field, void* address, StringTokenizer* tk, BlobBuilder* bb) {
    if (!field || !address || !tk) {
        return 0;
    }
    const u32 kind = field->type;
    String64Bytes w;
    u64 v = 0;
    switch (kind) {
        case FIELD_TYPE_U8:
        case FIELD_TYPE_U16:
        case FIELD_TYPE_U32:
            if (!next_number_word(tk, &w)) return 0;
            // Unsigned kinds take no sign, so "-5" has no leading digits here and the field keeps
            // its value.
            if (parse_leading_digits(w.value, &v)) store_unsigned(address, kind, v);
            return 1;
        case FIELD_TYPE_I8:
        case FIELD_TYPE_I16:
        case FIELD_TYPE_I32:
            if (!next_number_word(tk, &w)) return 0;
            if (parse_signed_digits(w.value, &v)) store_unsigned(address, kind, v);
            return 1;
        case FIELD_TYPE_U64:
        case FIELD_TYPE_ENTITY_REF:
            if (!next_number_word(tk, &w)) return 0;
            // 64-bit values gather every digit in the word, so digits split by other characters
            // still form one number, unlike the narrower kinds, which stop at the first non-digit.
            if (parse_all_digits(w.value, &v)) memcpy(address, &v, 8);
            return 1;
        case FIELD_TYPE_I64:
            if (!next_number_word(tk, &w)) return 0;
            if (parse_all_digits(w.value, &v)) {
                // parse_all_digits dropped the sign, so it is taken from the first character; 0 -
                // v is the two's complement negation.
                if (w.value[0] == '-') v = 0 - v;
                memcpy(address, &v, 8);
            }
            return 1;
        case FIELD_TYPE_F32:
        case FIELD_TYPE_F64: {
            if (!next_number_word(tk, &w)) return 0;
            f64 x = 0;
            if (parse_float_word(&w, &x)) {
                if (kind == FIELD_TYPE_F32) {
                    const f32 y = (f32)x;
                    memcpy(address, &y, 4);
                } else {
                    memcpy(address, &x, 8);
                }
            }
            return 1;
        }
        case FIELD_TYPE_B32: {
            String word;
            if (!string_tokenizer_next(tk, &word)) return 0;
            // Only the exact word "true" gives 1; "1", "True" and anything else store 0.
            const b32 t = name_equals("true", word) ? 1u : 0u;
            memcpy(address, &t, 4);
            return 1;
        }
        case FIELD_TYPE_VEC2:
        case FIELD_TYPE_VEC3:
        case FIELD_TYPE_VEC4: {
            // Relies on VEC2, VEC3 and VEC4 having consecutive kind numbers: VEC4 gives 2 + 2 = 4
            // components.
            const u32 n = 2 + (kind - FIELD_TYPE_VEC2);
            for (u32 i = 0; i < n; i++) {
                // A short vector is accepted if it has at least one component: "1 2" for a VEC3
                // sets x and y, leaves z, and returns 1.
                if (!next_number_word(tk, &w)) return i > 0;
                f64 x = 0;
                if (parse_float_word(&w, &x)) {
                    const f32 y = (f32)x;
                    memcpy((u8*)address + 4 * i, &y, 4);
                }
            }
            return 1;
        }
        case FIELD_TYPE_STRING: {
            String token;
            if (!qvtext_read_token(tk, &token)) return 0;
            // Without a builder the token is consumed but not stored, because the field only
            // refers to bytes kept in the blob.
            if (bb) blob_builder_push_string(bb, (StringBlob*)address, token.value, token.len);
            return 1;
        }
        case FIELD_TYPE_FIXED_STRING: {
            String token;
            if (!qvtext_read_token(tk, &token)) return 0;
            read_fixed_string(field, address, token);
            return 1;
        }
        case FIELD_TYPE_ENUM: {
            String word;
            if (!string_tokenizer_next(tk, &word)) return 0;
            // The copy is for the number parser, which needs a NUL; the names below are compared
            // with the full word, so a name longer than 63 bytes still matches.
            qvtext_copy_word(word, &w);
            const EnumRecord* e = field->enum_type;
            if (e) {
                for (u64 i = 0; i < e->count; i++) {
                    if (name_equals(e->entries[i].name, word)) {
                        const i32 value = (i32)e->entries[i].value;
                        memcpy(address, &value, 4);
                        return 1;
                    }
                }
            }
            // A word that is no entry name is tried as a number, so "3" stores 3 even if no entry
            // has that value. A word that is neither leaves the field unchanged.
            if (parse_signed_digits(w.value, &v)) store_unsigned(address, FIELD_TYPE_I32, v);
            return 1;
        }
        case FIELD_TYPE_ASSET_REF: {
            String path;
            if (!qvtext_read_token(tk, &path)) return 0;
            read_asset_ref(field, (BlobAssetRef*)address, tk, path, bb);
            return 1;
        }
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Records

// A record read with a null address is skipped: its lines are consumed by the
// same rules, nothing is stored and nothing is allocated.

// The count word of an array key line (its leading digits, saturating), 0 when absent.
static u64 read_count_word(StringTokenizer* tk) {
    // The count may come back larger than 32 bits, so callers must cap it before use.
    String64Bytes w;
    if (!next_number_word(tk, &w)) {
        return 0;
    }
    const char* s = w.value;
    while (char_is_space(*s)) {
        s++;
    }
    u64 n = 0;
    for (; char_is_digit(*s); s++) {
        // Growth stops once n has passed 32 bits: "99999999999" stays at 9999999999 after ten
        // digits. This keeps a long run of digits from wrapping round to a small, plausible count.
        n = n > 0xFFFFFFFFull ? n : n * 10 + (u64)(*s - '0');
    }
    return n;
}

// Caps an element count taken from the text: every element but possibly the last
// takes at least one byte of what remains of the document, and all of them must fit
// the blob's 32-bit size. The product is formed in 64 bits so it cannot wrap.
static u32 cap_element_count(u64 n, u32 element_size, u64 text_remaining, const BlobBuilder* bb) {
    // With 20 bytes of text left, a count of 1000000 becomes 21. This bounds the allocation by the
    // size of the document instead of by a number written in it.
    if (n > text_remaining + 1) {
        n = text_remaining + 1;
    }
    if (element_size) {
        const u64 room = 0xFFFFFFFFull - (u64)bb->size - 2 * BLOB_BUILDER_BLOCK_ALIGN;
        if (n * element_size > room) {
            // Dividing the room by the element size rounds down, so the capped array fits the
            // room.
            n = room / element_size;
        }
    }
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)n;
}

// An alignment of 0 in the type record is taken as 1, so the builder is not asked for an alignment
// of 0.
static u32 alignment_of(const TypeRecord* t) { return t->alignment ? t->alignment : 1; }

static void read_field(QvtextLines* lines, const TypeRecord* type, const FieldRecord* f, u32 member, u8* record,
                       QvtextScope* scope, FieldSpanList* spans, BlobBuilder* bb, StringTokenizer* tk, b32* error);

static void read_element_records(QvtextLines* lines, const TypeRecord* type, const TypeRecord* et, u8* elements,
                                 u32 element_size, u64 count, QvtextScope* scope, BlobBuilder* bb, b32* error) {
    // The node names the record that holds the array, so one of its later keys ends the element
    // being read. It carries no span list: the array field's own span stands for all its elements.
    QvtextScope node = {scope, type, nullptr};
    for (u64 i = 0; i < count && !*error; i++) {
        u8* e = elements ? elements + i * element_size : nullptr;
        // All elements but the last are read with stop set, so each hands over to the next one.
        // The last one has no successor and ends at a key of an enclosing record or at an unknown
        // key. With a count of 2, a third element that repeats "action" is therefore reported as
        // out of order, unless an enclosing record has a field of that name.
        qvtext_parse_fields(lines, et, e, &node, bb, i + 1 < count, error);
    }
}

static void read_element_values(u32 element_kind, const TypeRecord* et, u8* elements, u32 element_size, u32 count,
                                StringTokenizer* tk, BlobBuilder* bb) {
    // Elements have no field record of their own, so one is made up to reuse qvtext_read_value.
    // The values stand on the key's line after the count, as in "sizes 3 10 20 30".
    FieldRecord ef = {};
    ef.type = element_kind == FIELD_TYPE_UNKNOWN ? reflect_scalar_kind(et) : element_kind;
    ef.element_kind = FIELD_TYPE_UNKNOWN;
    ef.union_tag_field = -1;
    for (u32 i = 0; i < count; i++) {
        // Stops at the first missing value; the remaining elements are not written.
        if (!qvtext_read_value(&ef, elements + (u64)i * element_size, tk, bb)) {
            return;
        }
    }
}

// Asset references, one per following non-empty line with no key; a line of spaces is an
// element that stays zero. Null elements: the lines are consumed and nothing is stored.
static void read_element_refs(QvtextLines* lines, const TypeRecord* et, u8* elements, u64 count, BlobBuilder* bb) {
    FieldRecord rf = {};
    rf.type = FIELD_TYPE_ASSET_REF;
    rf.size = sizeof(BlobAssetRef);
    rf.element_type = et;
    rf.element_kind = FIELD_TYPE_UNKNOWN;
    rf.union_tag_field = -1;
    u64 i = 0;
    String line;
    // These lines have no key to compare, so the count alone decides where the list ends.
    while (i < count && qvtext_next_line(lines, &line)) {
        // Only a line of length 0 is skipped without counting; this is what lets a line of spaces
        // stand for an empty element.
        if (line.len == 0) {
            continue;
        }
        if (elements) {
            StringTokenizer etk;
            // The tokenizer starts at the beginning of the line, since the whole line is the
            // value.
            qvtext_tokenizer_init(&etk, line);
            qvtext_read_value(&rf, elements + i * sizeof(BlobAssetRef), &etk, bb);
        }
        i++;
    }
}

static void read_array(QvtextLines* lines, const TypeRecord* type, const FieldRecord* f, u8* address,
                       QvtextScope* scope, FieldSpanList* spans, BlobBuilder* bb, StringTokenizer* tk, b32* error) {
    const u64 wanted = read_count_word(tk);
    // Recorded before the early return, so that an explicit count of 0 still marks the field as
    // set by the document. The span covers the field's slot in the record, not the elements.
    qvtext_span_add(spans, address, f->size);
    if (wanted == 0 || !bb || !address) {
        return;
    }
    const TypeRecord* et = f->element_type;
    const b32 refs = f->element_kind == FIELD_TYPE_ASSET_REF;
    // For references the element type is the type referred to, not what is stored, so size,
    // alignment and hash are those of BlobAssetRef.
    const u32 element_size = refs ? (u32)sizeof(BlobAssetRef) : et->size;
    const u32 align = refs ? 4u : alignment_of(et);
    const u32 hash = refs ? reflect_type_hash("BlobAssetRef") : reflect_type_hash(et->name);
    // The tokenizer's text is a slice of the document, so the pointer difference is the offset of
    // the key line. A line at byte 40 with the tokenizer at 6 gives 46 consumed; in a 100-byte
    // text 54 remain and at most 55 elements are accepted. The rest of the key line counts as
    // remaining because scalar values stand there.
    const u64 consumed = (u64)(tk->text.value - lines->text) + tk->pos;
    const u64 remaining = lines->length > consumed ? lines->length - consumed : 0;
    const u32 n = cap_element_count(wanted, element_size, remaining, bb);
    // The array is allocated whole before its elements are read, and reading them can allocate
    // more from the same builder. The elements pointer is used throughout, so builder memory must
    // not move when it grows.
    u8* elements = (u8*)blob_builder_alloc_array(bb, (BlobPtr*)address, element_size, align, hash, n);

    // The order of the tests matters: a reference's element type may have fields, and so may a
    // string's, yet neither is written as a nested record.
    if (refs) {
        read_element_refs(lines, et, elements, n, bb);
    } else if (et->field_count > 0 && f->element_kind != FIELD_TYPE_STRING) {
        read_element_records(lines, type, et, elements, element_size, n, scope, bb, error);
    } else {
        read_element_values(f->element_kind, et, elements, element_size, n, tk, bb);
    }
}

static void read_fixed_array(QvtextLines* lines, const TypeRecord* type, const FieldRecord* f, u8* address,
                             QvtextScope* scope, FieldSpanList* spans, BlobBuilder* bb, StringTokenizer* tk,
                             b32* error) {
    u64 n = read_count_word(tk);
    // A larger count is cut to the declared size: for 3 slots, "5 1 2 3 4 5" stores 1, 2 and 3,
    // and the rest of the line is ignored.
    if (n > f->array_count) {
        n = f->array_count;
    }
    // An elements_offset above 0 means that a 32-bit count stands in front of the elements; at 0
    // the field is the bare elements and the count is not kept.
    if (address && f->elements_offset > 0) {
        store_u32(address, (u32)n);
    }
    qvtext_span_add(spans, address, f->size);
    const TypeRecord* et = f->element_type;
    u8* elements = address ? address + f->elements_offset : nullptr;
    if (f->element_kind == FIELD_TYPE_ASSET_REF) {
        // The element type is the referenced root, not the 24-byte slot: reading its fields in
        // place would write past the array, so references take their own lines as in arrays.
        read_element_refs(lines, et, elements, n, bb);
    } else if (et->field_count > 0 && f->element_kind != FIELD_TYPE_STRING) {
        read_element_records(lines, type, et, elements, et->size, n, scope, bb, error);
    } else if (elements) {
        // Values stand on the key line, which is already consumed, so a skipped record needs
        // nothing here. References and records take lines of their own and must run even with null
        // elements to move the cursor past them.
        read_element_values(f->element_kind, et, elements, et->size, (u32)n, tk, bb);
    }
}

static void read_owned_record(QvtextLines* lines, const TypeRecord* type, const FieldRecord* f, u8* address,
                              QvtextScope* scope, BlobBuilder* bb, b32* error) {
    const TypeRecord* nt = f->element_type;
    QvtextScope node = {scope, type, nullptr};
    if (!bb || !address) {
        // Outside a blob the field has room for a pointer only: the nested lines are skipped.
        qvtext_parse_fields(lines, nt, nullptr, &node, nullptr, 0, error);
        return;
    }
    // The end of this function writes a BlobAssetHeader over the start of the record, so the type
    // must reserve that space as its first field.
    QV_ASSERT_MSG(
        nt->size >= sizeof(BlobAssetHeader) && nt->field_count > 0 && nt->fields[0].type == FIELD_TYPE_BLOB_HEADER,
        QVTEXT_READ_MSG_OWNED_RECORD_MUST_BEGIN, nt->name);
    u8* nested = (u8*)blob_builder_alloc_rel(bb, (i32*)address, nt->size, alignment_of(nt));
    // The start is kept as a position in the blob because the asset size is measured from it: a
    // record at 400 in a blob that has grown to 1000 gets size 600, including the strings and
    // arrays allocated while its fields were read.
    const u32 pos = blob_builder_position_of(bb, nested);
    qvtext_parse_fields(lines, nt, nested, &node, bb, 0, error);
    // The header has to be written after the fields: qvtext_parse_fields clears the whole record
    // first, and the size is known only once the nested data has been allocated.
    BlobAssetHeader* h = (BlobAssetHeader*)nested;
    h->magic = BLOB_ASSET_MAGIC;
    h->asset_size = bb->size - pos;
    h->asset_type_hash = reflect_type_hash(nt->name);
    h->version = BLOB_ASSET_VERSION;
}

// Handles one matched key. The tokenizer stands just after the key, and for nested kinds the
// cursor already stands on the line below. Record kinds recurse through qvtext_parse_fields; the
// others take their value from the line. A kind whose type is unresolved falls to the generic end,
// where it stores nothing but still records its span.
static void read_field(QvtextLines* lines, const TypeRecord* type, const FieldRecord* f, u32 member, u8* record,
                       QvtextScope* scope, FieldSpanList* spans, BlobBuilder* bb, StringTokenizer* tk, b32* error) {
    u8* address = record ? record + f->offset : nullptr;
    switch (f->type) {
        case FIELD_TYPE_STRUCT:
            if (!f->element_type) {
                break;
            }
            if (!f->is_pointer) {
                // An embedded struct shares the memory of its parent, so it is the one case that
                // passes the span list on.
                QvtextScope node = {scope, type, spans};
                qvtext_parse_fields(lines, f->element_type, address, &node, bb, 0, error);
                return;  // its fields record their own spans
            }
            read_owned_record(lines, type, f, address, scope, bb, error);
            qvtext_span_add(spans, address, f->size);
            return;
        case FIELD_TYPE_UNION: {
            const UnionMember* m = &f->union_info->members[member];
            // member is the index that field_has_name found for the key. Only the member's data is
            // written here; the tag that selects it is not touched.
            if (m->kind == FIELD_TYPE_STRUCT && m->type) {
                QvtextScope node = {scope, type, nullptr};
                qvtext_parse_fields(lines, m->type, address, &node, bb, 0, error);
            } else if (address) {
                // A member lacks a full field record, so one is built with what qvtext_read_value
                // needs.
                FieldRecord mf = {};
                mf.name = m->name;
                mf.type = m->kind;
                mf.size = m->size;
                mf.element_type = m->type;
                mf.element_kind = FIELD_TYPE_UNKNOWN;
                mf.union_tag_field = -1;
                qvtext_read_value(&mf, address, tk, bb);
            }
            // The whole union is marked, not just the member, since members share the same bytes.
            qvtext_span_add(spans, address, f->size);
            return;
        }
        case FIELD_TYPE_ARRAY:
            if (f->element_type) {
                read_array(lines, type, f, address, scope, spans, bb, tk, error);
                return;
            }
            break;
        case FIELD_TYPE_FIXED_ARRAY:
            if (f->element_type) {
                read_fixed_array(lines, type, f, address, scope, spans, bb, tk, error);
                return;
            }
            break;
        default: break;
    }
    if (address) {
        qvtext_read_value(f, address, tk, bb);
    }
    qvtext_span_add(spans, address, f->size);
}

// These kinds have no text form, so their names are not accepted as keys while a record is read.
static b32 field_is_readable(const FieldRecord* f) {
    return f->type != FIELD_TYPE_BLOB_HEADER && f->type != FIELD_TYPE_HANDLE && f->type != FIELD_TYPE_UNKNOWN;
}

u32 qvtext_parse_fields(QvtextLines* lines, const TypeRecord* type, void* record, QvtextScope* scope,
                        BlobBuilder* bb, b32 stop, b32* error) {
    // Gives the function and its callees a flag they can test and set without null checks; the
    // error is then not reported to the caller, but it still ends the reading.
    b32 local_error = 0;
    if (!error) {
        error = &local_error;
    }
    if (!lines || !type) {
        return 0;
    }
    // The depth is the length of the scope chain, so no counter has to be passed along. A chain of
    // 64 nodes is still read and one of 65 fails; the node that qvtext_parse_body adds counts too.
    u32 depth = 0;
    for (const QvtextScope* s = scope; s; s = s->parent) {
        depth++;
    }
    if (depth > QVTEXT_MAX_DEPTH) {
        // Only a record that holds arrays of itself nests this deep; the text decides how deep.
        QV_ERROR("lib", QVTEXT_READ_MSG_RECORDS_NEST_DEEPER_THAN, (u32)QVTEXT_MAX_DEPTH, lines->line_number,
                 type->name);
        *error = 1;
        return 0;
    }
    const u32 first_line = lines->line_number;
    u8* rec = (u8*)record;
    if (rec) {
        memset(rec, 0, type->size);
    } else {
        // A skipped record must not leave allocations in the blob, so the builder is dropped for
        // everything below it as well.
        bb = nullptr;
    }
    FieldSpanList* spans = rec && scope ? scope->spans : nullptr;
    u64 next = 0;
    for (;;) {
        // Remembered for each line, because only after reading the key is it clear whether the
        // line belongs to this record.
        const u32 saved_position = lines->position;
        const u32 saved_line = lines->line_number;
        String line;
        if (!qvtext_next_line(lines, &line)) {
            break;
        }
        if (qvtext_is_blank(line)) {
            continue;
        }
        StringTokenizer tk;
        qvtext_tokenizer_init(&tk, line);
        String key;
        string_tokenizer_next(&tk, &key);

        // field_count serves as "no match".
        u64 match = type->field_count;
        u32 member = 0;
        // Searching from next allows fields to be left out but not reordered. With fields name,
        // volume and keys, after volume next is 2: "keys" matches, while "name" no longer does and
        // goes to the checks below.
        for (u64 i = next; i < type->field_count; i++) {
            const FieldRecord* f = &type->fields[i];
            if (field_is_readable(f) && field_has_name(f, key, &member)) {
                match = i;
                break;
            }
        }
        if (match < type->field_count) {
            read_field(lines, type, &type->fields[match], member, rec, scope, spans, bb, &tk, error);
            // Set past the match, so a second line with the same key is not accepted again and
            // counts as out of order.
            next = match + 1;
            // An element that is not the last ends right after its final field, leaving the next
            // element's first key unread. With fields action and key, "key 32" matches index 1,
            // and 1 + 1 equals the field count.
            if (*error || (stop && match + 1 == type->field_count)) {
                break;
            }
            continue;
        }

        // Puts the line back, so that the record that owns the key, or the next array element,
        // reads it again from the start.
        lines->position = saved_position;
        lines->line_number = saved_line;
        // Asked before the order check: a key that an enclosing record also has closes this record
        // without an error, even if a field of that name was already read here. Fields still ahead
        // in this record were tried first and win over outer ones.
        if (qvtext_scope_has_field(scope, key)) {
            break;
        }
        const u32 earlier = qvtext_find_field(type, key);
        if (earlier != 0xFFFFFFFFu && earlier < next) {
            // Inside an array a key that is not after the current field starts the next element:
            // the writer leaves out an element's trailing fields that it does not write.
            if (!stop) {
                QV_ERROR("lib", QVTEXT_READ_MSG_FIELD_STRUCT_OUT_DECLARATION, key, type->name);
                *error = 1;
            }
        }
        // An unknown key ends the record without an error too. At the top level this leaves the
        // rest of the text unread while the parse still succeeds.
        break;
    }
    // A line that was put back is not counted, since line_number was restored with it.
    return lines->line_number - first_line;
}

void qvtext_parse_body(QvtextLines* lines, const TypeRecord* type, void* record, BlobBuilder* bb,
                       FieldSpanList* spans, b32* error) {
    if (spans) {
        spans->base = record;
    }
    // The span list travels in the scope, so the top level needs a node to carry it. Its type is
    // null, so key lookups pass over it.
    QvtextScope node = {nullptr, nullptr, spans};
    qvtext_parse_fields(lines, type, record, &node, bb, 0, error);
}

// Lines other than the separator and "version" are passed over, so the "type" line is not compared
// with the type being read. An absent or unreadable version leaves *out_version alone, which is
// why qvtext_parse presets it to 0.
b32 qvtext_read_header(QvtextLines* lines, u32* out_version) {
    b32 found = 0;
    String line;
    while (qvtext_next_line(lines, &line)) {
        if (qvtext_is_blank(line)) {
            continue;
        }
        // Only the first three bytes are compared, so a longer row of dashes also ends the header.
        // They must stand at the very start of the line.
        if (line.len >= 3 && memcmp(line.value, "---", 3) == 0) {
            found = 1;
            break;
        }
        StringTokenizer tk;
        qvtext_tokenizer_init(&tk, line);
        String first, second;
        if (string_tokenizer_next(&tk, &first) && name_equals("version", first) &&
            string_tokenizer_next(&tk, &second)) {
            String64Bytes w;
            qvtext_copy_word(second, &w);
            u64 v = 0;
            if (parse_leading_digits(w.value, &v) && out_version) {
                *out_version = (u32)v;
            }
        }
    }
    return found;
}

b32 qvtext_parse(const char* text, u32 length, const TypeRecord* type, void* out, u32* out_version,
                 BlobBuilder* bb) {
    if (out_version) {
        *out_version = 0;
    }
    if (!type || !out) {
        return 0;
    }
    // Cleared before the header is read, so a document without a separator leaves a zero record
    // rather than old contents.
    memset(out, 0, type->size);
    QvtextLines lines;
    qvtext_lines_init(&lines, text, length);
    if (!qvtext_read_header(&lines, out_version)) {
        return 0;
    }
    b32 error = 0;
    // The null scope marks the top level: there is no enclosing record to return keys to and no
    // spans are recorded.
    qvtext_parse_fields(&lines, type, out, nullptr, bb, 0, &error);
    return !error;
}

b32 qvtext_read_type_name(const char* text, u32 length, String64Bytes* out) {
    QvtextLines lines;
    qvtext_lines_init(&lines, text, length);
    String line;
    while (qvtext_next_line(&lines, &line)) {
        // Only lines of length 0 are skipped; a line of spaces counts as the first line, has no
        // word, and gives 0.
        if (line.len == 0) {
            continue;
        }
        StringTokenizer tk;
        qvtext_tokenizer_init(&tk, line);
        String first, second;
        if (string_tokenizer_next(&tk, &first) && name_equals("type", first) &&
            string_tokenizer_next(&tk, &second)) {
            qvtext_copy_word(second, out);
            return 1;
        }
        // The first non-empty line decides, so a "type" line further down is not looked for.
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Cooks

void* qvtext_cook_blob(const char* text, u32 length, const TypeRecord* type, u32* out_size, Allocator* allocator) {
    if (out_size) {
        *out_size = 0;
    }
    if (!type || !allocator) {
        return nullptr;
    }
    QV_ASSERT_MSG(type->size >= sizeof(BlobAssetHeader) && type->field_count > 0 &&
                      type->fields[0].type == FIELD_TYPE_BLOB_HEADER,
                  QVTEXT_READ_MSG_COOK_BLOB_MUST_BEGIN, type->name);
    BlobBuilder bb = blob_builder_begin(0);
    // The root is the builder's first allocation, because the blob must begin with the header that
    // the root type starts with.
    void* root = blob_builder_alloc(&bb, type->size, alignment_of(type));
    if (!qvtext_parse(text, length, type, root, nullptr, &bb)) {
        blob_builder_end(&bb);
        return nullptr;
    }
    BlobAssetHeader* h = (BlobAssetHeader*)root;
    // Written after the parse, which zero-fills the root and makes the blob grow; bb.size now
    // covers everything the document added.
    h->magic = BLOB_ASSET_MAGIC;
    h->asset_size = bb.size;
    h->asset_type_hash = reflect_type_hash(type->name);
    h->version = BLOB_ASSET_VERSION;
    // Copied before the builder is finished, so the size reported at the end does not depend on
    // the builder's state afterwards.
    const u32 size = bb.size;
    void* out = allocator->alloc(allocator->user, size, 16, 1);
    // Failure here looks like a failed parse to the caller: null, with *out_size still 0.
    if (!out) {
        blob_builder_end(&bb);
        return nullptr;
    }
    blob_builder_finish_into(&bb, out);
    // The builder's blocks stay where they are: the output may lie after them on the same arena.
    if (out_size) {
        *out_size = size;
    }
    return out;
}

b32 qvtext_cook_file(const char* src_path, const char* dst_path, const TypeRecord* type) {
    // The file's bytes and the cooked blob both live in this scratch scope, so it must stay open
    // until the blob is written. The nested ifs lead every outcome to the single release at the
    // end.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    b32 ok = 0;
    OsFileData file;
    os_read_file(&file, src_path, &s.allocator);
    if (!file.ok) {
        QV_ERROR("lib", QVTEXT_READ_MSG_COOK_FAILED_READ, src_path);
    } else {
        u32 size = 0;
        void* blob = qvtext_cook_blob((const char*)file.data, (u32)file.size, type, &size, &s.allocator);
        if (!blob) {
            QV_ERROR("lib", QVTEXT_READ_MSG_COOK_FAILED_PARSE, src_path);
        } else {
            // The result is not checked: if the folder cannot be made, the write that follows
            // fails and is logged.
            qvtext_make_parent_dir(dst_path);
            if (!os_write_file(dst_path, blob, size)) {
                QV_ERROR("lib", QVTEXT_READ_MSG_COOK_FAILED_WRITE, dst_path);
            } else {
                QV_INFO("lib", QVTEXT_READ_MSG_COOK_DONE, src_path, dst_path);
                ok = 1;
            }
        }
    }
    tctx_temp_end(&s.temp);
    return ok;
}
