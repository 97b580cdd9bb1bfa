// Type tables: read-only reflection records of the program's records, and the
// process-wide registry that finds them by name or by type hash.
//
// Declaring a reflected record (tools/reflectgen reads every header of an area
// that contains the marker and emits the records into the area's library):
//
//   QV_REFLECT() enum WeaponKind : i32 { WEAPON_KIND_SWORD = 0, WEAPON_KIND_BOW = 1 };
//
//   QV_REFLECT() struct Weapon {
//       String64Bytes name;                 // FIELD_TYPE_FIXED_STRING
//       QV_UNION_TAG WeaponKind kind;       // FIELD_TYPE_ENUM, selects the union below
//       union {                             // FIELD_TYPE_UNION (named or anonymous)
//           SwordStats sword;
//           BowStats bow;
//       } stats;
//       f32 weight;                         // FIELD_TYPE_F32
//       vec3 offset;                        // FIELD_TYPE_VEC3
//       u32 slots[4];                       // FIELD_TYPE_FIXED_ARRAY, element u32
//       CountedArray<Hit, 8> hits;          // FIELD_TYPE_FIXED_ARRAY with a u32 count before the elements
//       DynArray<Hit> log;                  // FIELD_TYPE_ARRAY, is_dyn_array
//       Array<u16> ids;                     // FIELD_TYPE_ARRAY
//       const char* label;                  // FIELD_TYPE_STRING, is_pointer
//       AssetHandle mesh;                   // FIELD_TYPE_HANDLE (AssetHandle marked QV_REFLECT_HANDLE())
//       EcsEntity owner;                    // FIELD_TYPE_ENTITY_REF
//       QV_HIDDEN u32 runtime_flags;        // not written to text documents
//   };
//
// Blob wrappers (blob_asset.h): BlobAssetHeader, BlobArray<T>, StringBlob,
// BlobAssetRef, AssetRef<T>. The full grammar is in tools/reflectgen/README.md.
//
// Start-up (main thread, before lanes start):
//   engine_register_types();                  // every engine area linked into the program
//   type_table_register(game_types, n);       // the game's own table
//   type_table_finalize();
//   const TypeRecord* t = type_table_get("Weapon");        // then from any lane
#pragma once

#include "qv/src/lib/base.h"

struct Allocator;

// Empty markers read only by the generator.
#define QV_REFLECT()
// The field holds run-time state: text documents do not write it.
#define QV_HIDDEN
// The enum field whose value selects the member of the unions after it (without one, a
// union is tagged by the latest enum field before it).
#define QV_UNION_TAG
// Marks a record type as a 64-bit generational handle: fields of it get FIELD_TYPE_HANDLE.
#define QV_REFLECT_HANDLE()
// The u64 field holds a generational handle (FIELD_TYPE_HANDLE).
#define QV_HANDLE
// The u64 field holds an entity id (FIELD_TYPE_ENTITY_REF).
#define QV_ENTITY

enum FieldType : u32 {
    FIELD_TYPE_U8 = 0,
    FIELD_TYPE_U16 = 1,
    FIELD_TYPE_U32 = 2,
    FIELD_TYPE_U64 = 3,
    FIELD_TYPE_I8 = 4,
    FIELD_TYPE_I16 = 5,
    FIELD_TYPE_I32 = 6,
    FIELD_TYPE_I64 = 7,
    FIELD_TYPE_F32 = 8,
    FIELD_TYPE_F64 = 9,
    FIELD_TYPE_B32 = 10,
    FIELD_TYPE_VEC2 = 11,
    FIELD_TYPE_VEC3 = 12,
    FIELD_TYPE_VEC4 = 13,
    FIELD_TYPE_MAT4 = 14,
    FIELD_TYPE_STRING = 15,
    FIELD_TYPE_FIXED_STRING = 16,
    FIELD_TYPE_ARRAY = 17,
    FIELD_TYPE_FIXED_ARRAY = 18,
    FIELD_TYPE_STRUCT = 19,
    FIELD_TYPE_ENUM = 20,
    FIELD_TYPE_ASSET_REF = 21,
    FIELD_TYPE_ENTITY_REF = 22,
    FIELD_TYPE_BLOB_HEADER = 23,
    FIELD_TYPE_HANDLE = 24,
    FIELD_TYPE_UNION = 25,
    FIELD_TYPE_UNKNOWN = 26,
};

#define TYPE_TABLE_MAX_TABLES 8
#define TYPE_TABLE_MAX_TYPES 4096
#define TYPE_TABLE_MAX_SLOTS 131072

struct FieldRecord;

// One reflected type. Scalars and plain mathematical types have no fields.
struct TypeRecord {
    const char* name;            // globally unique, NUL-terminated
    u32 size;
    u32 alignment;               // a power of two
    u64 field_count;
    const FieldRecord* fields;   // field_count records in declaration order; null when none
    u64 name_hash;               // FNV-1a 64 of name
};

struct EnumEntry {
    const char* name;
    i64 value;
};

// Enum fields are 4 bytes and hold the value as i32.
struct EnumRecord {
    const char* name;
    u64 count;
    const EnumEntry* entries;
};

struct UnionMember {
    const char* name;
    u32 kind;                    // a FIELD_TYPE_ value
    u32 size;
    const TypeRecord* type;      // null for members without a record
    i64 tag;                     // the member's index
};

struct UnionDesc {
    u64 member_count;
    const UnionMember* members;
    u64 size;                    // storage size: the largest member
};

struct FieldRecord {
    const char* name;                  // "" for an anonymous union
    u32 type;                          // a FIELD_TYPE_ value
    u32 offset;                        // bytes from the record's start
    u64 size;                          // bytes of the field (a counted fixed array: its elements only)
    const TypeRecord* element_type;    // nested record, element record, fixed-string record, ...
    const EnumRecord* enum_type;       // enum fields and arrays of enums
    u64 array_count;                   // fixed array: element capacity; fixed string: character capacity
    const UnionDesc* union_info;       // union fields
    u32 element_kind;                  // FIELD_TYPE_ of one element; FIELD_TYPE_UNKNOWN without elements
    u32 elements_offset;               // counted fixed arrays and fixed strings: distance to the elements
    u32 is_pointer;
    i32 union_tag_field;               // union: index of the selecting enum field in the record, else -1
    u32 is_dyn_array;
    u32 is_blob_array;
    u32 is_blob_string;
    u32 hidden;
};

static_assert(sizeof(TypeRecord) == 40, "TypeRecord is {name, size, alignment, field_count, fields, name_hash}");
static_assert(sizeof(FieldRecord) == 88, "FieldRecord is 88 bytes");
static_assert(offsetof(FieldRecord, element_type) == 24 && offsetof(FieldRecord, array_count) == 40 &&
                  offsetof(FieldRecord, element_kind) == 56 && offsetof(FieldRecord, union_tag_field) == 68 &&
                  offsetof(FieldRecord, hidden) == 84,
              "FieldRecord layout");
static_assert(sizeof(UnionMember) == 32 && sizeof(UnionDesc) == 24 && sizeof(EnumEntry) == 16, "reflection records");

// The records of one module, as the generator emits them.
struct TypeTable {
    const TypeRecord* const* types;
    u32 count;
};

// ---------------------------------------------------------------------------
// Layouts that reflection walks

// A counted array: `length` items at `items`.
template <typename T>
struct Array {
    u32 length;
    T* items;
};

// A growable array. Grows through its allocator's realloc slot (array_grow, memory.h);
// a non-zero max_capacity is a bound no push may pass.
template <typename T>
struct DynArray {
    u32 capacity;
    u32 length;
    u32 max_capacity;  // 0: none
    T* items;
    Allocator* allocator;
};

// A fixed array whose first `count` elements are in use; the count sits before the elements.
template <typename T, u32 N>
struct CountedArray {
    u32 count;
    T items[N];
};

static_assert(sizeof(Array<u32>) == 16 && offsetof(Array<u32>, items) == 8, "Array is {u32 length, items}");
static_assert(sizeof(DynArray<u32>) == 32 && offsetof(DynArray<u32>, items) == 16 &&
                  offsetof(DynArray<u32>, allocator) == 24,
              "DynArray is {capacity, length, max_capacity, items, allocator}");

// ---------------------------------------------------------------------------
// Hashes of type names (the published FNV-1a over the bytes before the NUL)

// Name hash: FNV-1a 64. The empty (or null) name gives the offset basis.
constexpr u64 reflect_name_hash(const char* name) {
    u64 h = 0xCBF29CE484222325ull;
    for (const char* p = name; p && *p; ++p) {
        h ^= (u8)*p;
        h *= 0x100000001B3ull;
    }
    return h;
}

// Type hash (what blobs store): FNV-1a 32.
constexpr u32 reflect_type_hash(const char* name) {
    u32 h = 0x811C9DC5u;
    for (const char* p = name; p && *p; ++p) {
        h ^= (u8)*p;
        h *= 0x01000193u;
    }
    return h;
}

// ---------------------------------------------------------------------------
// The registry (process-wide). Register and finalize on the main thread during
// start-up; afterwards every lookup is lock-free from any lane.

// Appends one table (kept by pointer: it must outlive the process's lookups).
// Asserts after finalize and past 8 tables.
void type_table_register(const TypeRecord* const* types, u32 count);
// Builds the dense list, the type hashes and the by-name slot table; asserts on duplicate
// names, type-hash collisions and past the capacities. A second call returns at once.
void type_table_finalize();
// The type of that name, or null. Asserts before finalize.
const TypeRecord* type_table_get(const char* name);
// The first type whose FNV-1a 32 name hash is type_hash; null when none, and before finalize.
const TypeRecord* type_table_get_by_hash(u32 type_hash);
// Every registered type in registration order; sets *count. Asserts before finalize.
const TypeRecord* const* type_table_dense_entries(u32* count);
// 1 once type_table_finalize has run.
b32 type_table_is_finalized();
// Slot count of the by-name table (0 before finalize).
u32 type_table_slot_count();

// Registers the engine's table: the built-in scalar records and the generated records of
// every engine library linked into the program, concatenated in one table.
void engine_register_types();

// The built-in records: the scalar types (char, u8 … i64, f32, f64, b32) and the fixed strings
// String32Bytes … String512Bytes (str.h), registered first by engine_register_types.
extern const TypeTable reflect_builtin_types;

// Built-in records, for element types of generated tables.
extern const TypeRecord reflect_type_char;
extern const TypeRecord reflect_type_u8;
extern const TypeRecord reflect_type_u16;
extern const TypeRecord reflect_type_u32;
extern const TypeRecord reflect_type_u64;
extern const TypeRecord reflect_type_i8;
extern const TypeRecord reflect_type_i16;
extern const TypeRecord reflect_type_i32;
extern const TypeRecord reflect_type_i64;
extern const TypeRecord reflect_type_f32;
extern const TypeRecord reflect_type_f64;
extern const TypeRecord reflect_type_b32;
extern const TypeRecord reflect_type_String32Bytes;
extern const TypeRecord reflect_type_String64Bytes;
extern const TypeRecord reflect_type_String128Bytes;
extern const TypeRecord reflect_type_String256Bytes;
extern const TypeRecord reflect_type_String512Bytes;

// ---------------------------------------------------------------------------
// Sizes

// Bytes one element of `kind` takes in a record or an in-memory array: the scalars, vectors,
// matrices, enums, entity refs and handles by their kind, records (FIELD_TYPE_STRUCT) by `type`.
// 0 for kinds whose in-memory form is not fixed by the kind (strings, arrays, asset refs …).
u64 reflect_element_size(u32 kind, const TypeRecord* type);

// ---------------------------------------------------------------------------
// Unions

// Index of the active member for tag value t: t when 0 <= t < member_count; else the
// first member whose size equals the union field's recorded size and whose kind is not
// FIELD_TYPE_UNKNOWN; else 0. Null union_info gives 0.
u32 reflect_union_variant(const FieldRecord* field, i64 t);
