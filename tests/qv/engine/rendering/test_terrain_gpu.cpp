// The terrain chunk's textures and material properties on the test device.
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/qv/engine/rendering/terrain_test_assets.h"

namespace {

// Words: heightmap 0, chunk_world_size 1..2, chunk_world_origin 3..4, height_base 5, height_scale 6,
// texel_size 7, splatmap_count 8, layer_count 9, layer_uv_scales 12..19 (two vec4), layers 20..27.
MaterialDesc* terrain_test_material_desc() {
    static const char* buffers[] = {"_MaterialData", nullptr};
    static const char* textures[] = {"heightmap", nullptr};
    MaterialDesc* d = new MaterialDesc();
    d->pipeline = renderer_test_pipeline("terrain_test_material", buffers, textures);
    d->material_data_size = 28;
    const MaterialPropertyDesc props[] = {
        renderer_test_property("heightmap", MAT_PROP_TEXTURE, 0, 0, MAT_TEXTURE_2D, TEX_DEFAULT_BLACK),
        renderer_test_property("chunk_world_size", MAT_PROP_VEC2, 1),
        renderer_test_property("chunk_world_origin", MAT_PROP_VEC2, 3),
        renderer_test_property("height_base", MAT_PROP_FLOAT, 5),
        renderer_test_property("height_scale", MAT_PROP_FLOAT, 6),
        renderer_test_property("texel_size", MAT_PROP_FLOAT, 7),
        renderer_test_property("splatmap_count", MAT_PROP_UINT, 8),
        renderer_test_property("layer_count", MAT_PROP_UINT, 9),
        renderer_test_property("layer_uv_scales", MAT_PROP_VEC4, 12, 2),
        renderer_test_property("layers", MAT_PROP_TEXTURE, 20, 8),
    };
    d->property_count = sizeof props / sizeof props[0];
    for (u32 i = 0; i < d->property_count; ++i) d->properties[i] = props[i];
    return d;
}

class TerrainMaterialTest : public RendererMaterialTest {
protected:
    void SetUp() override {
        RendererMaterialTest::SetUp();
        if (dev) terrain_desc = terrain_test_material_desc();
    }
    void TearDown() override {
        delete terrain_desc;
        RendererMaterialTest::TearDown();
    }
    MaterialDesc* terrain_desc = nullptr;
};

TEST_F(TerrainMaterialTest, RawHeightsWritePlacementHeightmapAndZeroCounts) {
    if (!dev) GTEST_SKIP() << "no GPU device";
    TestArena arena;
    TerrainSystem* t = terrain_system_create(&arena.allocator, TerrainSystemDesc{});
    const u64 h = renderer_create_material(&m, terrain_desc);
    const std::vector<u32> before(words(h), words(h) + 28);
    std::vector<u16> heights(64 * 64, 1000);
    TerrainChunkDesc d = {};
    d.heights = heights.data();
    d.resolution = 64;
    d.world_width = 128.0f;
    d.world_depth = 96.0f;
    d.height_scale = 50.0f;
    d.origin = vec2{-64.0f, 10.0f};
    d.base_height = -3.0f;
    d.material = h;
    const u32 c = terrain_chunk_create(t, &d);
    terrain_chunk_bind_material(t, &m, c);
    EXPECT_NE(terrain_get_chunk(t, c)->heightmap.generation, 0u);
    EXPECT_NE(words(h)[0], before[0]) << "the heightmap replaces the default texture";
    const f32 want[] = {128.0f, 96.0f, -64.0f, 10.0f, -3.0f, 50.0f, 1.0f / 64.0f};
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(word_f(h, 1 + i), want[i]) << i;
    EXPECT_EQ(words(h)[8], 0u);
    EXPECT_EQ(words(h)[9], 0u);
    for (u32 i = 12; i < 20; ++i) EXPECT_EQ(words(h)[i], 0u) << i;
    for (u32 i = 20; i < 28; ++i) EXPECT_EQ(words(h)[i], before[i]) << "no layers: " << i;
    terrain_system_destroy(t);
    renderer_release_material(&m, h);
}

TEST_F(TerrainMaterialTest, FiveLayersWriteTwoScaleElements) {
    if (!dev) GTEST_SKIP() << "no GPU device";
    TerrainAssetFixture f;
    f.texture("height", 8, 8, 8 * 8 * 2);
    const u64 h = renderer_create_material(&m, terrain_desc);
    const u32 c = f.chunk(f.terrain("height", 0, 5, 0), h);
    ASSERT_NE(c, TERRAIN_CHUNK_NONE);
    const std::vector<u32> before(words(h), words(h) + 28);
    terrain_chunk_bind_material(f.t, &m, c);
    EXPECT_EQ(words(h)[9], 5u);
    const f32 scales[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(word_f(h, 12 + i), scales[i]) << i;
    for (u32 i = 20; i < 28; ++i) EXPECT_EQ(words(h)[i], before[i]) << "layers without maps stay unset: " << i;
    renderer_release_material(&m, h);
}

}  // namespace
