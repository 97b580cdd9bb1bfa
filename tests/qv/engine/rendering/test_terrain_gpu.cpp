// The terrain chunk's upload steps on the test device: its textures, the material properties
// written from them, and the layer texture arrays.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/formats/png_write.h"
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
    // The table below ends with eight texture words starting at word 20, so 20 + 8 = 28 words
    // cover every property. A property added past word 27 needs this size raised with it, and the
    // tests' snapshots of 28 words as well.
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

// The material system lent to a renderer record (no frame behind it) for the chunk's material
// steps, and given back before it is released.
class TerrainMaterialTest : public RendererMaterialTest {
protected:
    // With no device the method returns early and leaves both pointers null. TearDown still runs
    // after a skipped test, so it has to cope with that.
    void SetUp() override {
        RendererMaterialTest::SetUp();
        if (!dev) return;
        terrain_desc = terrain_test_material_desc();
        renderer = (Renderer*)calloc(1, sizeof(Renderer));
        // The bytes of m move into the zeroed record, and from here until TearDown
        // renderer->materials is the live copy. Anything done through m in between would be lost
        // when the bytes are copied back.
        memcpy(&renderer->materials, &m, sizeof m);
    }
    // The copy back comes before the base TearDown, which then works on the state the test left
    // behind, not on the one from before SetUp. The record came from calloc, hence free, and the
    // desc from new, hence delete.
    void TearDown() override {
        if (renderer) memcpy(&m, &renderer->materials, sizeof m);
        free(renderer);
        delete terrain_desc;
        RendererMaterialTest::TearDown();
    }
    // The pointer is looked up again on each call, so a test reads the words as they stand at that
    // moment and holds no pointer across a material write.
    u32* words(u64 h) { return renderer_material_words(&renderer->materials, renderer_material_shared(&renderer->materials, h)); }
    f32 word_f(u64 h, u32 i) {
        f32 f;
        // Float properties are stored as raw bits in u32 words; memcpy reinterprets them without
        // converting the value or breaking aliasing rules.
        memcpy(&f, &words(h)[i], 4);
        return f;
    }
    MaterialDesc* terrain_desc = nullptr;
    Renderer* renderer = nullptr;
};

TEST_F(TerrainMaterialTest, RawHeightsWritePlacementHeightmapAndZeroCounts) {
    if (!dev) GTEST_SKIP() << "no GPU device";
    TestArena arena;
    TerrainSystem* t = terrain_system_create(&arena.allocator, TerrainSystemDesc{});
    const u64 h = renderer_create_material(&renderer->materials, terrain_desc);
    // This has to be a copy, since words() points at the live storage that the later calls change.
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
    TerrainChunk* c = terrain_get_chunk(t, terrain_chunk_create(t, &d));
    // The heightmap texture must exist before the material is applied, because word 0 is expected
    // to change from the default to it.
    terrain_chunk_create_textures(c);
    EXPECT_NE(c->heightmap.generation, 0u);
    terrain_chunk_apply_material(c, nullptr);
    EXPECT_EQ(std::vector<u32>(words(h), words(h) + 28), before) << "no renderer: nothing written";
    terrain_chunk_apply_material(c, renderer);
    EXPECT_NE(words(h)[0], before[0]) << "the heightmap replaces the default texture";
    // Words 1 to 7 in order: size 128 x 96, origin (-64, 10), base -3, scale 50 and texel size
    // 1/64 for a resolution of 64. Each value is exact in binary, so the comparison needs no
    // tolerance.
    const f32 want[] = {128.0f, 96.0f, -64.0f, 10.0f, -3.0f, 50.0f, 1.0f / 64.0f};
    for (u32 i = 0; i < 7; ++i) EXPECT_EQ(word_f(h, 1 + i), want[i]) << i;
    EXPECT_EQ(words(h)[8], 0u);
    EXPECT_EQ(words(h)[9], 0u);
    // The scale words are written even with no layers, as zeros, while the layer texture words
    // below keep what the material was created with.
    for (u32 i = 12; i < 20; ++i) EXPECT_EQ(words(h)[i], 0u) << i;
    for (u32 i = 20; i < 28; ++i) EXPECT_EQ(words(h)[i], before[i]) << "no layers: " << i;
    terrain_system_destroy(t);
    renderer_release_material(&renderer->materials, h);
}

TEST_F(TerrainMaterialTest, FiveLayersWriteTwoScaleElements) {
    if (!dev) GTEST_SKIP() << "no GPU device";
    TerrainAssetFixture f;
    // 8 x 8 texels of two bytes each make 128 bytes.
    f.texture("height", 8, 8, 8 * 8 * 2);
    const u64 h = renderer_create_material(&renderer->materials, terrain_desc);
    const u32 c = f.chunk(f.terrain("height", 0, 5, 0), h);
    ASSERT_NE(c, TERRAIN_CHUNK_NONE);
    const std::vector<u32> before(words(h), words(h) + 28);
    terrain_chunk_create_textures(terrain_get_chunk(f.t, c));
    terrain_chunk_apply_material(terrain_get_chunk(f.t, c), renderer);
    EXPECT_EQ(words(h)[9], 5u);
    // Five scales fill the first vec4 and the x of the second, so (5 + 3) / 4 = 2 elements are
    // written; the three spare components must be zero, not left over.
    const f32 scales[8] = {1, 2, 3, 4, 5, 0, 0, 0};
    for (u32 i = 0; i < 8; ++i) EXPECT_EQ(word_f(h, 12 + i), scales[i]) << i;
    for (u32 i = 20; i < 28; ++i) EXPECT_EQ(words(h)[i], before[i]) << "layers without maps stay unset: " << i;
    renderer_release_material(&renderer->materials, h);
}

// An encoded 4 x 4 image of one RGBA8 texel value.
std::vector<u8> plain_png(u32 texel, TestArena& arena) {
    // The encoded bytes are copied out of the arena's string, so the returned vector owns them.
    const std::vector<u32> px(16, texel);
    const String s = png_encode_rgba8(px.data(), 4, 4, &arena.allocator);
    return std::vector<u8>(s.value, s.value + s.len);
}

// Three layers, masks on layers 0 and 2: the mask array has a layer per terrain layer, the masks'
// texels as they are (linear) in layers 0 and 2, and is made once; normal maps nobody has make no
// array, and a chunk without layers has none at all.
class TerrainLayerArrays : public GpuDeviceTest {};

TEST_F(TerrainLayerArrays, MaskArrayHoldsEachLayersMask) {
    TestArena arena;
    TerrainFixture f;
    const std::vector<u16> heights(9 * 9, 0);
    const u32 index = f.add(heights, 9, 8.0f);
    TerrainChunk* c = terrain_get_chunk(f.t, index);
    // This query runs before any layer is set. The same call must succeed further down, so an
    // empty answer may not be remembered as final.
    EXPECT_EQ(terrain_chunk_layer_mask_array(c).generation, 0u) << "no layers";
    // The middle value is a filler: layer 1 gets no mask, and the read-back loop passes over it.
    const u32 texels[3] = {0xFF4080C0u, 0, 0x20A01060u};
    const std::vector<u8> masks[3] = {plain_png(texels[0], arena), {}, plain_png(texels[2], arena)};
    const std::vector<u8> albedo = plain_png(0xFFFFFFFFu, arena);
    for (u32 i = 0; i < 3; ++i) {
        // The source holds a pointer and a size, so albedo and masks are locals that outlive every
        // call that may read them.
        c->layers[i].albedo = TerrainTextureSource{albedo.data(), (u32)albedo.size(), 1};
        if (!masks[i].empty()) c->layers[i].mask = TerrainTextureSource{masks[i].data(), (u32)masks[i].size(), 0};
    }
    c->layer_count = 3;

    const GpuTexture array = terrain_chunk_layer_mask_array(c);
    ASSERT_NE(array.generation, 0u);
    EXPECT_EQ(gpu_texture_id(terrain_chunk_layer_mask_array(c)), gpu_texture_id(array)) << "made once";
    EXPECT_EQ(gpu_texture_id(terrain_get_layer_mask_array(f.t, index)), gpu_texture_id(array));
    EXPECT_EQ(terrain_chunk_layer_normal_array(c).generation, 0u) << "no layer has a normal map";
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(array, &info));
    EXPECT_EQ(info.layer_count, 3u);
    EXPECT_EQ(info.width, 4u);
    // The texels reach the array through a frame, so one frame is run and the device drained
    // before they are read back.
    run_frames(1);  // the upload
    gpu_wait_idle();
    for (u32 layer : {0u, 2u}) {
        u32 got[16] = {};
        // The buffer holds 16 texels of 4 bytes, 64 bytes in all, exactly one 4 x 4 layer at mip
        // 0.
        ASSERT_TRUE(gpu_read_texture(array, 0, layer, got, sizeof got));
        for (u32 i = 0; i < 16; ++i) EXPECT_EQ(got[i], texels[layer]) << "layer " << layer << " texel " << i;
    }
}

}  // namespace
