// Type tables: the generated records of the test headers, the registry's lookups,
// and its one-way life (fresh registries run in death-test children).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/reflect.h"
#include "tests/qv/lib/reflect_field_named.h"
#include "tests/qv/lib/test_reflect_records.h"
#include "tests/qv/lib/test_reflect_types.h"

// Lookups and type links are compared with these objects by address, not by content, so a second
// copy of a record would fail the tests even with equal fields.
extern const TypeRecord reflect_type_TestReflectAll;
extern const TypeRecord reflect_type_TestReflectPoint;
extern const TypeRecord reflect_type_TestReflectWide;
extern const EnumRecord reflect_enum_TestReflectMode;
extern const EnumRecord reflect_enum_TestReflectScoped;

static i32 field_index(const TypeRecord* t, const char* name) {
    const FieldRecord* f = field_named(t, name);
    // The subtraction is valid because field_named returns an element of t->fields. The result
    // uses the numbering of union_tag_field, where -1 likewise means that there is no such field.
    return f ? (i32)(f - t->fields) : -1;
}

static const char* name_or_null(const TypeRecord* t) { return t ? t->name : "(null)"; }

// ---------------------------------------------------------------------------
// Hashes

TEST(ReflectHash, PublishedVectors) {
    EXPECT_EQ(reflect_name_hash(""), 0xCBF29CE484222325ull);
    // Null is accepted and yields the FNV-1a offset basis, the state of the hash before a byte is
    // mixed in.
    EXPECT_EQ(reflect_name_hash(nullptr), 0xCBF29CE484222325ull);
    EXPECT_EQ(reflect_name_hash("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(reflect_name_hash("foobar"), 0x85944171F73967E8ull);
    // A second, 32-bit hash of names. type_table_get_by_hash takes this one, while name_hash in a
    // record holds the 64-bit one; the two are not interchangeable.
    EXPECT_EQ(reflect_type_hash(""), 0x811C9DC5u);
    EXPECT_EQ(reflect_type_hash("a"), 0xE40C292Cu);
    EXPECT_EQ(reflect_type_hash("foobar"), 0xBF9CF968u);
}

// ---------------------------------------------------------------------------
// Generated records

struct KindCase {
    const char* field;
    u32 kind;
    u32 element_kind;
    const char* element_type;  // null: none
    u32 is_pointer, is_dyn_array, is_blob_array, is_blob_string;
};

TEST(ReflectGenerated, FieldKindsFollowTheDeclaredTypes) {
    // Several declared types can share a kind: b8 and letter are both FIELD_TYPE_I8 and differ in
    // element_type, i8 against char. A pointer keeps the kind of what it points to and sets
    // is_pointer, so point_ptr is still a struct field; callback and allocator have no known kind
    // but are marked as pointers all the same. ids, dyn_points and blob_points are all
    // FIELD_TYPE_ARRAY, and the flags tell them apart. The empty name finds the anonymous union.
    const KindCase cases[] = {
        {"header", FIELD_TYPE_BLOB_HEADER, FIELD_TYPE_UNKNOWN, "BlobAssetHeader", 0, 0, 0, 0},
        {"a8", FIELD_TYPE_U8, FIELD_TYPE_UNKNOWN, "u8", 0, 0, 0, 0},
        {"a16", FIELD_TYPE_U16, FIELD_TYPE_UNKNOWN, "u16", 0, 0, 0, 0},
        {"a64", FIELD_TYPE_U64, FIELD_TYPE_UNKNOWN, "u64", 0, 0, 0, 0},
        {"b8", FIELD_TYPE_I8, FIELD_TYPE_UNKNOWN, "i8", 0, 0, 0, 0},
        {"b64", FIELD_TYPE_I64, FIELD_TYPE_UNKNOWN, "i64", 0, 0, 0, 0},
        {"f", FIELD_TYPE_F32, FIELD_TYPE_UNKNOWN, "f32", 0, 0, 0, 0},
        {"d", FIELD_TYPE_F64, FIELD_TYPE_UNKNOWN, "f64", 0, 0, 0, 0},
        {"flag", FIELD_TYPE_B32, FIELD_TYPE_UNKNOWN, "b32", 0, 0, 0, 0},
        {"letter", FIELD_TYPE_I8, FIELD_TYPE_UNKNOWN, "char", 0, 0, 0, 0},
        {"name", FIELD_TYPE_STRING, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"label", FIELD_TYPE_STRING, FIELD_TYPE_UNKNOWN, nullptr, 1, 0, 0, 0},
        {"blob_label", FIELD_TYPE_STRING, FIELD_TYPE_UNKNOWN, "StringBlob", 0, 0, 0, 1},
        {"title", FIELD_TYPE_FIXED_STRING, FIELD_TYPE_UNKNOWN, "String64Bytes", 0, 0, 0, 0},
        {"point", FIELD_TYPE_STRUCT, FIELD_TYPE_UNKNOWN, "TestReflectPoint", 0, 0, 0, 0},
        {"point_ptr", FIELD_TYPE_STRUCT, FIELD_TYPE_UNKNOWN, "TestReflectPoint", 1, 0, 0, 0},
        {"mode", FIELD_TYPE_ENUM, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"payload", FIELD_TYPE_UNION, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"", FIELD_TYPE_UNION, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"grid", FIELD_TYPE_UNKNOWN, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"modes", FIELD_TYPE_FIXED_ARRAY, FIELD_TYPE_ENUM, nullptr, 0, 0, 0, 0},
        {"points", FIELD_TYPE_FIXED_ARRAY, FIELD_TYPE_STRUCT, "TestReflectPoint", 0, 0, 0, 0},
        {"ids", FIELD_TYPE_ARRAY, FIELD_TYPE_U16, "u16", 0, 0, 0, 0},
        {"dyn_points", FIELD_TYPE_ARRAY, FIELD_TYPE_STRUCT, "TestReflectPoint", 0, 1, 0, 0},
        {"blob_points", FIELD_TYPE_ARRAY, FIELD_TYPE_STRUCT, "TestReflectPoint", 0, 0, 1, 0},
        {"raw_blob", FIELD_TYPE_ARRAY, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 1, 0},
        {"typed_ref", FIELD_TYPE_ASSET_REF, FIELD_TYPE_UNKNOWN, "TestReflectPoint", 0, 0, 0, 0},
        {"any_ref", FIELD_TYPE_ASSET_REF, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"thing", FIELD_TYPE_HANDLE, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"raw_handle", FIELD_TYPE_HANDLE, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"owner", FIELD_TYPE_ENTITY_REF, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"callback", FIELD_TYPE_UNKNOWN, FIELD_TYPE_UNKNOWN, nullptr, 1, 0, 0, 0},
        {"allocator", FIELD_TYPE_UNKNOWN, FIELD_TYPE_UNKNOWN, nullptr, 1, 0, 0, 0},
        {"nested", FIELD_TYPE_UNKNOWN, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
        {"unsupported", FIELD_TYPE_UNKNOWN, FIELD_TYPE_UNKNOWN, nullptr, 0, 0, 0, 0},
    };
    const TypeRecord* t = &reflect_type_TestReflectAll;
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.field);
        const FieldRecord* f = field_named(t, c.field);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->type, c.kind);
        EXPECT_EQ(f->element_kind, c.element_kind);
        // EXPECT_STREQ takes two null pointers as equal and null as different from any string, so
        // rows without an element type need no branch.
        EXPECT_STREQ(f->element_type ? f->element_type->name : nullptr, c.element_type);
        EXPECT_EQ(f->is_pointer, c.is_pointer);
        EXPECT_EQ(f->is_dyn_array, c.is_dyn_array);
        EXPECT_EQ(f->is_blob_array, c.is_blob_array);
        EXPECT_EQ(f->is_blob_string, c.is_blob_string);
    }
    // Methods and static members are not fields.
    EXPECT_EQ(field_named(t, "method"), nullptr);
    EXPECT_EQ(field_named(t, "kLimit"), nullptr);
}

TEST(ReflectGenerated, LayoutComesFromTheCompiler) {
    const TypeRecord* t = &reflect_type_TestReflectAll;
    EXPECT_STREQ(t->name, "TestReflectAll");
    // The expected numbers come from sizeof and alignof on the real struct, so they follow when
    // TestReflectAll changes, and a record that no longer agrees with the struct fails.
    EXPECT_EQ(t->size, sizeof(TestReflectAll));
    EXPECT_EQ(t->alignment, alignof(TestReflectAll));
    EXPECT_EQ(t->name_hash, reflect_name_hash("TestReflectAll"));

    struct OffsetCase {
        const char* field;
        size_t offset, size;
    };
    // size depends on the kind: for title it covers the whole String64Bytes, with the 4 bytes
    // before its characters, for points just the 5 elements without the count in front. offset is
    // the start of the field in both, so element i of points begins at offset + 4 + i *
    // sizeof(TestReflectPoint).
    const OffsetCase cases[] = {
        {"a64", offsetof(TestReflectAll, a64), 8},
        {"title", offsetof(TestReflectAll, title), sizeof(String64Bytes)},
        {"payload", offsetof(TestReflectAll, payload), sizeof(TestReflectAll::payload)},
        {"", offsetof(TestReflectAll, raw), 4},
        {"points", offsetof(TestReflectAll, points), 5 * sizeof(TestReflectPoint)},  // elements only
        {"wides", offsetof(TestReflectAll, wides), 2 * sizeof(TestReflectWide)},
        {"dyn_points", offsetof(TestReflectAll, dyn_points), 32},
        {"typed_ref", offsetof(TestReflectAll, typed_ref), 24},
        {"runtime", offsetof(TestReflectAll, runtime), 4},
        {"unsupported", offsetof(TestReflectAll, unsupported), 1},
    };
    for (const OffsetCase& c : cases) {
        SCOPED_TRACE(c.field);
        const FieldRecord* f = field_named(t, c.field);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->offset, c.offset);
        EXPECT_EQ(f->size, c.size);
    }

    // Fixed strings and counted arrays: capacity and where the elements start.
    const FieldRecord* title = field_named(t, "title");
    EXPECT_EQ(title->array_count, 64u);
    EXPECT_EQ(title->elements_offset, 4u);
    const FieldRecord* points = field_named(t, "points");
    EXPECT_EQ(points->array_count, 5u);
    EXPECT_EQ(points->elements_offset, 4u);
    const FieldRecord* wides = field_named(t, "wides");
    EXPECT_EQ(wides->array_count, 2u);
    EXPECT_EQ(wides->elements_offset, 8u);  // 8-byte elements sit after a padded count
    // A plain array has no count in front, so its elements begin right at the field's offset.
    const FieldRecord* modes = field_named(t, "modes");
    EXPECT_EQ(modes->array_count, 3u);
    EXPECT_EQ(modes->elements_offset, 0u);
    EXPECT_EQ(modes->enum_type, &reflect_enum_TestReflectMode);

    EXPECT_EQ(field_named(t, "runtime")->hidden, 1u);
    EXPECT_EQ(field_named(t, "a32")->hidden, 0u);
    // -1 marks a field without a tag, since 0 is a valid index into the fields.
    EXPECT_EQ(field_named(t, "a32")->union_tag_field, -1);
}

TEST(ReflectGenerated, UnionsRecordMembersAndTheirTag) {
    const TypeRecord* t = &reflect_type_TestReflectAll;
    // A union's tag is stored as the index of another field of the same record. Both unions here
    // depend on mode, so both must give this index.
    const i32 mode_index = field_index(t, "mode");

    const FieldRecord* payload = field_named(t, "payload");
    ASSERT_NE(payload->union_info, nullptr);
    EXPECT_EQ(payload->union_tag_field, mode_index);
    const UnionDesc* u = payload->union_info;
    ASSERT_EQ(u->member_count, 2u);
    EXPECT_EQ(u->size, sizeof(TestReflectAll::payload));
    EXPECT_STREQ(u->members[0].name, "speed");
    EXPECT_EQ(u->members[0].kind, FIELD_TYPE_F32);
    EXPECT_EQ(u->members[0].size, 4u);
    EXPECT_EQ(u->members[0].tag, 0);
    EXPECT_STREQ(u->members[1].name, "where");
    EXPECT_EQ(u->members[1].kind, FIELD_TYPE_STRUCT);
    EXPECT_EQ(u->members[1].type, &reflect_type_TestReflectPoint);
    EXPECT_EQ(u->members[1].size, sizeof(TestReflectPoint));
    EXPECT_EQ(u->members[1].tag, 1);

    // The anonymous union has no name; its members are the record's own names.
    const FieldRecord* anon = field_named(t, "");
    ASSERT_NE(anon->union_info, nullptr);
    EXPECT_EQ(anon->union_info->size, 4u);
    EXPECT_STREQ(anon->union_info->members[1].name, "raw_bytes");
    EXPECT_EQ(anon->union_info->members[1].size, 1u);
    EXPECT_EQ(anon->union_tag_field, mode_index);
}

TEST(ReflectGenerated, EnumValuesComeFromTheEnumerators) {
    const EnumRecord* e = &reflect_enum_TestReflectMode;
    EXPECT_STREQ(e->name, "TestReflectMode");
    ASSERT_EQ(e->count, 3u);
    EXPECT_STREQ(e->entries[2].name, "TEST_REFLECT_MODE_FAST");
    // Value and position differ: entry 1 holds 3 and entry 2 holds 4, so the index of an entry
    // cannot stand in for its value.
    EXPECT_EQ(e->entries[1].value, 3);
    EXPECT_EQ(e->entries[2].value, 4);
    const EnumRecord* s = &reflect_enum_TestReflectScoped;
    ASSERT_EQ(s->count, 2u);
    EXPECT_STREQ(s->entries[1].name, "SECOND");
    EXPECT_EQ(s->entries[1].value, 20);
    EXPECT_EQ(field_named(&reflect_type_TestReflectAll, "scoped")->enum_type, s);
}

// ---------------------------------------------------------------------------
// The process registry (engine table + this program's records)

TEST(TypeTable, FindsRegisteredTypesByNameAndHash) {
    // Has to come first, since type_table_get asserts while the table is not finalized, and a
    // finalized table takes no more registrations.
    reflect_test_types_ready();
    EXPECT_EQ(type_table_get("TestReflectAll"), &reflect_type_TestReflectAll);
    EXPECT_EQ(type_table_get("u32"), &reflect_type_u32);
    EXPECT_EQ(type_table_get("String256Bytes"), &reflect_type_String256Bytes);
    // A miss gives null, not an assertion, so callers have to check.
    EXPECT_EQ(type_table_get("NoSuchType"), nullptr);
    EXPECT_EQ(type_table_get(""), nullptr);
    EXPECT_EQ(type_table_get_by_hash(reflect_type_hash("TestReflectPoint")), &reflect_type_TestReflectPoint);
    EXPECT_EQ(type_table_get_by_hash(reflect_type_hash("NoSuchType")), nullptr);

    // The engine's table carries the built-ins first and the generated records of the core library.
    u32 count = 0;
    const TypeRecord* const* dense = type_table_dense_entries(&count);
    ASSERT_GT(count, reflect_builtin_types.count);
    EXPECT_EQ(dense[0], &reflect_type_char);
    const TypeRecord* header = type_table_get("BlobAssetHeader");
    ASSERT_NE(header, nullptr) << "core library's generated table not collected";
    EXPECT_EQ(header->size, 56u);
    EXPECT_STREQ(name_or_null(type_table_get_by_hash(reflect_type_hash("StringBlob"))), "StringBlob");

    const u32 slots = type_table_slot_count();
    EXPECT_TRUE(is_power_of_two(slots));
    EXPECT_GE(slots, 2 * count);
    type_table_finalize();  // a second call changes nothing
    EXPECT_EQ(type_table_slot_count(), slots);
}

// ---------------------------------------------------------------------------
// Fresh registries (each in its own death-test child, where nothing is registered)

struct SyntheticTypes {
    // Owns a set of made-up types and the table to register them. Each record points into names
    // and each pointer into records, so the object must outlive every use of the registry; a plain
    // copy would still point into the original.
    std::vector<std::string> names;
    std::vector<TypeRecord> records;
    std::vector<const TypeRecord*> pointers;

    explicit SyntheticTypes(u32 n, const char* prefix = "synthetic_") {
        // Without the reserve, growth would move the strings. Short strings often keep their
        // characters inside the object itself, so the c_str() pointers in earlier records would
        // dangle.
        names.reserve(n);
        records.reserve(n);
        for (u32 i = 0; i < n; i++) {
            names.push_back(prefix + std::to_string(i));
            records.push_back(TypeRecord{names.back().c_str(), 4, 4, 0, nullptr, reflect_name_hash(names.back().c_str())});
        }
        for (TypeRecord& r : records) pointers.push_back(&r);
    }
};

// GoogleTest runs suites whose names end in DeathTest before the others, thus ahead of the
// TypeTable test, which needs the registry of this process finalized.
TEST(TypeTableDeathTest, SlotCountKeepsTheTableAtMostHalfFull) {
    // Number of types, then the slots expected: the smallest power of two that is at least twice
    // the number, but not below 256. 128 types need 256 and fit exactly, 129 need 258 and get 512,
    // 345 need 690 and get 1024.
    const u32 cases[][2] = {{0, 256}, {128, 256}, {129, 512}, {345, 1024}};
    for (const auto& c : cases) {
        // The child reports through its exit code, as its memory is not visible to the parent. A
        // lookup by hash before finalize returns null, unlike the lookup by name, which asserts.
        // With 0 types names.back() would be undefined, so the test of c[0] == 0 has to stand
        // first.
        EXPECT_EXIT(
            {
                SyntheticTypes types(c[0]);
                type_table_register(types.pointers.data(), c[0]);
                const b32 null_before = type_table_get_by_hash(reflect_type_hash("synthetic_0")) == nullptr;
                type_table_finalize();
                const b32 found = c[0] == 0 || type_table_get(types.names.back().c_str()) == types.pointers.back();
                exit(null_before && found && type_table_slot_count() == c[1] ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c[0] << " types";
    }
}

TEST(TypeTableDeathTest, LookupsBeforeFinalizeAssert) {
    EXPECT_DEATH(type_table_get("u32"), "assert triggered: type_table_get before type_table_finalize");
    EXPECT_DEATH(type_table_dense_entries(nullptr), "assert triggered: type_table_dense_entries before type_table_finalize");
}

TEST(TypeTableDeathTest, RegistrationRules) {
    static const TypeRecord* const one[] = {&reflect_type_u8};
    // Finalize closes the registry for good, even if no table was registered before it.
    EXPECT_DEATH(
        {
            type_table_finalize();
            type_table_register(one, 1);
        },
        "assert triggered: type_table_register after finalize");
    // An empty table still takes one of the 8 places, so the ninth call asserts though no type was
    // added.
    EXPECT_DEATH(
        {
            for (int i = 0; i < 9; i++) type_table_register(one, 0);
        },
        "assert triggered: type_table_register: too many tables \\(max 8\\)");
    EXPECT_DEATH(
        {
            SyntheticTypes types(TYPE_TABLE_MAX_TYPES + 1);
            type_table_register(types.pointers.data(), (u32)types.pointers.size());
            type_table_finalize();
        },
        "assert triggered: type table: too many types \\(max 4096\\)");
}

// Both conflicts stop the program instead of letting one record hide the other. Equal 32-bit
// hashes must be refused even for different names, because type_table_get_by_hash gets nothing but
// the hash and could not choose.
TEST(TypeTableDeathTest, DuplicatesAndCollisionsStopFinalize) {
    // The same table twice: every name is there twice.
    EXPECT_DEATH(
        {
            SyntheticTypes types(3);
            type_table_register(types.pointers.data(), 3);
            type_table_register(types.pointers.data(), 3);
            type_table_finalize();
        },
        "assert triggered: type table: duplicate type name 'synthetic_0' registered by two tables");
    // "costarring" and "liquid" share their FNV-1a 32 hash but not their 64-bit one.
    static const TypeRecord a = {"costarring", 4, 4, 0, nullptr, reflect_name_hash("costarring")};
    static const TypeRecord b = {"liquid", 4, 4, 0, nullptr, reflect_name_hash("liquid")};
    static const TypeRecord* const both[] = {&a, &b};
    EXPECT_DEATH(
        {
            type_table_register(both, 2);
            type_table_finalize();
        },
        "assert triggered: type table: FNV-32 typehash collision between 'costarring' and 'liquid'");
}

// ---------------------------------------------------------------------------
// Union member selection

TEST(ReflectUnion, VariantFromTagOrRecordedSize) {
    static const UnionMember members[] = {
        {"opaque", FIELD_TYPE_UNKNOWN, 4, nullptr, 0},
        {"f", FIELD_TYPE_F32, 4, &reflect_type_f32, 1},
        {"wide", FIELD_TYPE_U64, 8, &reflect_type_u64, 2},
    };
    static const UnionDesc desc = {3, members, 8};
    FieldRecord field{};
    field.type = FIELD_TYPE_UNION;
    field.union_info = &desc;

    struct Case {
        u64 field_size;
        i64 tag;
        u32 expected;
    };
    // Traced: {4, 2} picks member 2 by its tag, although that member is 8 bytes long and the field
    // 4. {4, -1} has no matching tag, so size decides: opaque is 4 bytes but unknown and is passed
    // over, which leaves f at index 1. Tag 0 may still choose opaque. {16, 100} matches neither
    // way and gives 0, the same answer as a real hit on member 0.
    const Case cases[] = {
        {4, 0, 0}, {4, 2, 2},                 // a valid tag wins
        {4, -1, 1}, {4, 3, 1},                // first member of the recorded size that is not unknown
        {8, -7, 2}, {16, 100, 0}, {0, -1, 0}, // nothing matches: member 0
    };
    for (const Case& c : cases) {
        field.size = c.field_size;
        EXPECT_EQ(reflect_union_variant(&field, c.tag), c.expected) << "size " << c.field_size << " tag " << c.tag;
    }
    field.union_info = nullptr;
    // A field without union data and a null field give 0 too, so the result alone does not prove
    // that a member 0 exists.
    EXPECT_EQ(reflect_union_variant(&field, 1), 0u);
    EXPECT_EQ(reflect_union_variant(nullptr, 1), 0u);
}
