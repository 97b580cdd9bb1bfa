/*
 * Writes type records into one buffer with type_table_blob, loads that buffer back and checks that
 * the result describes the same types. Loading happens in place and puts pointers into the buffer,
 * so the roots live no longer than the buffer does and a loaded buffer cannot be loaded again.
 * describe turns a type and what it refers to into text, which lets copies at other addresses be
 * compared. The second test damages one spot at a time and expects the loader to refuse the buffer
 * and leave it as it was.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "qv/src/lib/reflect_blob.h"
#include "tests/qv/lib/reflect_field_named.h"
#include "tests/qv/lib/test_blob_types.h"
#include "tests/qv/lib/test_reflops_types.h"

namespace {

class TypeTableBlobTest : public ::testing::Test {
protected:
    Arena* arena = nullptr;
    Allocator al{};
    void SetUp() override {
        arena = QV_ARENA_CREATE(QV_MB(16), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override { arena_destroy(arena); }

    std::vector<u8> write(std::vector<const TypeRecord*> roots) {
        u32 size = 0;
        const u8* buf = (const u8*)type_table_blob(roots.data(), (u32)roots.size(), &size, &al);
        EXPECT_NE(buf, nullptr);
        // The bytes are copied out of the arena, so the result stands on its own and a test may
        // load or damage it.
        return std::vector<u8>(buf, buf + size);
    }
};

u32 get32(const std::vector<u8>& b, u64 at) {
    // memcpy reads from any offset without alignment demands; the value is taken in host byte
    // order.
    u32 v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// A description of everything reachable from a type, for comparing copies.
void describe(const TypeRecord* t, std::string& out, int depth) {
    if (!t) {
        out += "-";
        return;
    }
    out += std::string(t->name) + "(" + std::to_string(t->size) + "," + std::to_string(t->alignment) + "," +
           std::to_string(t->name_hash) + ")";
    // The type's own name and sizes are written before this stop, so a type at depth 4 still
    // appears, without its fields. Without the limit a type that refers to itself would recurse
    // without end.
    if (depth > 3) return;
    for (u64 i = 0; i < t->field_count; i++) {
        const FieldRecord* f = &t->fields[i];
        // Pointers are followed or turned into names, never printed as addresses, so the original
        // and the loaded copy can give equal text.
        out += "[" + std::string(f->name) + " " + std::to_string(f->type) + " " + std::to_string(f->offset) + " " +
               std::to_string(f->size) + " " + std::to_string(f->array_count) + " " + std::to_string(f->element_kind) +
               " " + std::to_string(f->elements_offset) + " " + std::to_string(f->is_pointer) +
               std::to_string(f->union_tag_field) + std::to_string(f->is_dyn_array) + std::to_string(f->is_blob_array) +
               std::to_string(f->is_blob_string) + std::to_string(f->hidden) + " ";
        describe(f->element_type, out, depth + 1);
        if (f->enum_type) {
            out += " enum " + std::string(f->enum_type->name);
            for (u64 k = 0; k < f->enum_type->count; k++)
                out += std::string(" ") + f->enum_type->entries[k].name + "=" + std::to_string(f->enum_type->entries[k].value);
        }
        if (f->union_info) {
            out += " union " + std::to_string(f->union_info->size);
            for (u64 k = 0; k < f->union_info->member_count; k++) {
                const UnionMember* m = &f->union_info->members[k];
                out += std::string(" ") + m->name + ":" + std::to_string(m->kind) + ":" + std::to_string(m->size) + ":" +
                       std::to_string(m->tag) + ":";
                describe(m->type, out, depth + 1);
            }
        }
        out += "]";
    }
}

TEST_F(TypeTableBlobTest, LoadedRecordsAreTheTypesThemselves) {
    std::vector<u8> bytes = write({&reflect_type_TestCloneDeep, &reflect_type_TestBlobRoot, &reflect_type_TestCloneDeep});
    EXPECT_EQ(memcmp(bytes.data(), "QVTT", 4), 0);
    EXPECT_EQ(get32(bytes, 16), bytes.size());
    EXPECT_EQ(get32(bytes, 20), 3u);
    // The list of roots starts at byte 88, the place the next test overwrites to damage a root.
    EXPECT_EQ(get32(bytes, 52), 88u);

    const TypeRecord* const* roots = nullptr;
    u32 count = 0;
    ASSERT_TRUE(type_table_blob_load(bytes.data(), (u32)bytes.size(), &roots, &count));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(roots[0], roots[2]) << "a root given twice is listed once";
    // Two passes cover the three roots, as roots[2] was just compared with roots[0].
    for (u32 i = 0; i < 2; i++) {
        const TypeRecord* original = i == 0 ? &reflect_type_TestCloneDeep : &reflect_type_TestBlobRoot;
        std::string want, got;
        describe(original, want, 0);
        describe(roots[i], got, 0);
        EXPECT_EQ(got, want);
        EXPECT_GE((const u8*)roots[i], bytes.data());
        EXPECT_LT((const u8*)roots[i], bytes.data() + bytes.size());
    }
    // Same characters at different addresses are one string.
    const TypeRecord* child = field_named(roots[1], "child")->element_type;
    EXPECT_EQ(field_named(roots[0], "name")->name, field_named(child, "name")->name);
    EXPECT_EQ(field_named(roots[0], "pair")->element_type, field_named(roots[0], "named")->element_type);

    // Loaded in place: the buffer now holds pointers and is not accepted again.
    EXPECT_FALSE(type_table_blob_load(bytes.data(), (u32)bytes.size(), &roots, &count));
    EXPECT_EQ(roots, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(TypeTableBlobTest, DamagedBuffersAreRejectedUntouched) {
    const std::vector<u8> good = write({&reflect_type_TestCloneDeep});
    // The section offsets are read from the header, so the cases below follow the buffer when the
    // written type changes.
    const u64 types_at = get32(good, 56);
    const u64 fields_at = get32(good, 60);
    const u64 strings_at = get32(good, 80);
    struct Case {
        const char* name;
        std::function<void(std::vector<u8>&)> change;
        u32 length_delta;
    };
    auto put64 = [](std::vector<u8>& b, u64 at, u64 v) { memcpy(b.data() + at, &v, 8); };
    // Being inside the right section is not enough for a reference: types_at + 8 lies among the
    // types but not at the start of a record, so it must be refused as an element type.
    const Case cases[] = {
        {"total one less than the length", [](std::vector<u8>& b) {
             u32 t = (u32)b.size() - 1;
             memcpy(b.data() + 16, &t, 4);
         }, 0},
        {"magic", [](std::vector<u8>& b) { b[3] = 'X'; }, 0},
        {"version", [](std::vector<u8>& b) { b[4] = 2; }, 0},
        {"layout", [](std::vector<u8>& b) { b[8] ^= 1; }, 0},
        {"section offset", [](std::vector<u8>& b) { b[60] += 8; }, 0},
        {"root outside the types", [&](std::vector<u8>& b) { put64(b, 88, fields_at); }, 0},
        {"type name past the end", [&](std::vector<u8>& b) { put64(b, types_at, b.size()); }, 0},
        {"type fields past the section", [&](std::vector<u8>& b) { put64(b, types_at + 16, 1000); }, 0},
        {"element type between records",
         [&](std::vector<u8>& b) { put64(b, fields_at + offsetof(FieldRecord, element_type), types_at + 8); }, 0},
        {"enum outside its section",
         [&](std::vector<u8>& b) { put64(b, fields_at + offsetof(FieldRecord, enum_type), strings_at); }, 0},
        {"string area without a final NUL", [](std::vector<u8>& b) { b.back() = 'x'; }, 0},
    };
    for (const Case& c : cases) {
        std::vector<u8> b = good;
        c.change(b);
        // Taken after the damage, so the comparison below shows that a refused buffer comes back
        // unchanged.
        const std::vector<u8> before = b;
        const TypeRecord* const* roots = nullptr;
        // Starts at 7 so that the 0 expected later has to come from the loader.
        u32 count = 7;
        EXPECT_FALSE(type_table_blob_load(b.data(), (u32)b.size() + c.length_delta, &roots, &count)) << c.name;
        EXPECT_EQ(count, 0u) << c.name;
        EXPECT_EQ(b, before) << c.name;
    }
    std::vector<u8> ok = good;
    // Both outputs are optional: a caller that wants just the verdict may pass null for them.
    EXPECT_TRUE(type_table_blob_load(ok.data(), (u32)ok.size(), nullptr, nullptr));
    EXPECT_FALSE(type_table_blob_load(nullptr, 88, nullptr, nullptr));
}

}  // namespace
