// Scene chunk and prefab cooks: blocks, rows and columns, reference encodings, instances,
// dependency lists and the reflected value copy.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/entity_cook/entity_cook.h"
#include "qv/src/os/os_file.h"
#include "qv/src/os/os_init.h"
#include "qv/src/lib/wyhash.h"
#include "tests/qv/engine/assets/cook/cook_test_types.h"
#include "tests/qv/lib/test_reflect_types.h"
#include "tests/support/lane_context.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"

namespace {

// Fixture of the cook tests. Cooked blobs are allocated from the heap arena and copied out, and
// the log capture lets a test check the warnings of its own cooks.
struct EntityCook : ::testing::Test {
    TestLaneScope lane;
    TestArena heap{QV_MB(16)};
    TestLogCapture log;
    void SetUp() override { reflect_test_types_ready(); }

    // Puts the document head in front of the body and cooks it as a chunk or a prefab. A cook that
    // fails returns an empty vector, so tests check b.empty() before they read the blob.
    std::vector<u8> cook(const std::string& body, bool prefab = false) {
        const std::string text = std::string(prefab ? "type PrefabBlobAsset\n" : "type EntityChunkBlobAsset\n") +
                                 "version 23\n---\n" + body;
        u32 size = 0;
        void* blob = prefab ? prefab_cook_text("test.qvt", text.data(), (u32)text.size(), &size, &heap.allocator)
                            : scene_cook_text("test.qvt", text.data(), (u32)text.size(), &size, &heap.allocator);
        if (!blob) return {};
        return std::vector<u8>((u8*)blob, (u8*)blob + size);
    }
};

// Reads a blob array through the checked getter: the element type's name, its hash and its size
// have to agree with what the cook stored. The count goes to n, and the pointer refers into the
// blob.
template <typename T>
const T* arr(const BlobPtr& p, const char* type, u32* n) {
    *n = blob_ptr_count(&p);
    return (const T*)blob_ptr_get(&p, type, reflect_type_hash(type), sizeof(T));
}

// The handle of a reference, read as a value (references are 4-aligned inside blobs).
u64 handle_of(const BlobAssetRef& r) {
    u64 v;
    memcpy(&v, (const u8*)&r + offsetof(BlobAssetRef, handle), sizeof v);
    return v;
}

// The blob form of an array field (a BlobPtr where the running type keeps its DynArray).
const BlobPtr& ptr_at(const void* field) { return *static_cast<const BlobPtr*>(field); }

// The result points into b, as does everything reached from it, so the vector must outlive each
// pointer the helpers below return.
const EntityChunkBlobAsset* chunk_of(const std::vector<u8>& b) { return (const EntityChunkBlobAsset*)b.data(); }

const SceneChunkBlock* blocks(const std::vector<u8>& b, u32* n) {
    return arr<SceneChunkBlock>(chunk_of(b)->blocks, "SceneChunkBlock", n);
}

const SceneChunkColumn* columns(const SceneChunkBlock& b, u32* n) {
    return arr<SceneChunkColumn>(b.columns, "SceneChunkColumn", n);
}

// Column data is stored as plain bytes, so the caller supplies the row type and must stay below
// the block's entity_count; the byte count is dropped.
template <typename T>
const T* rows(const SceneChunkColumn& c) {
    u32 n = 0;
    return (const T*)arr<u8>(c.data, "u8", &n);
}

// The position in this list is the index that cooked asset references hold, so tests compare the
// order as well as the names.
std::vector<std::string> deps(const std::vector<u8>& b) {
    u32 n = 0;
    const StringBlob* s = arr<StringBlob>(chunk_of(b)->header.dependencies, "StringBlob", &n);
    std::vector<std::string> out;
    for (u32 i = 0; i < n; ++i) out.push_back(blob_string_get(&s[i]));
    return out;
}

TEST_F(EntityCook, EmptyChunkKeepsTypedEmptyDependencyList) {
    const std::vector<u8> b = cook("\n\n");
    ASSERT_FALSE(b.empty());
    const EntityChunkBlobAsset* c = chunk_of(b);
    EXPECT_EQ(c->header.magic, BLOB_ASSET_MAGIC);
    EXPECT_EQ(c->header.version, 23u);
    EXPECT_EQ(c->header.asset_type_hash, reflect_type_hash("EntityChunkBlobAsset"));
    // The header's size covers the whole blob, owned arrays included.
    EXPECT_EQ(c->header.asset_size, b.size());
    EXPECT_EQ(c->entity_count, 0u);
    EXPECT_EQ(c->blocks.size, 0u);
    EXPECT_EQ(c->instances.size, 0u);
    EXPECT_EQ(c->external_stable_ids.size, 0u);
    EXPECT_EQ(c->header.dependencies.size, 0u);
    // Even without entries the list keeps its element size (a StringBlob is an offset and a
    // length, 8 bytes) and type hash. The other empty arrays are checked only for size 0.
    EXPECT_EQ(c->header.dependencies.type_size, 8u);
    EXPECT_EQ(c->header.dependencies.typehash, reflect_type_hash("StringBlob"));
    EXPECT_TRUE(scene_chunk_validate(b.data(), b.size(), "EntityChunkBlobAsset", "empty"));
}

TEST_F(EntityCook, TextWithoutSeparatorDoesNotCook) {
    // The size starts at 7 to show that a failed cook sets it to 0 and does not just leave it
    // alone.
    u32 size = 7;
    const char text[] = "type EntityChunkBlobAsset\nversion 23\nentity 1\n";
    // The text is passed by length, without its terminating NUL.
    EXPECT_EQ(scene_cook_text("x", text, sizeof text - 1, &size, &heap.allocator), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(prefab_cook_text("x", text, sizeof text - 1, &size, &heap.allocator), nullptr);
}

TEST_F(EntityCook, SignaturesFormBlocksWithSortedColumnsAndRowsInInputOrder) {
    const std::vector<u8> b = cook(
        "entity 1\ncomponent CookTestPlain\n  a 1\ncomponent NoSuchThing\ncomponent CookTestRefs\n  value 10\n"
        "entity 2\n"
        "entity 3\ncomponent CookTestRefs\n  value 30\ncomponent CookTestPlain\n  a 3\ncomponent CookTestPlain\n  a 99\n"
        "entity 4\ncomponent NoSuchType\n");
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(chunk_of(b)->entity_count, 4u);
    u32 nb = 0;
    const SceneChunkBlock* bl = blocks(b, &nb);
    // Entities 1 and 3 list the same two known components in a different order. Entity 4's unknown
    // type is dropped, which leaves it with the same empty signature as entity 2.
    ASSERT_EQ(nb, 2u) << "listed order does not matter; entities without components share one block";
    EXPECT_EQ(bl[0].entity_count, 2u);
    // Entities that are no prefab instance have no prefab index.
    EXPECT_EQ(bl[0].prefab_dep, SCENE_DEP_NONE);
    u32 n = 0;
    const u64* ids = arr<u64>(bl[0].stable_ids, "u64", &n);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[1], 3u);
    const SceneChunkColumn* cols = columns(bl[0], &n);
    ASSERT_EQ(n, 2u);
    const u32 hp = reflect_type_hash("CookTestPlain"), hr = reflect_type_hash("CookTestRefs");
    EXPECT_EQ(cols[0].stable_type_hash, (u64)(hp < hr ? hp : hr)) << "ascending hashes";
    // Which type comes first depends on the hash values, so the column is found by its hash and
    // not by a fixed index.
    const SceneChunkColumn& plain = cols[0].stable_type_hash == hp ? cols[0] : cols[1];
    EXPECT_EQ(plain.data_size, sizeof(CookTestPlain));
    EXPECT_EQ(plain.flags, 0u);
    // Row i of a column belongs to entry i of the block's stable ids: row 0 is entity 1 and row 1
    // is entity 3.
    EXPECT_EQ(rows<CookTestPlain>(plain)[0].a, 1u);
    EXPECT_EQ(rows<CookTestPlain>(plain)[1].a, 3u) << "the first record of a repeated component is used";
    EXPECT_EQ(bl[1].entity_count, 2u);
    EXPECT_EQ(bl[1].columns.size, 0u);
    ids = arr<u64>(bl[1].stable_ids, "u64", &n);
    EXPECT_EQ(ids[0], 2u);
    EXPECT_EQ(ids[1], 4u);
    EXPECT_TRUE(scene_chunk_validate(b.data(), b.size(), "EntityChunkBlobAsset", "blocks"));
}

TEST_F(EntityCook, EntityReferencesBecomeLocationsOrExternalIndices) {
    // Block 0: entities 1 and 9 (CookTestPlain); block 1: 5, 6, 7, 8 (CookTestRefs).
    const std::vector<u8> b = cook(
        "entity 1\ncomponent CookTestPlain\n"
        "entity 5\ncomponent CookTestRefs\n  target 8\n"
        "entity 6\ncomponent CookTestRefs\n  target 99\n"
        "entity 7\ncomponent CookTestRefs\n  target 0\n"
        "entity 8\ncomponent CookTestRefs\n  target 1\n"
        "entity 9\ncomponent CookTestPlain\n");
    ASSERT_FALSE(b.empty());
    u32 nb = 0, n = 0;
    const SceneChunkBlock* bl = blocks(b, &nb);
    // Blocks are numbered in the order their signatures first appear, and rows in text order
    // within a block. Entity 9 joins block 0 although it comes last in the text.
    ASSERT_EQ(nb, 2u);
    const SceneChunkColumn* cols = columns(bl[1], &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(cols[0].flags & SCENE_COLUMN_CONVERT, SCENE_COLUMN_CONVERT);
    const CookTestRefs* r = rows<CookTestRefs>(cols[0]);
    // A location is ((block << 32) | row) + 1. The added 1 keeps 0 free for "no entity": without
    // it, block 0, row 0 would look like an empty reference.
    EXPECT_EQ(r[0].target, ((1ull << 32) | 3) + 1) << "entity 8: block 1, row 3";
    // Stable id 99 is not in this chunk, so the reference holds a flag and an index into
    // external_stable_ids, where the id itself is kept.
    EXPECT_EQ(r[1].target, SCENE_REF_EXTERNAL | 0);
    EXPECT_EQ(r[2].target, 0u);
    EXPECT_EQ(r[3].target, 1u) << "entity 1: block 0, row 0";
    const u64* ext = arr<u64>(chunk_of(b)->external_stable_ids, "u64", &n);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(ext[0], 99u);
}

TEST_F(EntityCook, ReusedStableIdsResolveToTheFirstAndWarn) {
    const std::vector<u8> b = cook(
        "entity 7\ncomponent CookTestPlain\n  a 1\n"
        "entity 7\ncomponent CookTestPlain\n  a 2\n"
        "entity 7\ncomponent CookTestPlain\n  a 3\n"
        "entity 3\ncomponent CookTestRefs\n  target 7\n");
    ASSERT_FALSE(b.empty());
    // Three entities share id 7; the first one is the owner, so the warning counts 2.
    EXPECT_TRUE(log.has("scene cook: 2 entities in test.qvt reuse an earlier entity's stable id; refs to it "
                             "resolve to the first"))
        << log.text();
    u32 nb = 0, n = 0;
    const SceneChunkBlock* bl = blocks(b, &nb);
    ASSERT_EQ(nb, 2u);
    EXPECT_EQ(bl[0].entity_count, 3u) << "duplicates keep their rows";
    // 1 is block 0, row 0: the first entity 7, not the rows with a = 2 or 3.
    EXPECT_EQ(rows<CookTestRefs>(columns(bl[1], &n)[0])[0].target, 1u);
}

TEST_F(EntityCook, AssetReferencesBecomeSharedDependencyIndices) {
    const std::vector<u8> b = cook(
        "entity 1\ncomponent CookTestRefs\n  model \"models/a.glb\" ModelBlobAsset\n"
        "entity 2\ncomponent CookTestRefs\n"
        "entity 3\ncomponent CookTestRefs\n  model \"models/a.glb\" ModelBlobAsset\n"
        "entity 4\ncomponent CookTestLists\n  items 2\n    link 1\n    model \"models/b.glb\" X\n\n"
        "    link 0\n    model \"models/a.glb\" X\n  values 2 10 20\n"
        "entity 5\ncomponent CookTestChoice\n  kind 1\n  ref \"textures/t.qvt\" TextureBlobAsset\n"
        "entity 6\ncomponent CookTestChoice\n  kind 0\n  plain 5\n"
        "entity 7\ncomponent CookTestOwner\n  body\n    texture \"models/b.glb\" X\n");
    ASSERT_FALSE(b.empty()) << log.text();
    EXPECT_TRUE(scene_chunk_validate(b.data(), b.size(), "EntityChunkBlobAsset", "refs")) << log.text();
    // Each path is listed once, in the order of its first use, whether it sits in a plain field,
    // an array element, a union or an owned blob. References then hold 0, 1 and 2.
    EXPECT_EQ(deps(b), (std::vector<std::string>{"models/a.glb", "models/b.glb", "textures/t.qvt"}));
    u32 nb = 0, n = 0;
    const SceneChunkBlock* bl = blocks(b, &nb);
    // Four signatures: Refs for entities 1 to 3, Lists for 4, Choice for 5 and 6, Owner for 7.
    ASSERT_EQ(nb, 4u);
    const SceneChunkColumn* c = columns(bl[0], &n);
    EXPECT_EQ(c[0].flags, SCENE_COLUMN_ASSET_REFS | SCENE_COLUMN_CONVERT);
    const CookTestRefs* r = rows<CookTestRefs>(c[0]);
    EXPECT_EQ(handle_of(r[0].model), 0u);
    // The index replaces the path, so the reference keeps neither text nor an offset to it.
    EXPECT_EQ(r[0].model.path.len, 0u);
    EXPECT_EQ(r[0].model.path.offset, 0);
    // Index 0 is a real dependency, so "no asset" needs a value of its own: all 32 low bits set.
    EXPECT_EQ(handle_of(r[1].model), 0xFFFFFFFFull) << "an empty path";
    EXPECT_EQ(handle_of(r[2].model), 0u);

    const CookTestLists* lists = rows<CookTestLists>(columns(bl[1], &n)[0]);
    // The cooked row stores a BlobPtr in the bytes of the DynArray, so the field is read through
    // its address and not through its declared type.
    const BlobPtr& items = ptr_at(&lists->items);
    ASSERT_EQ(blob_ptr_count(&items), 2u);
    EXPECT_EQ(items.typehash, reflect_type_hash("CookTestSlot"));
    // Offsets count from the BlobPtr itself, which means that a BlobPtr copied elsewhere would no
    // longer find its data.
    const CookTestSlot* slot = (const CookTestSlot*)((const u8*)&items + items.offset);
    EXPECT_EQ(slot[0].link, 1u) << "entity 1 is block 0, row 0";
    EXPECT_EQ(handle_of(slot[0].model), 1u);
    EXPECT_EQ(slot[1].link, 0u) << "0 stays 0 inside arrays";
    EXPECT_EQ(handle_of(slot[1].model), 0u);
    const BlobPtr& values = ptr_at(&lists->values);
    ASSERT_EQ(blob_ptr_count(&values), 2u);
    EXPECT_EQ(((const u32*)((const u8*)&values + values.offset))[1], 20u);

    const CookTestChoice* ch = rows<CookTestChoice>(columns(bl[2], &n)[0]);
    // The third path of the dependency list, reached through the union because kind is 1.
    EXPECT_EQ(handle_of(ch[0].ref), 2u);
    // Here the tag says plain. If the cook treated the bytes as a reference anyway, the 5 would be
    // overwritten.
    EXPECT_EQ(ch[1].plain, 5u) << "a plain variant stays as copied";

    const CookTestOwner* own = rows<CookTestOwner>(columns(bl[3], &n)[0]);
    // The field is declared as a pointer but holds a 32-bit offset from its own address, and 0
    // stands for no body; it must not be followed as a pointer.
    i32 rel = 0;
    memcpy(&rel, &own->body, 4);
    ASSERT_NE(rel, 0);
    const CookTestBody* body = (const CookTestBody*)((const u8*)&own->body + rel);
    // The owned blob gets a header that names its own type.
    EXPECT_EQ(body->header.asset_type_hash, reflect_type_hash("CookTestBody"));
    EXPECT_EQ(handle_of(body->texture), 1u) << "a path inside an owned blob shares the column's index";
    EXPECT_EQ(body->texture.path.len, 0u);
}

// The value copy on a record held in memory: counted fixed arrays, handles, empty arrays.
TEST_F(EntityCook, FieldCopyCountsFixedArraysZeroesHandlesAndEmptiesArrays) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, scratch.temp.arena);
    // The context is set up by hand with what the field copy uses here: a builder, a scratch
    // allocator, the dependency list and the two id maps.
    EntityCookContext ctx = {};
    ctx.builder = &bb;
    ctx.scratch = &scratch.allocator;
    ctx.deps.allocator = &scratch.allocator;
    scene_sid_map_init(&ctx.stable_ids, 16, 16, 0, &scratch.allocator);
    scene_sid_map_init(&ctx.externals, 16, 8, 0, &scratch.allocator);
    // An id and its encoded location: a reference to stable id 40 has to become 5.
    const u64 local[2] = {40, 5};
    scene_sid_map_insert(&ctx.stable_ids, local, nullptr);

    const TypeRecord* t = type_table_get("CookTestLists");
    ASSERT_NE(t, nullptr);
    const FieldRecord* slots = nullptr;
    const FieldRecord* empty = nullptr;
    // Fields are looked up by name, so the test does not depend on their order in the type.
    for (u64 i = 0; i < t->field_count; ++i) {
        if (!strcmp(t->fields[i].name, "slots")) slots = &t->fields[i];
        if (!strcmp(t->fields[i].name, "empty")) empty = &t->fields[i];
    }
    ASSERT_TRUE(slots && empty);
    struct Case {
        u32 stored;
        u32 rewritten;
    };
    // With a stored count of 3 only the first three items are live. A count of 9 exceeds the
    // capacity of 7, so the rewrite must stop at 7 or it would run past the array.
    for (const Case c : {Case{3, 3}, Case{9, 7}}) {
        CookTestLists src = {};
        src.slots.count = c.stored;
        // Item 0 (100) is unknown and goes external, item 1 (40) is local, and item 2 (0) is no
        // reference. Items 3 to 6 hold 103 to 106 and show where the rewrite stops.
        for (u32 i = 0; i < 7; ++i) src.slots.items[i] = 100 + i;
        src.slots.items[1] = 40;
        src.slots.items[2] = 0;
        // Offset 16 and the type data are set on purpose: with a size of 0 they are stale and must
        // not reach the cooked copy.
        BlobPtr fake = {16, 4, 4, reflect_type_hash("u32")};  // an element type but no elements
        fake.size = 0;
        memcpy(&src.empty, &fake, sizeof fake);
        CookTestLists* dst = (CookTestLists*)blob_builder_alloc(&bb, sizeof(CookTestLists), 16);
        // The raw bytes come first, then the field copy changes what needs translating. That is
        // why items past the live count still read 100 + i afterwards.
        memcpy(dst, &src, sizeof src);
        cook_copy_field(&ctx, t, slots, (const u8*)&src, (u8*)dst);
        cook_copy_field(&ctx, t, empty, (const u8*)&src, (u8*)dst);
        // The count itself is copied as stored: 9 stays 9 although only 7 items were rewritten.
        EXPECT_EQ(dst->slots.count, c.stored);
        EXPECT_EQ(dst->slots.items[1], 5u);
        EXPECT_EQ(dst->slots.items[2], 0u);
        // Id 100 is the first external id, so it gets index 0. The second case finds it in the
        // same map and gets 0 again.
        EXPECT_EQ(dst->slots.items[0], SCENE_REF_EXTERNAL | 0);
        // In the second case 103 to 106 are new external ids after 100, so item 3 gets index 1 and
        // item 6 gets index 4: i - 2. In the first case they lie past the count and stay
        // untouched.
        for (u32 i = 3; i < 7; ++i)
            EXPECT_EQ(dst->slots.items[i], i < c.rewritten ? (SCENE_REF_EXTERNAL | (i - 2)) : 100 + i) << c.stored << i;
        BlobPtr out;
        memcpy(&out, &dst->empty, sizeof out);
        EXPECT_EQ(out.offset, 0);
        EXPECT_EQ(out.type_size, 0u);
        EXPECT_EQ(out.typehash, 0u);
    }

    const TypeRecord* refs = type_table_get("CookTestRefs");
    CookTestRefs src = {};
    // A non-zero handle, so that the 0 in the cooked copy can only come from the field copy.
    src.live = 0x1234567;
    CookTestRefs* dst = (CookTestRefs*)blob_builder_alloc(&bb, sizeof(CookTestRefs), 16);
    memcpy(dst, &src, sizeof src);
    for (u64 i = 0; i < refs->field_count; ++i) cook_copy_field(&ctx, refs, &refs->fields[i], (const u8*)&src, (u8*)dst);
    EXPECT_EQ(dst->live, 0u) << "a handle is zero in the cooked copy";
    EXPECT_EQ(handle_of(dst->model), 0xFFFFFFFFull);
    // The builder was begun on the scratch arena, so it ends before that arena is released.
    blob_builder_end(&bb);
    tctx_temp_end(&scratch.temp);
}

TEST_F(EntityCook, TypeWalkersAndForeachRef) {
    EXPECT_EQ(scene_column_flags(type_table_get("CookTestPlain")), 0u);
    EXPECT_EQ(scene_column_flags(type_table_get("CookTestLists")), SCENE_COLUMN_ASSET_REFS | SCENE_COLUMN_CONVERT);
    EXPECT_EQ(scene_column_flags(type_table_get("CookTestValues")), SCENE_COLUMN_CONVERT)
        << "a dynamic array alone marks the column for conversion, without asset references";
    // The type has no entity field. A dynamic array counts here because its running form has to be
    // rebuilt from the blob form.
    EXPECT_TRUE(asset_type_has_entity_ref(type_table_get("CookTestValues")));
    EXPECT_FALSE(asset_type_has_ref(type_table_get("CookTestValues")));
    // The body holds no entity either; the owned pointer alone is what makes the type count.
    EXPECT_TRUE(asset_type_has_entity_ref(type_table_get("CookTestOwner"))) << "an owned blob";
    EXPECT_TRUE(asset_type_has_ref(type_table_get("CookTestChoice"))) << "a union member";
    EXPECT_FALSE(asset_type_has_ref(nullptr));
    EXPECT_FALSE(asset_type_has_entity_ref(nullptr));
    CookTestChoice choice = {};
    choice.kind = COOK_TEST_KIND_REF;
    std::vector<BlobAssetRef*> seen;
    // The lambda captures nothing, so that it converts to a plain function pointer; the list
    // travels through the user argument.
    asset_foreach_ref(type_table_get("CookTestChoice"), &choice,
                      [](BlobAssetRef* r, void* u) { ((std::vector<BlobAssetRef*>*)u)->push_back(r); }, &seen);
    ASSERT_EQ(seen.size(), 1u);
    // The callback gets the address of the field in place, so a caller can change the reference
    // and not just read it.
    EXPECT_EQ((void*)seen[0], (void*)&choice.ref);
    seen.clear();
    // The same memory with the other tag: the union's bytes are now a number, and visiting them as
    // a reference would be wrong.
    choice.kind = COOK_TEST_KIND_PLAIN;
    asset_foreach_ref(type_table_get("CookTestChoice"), &choice,
                      [](BlobAssetRef* r, void* u) { ((std::vector<BlobAssetRef*>*)u)->push_back(r); }, &seen);
    EXPECT_TRUE(seen.empty());
}

TEST_F(EntityCook, PrefabInstancesKeepKnownOverridesAndDropOrphans) {
    const std::vector<u8> b = cook(
        "entity 1\ncomponent EcsPrefabInstance\n  prefab \"prefabs/door.qvt\" PrefabBlobAsset\n"
        "override 11 CookTestRefs\n  target 1\n  model \"models/k.glb\" X\n"
        "override 12 NoSuchType\n"
        "override 13 CookTestPlain\n  b 2\n"
        "remove 14\nremove_component 15 CookTestPlain\n"
        "entity 2\ncomponent EcsPrefabInstance\n  prefab \"prefabs/door.qvt\" PrefabBlobAsset\n"
        "entity 3\ncomponent EcsPrefabInstance\n  prefab \"prefabs/win.qvt\" PrefabBlobAsset\n"
        "entity 4\nremove 5\n");
    ASSERT_FALSE(b.empty());
    EXPECT_TRUE(log.has("scene cook: entity 4 in test.qvt has overrides but no EcsPrefabInstance; they are dropped"))
        << log.text();
    // The model path stands before "win.qvt" in the text but comes last here: the component
    // columns of all blocks add their dependencies before the instances' overrides do.
    EXPECT_EQ(deps(b), (std::vector<std::string>{"prefabs/door.qvt", "prefabs/win.qvt", "models/k.glb"}));
    u32 nb = 0, n = 0;
    const SceneChunkBlock* bl = blocks(b, &nb);
    ASSERT_EQ(nb, 3u) << "same components, other prefab: another block";
    EXPECT_EQ(bl[0].prefab_dep, 0u);
    EXPECT_EQ(bl[0].entity_count, 2u);
    EXPECT_EQ(bl[1].prefab_dep, 1u);
    EXPECT_EQ(bl[2].prefab_dep, SCENE_DEP_NONE);
    const EcsPrefabInstance* pi = rows<EcsPrefabInstance>(columns(bl[0], &n)[0]);
    // Entity 2 names the same prefab as entity 1 and shares both its block and its dependency
    // index.
    EXPECT_EQ(handle_of(pi[1].prefab), 0u);

    const PrefabInstanceBlob* inst = arr<PrefabInstanceBlob>(chunk_of(b)->instances, "PrefabInstanceBlob", &n);
    // Only entity 1 gets a record. Entities 2 and 3 change nothing in their prefabs, and the
    // removal under entity 4 was dropped with the warning above.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(inst[0].instance_sid, 1u);
    EXPECT_EQ(inst[0].prefab_dep, 0u);
    const PrefabOverrideBlob* o = arr<PrefabOverrideBlob>(inst[0].overrides, "PrefabOverrideBlob", &n);
    ASSERT_EQ(n, 2u) << "the unknown type's override is dropped";
    // The target is a stable id inside the prefab, so it is kept as an id and not turned into a
    // location in this chunk.
    EXPECT_EQ(o[0].target_sid, 11u);
    EXPECT_EQ(o[0].data_size, sizeof(CookTestRefs));
    EXPECT_EQ(o[0].flags, SCENE_COLUMN_ASSET_REFS | SCENE_COLUMN_CONVERT);
    const CookTestRefs* row = (const CookTestRefs*)arr<u8>(o[0].row, "u8", &n);
    // Entity 1's location, ((0 << 32) | 0) + 1, happens to equal its stable id.
    EXPECT_EQ(row->target, 1u);
    EXPECT_EQ(handle_of(row->model), 2u);
    u32 s = 0;
    const PrefabFieldSpan* spans = arr<PrefabFieldSpan>(o[0].spans, "PrefabFieldSpan", &s);
    // One span for each field the text sets. The fields value and live are not listed, so they
    // have no span in the row.
    ASSERT_EQ(s, 2u);
    EXPECT_EQ(spans[1].offset, offsetof(CookTestRefs, model));
    // CookTestPlain has neither references nor arrays, so its row needs no conversion.
    EXPECT_EQ(o[1].flags, 0u);
    EXPECT_EQ(((const CookTestPlain*)arr<u8>(o[1].row, "u8", &n))->b, 2.0f);
    EXPECT_EQ(arr<u64>(inst[0].removed, "u64", &n)[0], 14u);
    EXPECT_EQ(arr<PrefabRemovedComponent>(inst[0].removed_components, "PrefabRemovedComponent", &n)[0].target_sid, 15u);
    EXPECT_TRUE(scene_chunk_validate(b.data(), b.size(), "EntityChunkBlobAsset", "instances"));
}

TEST_F(EntityCook, PrefabNeedsExactlyOneRoot) {
    struct Case {
        const char* body;
        u32 roots;
        u64 root_sid;
    };
    // Any EcsParent component makes an entity a non-root, even with parent 0 as in the second
    // case. Two roots fail as well as none, and an empty text counts as none.
    const Case cases[] = {
        {"entity 4\n", 1, 4},
        {"entity 4\ncomponent EcsParent\n  parent 0\n", 0, 0},
        {"entity 4\nentity 5\ncomponent EcsParent\n  parent 4\n", 1, 4},
        {"entity 4\nentity 5\n", 2, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        // The cases log nearly the same message, so an earlier one must not satisfy a later check.
        log.clear();
        const std::vector<u8> b = cook(c.body, true);
        if (c.roots != 1) {
            EXPECT_TRUE(b.empty()) << c.body;
            EXPECT_TRUE(log.has("prefab cook: test.qvt has " + std::to_string(c.roots) +
                                     " root entities (no EcsParent); a prefab has exactly one"))
                << log.text();
            continue;
        }
        ASSERT_FALSE(b.empty()) << c.body;
        const PrefabBlobAsset* p = (const PrefabBlobAsset*)b.data();
        EXPECT_EQ(p->root_sid, c.root_sid);
        // A prefab begins with a chunk whose header names the prefab type, so validation below has
        // to be given that name too.
        EXPECT_EQ(p->chunk.header.asset_type_hash, reflect_type_hash("PrefabBlobAsset"));
        EXPECT_EQ(p->chunk.header.asset_size, b.size());
        EXPECT_TRUE(scene_chunk_validate(b.data(), b.size(), "PrefabBlobAsset", "prefab")) << log.text();
    }
}

// Scans the raw text without cooking it. Indented lines, a tab before the name, a carriage return,
// words after the name and a last line without a newline are all accepted. A "component" without a
// name and the word "components" add nothing.
TEST_F(EntityCook, ComponentHashesFollowTheText) {
    const char text[] = "type X\n---\nentity 1\ncomponent Alpha\r\n  component\tBeta extra\ncomponent\n"
                        "components Gamma\ncomponent Alpha";
    DynArray<u32> list = {};
    list.allocator = &heap.allocator;
    entity_cook_component_hashes(text, sizeof text - 1, &list);
    // Repeated names are kept: Alpha is listed twice.
    ASSERT_EQ(list.length, 3u);
    EXPECT_EQ(list.items[0], reflect_type_hash("Alpha"));
    EXPECT_EQ(list.items[1], reflect_type_hash("Beta"));
    EXPECT_EQ(list.items[2], reflect_type_hash("Alpha"));
}

// Builds the parsed form directly, since text names its components and a record here carries only
// a hash. The hash 0x1234 cannot be turned back into a name, so the warning prints it.
TEST_F(EntityCook, UnknownComponentHashIsLeftOutWithAWarning) {
    // A snapshot-built text whose record names no reflected type.
    BlobBuilder bb;
    blob_builder_begin_with(&bb, 0, nullptr);
    EntityChunkText* root = (EntityChunkText*)blob_builder_alloc(&bb, sizeof(EntityChunkText), 8);
    EntityBlobAsset* e = (EntityBlobAsset*)blob_builder_alloc_array(&bb, &root->entities, sizeof(EntityBlobAsset), 8,
                                                                    reflect_type_hash("EntityBlobAsset"), 1);
    e->stable_id = 3;
    SceneComponentBlob* c = (SceneComponentBlob*)blob_builder_alloc_array(
        &bb, &e->components, sizeof(SceneComponentBlob), 8, reflect_type_hash("SceneComponentBlob"), 1);
    c->stable_type_hash = 0x1234;
    c->data_size = 4;
    // Four data bytes, matching data_size, so the record is well formed apart from its hash.
    blob_builder_alloc_array(&bb, &c->data, 1, 16, reflect_type_hash("u8"), 4);
    std::vector<u8> text(bb.size);
    // Writes exactly bb.size bytes and must run before the builder is ended.
    blob_builder_finish_into(&bb, text.data());
    blob_builder_end(&bb);
    u32 size = 0;
    void* out = entity_chunk_cook_blob((const EntityChunkText*)text.data(), "snapshot", nullptr, &size, &heap.allocator);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(log.has("scene cook: entity 3 in snapshot has component hash 0x1234 that names no reflected type; "
                             "it is left out"))
        << log.text();
    std::vector<u8> b((u8*)out, (u8*)out + size);
    u32 nb = 0;
    const SceneChunkBlock* bl = blocks(b, &nb);
    // The entity survives without the component: it still has its block, which has no columns.
    ASSERT_EQ(nb, 1u);
    EXPECT_EQ(bl[0].columns.size, 0u);
}

}  // namespace


namespace {

// End to end: a cooked chunk, written under the cooked tree, loads through the asset system
// together with the prefab it names.
TEST_F(EntityCook, CookedChunkLoadsWithItsPrefab) {
    os_init();
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    const std::string dir = qv_test_make_temp_dir("cook_load");
    // Asset paths are relative to the working directory, which belongs to the whole process, so
    // the previous one is restored at the end.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::vector<u8> prefab =
        cook("entity 4\ncomponent CookTestPlain\n  a 7\nentity 5\ncomponent EcsParent\n  parent 4\n", true);
    const std::vector<u8> chunk = cook(
        "entity 1\ncomponent EcsPrefabInstance\n  prefab \"prefabs/door.qvt\" PrefabBlobAsset\n"
        "override 5 CookTestPlain\n  a 9\n");
    ASSERT_FALSE(prefab.empty());
    ASSERT_FALSE(chunk.empty());
    // The file writes below need their directories to exist.
    asset_ensure_parent_dir("cooked/prefabs/door.qva", &heap.allocator);
    asset_ensure_parent_dir("cooked/levels/a/chunk_0.qva", &heap.allocator);
    ASSERT_TRUE(os_write_file("cooked/prefabs/door.qva", prefab.data(), prefab.size()));
    ASSERT_TRUE(os_write_file("cooked/levels/a/chunk_0.qva", chunk.data(), chunk.size()));
    AssetSystem* a = asset_system_create(nullptr);
    AssetLoadDesc d = {};
    // The load path leaves out the "cooked/" directory under which the file was written.
    d.path = "levels/a/chunk_0.qva";
    const AssetHandle h = asset_load(a, &d);
    // One frame on a single lane: update first, then commit with a lane count of 1. The chunk and
    // the prefab it depends on must both be ready after this one frame.
    asset_lane_update(a, 0);
    asset_commit(a, 1);
    EXPECT_TRUE(asset_is_ready(a, h)) << log.text();
    const AssetEntry* e = asset_get_entry(a, h);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->dep_count, 1u);
    // The chunk names "prefabs/door.qvt"; the asset system resolves that source name to the cooked
    // file.
    EXPECT_STREQ(asset_get_path(a, e->dep_handles[0]), "cooked/prefabs/door.qva");
    EXPECT_TRUE(asset_is_ready(a, e->dep_handles[0]));
    const PrefabBlobAsset* p = (const PrefabBlobAsset*)asset_get_data(a, e->dep_handles[0]);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->root_sid, 4u);
    asset_system_destroy(a);
    ASSERT_EQ(chdir(previous), 0);
}

}  // namespace

namespace {

// Stored fingerprints of whole cooked blobs (a scene chunk with instances, overrides and
// removals, and a prefab with nested parts): a change of any byte fails here.
TEST_F(EntityCook, CookedBytesAreUnchanged) {
    // The text also holds irregular lines: a "remove" without an id, an indented "entity 9", an id
    // with leading zeros and the id "4x2". How the parser treats them is part of the fingerprint.
    const std::vector<u8> chunk = cook(
        "entity 1\ncomponent EcsPrefabInstance\n  prefab \"prefabs/door.qvt\" PrefabBlobAsset\n"
        "override 11 CookTestRefs\n  target 1\n  model \"models/k.glb\" X\n"
        "override 12 NoSuchType\n"
        "override 13 CookTestPlain\n  a 3\n  b 2\n"
        "remove 14\nremove\nremove_component 15 CookTestPlain\n"
        "entity 2\ncomponent CookTestPlain\n  a 7\n  b 0.25\ncomponent NoSuchType\n  x 1\n"
        "component CookTestLists\n  values [1, 2, 3]\n"
        "  entity 9\n"
        "entity 00003\ncomponent CookTestRefs\n  target 2\n  model \"models/m.glb\" X\n"
        "entity 4x2\ncomponent CookTestPlain\n  a 1\n");
    const std::vector<u8> prefab = cook(
        "entity 4\ncomponent CookTestPlain\n  a 7\n"
        "entity 5\ncomponent EcsParent\n  parent 4\ncomponent CookTestRefs\n  target 4\n  model \"models/m.glb\" X\n"
        "entity 6\ncomponent EcsParent\n  parent 5\ncomponent EcsPrefabInstance\n  prefab \"prefabs/win.qvt\" "
        "PrefabBlobAsset\noverride 21 CookTestPlain\n  a 1\n",
        true);
    ASSERT_FALSE(chunk.empty()) << log.text();
    ASSERT_FALSE(prefab.empty()) << log.text();
    // The size is checked apart from the hash, so a failure shows whether the layout grew or only
    // the contents changed.
    EXPECT_EQ(chunk.size(), 1092u);
    // The blob contains type hashes and raw rows, so renaming a cooked test component or changing
    // its layout alters this value as well. On failure the message prints the new hash in
    // hexadecimal.
    EXPECT_EQ(wyhash(chunk.data(), chunk.size(), 0), 0x2dd88018d1b733b1ull) << std::hex << wyhash(chunk.data(), chunk.size(), 0);
    EXPECT_EQ(prefab.size(), 720u);
    EXPECT_EQ(wyhash(prefab.data(), prefab.size(), 0), 0x8a90eec929cc7773ull) << std::hex << wyhash(prefab.data(), prefab.size(), 0);
}

}  // namespace
