// The type table and its simple entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/qv/engine/assets/asset_test_util.h"
#include "tests/support/log_capture.h"

namespace {

// Tests here create and destroy their own asset system, while the lane member stays in place for
// the whole test body. The loading tests write their files, request a batch of assets, run one
// frame, then compare the handles written into the blobs with the dependency lists of the entries.
class AssetTypes : public AssetDirTest {
protected:
    TestLaneScope lane;
};

// A root of `root_size` bytes whose array at `array_field` holds elements with references at
// the given offsets (paths in element order, refs_per_element each).
std::vector<u8> make_ref_array(const char* type, u32 root_size, u32 array_field, const char* elem_type, u32 elem_size,
                               const std::vector<u32>& ref_offsets, const std::vector<std::string>& paths) {
    BlobBytes w;
    w.grow(root_size);
    // ref_offsets must not be empty, because its size is the divisor. Six paths with two offsets
    // make three elements; paths short of a full element are dropped by the integer division, and
    // no paths give an empty array.
    const u32 per = (u32)ref_offsets.size();
    const u32 count = (u32)paths.size() / per;
    // The array starts directly behind the root with no rounding, so callers pass root sizes that
    // are already multiples of 4.
    const u32 arr = root_size;
    w.grow(arr + count * elem_size);
    for (u32 i = 0; i < count; i++) {
        // Path i * per + k belongs to reference k of element i: with two offsets, path 5 goes to
        // the second reference of element 2.
        for (u32 k = 0; k < per; k++) w.string_blob(arr + i * elem_size + ref_offsets[k], paths[i * per + k]);
    }
    w.blob_ptr(array_field, arr, count * elem_size, elem_size, elem_type);
    return w.finish(type);
}

// The reference is fixed at byte 56. An extra_at of 0 means no extra field, so a value cannot be
// placed at offset 0; the audio clips use 80 for their format.
std::vector<u8> make_single_ref(const char* type, u32 root_size, const std::string& path, u32 extra_at = 0,
                                u32 extra = 0) {
    BlobBytes w;
    w.grow(root_size);
    if (extra_at) w.put<u32>(extra_at, extra);
    w.string_blob(56, path);
    return w.finish(type);
}

// Points into the loaded data itself, so it sees the handle the loader wrote there.
const BlobAssetRef* ref_at(AssetSystem* a, AssetHandle h, u32 offset) {
    return (const BlobAssetRef*)((const u8*)asset_get_data(a, h) + offset);
}

// The handle of a reference (4-aligned inside blobs), read as a value.
AssetHandle handle_at(AssetSystem* a, AssetHandle h, u32 offset) {
    AssetHandle v;
    memcpy(&v, (const u8*)asset_get_data(a, h) + offset + offsetof(BlobAssetRef, handle), sizeof v);
    return v;
}

}  // namespace

TEST_F(AssetTypes, BuiltinTableOrderAndFlags) {
    AssetSystem* a = asset_system_create(nullptr);
    const char* names[] = {"ModelBlobAsset",          "MaterialBlobAsset",       "TextureBlobAsset",
                           "AnimationBlobAsset",      "AssetCatalogBlob",        "ClothAuthoringBlobAsset",
                           "ExpressionSetBlobAsset",  "IkRigBlobAsset",          "LipSyncProfileBlobAsset",
                           "UIFontBlobAsset",         "UIFontPageBlobAsset",     "UIFontFamilyBlobAsset",
                           "AudioClipBlobAsset",      "SplatSceneBlobAsset",     "SceneBlobAsset",
                           "EntityChunkBlobAsset",    "PrefabBlobAsset",         "MaterialShaderBlobAsset",
                           "NnGraphBlobAsset",        "ParticleMaterialShaderBlobAsset", "ParticleMaterialBlobAsset",
                           "TerrainBlobAsset",        "HdrEnvironmentBlobAsset", "VfxBlobAsset"};
    ASSERT_EQ(a->type_count, 24u);
    for (u32 i = 0; i < 24; i++) {
        EXPECT_EQ(a->types[i].type_key, (u64)reflect_type_hash(names[i])) << names[i];
        // The flagged entries are AnimationBlobAsset, UIFontPageBlobAsset, EntityChunkBlobAsset
        // and PrefabBlobAsset.
        const b32 flagged = i == 3 || i == 10 || i == 15 || i == 16;
        EXPECT_EQ(a->types[i].flags, flagged ? 1u : 0u) << names[i];
        EXPECT_NE(a->types[i].load, nullptr);
    }
    EXPECT_EQ(asset_find_type(a, 12345), nullptr);
    // Flagging an unknown key must change nothing; the sum below stays at the 4 flags counted
    // above.
    asset_type_set_flag(a, 12345);
    u32 flags = 0;
    for (u32 i = 0; i < 24; i++) flags += a->types[i].flags;
    EXPECT_EQ(flags, 4u);
    asset_register_type(a, reflect_type_hash("SceneBlobAsset"), nullptr, nullptr);  // duplicates are not checked
    // The lookup returns the first match, so a second registration takes a slot but does not
    // replace the built-in entry.
    EXPECT_EQ(asset_find_type(a, reflect_type_hash("SceneBlobAsset")), &a->types[14]);
    EXPECT_EQ(a->type_count, 25u);
    asset_system_destroy(a);

    AssetSystemDesc d = {};
    // A bare system starts with neither built-in types nor a catalog.
    d.bare = 1;
    a = asset_system_create(&d);
    EXPECT_EQ(a->type_count, 0u);
    EXPECT_EQ(a->catalog, 0u);
    asset_system_destroy(a);
}

TEST_F(AssetTypes, SceneChunksFontsAndEffectsGetTheirHandles) {
    for (int i = 0; i < 3; i++) write_file("cooked/chunks/c" + std::to_string(i) + ".qva", make_node(40 + i, {}));
    write_file("cooked/fonts/a.qva", make_node(1, {}));
    write_file("cooked/fonts/b.qva", make_node(2, {}));
    write_file("cooked/tex/t.qva", make_node(3, {}));
    write_file("cooked/mat/m.qva", make_node(4, {}));
    // Requested as .qvt, the chunks are found as the cooked .qva files written above.
    write_file("cooked/scene.qva", make_ref_array("SceneBlobAsset", 80, 64, "SceneChunkRef", 48, {0},
                                                  {"chunks/c0.qvt", "chunks/c1.qvt", "chunks/c2.qvt"}));
    write_file("cooked/empty_scene.qva", make_ref_array("SceneBlobAsset", 80, 64, "SceneChunkRef", 48, {0}, {}));
    write_file("cooked/family.qva", make_ref_array("UIFontFamilyBlobAsset", 80, 64, "FontStyleEntry", 28, {4},
                                                   {"fonts/a.qva", "fonts/b.qva"}));
    // The missing file sits between two good ones, and the family as a whole must fail.
    write_file("cooked/bad_family.qva", make_ref_array("UIFontFamilyBlobAsset", 80, 64, "FontStyleEntry", 28, {4},
                                                       {"fonts/a.qva", "fonts/missing.qva", "fonts/b.qva"}));
    write_file("cooked/vfx.qva", make_ref_array("VfxBlobAsset", 80, 64, "VfxElemBlob", 392, {4, 368},
                                                {"tex/t.qva", "", "", "", "", "mat/m.qva"}));
    // Elements of the wrong declared type: nothing is listed and nothing written.
    write_file("cooked/vfx_wrong.qva", make_ref_array("VfxBlobAsset", 80, 64, "SceneChunkRef", 392, {4, 368},
                                                      {"tex/t.qva", "mat/m.qva"}));
    TestLogCapture log;
    AssetSystem* a = asset_system_create(nullptr);
    // The leaf files come from make_node, so their type is added before the loads are requested.
    register_test_node(a);
    const AssetHandle scene = asset_test_load(a, "scene.qva");
    const AssetHandle empty = asset_test_load(a, "empty_scene.qva");
    const AssetHandle family = asset_test_load(a, "family.qva");
    const AssetHandle bad_family = asset_test_load(a, "bad_family.qva");
    const AssetHandle vfx = asset_test_load(a, "vfx.qva");
    const AssetHandle vfx_wrong = asset_test_load(a, "vfx_wrong.qva");
    asset_test_frame(a);
    ASSERT_TRUE(asset_is_ready(a, scene));
    const AssetEntry* e = asset_get_entry(a, scene);
    ASSERT_EQ(e->dep_count, 3u);
    for (u32 i = 0; i < 3; i++) {
        // Elements begin where the 80-byte root ends, so chunk 2 has its reference at 80 + 96 =
        // 176.
        EXPECT_EQ(handle_at(a, scene, 80 + 48 * i), e->dep_handles[i]);
        EXPECT_STREQ(asset_get_path(a, e->dep_handles[i]), ("cooked/chunks/c" + std::to_string(i) + ".qva").c_str());
        // Resolving the reference leads to the chunk's own blob, which starts with the magic.
        EXPECT_EQ(*(const u32*)asset_ref_get(a, ref_at(a, scene, 80 + 48 * i)) , 0u + (u32)BLOB_ASSET_MAGIC);
    }
    EXPECT_TRUE(asset_is_ready(a, empty));
    EXPECT_EQ(asset_get_entry(a, empty)->dep_count, 0u);
    ASSERT_TRUE(asset_is_ready(a, family));
    EXPECT_EQ(handle_at(a, family, 80 + 4), asset_get_entry(a, family)->dep_handles[0]);
    // An entry is 28 bytes with its reference at 4, so the second one is at 80 + 28 + 4 = 112.
    EXPECT_EQ(handle_at(a, family, 80 + 28 + 4), asset_get_entry(a, family)->dep_handles[1]);
    EXPECT_EQ(asset_get_state(a, bad_family), (u32)ASSET_STATE_FAILED);
    ASSERT_TRUE(asset_is_ready(a, vfx));
    const AssetEntry* v = asset_get_entry(a, vfx);
    ASSERT_EQ(v->dep_count, 2u);
    EXPECT_EQ(handle_at(a, vfx, 80 + 4), v->dep_handles[0]);
    // Empty references take no place in the dependency list, so handles have to be matched to the
    // non-empty ones only: the second dependency belongs to element 2, at 80 + 784 + 368 = 1232,
    // and not to the empty reference checked next.
    EXPECT_EQ(handle_at(a, vfx, 80 + 2 * 392 + 368), v->dep_handles[1]);
    EXPECT_EQ(handle_at(a, vfx, 80 + 368), 0u);
    EXPECT_STREQ(asset_get_path(a, v->dep_handles[1]), "cooked/mat/m.qva");
    EXPECT_TRUE(asset_is_ready(a, vfx_wrong));
    EXPECT_EQ(asset_get_entry(a, vfx_wrong)->dep_count, 0u);
    asset_system_destroy(a);
}

TEST_F(AssetTypes, SingleReferenceTypes) {
    // Audio clip: the ".wav" (format 0) or ".qoa" (format 2) file beside it, looked up on disk.
    write_file("assets/sfx/hit.wav", {'R', 'I', 'F', 'F'});
    write_file("cooked/clip.qva", make_single_ref("AudioClipBlobAsset", 88, "/sfx/hit", 80, 0));
    // Format 2 asks for hit.qoa, which is not written, so the wav beside it must not be picked
    // instead.
    write_file("cooked/clip_qoa.qva", make_single_ref("AudioClipBlobAsset", 88, "/sfx/hit", 80, 2));
    // An environment may have no cube: an empty path lists nothing and the asset still becomes
    // ready.
    write_file("cooked/env.qva", make_single_ref("HdrEnvironmentBlobAsset", 96, ""));
    write_file("cooked/env_cube.qva", make_single_ref("HdrEnvironmentBlobAsset", 96, "cubes/sky"));
    write_file("cooked/cubes/sky.ktx", {'K', 'T', 'X'});
    write_file("cooked/splat.qva", make_single_ref("SplatSceneBlobAsset", 168, ""));
    TestLogCapture log;
    AssetSystem* a = asset_system_create(nullptr);
    const AssetHandle clip = asset_test_load(a, "clip.qva");
    const AssetHandle clip_qoa = asset_test_load(a, "clip_qoa.qva");
    const AssetHandle env = asset_test_load(a, "env.qva");
    const AssetHandle env_cube = asset_test_load(a, "env_cube.qva");
    const AssetHandle splat = asset_test_load(a, "splat.qva");
    asset_test_frame(a);
    ASSERT_TRUE(asset_is_ready(a, clip));
    const AssetEntry* c = asset_get_entry(a, clip);
    ASSERT_EQ(c->dep_count, 1u);
    EXPECT_STREQ(asset_get_path(a, c->dep_handles[0]), "assets/sfx/hit.wav");  // exact: no mapper
    EXPECT_EQ(handle_at(a, clip, 56), c->dep_handles[0]);
    u32 size = 0;
    // The payload is the raw file, so its size is the 4 bytes written above.
    EXPECT_NE(asset_ref_get_payload(a, ref_at(a, clip, 56), &size), nullptr);
    EXPECT_EQ(size, 4u);
    // No ".qoa" on disk: warned, nothing listed, ready with the reference untouched.
    ASSERT_TRUE(asset_is_ready(a, clip_qoa));
    EXPECT_EQ(asset_get_entry(a, clip_qoa)->dep_count, 0u);
    EXPECT_EQ(handle_at(a, clip_qoa, 56), 0u);
    EXPECT_TRUE(log.has(LOG_WARN, "assets", "audio clip dep: no audio file found for /sfx/hit"));
    EXPECT_TRUE(asset_is_ready(a, env));
    EXPECT_EQ(asset_get_entry(a, env)->dep_count, 0u);
    ASSERT_TRUE(asset_is_ready(a, env_cube));
    // The blob names cubes/sky without an extension; the listed dependency has .ktx added.
    EXPECT_STREQ(asset_get_path(a, asset_get_entry(a, env_cube)->dep_handles[0]), "cooked/cubes/sky.ktx");
    // The splat payload is listed even with an empty path; ".splatbin" alone names no file.
    EXPECT_EQ(asset_get_entry(a, splat)->dep_count, 1u);
    EXPECT_EQ(asset_get_state(a, splat), (u32)ASSET_STATE_FAILED);

    // Fetched over HTTP (or from memory) the clip lists its candidate without looking.
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    std::vector<u8> blob = make_single_ref("AudioClipBlobAsset", 88, "/nowhere/x", 80, 2);
    AssetDepList list = {};
    // The callback is run directly with remote set to 1. With the same format and no file on disk,
    // the load above listed nothing.
    asset_find_type(a, reflect_type_hash("AudioClipBlobAsset"))->deps(&list, blob.data(), (u32)blob.size(), 1, &s.allocator);
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.items[0].path, "/nowhere/x.qoa");
    EXPECT_EQ(list.items[0].exact, 1u);
    // Released only after the list has been read, since its storage comes from this scratch
    // allocator.
    tctx_temp_end(&s.temp);
    asset_system_destroy(a);
}

TEST_F(AssetTypes, ChunksAndPrefabsListTheirHeaderDependencies) {
    write_file("cooked/d0.qva", make_node(1, {}));
    // The same dependency twice, to show that the header list is kept as written: two slots
    // sharing one handle.
    write_file("cooked/chunk.qva", make_node(0, {"d0.qva", "d0.qva"}, "EntityChunkBlobAsset"));
    write_file("cooked/prefab.qva", make_node(0, {"d0.qva", ""}, "PrefabBlobAsset"));
    TestLogCapture log;
    AssetSystem* a = asset_system_create(nullptr);
    const AssetHandle chunk = asset_test_load(a, "chunk.qva");
    const AssetHandle prefab = asset_test_load(a, "prefab.qva");
    asset_test_frame(a);
    ASSERT_TRUE(asset_is_ready(a, chunk));
    EXPECT_EQ(asset_get_entry(a, chunk)->dep_count, 2u);
    EXPECT_EQ(asset_get_entry(a, chunk)->dep_handles[0], asset_get_entry(a, chunk)->dep_handles[1]);
    // The data handed out is the loaded payload itself, not a copy.
    EXPECT_EQ(asset_get_data(a, chunk), asset_get_entry(a, chunk)->payload);
    // An empty dependency string is requested too, and fails the prefab.
    EXPECT_EQ(asset_get_entry(a, prefab)->dep_count, 2u);
    // The empty references of the effect are skipped, but an empty header string counts as a
    // dependency, and its failure fails the owner.
    EXPECT_EQ(asset_get_state(a, prefab), (u32)ASSET_STATE_FAILED);
    asset_system_destroy(a);
}
