// Serialised type table. Records keep the in-memory layouts of the reflection
// records with every pointer replaced by an offset from the buffer's start, so a
// loaded buffer needs only those words rewritten to be used as type records.
#include "qv/src/lib/reflect_blob.h"

#include <string.h>

// Messages (exact texts).
#define REFLECT_BLOB_MSG_TYPE_TABLE_OUT_MEMORY "type_table_blob: out of memory"
#define REFLECT_BLOB_MSG_TYPE_TABLE_STRING_AREA "type_table_blob: string area past 4 GB"
#define REFLECT_BLOB_MSG_TYPE_TABLE_UNREGISTERED_STRING "type_table_blob: unregistered string '%'"
#define REFLECT_BLOB_MSG_TYPE_TABLE_NEEDS_ALLOCATOR "type_table_blob: needs an allocator"
#define REFLECT_BLOB_MSG_TYPE_TABLE_ROOTS_NULL "type_table_blob: roots is null"
#define REFLECT_BLOB_MSG_TYPE_TABLE_ENTRY_NOT "type_table_blob: entry not visited"
#define REFLECT_BLOB_MSG_TYPE_TABLE_TOO_LARGE "type_table_blob: a table of % cannot exceed 4 GB"
#define REFLECT_BLOB_MSG_TYPE_TABLE_NO_MEMORY "type_table_blob: no memory for %"
#define REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_ENUM "type_table_blob: unvisited enum"
#define REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_UNION "type_table_blob: unvisited union"
#define REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_ELEMENT "type_table_blob: unvisited element type"
#define REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_MEMBER "type_table_blob: unvisited member type"

namespace {

// Byte strides of the records in the buffer. Each one is a multiple of 8, and so is the 88-byte
// header, so a section placed after any other still starts 8-byte aligned, which reading the
// records in place needs.
const u32 TT_TYPE_BYTES = 40;
const u32 TT_FIELD_BYTES = 88;
const u32 TT_ENUM_BYTES = 24;
const u32 TT_ENTRY_BYTES = 16;
const u32 TT_UNION_BYTES = 24;
const u32 TT_MEMBER_BYTES = 32;

// Loaded records are read through these structs, so a size change has to fail the build here. Two
// swapped members of equal size would pass: apart from the pointers in FieldRecord, the writer and
// loader use literal offsets, which have to be edited together with the struct.
static_assert(sizeof(TypeRecord) == TT_TYPE_BYTES && sizeof(FieldRecord) == TT_FIELD_BYTES &&
                  sizeof(EnumRecord) == TT_ENUM_BYTES && sizeof(EnumEntry) == TT_ENTRY_BYTES &&
                  sizeof(UnionDesc) == TT_UNION_BYTES && sizeof(UnionMember) == TT_MEMBER_BYTES,
              "serialised records keep the in-memory layouts");

// Header word positions.
enum : u32 {
    // These are byte positions, not word indices. The last word ends at 84 while the header takes
    // 88 bytes, so four zero bytes pad it to a multiple of 8.
    TT_H_MAGIC = 0,
    TT_H_VERSION = 4,
    // The layout value is written as 64 bits, which is why the next position is 16 and not 12.
    TT_H_LAYOUT = 8,
    TT_H_TOTAL = 16,
    TT_H_ROOTS = 20,
    TT_H_TYPES = 24,
    TT_H_FIELDS = 28,
    TT_H_ENUMS = 32,
    TT_H_ENTRIES = 36,
    TT_H_UNIONS = 40,
    TT_H_MEMBERS = 44,
    TT_H_STRING_SIZE = 48,
    TT_H_ROOTS_AT = 52,
    TT_H_TYPES_AT = 56,
    TT_H_FIELDS_AT = 60,
    TT_H_ENUMS_AT = 64,
    TT_H_ENTRIES_AT = 68,
    TT_H_UNIONS_AT = 72,
    TT_H_MEMBERS_AT = 76,
    TT_H_STRINGS_AT = 80,
};

// One collected type, enum or union. Its children sit consecutively in the matching child list
// from `first` on, and their number stays in the source record. If the first type has 3 fields it
// gets first = 0, and the next type listed gets first = 3.
struct TtListed {
    const void* record;
    u32 first;  // index of its first field, entry or member
};

// `chars` points at the source string, whose bytes are copied only once the buffer exists. The
// source tables must therefore stay alive and unchanged for the whole call.
struct TtString {
    const char* chars;
    u32 offset;  // in the string area
};

// Open-addressed index over a list: slot = list index + 1, 0 = empty.
struct TtIndex {
    u32* slots;
    // The full hash is kept beside each slot so that growing can place entries again without
    // reading the records, and so that a lookup can pass over a different string without calling
    // strcmp.
    u64* hashes;
    // Must be a power of two, because probing wraps with `capacity - 1` as a mask. The starting
    // sizes used below are powers of two and growth doubles them.
    u32 capacity;
    u32 count;
};

// Working state of one type_table_blob call. An item's position in its list is also its record
// number in the buffer, so item 2 of `types` lands at types_at + 2 * 40. Lists may only be
// appended to; reordering one would break the indexes and every `first`.
struct TtCollect {
    Allocator* al;
    DynArray<TtListed> types;
    DynArray<const FieldRecord*> fields;
    DynArray<TtListed> enums;
    DynArray<const EnumEntry*> entries;
    DynArray<TtListed> unions;
    DynArray<const UnionMember*> members;
    DynArray<TtString> strings;
    // Bytes used so far, terminators included, which is also the offset the next new string
    // receives.
    u32 string_area;
    TtIndex type_index;
    TtIndex enum_index;
    TtIndex union_index;
    TtIndex string_index;
};

template <typename T>
void tt_list_init(DynArray<T>* list, u32 capacity, Allocator* al) {
    memset(list, 0, sizeof(*list));
    list->allocator = al;
    list->items = (T*)al->alloc(al->user, (u64)capacity * sizeof(T), 16, 0);
    QV_ASSERT_MSG(list->items != nullptr, REFLECT_BLOB_MSG_TYPE_TABLE_OUT_MEMORY);
    list->capacity = capacity;
}

// Returns the index the value was stored at, which callers pass on to tt_index_put. The value is
// taken by copy, so it survives a growth that moves the items; a pointer into `items` held across
// a push would not.
template <typename T>
u32 tt_list_push(DynArray<T>* list, T value) {
    if (list->length == list->capacity) {
        list->items = (T*)array_grow(list->items, &list->capacity, list->length + 1, sizeof(T), 0, list->allocator, 0);
        QV_ASSERT_MSG(list->items != nullptr, REFLECT_BLOB_MSG_TYPE_TABLE_OUT_MEMORY);
    }
    list->items[list->length] = value;
    return list->length++;
}

template <typename T>
void tt_list_free(DynArray<T>* list) {
    // An allocator may come without a free function, in which case the memory simply stays with
    // it.
    if (list->items && list->allocator->free) list->allocator->free(list->allocator->user, list->items);
}

// Probing uses the low bits of the hash, and those are zero in aligned addresses. Multiplying by
// an odd number keeps trailing zeros, so the last shift is what brings the mixed high bits down to
// where the mask looks.
u64 tt_hash_pointer(const void* p) {
    u64 x = (u64)(uintptr_t)p;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

// Slots have to start at zero because 0 means empty, hence the last argument of 1 where
// tt_list_init passes 0.
void tt_index_init(TtIndex* index, u32 capacity, Allocator* al) {
    index->capacity = capacity;
    index->count = 0;
    index->slots = (u32*)al->alloc(al->user, (u64)capacity * sizeof(u32), 16, 1);
    index->hashes = (u64*)al->alloc(al->user, (u64)capacity * sizeof(u64), 16, 1);
    QV_ASSERT_MSG(index->slots && index->hashes, REFLECT_BLOB_MSG_TYPE_TABLE_OUT_MEMORY);
}

void tt_index_free(TtIndex* index, Allocator* al) {
    if (!al->free) return;
    al->free(al->user, index->slots);
    al->free(al->user, index->hashes);
}

void tt_index_put(TtIndex* index, u64 hash, u32 list_index, Allocator* al);

// Doubles the table and inserts the old entries afresh, since a slot depends on the capacity. The
// old arrays are freed only after the loop has read them. The nested puts do not grow again: a
// half-full table fills just a quarter of the new one.
void tt_index_grow(TtIndex* index, Allocator* al) {
    TtIndex old = *index;
    tt_index_init(index, old.capacity * 2, al);
    for (u32 i = 0; i < old.capacity; i++)
        if (old.slots[i]) tt_index_put(index, old.hashes[i], old.slots[i] - 1, al);
    tt_index_free(&old, al);
}

// Inserts without looking for an equal entry, so callers must have searched first. Stores
// list_index + 1 to keep list index 0 apart from an empty slot.
void tt_index_put(TtIndex* index, u64 hash, u32 list_index, Allocator* al) {
    // Keeps the table at most half full. With 512 slots, the 256th entry still fits (256 * 2 =
    // 512) and the 257th triggers growth. Lookups depend on this, as their loops stop only at a
    // match or an empty slot.
    if ((index->count + 1) * 2 > index->capacity) tt_index_grow(index, al);
    u32 at = (u32)hash & (index->capacity - 1);
    while (index->slots[at]) at = (at + 1) & (index->capacity - 1);
    index->slots[at] = list_index + 1;
    index->hashes[at] = hash;
    index->count++;
}

// List index of the record listed by pointer, or -1.
i64 tt_find_record(const TtIndex* index, const DynArray<TtListed>* list, const void* record) {
    if (!record) return -1;
    const u64 hash = tt_hash_pointer(record);
    for (u32 at = (u32)hash & (index->capacity - 1); index->slots[at]; at = (at + 1) & (index->capacity - 1)) {
        const u32 i = index->slots[at] - 1;
        // Records are the same only if their addresses are equal. Two separate records with
        // identical contents are both listed and both written.
        if (index->hashes[at] == hash && list->items[i].record == record) return i;
    }
    return -1;
}

// Strings, unlike records, match by content, so equal names from different places share one copy
// in the string area. Returns -1 when the string is absent; `s` must not be null.
i64 tt_find_string(const TtCollect* c, const char* s) {
    const u64 hash = reflect_name_hash(s);
    const TtIndex* index = &c->string_index;
    for (u32 at = (u32)hash & (index->capacity - 1); index->slots[at]; at = (at + 1) & (index->capacity - 1)) {
        const u32 i = index->slots[at] - 1;
        const char* listed = c->strings.items[i].chars;
        if (index->hashes[at] == hash && (listed == s || strcmp(listed, s) == 0)) return i;
    }
    return -1;
}

void tt_add_string(TtCollect* c, const char* s) {
    // A null name is never listed; tt_string_offset later writes it as 0.
    if (!s || tt_find_string(c, s) >= 0) return;
    const u64 len = strlen(s);
    // Checked in 64 bits before the 32-bit addition below, which could otherwise wrap and give
    // later strings offsets that are already taken.
    QV_ASSERT_MSG((u64)c->string_area + len + 1 <= 0xFFFFFFFFull, REFLECT_BLOB_MSG_TYPE_TABLE_STRING_AREA);
    const u32 i = tt_list_push(&c->strings, TtString{s, c->string_area});
    tt_index_put(&c->string_index, reflect_name_hash(s), i, c->al);
    // The extra byte is the terminator. As the area starts at 1, "id" gets offset 1 and moves
    // string_area to 4, where the following string begins.
    c->string_area += (u32)len + 1;
}

void tt_add_type(TtCollect* c, const TypeRecord* t);

void tt_add_enum(TtCollect* c, const EnumRecord* e) {
    if (!e || tt_find_record(&c->enum_index, &c->enums, e) >= 0) return;
    // `first` has to be read before the entries are pushed. Nothing in the loop below starts
    // another enum, so the entries form one unbroken run.
    const u32 i = tt_list_push(&c->enums, TtListed{e, c->entries.length});
    tt_index_put(&c->enum_index, tt_hash_pointer(e), i, c->al);
    tt_add_string(c, e->name);
    for (u64 k = 0; k < e->count; k++) {
        tt_list_push(&c->entries, &e->entries[k]);
        tt_add_string(c, e->entries[k].name);
    }
}

// Works in two passes. All members are pushed before any member type is visited, because that
// visit can reach further unions, whose members would otherwise land in the middle of this run.
void tt_add_union(TtCollect* c, const UnionDesc* u) {
    if (!u || tt_find_record(&c->union_index, &c->unions, u) >= 0) return;
    const u32 i = tt_list_push(&c->unions, TtListed{u, c->members.length});
    tt_index_put(&c->union_index, tt_hash_pointer(u), i, c->al);
    for (u64 k = 0; k < u->member_count; k++) {
        tt_list_push(&c->members, &u->members[k]);
        tt_add_string(c, u->members[k].name);
    }
    for (u64 k = 0; k < u->member_count; k++) tt_add_type(c, u->members[k].type);
}

// Depth-first walk over everything a type reaches. The type is listed and indexed before its
// fields are followed, so a type that refers back to itself is found on the second visit and the
// recursion ends.
void tt_add_type(TtCollect* c, const TypeRecord* t) {
    if (!t || tt_find_record(&c->type_index, &c->types, t) >= 0) return;
    const u32 i = tt_list_push(&c->types, TtListed{t, c->fields.length});
    tt_index_put(&c->type_index, tt_hash_pointer(t), i, c->al);
    tt_add_string(c, t->name);
    for (u64 k = 0; k < t->field_count; k++) {
        tt_list_push(&c->fields, &t->fields[k]);
        tt_add_string(c, t->fields[k].name);
    }
    // A separate pass for the same reason as in tt_add_union: nested types push their own fields,
    // and this type's fields must already be in place as one run.
    for (u64 k = 0; k < t->field_count; k++) {
        tt_add_type(c, t->fields[k].element_type);
        tt_add_enum(c, t->fields[k].enum_type);
        tt_add_union(c, t->fields[k].union_info);
    }
}

struct TtLayout {
    u64 roots_at, types_at, fields_at, enums_at, entries_at, unions_at, members_at, strings_at, total;
};

// Single source of the section order, used by both the writer and the loader. With 1 root, 1 type,
// 2 fields and 12 string bytes: types_at 96, fields_at 136, the empty sections and strings_at 312,
// total 324. The arithmetic is 64-bit, so counts that each fit in 32 bits cannot wrap it, even
// when read from a damaged header.
TtLayout tt_layout(u64 roots, u64 types, u64 fields, u64 enums, u64 entries, u64 unions, u64 members, u64 strings) {
    TtLayout l;
    l.roots_at = TYPE_TABLE_BLOB_HEADER_BYTES;
    l.types_at = l.roots_at + roots * 8;
    l.fields_at = l.types_at + types * TT_TYPE_BYTES;
    l.enums_at = l.fields_at + fields * TT_FIELD_BYTES;
    l.entries_at = l.enums_at + enums * TT_ENUM_BYTES;
    l.unions_at = l.entries_at + entries * TT_ENTRY_BYTES;
    l.members_at = l.unions_at + unions * TT_UNION_BYTES;
    // Strings go last because bytes need no alignment; placed earlier, they would shift the
    // records behind them off 8-byte boundaries.
    l.strings_at = l.members_at + members * TT_MEMBER_BYTES;
    l.total = l.strings_at + strings;
    return l;
}

void tt_put32(u8* buf, u64 at, u32 v) { memcpy(buf + at, &v, sizeof(v)); }
void tt_put64(u8* buf, u64 at, u64 v) { memcpy(buf + at, &v, sizeof(v)); }
u32 tt_get32(const u8* buf, u64 at) {
    u32 v;
    memcpy(&v, buf + at, sizeof(v));
    return v;
}
u64 tt_get64(const u8* buf, u64 at) {
    u64 v;
    memcpy(&v, buf + at, sizeof(v));
    return v;
}

// Turns a source string into an offset from the start of the buffer, not of the string area. A
// listed string can never yield 0, as the header comes first, so 0 is free to mean null.
u64 tt_string_offset(const TtCollect* c, const TtLayout* l, const char* s) {
    if (!s) return 0;
    const i64 i = tt_find_string(c, s);
    QV_ASSERT_MSG(i >= 0, REFLECT_BLOB_MSG_TYPE_TABLE_UNREGISTERED_STRING, s);
    return l->strings_at + c->strings.items[i].offset;
}

// The caller passes the message so that a failed lookup tells whether a root, an element type or a
// member type was missing.
u64 tt_type_offset(const TtCollect* c, const TtLayout* l, const TypeRecord* t, const char* message) {
    if (!t) return 0;
    const i64 i = tt_find_record(&c->type_index, &c->types, t);
    QV_ASSERT_MSG(i >= 0, "%", message);
    return l->types_at + (u64)i * TT_TYPE_BYTES;
}

}  // namespace

void* type_table_blob(const TypeRecord* const* roots, u32 count, u32* out_size, Allocator* allocator) {
    // Cleared up front and set again only at the end, once the buffer is complete.
    if (out_size) *out_size = 0;
    QV_ASSERT_MSG(allocator != nullptr, REFLECT_BLOB_MSG_TYPE_TABLE_NEEDS_ALLOCATOR);
    QV_ASSERT_MSG(roots != nullptr || count == 0, REFLECT_BLOB_MSG_TYPE_TABLE_ROOTS_NULL);
    TtCollect c = {};
    c.al = allocator;
    // Starting capacities only; lists and indexes both grow. Each index starts with twice the
    // slots of its list, which matches the half-full limit.
    tt_list_init(&c.types, 256, allocator);
    tt_list_init(&c.fields, 1024, allocator);
    tt_list_init(&c.enums, 64, allocator);
    tt_list_init(&c.entries, 512, allocator);
    tt_list_init(&c.unions, 16, allocator);
    tt_list_init(&c.members, 64, allocator);
    tt_list_init(&c.strings, 1024, allocator);
    tt_index_init(&c.type_index, 512, allocator);
    tt_index_init(&c.enum_index, 128, allocator);
    tt_index_init(&c.union_index, 32, allocator);
    tt_index_init(&c.string_index, 2048, allocator);
    // Byte 0 of the area is a zero byte that no string uses: offset 0 stays "none".
    c.string_area = 1;

    for (u32 i = 0; i < count; i++) {
        QV_ASSERT_MSG(roots[i] != nullptr, REFLECT_BLOB_MSG_TYPE_TABLE_ENTRY_NOT);
        // A root given twice, or already reached through an earlier root, is listed once. Its root
        // slots then hold the same offset, so the root count and order stay as passed in.
        tt_add_type(&c, roots[i]);
    }

    // The layout can be computed only now, since every section start depends on the final length
    // of the lists before it.
    const TtLayout l = tt_layout(count, c.types.length, c.fields.length, c.enums.length, c.entries.length,
                                 c.unions.length, c.members.length, c.string_area);
    // The header stores the total and section starts in 32 bits, so this check has to come before
    // the narrowing casts below.
    QV_ASSERT_MSG(l.total <= 0xFFFFFFFFull, REFLECT_BLOB_MSG_TYPE_TABLE_TOO_LARGE, fmt_bytes(l.total));
    // The zeroed memory is relied on: the header's padding and the string area's first byte are
    // never written explicitly.
    u8* buf = (u8*)allocator->alloc(allocator->user, l.total, 16, 1);
    QV_ASSERT_MSG(buf != nullptr, REFLECT_BLOB_MSG_TYPE_TABLE_NO_MEMORY, fmt_bytes(l.total));

    memcpy(buf + TT_H_MAGIC, "QVTT", 4);
    tt_put32(buf, TT_H_VERSION, TYPE_TABLE_BLOB_VERSION);
    tt_put64(buf, TT_H_LAYOUT, TYPE_TABLE_BLOB_LAYOUT);
    tt_put32(buf, TT_H_TOTAL, (u32)l.total);
    tt_put32(buf, TT_H_ROOTS, count);
    tt_put32(buf, TT_H_TYPES, c.types.length);
    tt_put32(buf, TT_H_FIELDS, c.fields.length);
    tt_put32(buf, TT_H_ENUMS, c.enums.length);
    tt_put32(buf, TT_H_ENTRIES, c.entries.length);
    tt_put32(buf, TT_H_UNIONS, c.unions.length);
    tt_put32(buf, TT_H_MEMBERS, c.members.length);
    tt_put32(buf, TT_H_STRING_SIZE, c.string_area);
    tt_put32(buf, TT_H_ROOTS_AT, (u32)l.roots_at);
    tt_put32(buf, TT_H_TYPES_AT, (u32)l.types_at);
    tt_put32(buf, TT_H_FIELDS_AT, (u32)l.fields_at);
    tt_put32(buf, TT_H_ENUMS_AT, (u32)l.enums_at);
    tt_put32(buf, TT_H_ENTRIES_AT, (u32)l.entries_at);
    tt_put32(buf, TT_H_UNIONS_AT, (u32)l.unions_at);
    tt_put32(buf, TT_H_MEMBERS_AT, (u32)l.members_at);
    tt_put32(buf, TT_H_STRINGS_AT, (u32)l.strings_at);

    for (u32 i = 0; i < count; i++)
        tt_put64(buf, l.roots_at + (u64)i * 8, tt_type_offset(&c, &l, roots[i], REFLECT_BLOB_MSG_TYPE_TABLE_ENTRY_NOT));

    // Copies each distinct string with its terminator. The last one ends exactly at the end of the
    // buffer, which gives the final NUL the loader insists on.
    for (u32 i = 0; i < c.strings.length; i++) {
        const TtString* s = &c.strings.items[i];
        memcpy(buf + l.strings_at + s->offset, s->chars, strlen(s->chars) + 1);
    }

    for (u32 i = 0; i < c.types.length; i++) {
        const TypeRecord* t = (const TypeRecord*)c.types.items[i].record;
        const u64 at = l.types_at + (u64)i * TT_TYPE_BYTES;
        tt_put64(buf, at + 0, tt_string_offset(&c, &l, t->name));
        tt_put32(buf, at + 8, t->size);
        tt_put32(buf, at + 12, t->alignment);
        tt_put64(buf, at + 16, t->field_count);
        // With no fields the offset must be 0. `first` could equal the total number of fields, and
        // that offset would lie just past the section, where tt_run_ok rejects it.
        tt_put64(buf, at + 24, t->field_count ? l.fields_at + (u64)c.types.items[i].first * TT_FIELD_BYTES : 0);
        tt_put64(buf, at + 32, t->name_hash);
    }

    for (u32 i = 0; i < c.fields.length; i++) {
        const FieldRecord* f = c.fields.items[i];
        const u64 at = l.fields_at + (u64)i * TT_FIELD_BYTES;
        // Copies the whole record so that the plain values come along, then replaces the four
        // pointer words. The copy has to be first, or it would put the source addresses back over
        // the offsets.
        memcpy(buf + at, f, TT_FIELD_BYTES);
        tt_put64(buf, at + offsetof(FieldRecord, name), tt_string_offset(&c, &l, f->name));
        tt_put64(buf, at + offsetof(FieldRecord, element_type),
                 tt_type_offset(&c, &l, f->element_type, REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_ELEMENT));
        u64 enum_at = 0;
        if (f->enum_type) {
            const i64 e = tt_find_record(&c.enum_index, &c.enums, f->enum_type);
            QV_ASSERT_MSG(e >= 0, REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_ENUM);
            enum_at = l.enums_at + (u64)e * TT_ENUM_BYTES;
        }
        tt_put64(buf, at + offsetof(FieldRecord, enum_type), enum_at);
        u64 union_at = 0;
        if (f->union_info) {
            const i64 u = tt_find_record(&c.union_index, &c.unions, f->union_info);
            QV_ASSERT_MSG(u >= 0, REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_UNION);
            union_at = l.unions_at + (u64)u * TT_UNION_BYTES;
        }
        tt_put64(buf, at + offsetof(FieldRecord, union_info), union_at);
    }

    for (u32 i = 0; i < c.enums.length; i++) {
        const EnumRecord* e = (const EnumRecord*)c.enums.items[i].record;
        const u64 at = l.enums_at + (u64)i * TT_ENUM_BYTES;
        tt_put64(buf, at + 0, tt_string_offset(&c, &l, e->name));
        tt_put64(buf, at + 8, e->count);
        // Offset 0 for an enum without entries, as for a type without fields.
        tt_put64(buf, at + 16, e->count ? l.entries_at + (u64)c.enums.items[i].first * TT_ENTRY_BYTES : 0);
    }
    for (u32 i = 0; i < c.entries.length; i++) {
        const u64 at = l.entries_at + (u64)i * TT_ENTRY_BYTES;
        tt_put64(buf, at + 0, tt_string_offset(&c, &l, c.entries.items[i]->name));
        tt_put64(buf, at + 8, (u64)c.entries.items[i]->value);
    }
    for (u32 i = 0; i < c.unions.length; i++) {
        const UnionDesc* u = (const UnionDesc*)c.unions.items[i].record;
        const u64 at = l.unions_at + (u64)i * TT_UNION_BYTES;
        tt_put64(buf, at + 0, u->member_count);
        // Here the count comes first and the run offset second, unlike in type and enum records;
        // the loader reads them at the same positions.
        tt_put64(buf, at + 8, u->member_count ? l.members_at + (u64)c.unions.items[i].first * TT_MEMBER_BYTES : 0);
        tt_put64(buf, at + 16, u->size);
    }
    for (u32 i = 0; i < c.members.length; i++) {
        const UnionMember* m = c.members.items[i];
        const u64 at = l.members_at + (u64)i * TT_MEMBER_BYTES;
        tt_put64(buf, at + 0, tt_string_offset(&c, &l, m->name));
        tt_put32(buf, at + 8, m->kind);
        tt_put32(buf, at + 12, m->size);
        tt_put64(buf, at + 16, tt_type_offset(&c, &l, m->type, REFLECT_BLOB_MSG_TYPE_TABLE_UNVISITED_MEMBER));
        tt_put64(buf, at + 24, (u64)m->tag);
    }

    // The collection memory is released only now because every section above still looked up
    // records or strings in it. The buffer itself is handed to the caller.
    tt_list_free(&c.types);
    tt_list_free(&c.fields);
    tt_list_free(&c.enums);
    tt_list_free(&c.entries);
    tt_list_free(&c.unions);
    tt_list_free(&c.members);
    tt_list_free(&c.strings);
    tt_index_free(&c.type_index, allocator);
    tt_index_free(&c.enum_index, allocator);
    tt_index_free(&c.union_index, allocator);
    tt_index_free(&c.string_index, allocator);
    if (out_size) *out_size = (u32)l.total;
    return buf;
}

// ---------------------------------------------------------------------------
// Loading

namespace {

// One section of records: [at, at + count * stride).
struct TtSection {
    u64 at;
    u64 count;
    u64 stride;
};

// 0, or the start of a record of the section.
b32 tt_record_ok(const TtSection* s, u64 offset) {
    // With type records at 96 and a count of 2, this accepts 96 and 136, but rejects 100 (inside a
    // record) and 176 (past the end). An empty section accepts nothing except 0.
    if (offset == 0) return 1;
    return offset >= s->at && offset < s->at + s->count * s->stride && (offset - s->at) % s->stride == 0;
}

// 0 with count 0, or `count` consecutive records of the section starting at offset.
b32 tt_run_ok(const TtSection* s, u64 offset, u64 count) {
    if (offset == 0) return count == 0;
    // Bounding count by the section first keeps the addition below from wrapping on a huge 64-bit
    // count.
    if (!tt_record_ok(s, offset) || count > s->count) return 0;
    // In a section of 10 records, a run starting at record 8 may have 2 records (8 + 2 = 10) but
    // not 3.
    return (offset - s->at) / s->stride + count <= s->count;
}

// 0, or a position inside the string area (whose last byte is a NUL, so every string ends).
b32 tt_name_ok(const TtLayout* l, u64 offset) { return offset == 0 || (offset >= l->strings_at && offset < l->total); }

// Turns one offset into an address and leaves 0 as a null pointer. It must run once per word,
// since a second pass would add the buffer address again.
void tt_relocate(u8* buf, u64 at) {
    const u64 offset = tt_get64(buf, at);
    if (offset) tt_put64(buf, at, (u64)(uintptr_t)(buf + offset));
}

}  // namespace

b32 type_table_blob_load(void* buffer, u32 length, const TypeRecord* const** out_roots, u32* out_count) {
    if (out_roots) *out_roots = nullptr;
    if (out_count) *out_count = 0;
    u8* buf = (u8*)buffer;
    // The header must be fully present before any of its words is read.
    if (!buf || length < TYPE_TABLE_BLOB_HEADER_BYTES) return 0;
    if (memcmp(buf, "QVTT", 4) != 0 || tt_get32(buf, TT_H_VERSION) != TYPE_TABLE_BLOB_VERSION ||
        tt_get64(buf, TT_H_LAYOUT) != TYPE_TABLE_BLOB_LAYOUT || tt_get32(buf, TT_H_TOTAL) != length)
        return 0;
    // The records are used in place as 8-byte-aligned reflection records.
    if ((uintptr_t)buf % 8 != 0) return 0;

    const u32 roots = tt_get32(buf, TT_H_ROOTS);
    const u32 types = tt_get32(buf, TT_H_TYPES);
    const u32 fields = tt_get32(buf, TT_H_FIELDS);
    const u32 enums = tt_get32(buf, TT_H_ENUMS);
    const u32 entries = tt_get32(buf, TT_H_ENTRIES);
    const u32 unions = tt_get32(buf, TT_H_UNIONS);
    const u32 members = tt_get32(buf, TT_H_MEMBERS);
    const u32 strings = tt_get32(buf, TT_H_STRING_SIZE);
    // Section starts are recomputed from the counts, and these values, not the stored ones, are
    // used from here on.
    const TtLayout l = tt_layout(roots, types, fields, enums, entries, unions, members, strings);
    // The counts must account for the buffer exactly. The string area holds at least its reserved
    // byte, so 0 cannot come from the writer, and the final NUL stops every string read inside the
    // buffer.
    if (l.total != length || strings == 0 || buf[length - 1] != 0) return 0;
    // The stored starts are redundant and must agree with the recomputed ones, which catches a
    // header whose counts and positions contradict each other.
    if (tt_get32(buf, TT_H_ROOTS_AT) != l.roots_at || tt_get32(buf, TT_H_TYPES_AT) != l.types_at ||
        tt_get32(buf, TT_H_FIELDS_AT) != l.fields_at || tt_get32(buf, TT_H_ENUMS_AT) != l.enums_at ||
        tt_get32(buf, TT_H_ENTRIES_AT) != l.entries_at || tt_get32(buf, TT_H_UNIONS_AT) != l.unions_at ||
        tt_get32(buf, TT_H_MEMBERS_AT) != l.members_at || tt_get32(buf, TT_H_STRINGS_AT) != l.strings_at)
        return 0;

    const TtSection type_s = {l.types_at, types, TT_TYPE_BYTES};
    const TtSection field_s = {l.fields_at, fields, TT_FIELD_BYTES};
    const TtSection enum_s = {l.enums_at, enums, TT_ENUM_BYTES};
    const TtSection entry_s = {l.entries_at, entries, TT_ENTRY_BYTES};
    const TtSection union_s = {l.unions_at, unions, TT_UNION_BYTES};
    const TtSection member_s = {l.members_at, members, TT_MEMBER_BYTES};

    // Every offset is checked before any is rewritten: a rejected buffer stays as it was.
    for (u32 i = 0; i < roots; i++) {
        const u64 t = tt_get64(buf, l.roots_at + (u64)i * 8);
        // tt_record_ok takes 0 as "none", but a root has to name a type, so 0 is refused
        // separately.
        if (t == 0 || !tt_record_ok(&type_s, t)) return 0;
    }
    for (u32 i = 0; i < types; i++) {
        const u64 at = l.types_at + (u64)i * TT_TYPE_BYTES;
        // Checks the run as a whole, so that walking field_count records from the stored offset
        // stays within the field section.
        if (!tt_name_ok(&l, tt_get64(buf, at)) || !tt_run_ok(&field_s, tt_get64(buf, at + 24), tt_get64(buf, at + 16)))
            return 0;
    }
    for (u32 i = 0; i < fields; i++) {
        const u64 at = l.fields_at + (u64)i * TT_FIELD_BYTES;
        // Each reference is checked against its own section, so an enum offset that points at a
        // type record is refused even though it lies inside the buffer.
        if (!tt_name_ok(&l, tt_get64(buf, at + offsetof(FieldRecord, name))) ||
            !tt_record_ok(&type_s, tt_get64(buf, at + offsetof(FieldRecord, element_type))) ||
            !tt_record_ok(&enum_s, tt_get64(buf, at + offsetof(FieldRecord, enum_type))) ||
            !tt_record_ok(&union_s, tt_get64(buf, at + offsetof(FieldRecord, union_info))))
            return 0;
    }
    for (u32 i = 0; i < enums; i++) {
        const u64 at = l.enums_at + (u64)i * TT_ENUM_BYTES;
        if (!tt_name_ok(&l, tt_get64(buf, at)) || !tt_run_ok(&entry_s, tt_get64(buf, at + 16), tt_get64(buf, at + 8)))
            return 0;
    }
    for (u32 i = 0; i < entries; i++) {
        if (!tt_name_ok(&l, tt_get64(buf, l.entries_at + (u64)i * TT_ENTRY_BYTES))) return 0;
    }
    for (u32 i = 0; i < unions; i++) {
        const u64 at = l.unions_at + (u64)i * TT_UNION_BYTES;
        if (!tt_run_ok(&member_s, tt_get64(buf, at + 8), tt_get64(buf, at))) return 0;
    }
    for (u32 i = 0; i < members; i++) {
        const u64 at = l.members_at + (u64)i * TT_MEMBER_BYTES;
        if (!tt_name_ok(&l, tt_get64(buf, at)) || !tt_record_ok(&type_s, tt_get64(buf, at + 16))) return 0;
    }

    // From here nothing can fail, so the buffer is never left half converted. The same words that
    // were checked above are rewritten; a pointer added to a record needs both a check and a
    // relocation.
    for (u32 i = 0; i < roots; i++) tt_relocate(buf, l.roots_at + (u64)i * 8);
    for (u32 i = 0; i < types; i++) {
        const u64 at = l.types_at + (u64)i * TT_TYPE_BYTES;
        tt_relocate(buf, at);
        tt_relocate(buf, at + 24);
    }
    for (u32 i = 0; i < fields; i++) {
        const u64 at = l.fields_at + (u64)i * TT_FIELD_BYTES;
        tt_relocate(buf, at + offsetof(FieldRecord, name));
        tt_relocate(buf, at + offsetof(FieldRecord, element_type));
        tt_relocate(buf, at + offsetof(FieldRecord, enum_type));
        tt_relocate(buf, at + offsetof(FieldRecord, union_info));
    }
    for (u32 i = 0; i < enums; i++) {
        const u64 at = l.enums_at + (u64)i * TT_ENUM_BYTES;
        tt_relocate(buf, at);
        tt_relocate(buf, at + 16);
    }
    for (u32 i = 0; i < entries; i++) tt_relocate(buf, l.entries_at + (u64)i * TT_ENTRY_BYTES);
    for (u32 i = 0; i < unions; i++) tt_relocate(buf, l.unions_at + (u64)i * TT_UNION_BYTES + 8);
    for (u32 i = 0; i < members; i++) {
        const u64 at = l.members_at + (u64)i * TT_MEMBER_BYTES;
        tt_relocate(buf, at);
        tt_relocate(buf, at + 16);
    }
    // The root array is the buffer's own root section, now holding addresses, so the caller gets
    // no separate allocation to free.
    if (out_roots) *out_roots = (const TypeRecord* const*)(const void*)(buf + l.roots_at);
    if (out_count) *out_count = roots;
    return 1;
}
