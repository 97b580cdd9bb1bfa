/*
 * Gathers type records from separately registered tables into one process-wide registry and
 * answers lookups by 64-bit name hash or 32-bit type hash. Registering only notes where a table
 * lies; finalizing flattens the tables into one dense list, refuses colliding hashes and fills a
 * hash table with open addressing. Lookups take no lock, which holds only because nothing in the
 * registry changes after finalizing. Two helpers that do not use the registry give the size of an
 * array element and pick the active member of a union.
 */
#include "qv/src/lib/reflect.h"

#include <string.h>

#include "qv/src/lib/reflect_print.h"
#include "qv/src/lib/str.h"

// Messages (exact texts).
#define REFLECT_MSG_TYPE_TABLE_REGISTER_AFTER \
    "type_table_register after finalize — register every table before the first lookup"
#define REFLECT_MSG_TYPE_TABLE_TOO_MANY "type_table_register: too many tables (max %)"
#define REFLECT_MSG_TYPE_TABLE_TOO_MANY_TYPES "type table: too many types (max %) — bump TYPE_TABLE_MAX_TYPES"
#define REFLECT_MSG_TYPE_TABLE_DUPLICATE_TYPE \
    "type table: duplicate type name '%' registered by two tables (or an FNV-64 collision with '%') — " \
    "type names must be globally unique"
#define REFLECT_MSG_TYPE_TABLE_FNV_TYPEHASH \
    "type table: FNV-32 typehash collision between '%' and '%' — rename one (blob/asset_ref validation " \
    "uses this hash)"
#define REFLECT_MSG_TYPE_TABLE_TYPES_NEED "type table: % types need a table size > % slots — bump TYPE_TABLE_MAX_SLOTS"
#define REFLECT_MSG_TYPE_TABLE_GET_BEFORE \
    "type_table_get before type_table_finalize — the composition root must register + finalize the type " \
    "tables first"
#define REFLECT_MSG_TYPE_TABLE_DENSE_ENTRIES "type_table_dense_entries before type_table_finalize"

// ---------------------------------------------------------------------------
// Built-in records

#define QV_BUILTIN_TYPE(sym, cname, ctype) \
    const TypeRecord sym = {cname, (u32)sizeof(ctype), (u32)alignof(ctype), 0, nullptr, reflect_name_hash(cname)}

// Size and alignment come from the C++ type itself, and the name hash is a constant expression, so
// these records are complete before any dynamic initialiser runs. The extern declarations in the
// header give them external linkage, which a const at namespace scope would otherwise lack.
QV_BUILTIN_TYPE(reflect_type_char, "char", char);
QV_BUILTIN_TYPE(reflect_type_u8, "u8", u8);
QV_BUILTIN_TYPE(reflect_type_u16, "u16", u16);
QV_BUILTIN_TYPE(reflect_type_u32, "u32", u32);
QV_BUILTIN_TYPE(reflect_type_u64, "u64", u64);
QV_BUILTIN_TYPE(reflect_type_i8, "i8", i8);
QV_BUILTIN_TYPE(reflect_type_i16, "i16", i16);
QV_BUILTIN_TYPE(reflect_type_i32, "i32", i32);
QV_BUILTIN_TYPE(reflect_type_i64, "i64", i64);
QV_BUILTIN_TYPE(reflect_type_f32, "f32", f32);
QV_BUILTIN_TYPE(reflect_type_f64, "f64", f64);
QV_BUILTIN_TYPE(reflect_type_b32, "b32", b32);
// Fixed strings are plain records to reflection: fields of them carry their own kind.
QV_BUILTIN_TYPE(reflect_type_String32Bytes, "String32Bytes", String32Bytes);
QV_BUILTIN_TYPE(reflect_type_String64Bytes, "String64Bytes", String64Bytes);
QV_BUILTIN_TYPE(reflect_type_String128Bytes, "String128Bytes", String128Bytes);
QV_BUILTIN_TYPE(reflect_type_String256Bytes, "String256Bytes", String256Bytes);
QV_BUILTIN_TYPE(reflect_type_String512Bytes, "String512Bytes", String512Bytes);

static const TypeRecord* const k_builtin_types[] = {
    &reflect_type_char,          &reflect_type_u8,            &reflect_type_u16,
    &reflect_type_u32,           &reflect_type_u64,           &reflect_type_i8,
    &reflect_type_i16,           &reflect_type_i32,           &reflect_type_i64,
    &reflect_type_f32,           &reflect_type_f64,           &reflect_type_b32,
    &reflect_type_String32Bytes, &reflect_type_String64Bytes, &reflect_type_String128Bytes,
    &reflect_type_String256Bytes, &reflect_type_String512Bytes,
};

const TypeTable reflect_builtin_types = {k_builtin_types, (u32)QV_ARRAY_COUNT(k_builtin_types)};

// Every engine library's generated table puts a pointer to itself into this section; the
// linker brackets it with __start_/__stop_ symbols. Weak: a program without any has none.
extern "C" {
// The linker defines such bounds only for a section whose name is a valid C identifier, and the
// part after the prefix must match the section name exactly.
extern const TypeTable* const __start_qv_reflect_engine[] __attribute__((weak, visibility("hidden")));
extern const TypeTable* const __stop_qv_reflect_engine[] __attribute__((weak, visibility("hidden")));
}

// ---------------------------------------------------------------------------
// Registry: written only before finalize, read without locks afterwards.

struct TypeTableEntry {
    const TypeRecord* const* types;
    u32 count;
};

// dense and dense_hashes run in parallel: index i in both means the same type. slots holds the
// same pointers placed by name hash, with null for an empty slot, and slot_mask is slot_count - 1.
struct TypeRegistry {
    TypeTableEntry tables[TYPE_TABLE_MAX_TABLES];
    u32 table_count;
    const TypeRecord* dense[TYPE_TABLE_MAX_TYPES];
    u32 dense_hashes[TYPE_TABLE_MAX_TYPES];
    u32 dense_count;
    const TypeRecord* slots[TYPE_TABLE_MAX_SLOTS];
    u32 slot_mask;
    u32 slot_count;
    b32 finalized;
};

static TypeRegistry g_registry;

void type_table_register(const TypeRecord* const* types, u32 count) {
    TypeRegistry* r = &g_registry;
    QV_ASSERT_MSG(!r->finalized, REFLECT_MSG_TYPE_TABLE_REGISTER_AFTER);
    QV_ASSERT_MSG(r->table_count < TYPE_TABLE_MAX_TABLES, REFLECT_MSG_TYPE_TABLE_TOO_MANY, (u32)TYPE_TABLE_MAX_TABLES);
    // The records are not read until finalize, so the array must still be valid and filled in by
    // then.
    r->tables[r->table_count].types = types;
    r->tables[r->table_count].count = count;
    r->table_count++;
}

void type_table_finalize() {
    TypeRegistry* r = &g_registry;
    if (r->finalized) {
        return;
    }

    r->dense_count = 0;
    for (u32 t = 0; t < r->table_count; t++) {
        const TypeTableEntry* table = &r->tables[t];
        for (u32 i = 0; i < table->count; i++) {
            QV_ASSERT_MSG(r->dense_count < TYPE_TABLE_MAX_TYPES, REFLECT_MSG_TYPE_TABLE_TOO_MANY_TYPES,
                          (u32)TYPE_TABLE_MAX_TYPES);
            const TypeRecord* type = table->types[i];
            r->dense[r->dense_count] = type;
            r->dense_hashes[r->dense_count] = reflect_type_hash(type->name);
            r->dense_count++;
        }
    }

    // Compares every pair once, at most 4096 * 4095 / 2 = 8,386,560 pairs, and only during
    // start-up. Both lookups rely on it, since they compare hashes and never the names.
    // Registering the same record twice trips the first assertion as well.
    for (u32 i = 0; i < r->dense_count; i++) {
        for (u32 j = i + 1; j < r->dense_count; j++) {
            const TypeRecord* a = r->dense[i];
            const TypeRecord* b = r->dense[j];
            QV_ASSERT_MSG(a->name_hash != b->name_hash, REFLECT_MSG_TYPE_TABLE_DUPLICATE_TYPE, a->name, b->name);
            QV_ASSERT_MSG(r->dense_hashes[i] != r->dense_hashes[j], REFLECT_MSG_TYPE_TABLE_FNV_TYPEHASH, a->name,
                          b->name);
        }
    }

    // Kept at most half full so that probes stay short.
    u64 slot_count = 256;
    // Doubling keeps the count a power of two, so a mask can replace the modulo. 128 types stay at
    // 256 slots; 300 types need at least 600 and get 1024.
    while (slot_count < 2ull * r->dense_count) {
        slot_count *= 2;
    }
    QV_ASSERT_MSG(slot_count <= TYPE_TABLE_MAX_SLOTS, REFLECT_MSG_TYPE_TABLE_TYPES_NEED, r->dense_count,
                  (u32)TYPE_TABLE_MAX_SLOTS);

    memset(r->slots, 0, sizeof(r->slots[0]) * slot_count);
    const u32 mask = (u32)slot_count - 1;
    for (u32 i = 0; i < r->dense_count; i++) {
        // Linear probing from the low bits of the hash. With 256 slots, a hash ending in 0xFF
        // starts at slot 255 and goes on to slot 0 if that is taken. At least half the slots stay
        // empty, so the search for a free one ends.
        u32 s = (u32)(r->dense[i]->name_hash & mask);
        while (r->slots[s]) {
            s = (s + 1) & mask;
        }
        r->slots[s] = r->dense[i];
    }
    r->slot_mask = mask;
    r->slot_count = (u32)slot_count;
    // Set last, once the lookup data is complete. It is a plain field without any synchronisation,
    // so lanes that look types up must start after this function returns.
    r->finalized = 1;
}

const TypeRecord* type_table_get(const char* name) {
    const TypeRegistry* r = &g_registry;
    QV_ASSERT_MSG(r->finalized, REFLECT_MSG_TYPE_TABLE_GET_BEFORE);
    // Equal name hashes were refused at finalize, so the hash alone identifies a name.
    const u64 h = reflect_name_hash(name);
    // The start slot and the step must match the insertion in type_table_finalize, or registered
    // types would not be found.
    u32 s = (u32)(h & r->slot_mask);
    for (;;) {
        const TypeRecord* t = r->slots[s];
        // Slots are never emptied again, so a type with this hash would have been placed here or
        // earlier; the first gap proves that it is absent.
        if (!t) {
            return nullptr;
        }
        if (t->name_hash == h) {
            return t;
        }
        s = (s + 1) & r->slot_mask;
    }
}

const TypeRecord* type_table_get_by_hash(u32 type_hash) {
    const TypeRegistry* r = &g_registry;
    if (!r->finalized) {
        return nullptr;
    }
    // A linear scan, so the cost grows with the number of types, unlike the lookup by name.
    for (u32 i = 0; i < r->dense_count; i++) {
        if (r->dense_hashes[i] == type_hash) {
            return r->dense[i];
        }
    }
    return nullptr;
}

const TypeRecord* const* type_table_dense_entries(u32* count) {
    const TypeRegistry* r = &g_registry;
    QV_ASSERT_MSG(r->finalized, REFLECT_MSG_TYPE_TABLE_DENSE_ENTRIES);
    if (count) {
        *count = r->dense_count;
    }
    // This is the registry's own array, not a copy.
    return r->dense;
}

b32 type_table_is_finalized() { return g_registry.finalized; }

u32 type_table_slot_count() { return g_registry.finalized ? g_registry.slot_count : 0; }

// ---------------------------------------------------------------------------
// The engine's table

static const TypeRecord* g_engine_types[TYPE_TABLE_MAX_TYPES];

// The formatter reaches the printer through a weak reference only, which pulls nothing
// into a link; a program that registers type tables also prints reflected values.
__attribute__((used)) static void (*const k_reflect_printer)(StringBuilder*, const void*, const TypeRecord*) =
    reflect_print_inline;

// Joins the built-in and library records in one static array, since the registry keeps the pointer
// and a local array would be gone by finalize. However many libraries are linked, this takes one
// of the registry's table places. Call it once: a second call would register the same records
// again, and finalize would assert on the duplicates.
void engine_register_types() {
    u32 n = 0;
    auto append = [&n](const TypeTable* table) {
        for (u32 i = 0; i < table->count; i++) {
            // Checked before the write, as g_engine_types has exactly this many places. Tables
            // registered separately count towards the same limit again in finalize.
            QV_ASSERT_MSG(n < TYPE_TABLE_MAX_TYPES, REFLECT_MSG_TYPE_TABLE_TOO_MANY_TYPES, (u32)TYPE_TABLE_MAX_TYPES);
            g_engine_types[n++] = table->types[i];
        }
    };
    append(&reflect_builtin_types);
    if (__start_qv_reflect_engine && __stop_qv_reflect_engine) {
        // Libraries follow in the order the linker laid out the section, so a type's position in
        // the dense list can differ between builds and should not be stored.
        for (const TypeTable* const* t = __start_qv_reflect_engine; t < __stop_qv_reflect_engine; t++) {
            append(*t);
        }
    }
    type_table_register(g_engine_types, n);
}

// ---------------------------------------------------------------------------
// Unions

u64 reflect_element_size(u32 kind, const TypeRecord* type) {
    switch (kind) {
        case FIELD_TYPE_U8:
        case FIELD_TYPE_I8:
            return 1;
        case FIELD_TYPE_U16:
        case FIELD_TYPE_I16:
            return 2;
        case FIELD_TYPE_U32:
        case FIELD_TYPE_I32:
        case FIELD_TYPE_F32:
        case FIELD_TYPE_B32:
        case FIELD_TYPE_ENUM:
            return 4;
        case FIELD_TYPE_U64:
        case FIELD_TYPE_I64:
        case FIELD_TYPE_F64:
        case FIELD_TYPE_VEC2:
        case FIELD_TYPE_ENTITY_REF:
        case FIELD_TYPE_HANDLE:
            return 8;
        case FIELD_TYPE_VEC3:
            return 12;
        case FIELD_TYPE_VEC4:
            return 16;
        case FIELD_TYPE_MAT4:
            return 64;
        case FIELD_TYPE_STRUCT:
            // A struct without a record gives 0, the same answer as a kind without a fixed size,
            // so callers must handle 0 before they step or divide by the result.
            return type ? type->size : 0;
        default:
            return 0;
    }
}

// Always returns an index, even for a field without a union or a union without members, so 0 alone
// does not prove that a member 0 exists.
u32 reflect_union_variant(const FieldRecord* field, i64 t) {
    const UnionDesc* u = field ? field->union_info : nullptr;
    if (!u || u->member_count == 0) {
        return 0;
    }
    // The tag value is used directly as the member index: with three members, 1 selects member 1,
    // while 7 or -1 goes on to the search by size.
    if (t >= 0 && (u64)t < u->member_count) {
        return (u32)t;
    }
    for (u64 i = 0; i < u->member_count; i++) {
        // For members of 8, 24 and 24 bytes in a field of 24 bytes this picks index 1, or index 2
        // if the kind of member 1 is unknown.
        if (u->members[i].size == field->size && u->members[i].kind != FIELD_TYPE_UNKNOWN) {
            return (u32)i;
        }
    }
    return 0;
}
