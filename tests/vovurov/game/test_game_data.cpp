// The game's cooked data as the build leaves it next to the program: the main scene's camera and
// sun, and the catalog of everything cooked.
#include <math.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/ecs/transform/ecs_transform.h"
#include "qv/src/engine/import/gltf_material.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/material_asset.h"
#include "qv/src/engine/rendering/material_shader_blobs.h"
#include "qv/src/engine/rendering/renderer_material_blob.h"
#include "qv/src/engine/scene/scene.h"
#include "qv/src/engine/font/font_source.h"
#include "qv/src/lib/thread_context.h"
#include "tests/qv/entrypoint/shell_double_run.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_files.h"

namespace {

std::string cooked(const std::string& path) { return test_read_file(std::string(VOVUROV_COOKED_DIR) + "/" + path); }

template <typename T>
const T* only_row(const std::string& chunk, const char* component) {
    const void* rows[2] = {};
    const u32 n = scene_chunk_component_rows((const EntityChunkBlobAsset*)chunk.data(), reflect_type_hash(component),
                                             (u32)sizeof(T), rows, 2);
    EXPECT_EQ(n, 1u) << component;
    return n == 1 ? (const T*)rows[0] : nullptr;
}

// The camera stands at (0, 3, 18) looking at (0, 2, 0); the sun is a directional light with a
// transform whose turn points the sky's default sun direction (0.5, 0.7071068, 0.5) at the scene.
TEST(GameData, TheMainSceneHoldsTheCameraAndTheSun) {
    const std::string scene = cooked("vovurov/main.qva");
    ASSERT_GE(scene.size(), sizeof(SceneBlobAsset));
    EXPECT_EQ(((const BlobAssetHeader*)scene.data())->asset_type_hash, reflect_type_hash("SceneBlobAsset"));
    const std::string chunk = cooked("vovurov/main/chunk_0.qva");
    ASSERT_GE(chunk.size(), sizeof(EntityChunkBlobAsset));

    const Camera* camera = only_row<Camera>(chunk, "Camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->pos.x, 0.0f);
    EXPECT_FLOAT_EQ(camera->pos.y, 3.0f);
    EXPECT_FLOAT_EQ(camera->pos.z, 18.0f);
    Camera looking = *camera;
    vec3 forward;
    camera_forward(&forward, &looking);
    const f32 len = sqrtf(1.0f + 18.0f * 18.0f);  // toward (0, 2, 0): (0, -1, -18)
    EXPECT_NEAR(forward.x, 0.0f, 1e-5f);
    EXPECT_NEAR(forward.y, -1.0f / len, 1e-5f);
    EXPECT_NEAR(forward.z, -18.0f / len, 1e-5f);

    ASSERT_NE(only_row<EcsDirectionalLight>(chunk, "EcsDirectionalLight"), nullptr);
    const WorldTransform* sun = only_row<WorldTransform>(chunk, "WorldTransform");
    ASSERT_NE(sun, nullptr);
    // The light shines along its turned +z, away from the sun.
    const EcsQuat q = sun->rotation;
    const vec3 shine = {2.0f * (q.x * q.z + q.y * q.w), 2.0f * (q.y * q.z - q.x * q.w),
                        q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z};
    EXPECT_NEAR(shine.x, -0.5f, 1e-5f);
    EXPECT_NEAR(shine.y, -0.70710677f, 1e-5f);
    EXPECT_NEAR(shine.z, -0.5f, 1e-5f);
}

// Every cooked file is in the catalog with the root type its header names, the eight primitives,
// the scene and its chunk and the Old Stone's materials among them.
TEST(GameData, TheCatalogListsEveryCookedFileWithItsType) {
    const std::string bytes = cooked("catalog.qva");
    ASSERT_GE(bytes.size(), sizeof(AssetCatalogBlob));
    const AssetCatalogBlob* catalog = (const AssetCatalogBlob*)bytes.data();
    EXPECT_EQ(catalog->header.asset_type_hash, reflect_type_hash("AssetCatalogBlob"));
    const u32 n = blob_ptr_count(&catalog->entries);
    const AssetCatalogEntryBlob* entries = (const AssetCatalogEntryBlob*)blob_ptr_get(
        &catalog->entries, "AssetCatalogEntryBlob", reflect_type_hash("AssetCatalogEntryBlob"),
        sizeof(AssetCatalogEntryBlob));
    std::map<std::string, u64> listed;
    for (u32 i = 0; i < n; i++) {
        const std::string path = blob_string_get(&entries[i].path);
        ASSERT_EQ(path.rfind("cooked/", 0), 0u) << path;
        const std::string file = cooked(path.substr(7));
        ASSERT_GE(file.size(), sizeof(BlobAssetHeader)) << path;
        EXPECT_EQ(((const BlobAssetHeader*)file.data())->asset_type_hash, entries[i].type_id) << path;
        listed[path] = entries[i].type_id;
    }
    const u64 model = reflect_type_hash("ModelBlobAsset");
    for (const char* shape : {"cube", "sphere", "hemisphere", "cylinder", "cone", "wedge", "torus", "capsule"}) {
        const std::string path = std::string("cooked/engine/primitives/") + shape + "/" + shape + ".qva";
        ASSERT_EQ(listed.count(path), 1u) << path;
        EXPECT_EQ(listed[path], model) << path;
    }
    EXPECT_EQ(listed["cooked/vovurov/main.qva"], reflect_type_hash("SceneBlobAsset"));
    EXPECT_EQ(listed["cooked/vovurov/main/chunk_0.qva"], reflect_type_hash("EntityChunkBlobAsset"));
    for (const char* m : {"stage_grass", "stage_trim", "stage_plat_glow", "stage_stone", "stage_rock", "stage_rock_light",
                          "stage_plat", "stage_support", "stage_far", "stage_far_dark"}) {
        EXPECT_EQ(listed[std::string("cooked/vovurov/materials/") + m + ".qva"], reflect_type_hash("MaterialBlobAsset"))
            << m;
    }
}

// The standard material's compiled variant is cooked for the plain renderer, the G-buffer and the
// temporal upscaler, each where a material asset of that mode looks for it, byte for byte the
// program's own; so a game that turns the G-buffer or the upscaler on still finds its stage's
// materials.
TEST(GameData, TheStandardMaterialIsCookedForEveryRendererMode) {
    struct Mode {
        b32 gbuffer, taau;
        const ShaderVariantBlobAsset* blob;
    };
    const Mode modes[] = {{0, 0, standard_static_variant_blob()},
                          {1, 0, standard_static_gbuffer_variant_blob()},
                          {1, 1, standard_static_taau_variant_blob()}};
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    std::map<std::string, int> seen;
    for (const Mode& m : modes) {
        AssetDepRef items[3] = {};
        ASSERT_EQ(material_pass_deps(items, 0, "/shaders/renderer/standard.glsl", nullptr, 0, m.gbuffer, m.taau, 0,
                                     RENDERER_ALPHA_COVERAGE_OFF, &scratch.allocator),
                  3u);
        const std::string path = items[1].path;
        ASSERT_EQ(path.rfind("cooked/shaders/standard_", 0), 0u) << path;
        ++seen[path];
        const std::string file = cooked(path.substr(7));
        const u64 size = ((const BlobAssetHeader*)m.blob)->asset_size;
        ASSERT_EQ(file.size(), size) << path;
        EXPECT_EQ(memcmp(file.data(), m.blob, size), 0) << path;
        const u32 mask = m.taau ? 0x2bu : m.gbuffer ? 0x7u : 0x1u;  // the targets each mode writes
        EXPECT_EQ(((const ShaderVariantBlobAsset*)file.data())->fs_output_mask, mask) << path;
    }
    EXPECT_EQ(seen.size(), 3u) << "each mode has a name of its own";
    tctx_temp_end(&scratch.temp);
}

// The cook handed a hostile font, once under a plain name and once under a name holding a line
// feed (and a file it has no cook for, named so too): each font is the source's one refusal with
// the name escaped, nothing vaguer after it; no line of the output begins with the text after a
// line feed; the cook fails.
TEST(GameData, TheCookSaysAHostileFontInOneLineAndNoNameForgesOne) {
    const std::string dir = qv_test_make_temp_dir("vovurov_cook_hostile");
    const std::string fonts = dir + "/assets/fonts/";
    ASSERT_EQ(mkdir((dir + "/assets").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(fonts.c_str(), 0700), 0);
    const std::string hostile = test_read_file(qv_test_source_path("tests/fuzz/corpus/fuzz_font_outline/cff_index_overrun"));
    ASSERT_FALSE(hostile.empty());
    const std::string plain = fonts + "hostile.ttf", evil = fonts + "evil\n[T0: INFO 0.0s] forged line.ttf";
    const std::string other = dir + "/notes\n[T0: INFO 0.0s] forged.bin";
    for (const std::string& p : {plain, evil, other}) test_write_file(p, hostile);
    const ProcessRun r = run_program(VOVUROV_COOK_PATH, {dir + "/out", plain, evil, other}, {});
    EXPECT_TRUE(r.exited(1)) << r.out;
    const char* why = "an INDEX whose offsets are not 1 to 4 bytes";
    const std::string evil_shown = fonts + "evil\\x0a[T0: INFO 0.0s] forged line.ttf";
    EXPECT_TRUE(r.has(qv_test_msg(FONT_SOURCE_MSG_REFUSED, plain.c_str(), why))) << r.out;
    EXPECT_TRUE(r.has(qv_test_msg(FONT_SOURCE_MSG_REFUSED, evil_shown.c_str(), why))) << r.out;
    EXPECT_TRUE(r.has("vovurov_cook: no cook for " + dir + "/notes\\x0a[T0: INFO 0.0s] forged.bin")) << r.out;
    EXPECT_EQ(r.out.find("\n[T0: INFO 0.0s] forged"), std::string::npos) << r.out;
    u32 hostile_lines = 0, lines = 0;
    for (size_t at = 0; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        lines++;
        hostile_lines += line.find("hostile.ttf") != std::string::npos;
        at = end == std::string::npos ? r.out.size() : end + 1;
    }
    EXPECT_EQ(hostile_lines, 1u) << r.out;
    EXPECT_EQ(lines, 3u) << r.out;
}

// The shadow pass the import gives a dropped model's alpha-tested materials is cooked where its
// material asset looks for it: its material shader (the standard material's words, which the pass
// reads) and its one compiled variant (shadow passes take no keywords), byte for byte the
// program's own, with both its stages.
TEST(GameData, TheCutOutShadowPassOfImportedMaterialsIsCooked) {
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    AssetDepRef items[3] = {};
    ASSERT_EQ(material_pass_deps(items, 0, GLTF_STANDARD_SHADOW_CUTOUT_SHADER, nullptr, 0, 0, 0, 0,
                                 RENDERER_ALPHA_COVERAGE_OFF, &scratch.allocator),
              3u);
    struct File {
        std::string path;
        const void* blob;
    };
    const File files[] = {{"shaders/standard_shadow_cutout_material.qva", material_shader_blob_standard()},
                          {std::string(items[1].path).substr(7), standard_shadow_cutout_variant_blob()}};
    EXPECT_STREQ(items[0].path, "/shaders/standard_shadow_cutout_material.qvt");
    for (const File& f : files) {
        const std::string file = cooked(f.path);
        const u64 size = ((const BlobAssetHeader*)f.blob)->asset_size;
        ASSERT_EQ(file.size(), size) << f.path;
        EXPECT_EQ(memcmp(file.data(), f.blob, size), 0) << f.path;
    }
    const ShaderVariantBlobAsset* variant = standard_shadow_cutout_variant_blob();
    EXPECT_TRUE(variant->has_vs && variant->has_fs);
    tctx_temp_end(&scratch.temp);
}

}  // namespace
