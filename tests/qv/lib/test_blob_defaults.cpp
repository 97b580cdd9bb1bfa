/*
 * Checks how default values are written into a new blob and how an existing blob is rebuilt with
 * one array or string changed. A source blob is built from a type record, a rebuild function
 * receives it together with the address of the field to change, and the result is a new blob in
 * the caller's allocator. The tests validate that result and read it back as text, so that both
 * the edit and the untouched fields are compared. Two sets of types are used: reflected ones, and
 * hand-written records that reach cases such as colours and enums whose first value is not zero.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/lib/blob_defaults.h"
#include "qv/src/os/os_log.h"
#include "tests/qv/lib/test_blob_types.h"
#include "tests/support/log_capture.h"

// Declared outside the unnamed namespace, since inside it the name would mean a separate variable
// with internal linkage and no definition.
extern const TypeRecord reflect_type_BlobAssetHeader;

namespace {

class BlobDefaultsTest : public ::testing::Test {
protected:
    Arena* arena = nullptr;
    Allocator al{};
    void SetUp() override {
        tctx_set(blob_test_context());
        // Rebuilt blobs are allocated here and stay valid until TearDown, so a test can hold
        // several results at once.
        arena = QV_ARENA_CREATE(QV_MB(16), 0);
        arena_allocator(&al, arena);
    }
    void TearDown() override {
        arena_destroy(arena);
        tctx_reset_arenas();
        tctx_set(nullptr);
    }
};

// A TestBlobRoot whose items hold `ids` (labels "l<id>"), without a nested blob.
std::vector<u8> build_source(const std::vector<u32>& ids) {
    BlobBuilder b = blob_builder_begin(0);
    // The root pointer is used through the whole function: later pushes may open new blocks, but
    // they do not move earlier ones.
    TestBlobRoot* root = (TestBlobRoot*)blob_builder_alloc(&b, sizeof(TestBlobRoot), alignof(TestBlobRoot));
    // Runs before the fields are set, because it fills the whole root and would overwrite them.
    blob_write_defaults(&b, &reflect_type_TestBlobRoot, root, nullptr);
    blob_builder_push_string(&b, &root->title, "arena", 5);
    TestBlobItem* items = (TestBlobItem*)blob_builder_alloc_array(&b, &root->items, sizeof(TestBlobItem),
                                                                  alignof(TestBlobItem),
                                                                  reflect_type_hash("TestBlobItem"), (u32)ids.size());
    for (size_t i = 0; i < ids.size(); i++) {
        items[i].id = ids[i];
        const std::string label = "l" + std::to_string(ids[i]);
        blob_builder_push_string(&b, &items[i].label, label.c_str(), (u32)label.size());
        // Each item owns one value equal to its id, so a value that ends up with the wrong item
        // shows in the text, as "10:l10:10;" would no longer match.
        u16* v = (u16*)blob_builder_alloc_array(&b, &items[i].values, 2, 2, reflect_type_hash("u16"), 1);
        v[0] = (u16)ids[i];
    }
    blob_builder_push_string(&b, &root->mesh.path, "meshes/cube.qva", 15);
    root->mesh.type_size = sizeof(TestBlobChild);
    root->mesh.typehash = reflect_type_hash("TestBlobChild");
    // The array is stored inside the root with room for four strings. The count says how many are
    // in use, and only the characters go elsewhere in the blob.
    root->names.count = 1;
    blob_builder_push_string(&b, &root->names.items[0], "only", 4);
    // The shape tag keeps its default, the first enumerator TEST_BLOB_SHAPE_ITEM, so item is the
    // active union member and its label has to be carried over by a rebuild.
    root->payload.item.id = 9;
    blob_builder_push_string(&b, &root->payload.item.label, "inner", 5);
    // Has to follow the last push, because the header stores the builder's size as asset_size.
    blob_header_init(&b, &root->header, &reflect_type_TestBlobRoot);
    std::vector<u8> out(b.size);
    blob_builder_finish_into(&b, out.data());
    // blob_builder_finish_into only copies the bytes out; the scratch memory is held until this
    // call.
    blob_builder_end(&b);
    return out;
}

// The items as "id:label:value;" and the other fields that a rebuild must carry over.
std::string read_items(const void* blob) {
    const TestBlobRoot* root = (const TestBlobRoot*)blob;
    std::string s;
    const TestBlobItem* items = (const TestBlobItem*)blob_ptr_get(&root->items, "TestBlobItem",
                                                                  reflect_type_hash("TestBlobItem"), sizeof(TestBlobItem));
    // An item without values prints "-", and v[0] is then not read. A freshly inserted item
    // therefore reads "0:new:-;".
    for (u32 i = 0; i < blob_ptr_count(&root->items); i++) {
        const u16* v = (const u16*)blob_ptr_get(&items[i].values, "u16", reflect_type_hash("u16"), 2);
        s += std::to_string(items[i].id) + ":" + blob_string_get(&items[i].label) + ":" +
             (blob_ptr_count(&items[i].values) ? std::to_string(v[0]) : std::string("-")) + ";";
    }
    return s;
}

// Covers strings stored in four different ways: directly in the root, in an asset reference, in an
// inline array and in a union.
std::string read_rest(const void* blob) {
    const TestBlobRoot* root = (const TestBlobRoot*)blob;
    return std::string(blob_string_get(&root->title)) + "|" + blob_string_get(&root->mesh.path) + "|" +
           blob_string_get(&root->names.items[0]) + "|" + blob_string_get(&root->payload.item.label);
}

TEST_F(BlobDefaultsTest, ArrayEditsProduceValidBlobs) {
    struct Case {
        const char* name;
        std::vector<u32> ids;
        // index2 matters only to the swap, as the second position; the other cases leave it 0.
        u32 op, index, index2;
        const char* items;
        const char* error;
    };
    // An insert past the end appends: index 5 with one item puts the new one at position 1. A
    // remove or swap out of range logs an error and still returns an unchanged copy. A duplicate
    // past the end appends a default item with an empty label, without the text and without an
    // error. An unknown op gives a plain copy and logs nothing.
    const Case cases[] = {
        {"insert", {10, 11, 12}, BLOB_EDIT_OP_INSERT, 1, 0, "10:l10:10;0:new:-;11:l11:11;12:l12:12;", nullptr},
        {"insert past the end", {10}, BLOB_EDIT_OP_INSERT, 5, 0, "10:l10:10;0:new:-;", nullptr},
        {"insert into empty", {}, BLOB_EDIT_OP_INSERT, 2, 0, "0:new:-;", nullptr},
        {"remove", {10, 11, 12}, BLOB_EDIT_OP_REMOVE, 1, 0, "10:l10:10;12:l12:12;", nullptr},
        {"remove out of range", {10, 11, 12}, BLOB_EDIT_OP_REMOVE, 5, 0, "10:l10:10;11:l11:11;12:l12:12;",
         "out of range"},
        {"remove from empty", {}, BLOB_EDIT_OP_REMOVE, 0, 0, "", "out of range"},
        {"swap", {10, 11, 12}, BLOB_EDIT_OP_SWAP, 0, 2, "12:l12:12;11:l11:11;10:l10:10;", nullptr},
        {"swap out of range", {10, 11, 12}, BLOB_EDIT_OP_SWAP, 1, 7, "10:l10:10;11:l11:11;12:l12:12;", "out of range"},
        {"duplicate last", {10, 11, 12}, BLOB_EDIT_OP_DUPLICATE, 2, 0, "10:l10:10;11:l11:11;12:l12:12;12:l12:12;",
         nullptr},
        {"duplicate past the end", {10, 11, 12}, BLOB_EDIT_OP_DUPLICATE, 5, 0, "10:l10:10;11:l11:11;12:l12:12;0::-;",
         nullptr},
        {"unknown op", {10}, 9, 0, 0, "10:l10:10;", nullptr},
    };
    const BlobDefaultText text = {"new", 3, 0};
    for (const Case& c : cases) {
        const std::vector<u8> source = build_source(c.ids);
        ASSERT_TRUE(blob_validate(source.data(), source.size(), &reflect_type_TestBlobRoot)) << c.name;
        // The array to edit is named by its address inside the source, so src must point into the
        // very bytes passed to the rebuild.
        const TestBlobRoot* src = (const TestBlobRoot*)source.data();
        u32 size = 0;
        // Created anew in each pass, so the log checks below see only the messages of this case.
        TestLogCapture log;
        void* out = blob_rebuild_array_edit(&reflect_type_TestBlobRoot, source.data(), &src->items, c.op, c.index,
                                            c.index2, &text, &size, &al);
        ASSERT_NE(out, nullptr) << c.name;
        EXPECT_EQ(((const BlobAssetHeader*)out)->asset_size, size) << c.name;
        EXPECT_TRUE(blob_validate(out, size, &reflect_type_TestBlobRoot)) << c.name;
        EXPECT_EQ(read_items(out), c.items) << c.name;
        EXPECT_EQ(read_rest(out), "arena|meshes/cube.qva|only|inner") << c.name;
        if (c.error) {
            EXPECT_NE(log.text().find(c.error), std::string::npos) << c.name << log.text();
        } else {
            // Cases without an expected error must log nothing at all, so an unexpected warning
            // also fails the test.
            EXPECT_EQ(log.text(), "") << c.name;
        }
    }
}

TEST_F(BlobDefaultsTest, StringReplacementAndNestedBlobsByAddress) {
    const std::vector<u8> source = build_source({1, 2});
    const TestBlobRoot* src = (const TestBlobRoot*)source.data();
    u32 size = 0;
    void* empty = blob_rebuild_string(&reflect_type_TestBlobRoot, source.data(), &src->title, "", 0, &size, &al);
    ASSERT_TRUE(blob_validate(empty, size, &reflect_type_TestBlobRoot));
    const StringBlob* title = &((const TestBlobRoot*)empty)->title;
    EXPECT_EQ(title->len, 0u);
    u32 nul_area;
    // The offset counts from the StringBlob itself, not from the start of the blob. All four bytes
    // are compared, since the terminator's padding must be zero as well.
    memcpy(&nul_area, (const u8*)title + title->offset, 4);
    EXPECT_EQ(nul_area, 0u) << "an empty string points at a 4-byte NUL area";

    // The field may lie deep in the blob: this is the label of the second item, reached through
    // the array. The new text is longer than "l2", so data has to be laid out anew rather than
    // patched in place.
    void* longer = blob_rebuild_string(&reflect_type_TestBlobRoot, source.data(),
                                       &((const TestBlobItem*)blob_ptr_get(&src->items, "TestBlobItem",
                                                                           reflect_type_hash("TestBlobItem"),
                                                                           sizeof(TestBlobItem)))[1]
                                            .label,
                                       "a much longer label", 19, &size, &al);
    ASSERT_TRUE(blob_validate(longer, size, &reflect_type_TestBlobRoot));
    EXPECT_EQ(read_items(longer), "1:l1:1;2:a much longer label:2;");

    // The source reaches its nested blob by address; the rebuilt blob owns a copy.
    std::vector<u8> with_child = source;
    alignas(16) TestBlobChild child_storage[2] = {};
    TestBlobChild* child = &child_storage[0];
    child->header.magic = BLOB_ASSET_MAGIC;
    child->header.version = BLOB_ASSET_VERSION;
    child->header.asset_type_hash = reflect_type_hash("TestBlobChild");
    // The child consists of its struct alone, with an empty name and no data behind it, so its
    // size is just that of the struct.
    child->header.asset_size = sizeof(TestBlobChild);
    // Stores the raw pointer in the child field. with_child is thus usable only while
    // child_storage is alive.
    memcpy(with_child.data() + offsetof(TestBlobRoot, child), &child, sizeof(child));
    // With a null field no string is replaced, which makes this a plain rebuild.
    void* nested = blob_rebuild_string(&reflect_type_TestBlobRoot, with_child.data(), nullptr, nullptr, 0, &size, &al);
    ASSERT_TRUE(blob_validate(nested, size, &reflect_type_TestBlobRoot));
    i32 rel;
    // In the rebuilt blob the field holds a 32-bit distance counted from the field itself, where 0
    // would mean no child.
    memcpy(&rel, (const u8*)nested + offsetof(TestBlobRoot, child), 4);
    ASSERT_NE(rel, 0);
    EXPECT_EQ(memcmp((const u8*)nested + offsetof(TestBlobRoot, child) + rel, child, sizeof(TestBlobChild)), 0);
}

TEST_F(BlobDefaultsTest, ResultNeverLivesInTheBuildersScratch) {
    const std::vector<u8> source = build_source({1, 2, 3});
    const TestBlobRoot* src = (const TestBlobRoot*)source.data();
    // An allocator over the lane's first scratch arena: the builder must use the other one.
    Allocator scratch;
    tctx_scratch_allocator(&scratch, nullptr);
    u32 size = 0;
    // If the builder worked in this same arena, closing it would rewind past the result. The text
    // may be null because a remove creates no element.
    void* out = blob_rebuild_array_edit(&reflect_type_TestBlobRoot, source.data(), &src->items, BLOB_EDIT_OP_REMOVE, 0,
                                        0, nullptr, &size, &scratch);
    ASSERT_NE(out, nullptr);
    // Later scratch work of the builder's arena must not overwrite the result.
    ScratchScope s;
    // Naming the first arena as the one to avoid selects the second, where the builder had its
    // blocks. The 64 KB fill then overwrites what the builder left there, and a result still
    // pointing into it would fail validation.
    tctx_scratch_begin(&s, tctx_scratch(nullptr));
    memset(arena_push(s.temp.arena, QV_KB(64), 16, 0), 0xEE, QV_KB(64));
    tctx_temp_end(&s.temp);
    EXPECT_TRUE(blob_validate(out, size, &reflect_type_TestBlobRoot));
    EXPECT_EQ(read_items(out), "2:l2:2;3:l3:3;");
}

// Records whose colour type is named as the engine's default colour.
struct HandColor {
    // The record for this type lists no fields, so a default colour cannot come from filling r, g,
    // b and a one by one; it depends on the record's type name.
    f32 r, g, b, a;
};
struct HandElem {
    // Two strings in one element show that the insert text goes to the first and leaves the second
    // empty.
    StringBlob label;
    StringBlob second;
    HandColor tint;
    i32 mode;
};
struct HandRoot {
    BlobAssetHeader header;
    BlobPtr elems;
    BlobPtr colors;
    HandColor tint;
    BlobAssetRef ref;
};

// Hand-written records name only the members they set.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const TypeRecord kHandColor = {"ColorF32", sizeof(HandColor), alignof(HandColor), 0, nullptr, 0};
// The first entry is 7 rather than 0, so a default taken from the first entry can be told from
// memory that was merely zeroed.
const EnumEntry kHandModes[] = {{"SEVEN", 7}, {"EIGHT", 8}};
const EnumRecord kHandMode = {"HandMode", 2, kHandModes};
const FieldRecord kHandElemFields[] = {
    {.name = "label", .type = FIELD_TYPE_STRING, .offset = offsetof(HandElem, label), .size = 8, .is_blob_string = 1},
    {.name = "second", .type = FIELD_TYPE_STRING, .offset = offsetof(HandElem, second), .size = 8, .is_blob_string = 1},
    {.name = "tint", .type = FIELD_TYPE_STRUCT, .offset = offsetof(HandElem, tint), .size = 16, .element_type = &kHandColor},
    {.name = "mode", .type = FIELD_TYPE_ENUM, .offset = offsetof(HandElem, mode), .size = 4, .enum_type = &kHandMode},
};
// The field count, 4 here and 5 for kHandRoot, has to match the length of the field array, as
// nothing derives it.
const TypeRecord kHandElem = {"HandElem", sizeof(HandElem), alignof(HandElem), 4, kHandElemFields, 0};
const FieldRecord kHandRootFields[] = {
    {.name = "header", .type = FIELD_TYPE_BLOB_HEADER, .offset = 0, .size = 56, .element_type = &reflect_type_BlobAssetHeader},
    {.name = "elems", .type = FIELD_TYPE_ARRAY, .offset = offsetof(HandRoot, elems), .size = 16,
     .element_type = &kHandElem, .element_kind = FIELD_TYPE_STRUCT, .is_blob_array = 1},
    {.name = "colors", .type = FIELD_TYPE_ARRAY, .offset = offsetof(HandRoot, colors), .size = 16,
     .element_type = &kHandColor, .element_kind = FIELD_TYPE_STRUCT, .is_blob_array = 1},
    {.name = "tint", .type = FIELD_TYPE_STRUCT, .offset = offsetof(HandRoot, tint), .size = 16, .element_type = &kHandColor},
    {.name = "ref", .type = FIELD_TYPE_ASSET_REF, .offset = offsetof(HandRoot, ref), .size = 24},
};
const TypeRecord kHandRoot = {"HandRoot", sizeof(HandRoot), alignof(HandRoot), 5, kHandRootFields, 0};
#pragma GCC diagnostic pop

// Compares floats by their exact bits, which also tells -0.0 from 0.0. memcpy reads the bits
// without breaking the aliasing rules.
u32 bits(f32 f) {
    u32 u;
    memcpy(&u, &f, 4);
    return u;
}

TEST_F(BlobDefaultsTest, DefaultsFillColoursEnumsStringsAndEmptyArrays) {
    BlobBuilder b = blob_builder_begin(0);
    HandRoot* root = (HandRoot*)blob_builder_alloc(&b, sizeof(HandRoot), alignof(HandRoot));
    // The builder returns zeroed memory, so without this fill a member that the defaults skip
    // would look correctly cleared.
    memset(root, 0xCC, sizeof(HandRoot));
    blob_write_defaults(&b, &kHandRoot, root, nullptr);
    blob_header_init(&b, &root->header, &kHandRoot);
    std::vector<u8> source(b.size);
    blob_builder_finish_into(&b, source.data());
    blob_builder_end(&b);
    const HandRoot* r = (const HandRoot*)source.data();
    EXPECT_EQ(bits(r->tint.r), 0x3e74bc6au);
    EXPECT_EQ(bits(r->tint.g), 0x3e8e5604u);
    EXPECT_EQ(bits(r->tint.b), 0x3ed70a3du);
    EXPECT_EQ(bits(r->tint.a), 0x3f800000u);
    EXPECT_EQ(r->elems.size, 0u);
    // An empty array still records its element size and type hash; with 0xCC underneath, both must
    // have been written explicitly.
    EXPECT_EQ(r->elems.type_size, sizeof(HandElem));
    EXPECT_EQ(r->elems.typehash, reflect_type_hash("HandElem"));
    EXPECT_EQ(r->ref.path.len, 0u);
    EXPECT_NE(r->ref.path.offset, 0) << "the path is a valid empty string";

    // An inserted struct element gets the defaults, the first string the text, a colour field the colour.
    const BlobDefaultText text = {"hello", 5, 0};
    u32 size = 0;
    const HandRoot* e = (const HandRoot*)blob_rebuild_array_edit(&kHandRoot, source.data(), &r->elems,
                                                                 BLOB_EDIT_OP_INSERT, 0, 0, &text, &size, &al);
    ASSERT_NE(e, nullptr);
    // size counts bytes, not elements, so one inserted element gives sizeof(HandElem).
    ASSERT_EQ(e->elems.size, sizeof(HandElem));
    // Like the string offsets, an array's offset counts from its own BlobPtr field.
    const HandElem* elem = (const HandElem*)((const u8*)&e->elems + e->elems.offset);
    EXPECT_STREQ(blob_string_get(&elem->label), "hello");
    EXPECT_STREQ(blob_string_get(&elem->second), "");
    EXPECT_EQ(bits(elem->tint.b), 0x3ed70a3du);
    // 7 is the value of the first enum entry, not its index.
    EXPECT_EQ(elem->mode, 7);

    // An element whose own type is the colour is all zeros.
    const HandRoot* c = (const HandRoot*)blob_rebuild_array_edit(&kHandRoot, source.data(), &r->colors,
                                                                 BLOB_EDIT_OP_INSERT, 0, 0, nullptr, &size, &al);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->colors.size, sizeof(HandColor));
    const HandColor* col = (const HandColor*)((const u8*)&c->colors + c->colors.offset);
    // The OR is 0 only if all four channels are exactly 0.0, alpha included.
    EXPECT_EQ(bits(col->r) | bits(col->g) | bits(col->b) | bits(col->a), 0u);
    // The root's own colour field keeps its default alpha of 1.0, so the all-zero rule applies to
    // the inserted element alone.
    EXPECT_EQ(bits(c->tint.a), 0x3f800000u);
}

}  // namespace
