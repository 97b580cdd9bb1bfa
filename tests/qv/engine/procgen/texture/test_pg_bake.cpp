/*
 * Checks the texture bakes for materials, props and sprite atlases, together with the mip and
 * memory arithmetic and the default weather weights they rely on. The GPU tests share one software
 * device and follow one order: initialise the bake state, record the bakes between frame begin and
 * end, wait for the device, then read texels back. Each mip level is compared with a box filter of
 * the level above it. Whatever a test creates itself, such as the surface pipeline, it destroys
 * itself, separately from the bake results and the state.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_atlas.h"
#include "qv/src/engine/procgen/geometry/pg_meshmaps.h"
#include "qv/src/engine/procgen/geometry/pg_shapes.h"
#include "qv/src/engine/procgen/texture/pg_bake.h"
#include "tests/qv/engine/procgen/texture/pg_texture_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

TEST(PgBakeCounts, MipChainsAndMemoryFigures) {
    EXPECT_EQ(pg_bake_mip_count(1024), 11u);
    // The last argument is bytes per texel over all maps. Eleven levels from 1024 down to 1 hold
    // (4^11 - 1) / 3 = 1398101 texels, times 10 gives 13981010.
    EXPECT_EQ(pg_bake_memory_bytes(1024, 11, 10), 13981010u);
    EXPECT_EQ(pg_bake_mip_count(512), 10u);
    EXPECT_EQ(pg_bake_memory_bytes(512, 10, 8), 2796200u);
    EXPECT_EQ(pg_bake_mip_count(1), 1u);
    // Sizes that are not powers of two halve rounding down: 100, 50, 25, 12, 6, 3, 1 makes seven
    // levels.
    EXPECT_EQ(pg_bake_mip_count(100), 7u);
    // Sprites stop at tiles of 8 to 15 pixels.
    EXPECT_EQ(pg_bake_sprite_mip_count(1024, 4), 6u);
    // With 128 columns a tile is already 8 pixels wide, so only the first level remains. With 512
    // columns it is 2 pixels, below the limit, yet one level is still kept. With 64 columns tiles
    // of 16 and 8 give two.
    EXPECT_EQ(pg_bake_sprite_mip_count(1024, 128), 1u);
    EXPECT_EQ(pg_bake_sprite_mip_count(1024, 512), 1u);
    EXPECT_EQ(pg_bake_sprite_mip_count(1024, 64), 2u);
}

TEST(PgBakeWeather, EqualHeightsUseTheFloorHeightAndCountAsLow) {
    TestLaneScope lane;
    TestArena arena{QV_MB(16)};
    PgMesh m;
    pg_mesh_init(&m, arena.arena, 0, 0);
    // All three vertices have height 2, so the height range is zero and a division by it must be
    // avoided. The normals point up, down and sideways to reach the different branches of the
    // weights.
    pg_mesh_add_vertex(&m, {0, 2, 0}, {0, 1, 0}, {0, 0});
    pg_mesh_add_vertex(&m, {1, 2, 0}, {0, -1, 0}, {0, 0});
    pg_mesh_add_vertex(&m, {1, 2, 1}, {1, 0, 0}, {0, 0});
    m.weather.data[2].w = 0.25f;
    // The last argument is the first vertex to fill, which lets a caller weather only what it has
    // just appended.
    pg_mesh_weather_default(&m, {0.5f, 0.5f, 0.4f}, 1);
    EXPECT_EQ(m.has_weather, 1u);
    EXPECT_EQ(m.weather.data[0].x, 0.f);  // before the first vertex: untouched
    // Facing down: w0 = 0.25 a0, w1 = (g + 0.6) a1, w2 = 0.35 + 0.7 g (low = 1).
    EXPECT_NEAR(m.weather.data[1].x, 0.125f, 1e-6f);
    // With a1 = 0.5 and g = 0.4 this is (0.4 + 0.6) * 0.5 = 0.5, and the next weight is 0.35 + 0.7
    // * 0.4 = 0.63.
    EXPECT_NEAR(m.weather.data[1].y, 0.5f, 1e-6f);
    EXPECT_NEAR(m.weather.data[1].z, 0.63f, 1e-6f);
    // The sideways vertex lacks the two terms for facing down: 0.4 * 0.5 = 0.2 here, and 0.7 * 0.4
    // = 0.28 for the next weight.
    EXPECT_NEAR(m.weather.data[2].y, 0.2f, 1e-6f);
    EXPECT_NEAR(m.weather.data[2].z, 0.28f, 1e-6f);
    // The fourth component is not one of the default weights and must keep the value set before
    // the call.
    EXPECT_EQ(m.weather.data[2].w, 0.25f);
}

using PgBake = PgGpuTest;

TEST_F(PgBake, ReadyOnlyOnceTheThreePipelinesAre) {
    PgBakeState st = {};
    EXPECT_FALSE(pg_bake_ready(&st));
    pg_bake_init(&st);
    EXPECT_EQ(st.initialized, 1u);
    EXPECT_TRUE(pg_bake_ready(&st));
    // The sprite and weather pipelines are not part of init; they are made on first need, and
    // readiness does not wait for them.
    EXPECT_EQ(st.sprites_pipeline.generation, 0u);
    EXPECT_EQ(st.weather_pipeline.generation, 0u);
    // This copy outlives the state's own handle, so the pipeline's status can still be asked after
    // shutdown. A destroyed pipeline then reports as failed.
    const GpuPipeline normal = st.normal_pipeline;
    pg_bake_init(&st);  // a second init makes nothing
    EXPECT_EQ(gpu_pipeline_id(st.normal_pipeline), gpu_pipeline_id(normal));
    pg_bake_shutdown(&st);
    EXPECT_EQ(st.initialized, 0u);
    EXPECT_EQ(gpu_pipeline_status(normal), GPU_PIPELINE_FAILED);
}

// Live pipelines as the frame statistics count them, after one more frame.
u32 live_pipelines() {
    // Opens and closes a frame of its own, so it must not be called while another frame is open.
    gpu_begin_frame();
    gpu_end_frame();
    return gpu_get_frame_stats().live_pipelines;
}

TEST_F(PgBake, ShutdownDestroysExactlyThePipelinesThatWereMade) {
    struct Case {
        bool weather, sprites;
        // Init makes three pipelines, the weather step adds one and the sprite step adds two, its
        // own and the RGBA downsample, so both together give 3 + 1 + 2 = 6.
        u32 destroyed;
    } cases[] = {{false, false, 3}, {true, false, 4}, {false, true, 5}, {true, true, 6}};
    for (const Case& c : cases) {
        // Counted afresh for each case, because the device is shared by the whole process and
        // other pipelines may be alive.
        const u32 before = live_pipelines();
        PgBakeState st = {};
        pg_bake_init(&st);
        if (c.weather) pg_bake_ensure_weather_pipeline(&st);
        if (c.sprites) pg_bake_ensure_sprite_pipelines(&st);
        EXPECT_EQ(live_pipelines(), before + c.destroyed);
        pg_bake_shutdown(&st);
        EXPECT_EQ(live_pipelines(), before) << c.weather << c.sprites;
        EXPECT_EQ(st.initialized, 0u);
    }
}

TEST_F(PgBake, MaterialRendersItsNormalAndEveryMipIsABoxOfTheLevelAbove) {
    PgBakeState st = {};
    pg_bake_init(&st);
    const GpuPipeline surface = surface_pipeline();
    ASSERT_EQ(gpu_pipeline_status(surface), GPU_PIPELINE_READY);
    PgBakeMaterialDesc d = {};
    d.name = "ramp";
    d.pipeline = surface;
    d.size = 64;
    TestLogCapture log;
    PgBakedMaterial m;
    gpu_begin_frame();
    pg_bake_material(&m, &st, &d);
    gpu_end_frame();
    // The bake is only recorded and submitted by the frame; the texels may be read once the device
    // has finished.
    gpu_wait_idle();
    EXPECT_EQ(m.size, 64u);
    EXPECT_EQ(m.mips, 7u);
    // The 1 and 0.05 are the values used for fields left at zero in the description. The 10 bytes
    // per texel are 4 for albedo, 4 for orm and 2 for the normal.
    EXPECT_TRUE(log.has(LOG_INFO, "procgen",
                        qv_test_msg(PG_BAKE_MSG_MATERIAL, "ramp", 64u, 7u, 1.f, 0.05f, fmt_bytes(pg_bake_memory_bytes(64, 7, 10)))))
        << log.text();
    std::vector<std::vector<u8>> albedo, orm, normal;
    for (u32 k = 0; k < m.mips; ++k) {
        albedo.push_back(read(m.albedo, k, 64, 4));
        orm.push_back(read(m.orm, k, 64, 4));
        normal.push_back(read(m.normal, k, 64, 2));
    }
    // Albedo follows u; the height rises by 1 per tile along u, so the normal leans to -x by
    // the relief over the tile (0.05): x = 0.5 - 0.5 * 0.05 / sqrt(1.0025), y = 0.5.
    const u8* a = &albedo[0][(10 * 64 + 20) * 4];
    // Texel 20 has its centre at u = 20.5 / 64 = 0.320, which is about 153 once encoded as sRGB.
    // One step of tolerance covers rounding on the device.
    EXPECT_NEAR(a[0], lroundf(linear_to_srgb(20.5f / 64.f) * 255.f), 1);
    const u8* n = &normal[0][(10 * 64 + 20) * 2];
    // The lean works out at 0.475, or byte 121, against about 128 for a flat surface.
    EXPECT_NEAR(n[0], lroundf((0.5f - 0.5f * 0.05f / sqrtf(1.0025f)) * 255.f), 1);
    EXPECT_NEAR(n[1], 128, 1);
    // Only albedo is averaged in linear light; orm and normal hold plain data, and decoding them
    // as sRGB would give wrong averages.
    expect_box_chain(albedo, 64, 4, true, 1, "albedo");
    expect_box_chain(orm, 64, 4, false, 1, "orm");
    expect_box_chain(normal, 64, 2, false, 1, "normal");
    pg_bake_material_release(&m);
    // Release must clear the handles in the result, so that a stale one cannot be used later.
    EXPECT_EQ(m.surface_target.id, 0u);
    gpu_destroy_pipeline_counted(surface);
    pg_bake_shutdown(&st);
}

TEST_F(PgBake, MaterialDefaultsAndOneTexelSize) {
    PgBakeState st = {};
    pg_bake_init(&st);
    const GpuPipeline surface = surface_pipeline();
    PgBakeMaterialDesc d = {};
    d.pipeline = surface;
    const u8 junk[16] = {};
    d.uniforms = junk;  // with a size of 0 nothing is uploaded
    TestLogCapture log;
    PgBakedMaterial big, one;
    gpu_begin_frame();
    pg_bake_material(&big, &st, &d);
    d.size = 1;
    pg_bake_material(&one, &st, &d);
    gpu_end_frame();
    gpu_wait_idle();
    // A size of 0 means 1024, and a missing name is logged as "material".
    EXPECT_EQ(big.size, 1024u);
    EXPECT_EQ(big.mips, 11u);
    EXPECT_EQ(gpu_get_render_target_mip_count(big.surface_target), 11u);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen", qv_test_msg(PG_BAKE_MSG_MATERIAL, "material", 1024u, 11u, 1.f, 0.05f, fmt_bytes(13981010))))
        << log.text();
    // Spelled out because the expected message above goes through the same fmt_bytes as the code
    // under test, so a formatting error would cancel out there: 13981010 / 1048576 = 13.33.
    EXPECT_NE(log.text().find("13.33 MB"), std::string::npos) << log.text();
    // A single texel is its own whole chain, so there is no level to downsample.
    EXPECT_EQ(one.mips, 1u);
    EXPECT_EQ(read(one.orm, 0, 1, 4)[1], 128);
    pg_bake_material_release(&big);
    pg_bake_material_release(&one);
    gpu_destroy_pipeline_counted(surface);
    pg_bake_shutdown(&st);
}

TEST_F(PgBake, FailedRenderTargetGivesAnEmptyResult) {
    PgBakeState st = {};
    pg_bake_init(&st);
    const GpuPipeline surface = surface_pipeline();
    PgBakeMaterialDesc d = {};
    d.pipeline = surface;
    d.size = 1u << 20;  // no device makes this
    PgBakeSpriteDesc sd = {};
    sd.size = 1u << 20;
    TestLogCapture log;
    // Both results start uninitialised, so the zeros checked below must be written by the failing
    // bakes themselves.
    PgBakedMaterial m;
    PgBakedSprites s;
    gpu_begin_frame();
    pg_bake_material(&m, &st, &d);
    pg_bake_sprite_atlas(&s, &st, &sd);
    gpu_end_frame();
    EXPECT_EQ(m.size, 0u);
    EXPECT_EQ(m.surface_target.id, 0u);
    EXPECT_EQ(m.normal_target.id, 0u);
    EXPECT_EQ(m.albedo.generation, 0u);
    EXPECT_EQ(s.size, 0u);
    EXPECT_EQ(s.texture.generation, 0u);
    // Exactly one error: the material bake stops at its first failed target and does not go on to
    // report the normal target.
    EXPECT_EQ(log.count(LOG_ERROR, "pg_bake_material: render target 'pg surface' could not be made"), 1) << log.text();
    EXPECT_EQ(log.count(LOG_ERROR, "pg_bake_sprite_atlas: render target 'pg sprites' could not be made"), 1);
    EXPECT_EQ(log.count(LOG_INFO, "procgen: baked"), 0);
    gpu_destroy_pipeline_counted(surface);
    pg_bake_shutdown(&st);
}

TEST_F(PgBake, PropTakesTheMapsResolutionAndBuildsItsChain) {
    TestLaneScope lane;
    TestArena arena{QV_MB(128)};
    PgMesh mesh;
    pg_mesh_init(&mesh, arena.arena, 0, 0);
    pg_box(&mesh, {1, 1, 1}, 1, 1, 1);
    // The mesh is prepared in order: weather weights, then the atlas layout, then the maps, which
    // are computed from the mesh as it stands at that point. The maps use the same resolution of
    // 32 as the atlas.
    pg_mesh_weather_default(&mesh, {0.5f, 0.5f, 0.5f}, 0);
    PgAtlasDesc ad = {};
    ad.resolution = 32, ad.texels_per_metre = 20;
    pg_mesh_atlas_pack(&mesh, &ad);
    PgMeshMapsDesc md = {};
    md.resolution = 32, md.ao_rays = 4, md.curvature_rays = 4;
    Allocator al;
    arena_allocator(&al, arena.arena);
    PgMeshMaps maps;
    pg_meshmaps(&maps, &mesh, &md, &al);

    PgBakeState st = {};
    pg_bake_init(&st);
    const GpuPipeline surface = surface_pipeline();
    PgBakeMaterialDesc d = {};
    d.pipeline = surface;
    // Unlike the prop's 32, so a prop that took its size from the tile instead of the maps would
    // be noticed.
    d.size = 16;
    PgBakePropDesc pd = {};
    pd.wear_color = {1, 1, 1, 1}, pd.grime_color = {0, 0, 0, 1}, pd.dust_color = {0.8f, 0.8f, 0.7f, 1};
    pd.wear_amt = 0.5f, pd.grime_amt = 0.5f, pd.dust_amt = 0.5f, pd.wear_rough = 0.3f, pd.wear_metal = 1.f;
    TestLogCapture log;
    PgBakedMaterial tile;
    PgBakedProp prop;
    pg_meshmaps_upload(&pd.maps, &maps);
    gpu_begin_frame();
    gpu_end_frame();  // the uploads become sampleable at a frame begin
    gpu_begin_frame();
    // The tile must be baked before the prop, which samples it; its texture handles exist only
    // after this call, though both bakes share one frame.
    pg_bake_material(&tile, &st, &d);
    pd.tile_albedo = tile.albedo, pd.tile_orm = tile.orm;
    pg_bake_prop_textures(&prop, &st, &pd);
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(prop.size, 32u);
    EXPECT_EQ(prop.mips, 6u);
    // No call here asked for the weather pipeline, so the prop bake has to make it.
    EXPECT_NE(st.weather_pipeline.generation, 0u);
    // A prop has 8 bytes per texel, 4 for albedo and 4 for orm, since it bakes no normal map.
    EXPECT_TRUE(log.has(LOG_INFO, "procgen", qv_test_msg(PG_BAKE_MSG_PROP, "prop", 32u, 6u, fmt_bytes(pg_bake_memory_bytes(32, 6, 8)))))
        << log.text();
    std::vector<std::vector<u8>> albedo, orm;
    for (u32 k = 0; k < prop.mips; ++k) {
        albedo.push_back(read(prop.albedo, k, 32, 4));
        orm.push_back(read(prop.orm, k, 32, 4));
    }
    expect_box_chain(albedo, 32, 4, true, 1, "prop albedo");
    expect_box_chain(orm, 32, 4, false, 1, "prop orm");
    // Covered texels take the weathered surface, so the bake is not the plain tile.
    bool differs = false;
    const std::vector<u8> plain = read(tile.albedo, 0, 16, 4);
    for (u32 i = 0; i < 32 * 32 && !differs; ++i)
        if (maps.coverage[i] && albedo[0][i * 4] != plain[0]) differs = true;
    EXPECT_TRUE(differs);
    pg_bake_prop_release(&prop);
    pg_bake_material_release(&tile);
    // These five textures came from the upload, not from the bake, so releasing the prop does not
    // cover them.
    gpu_destroy_texture(pd.maps.maps);
    gpu_destroy_texture(pd.maps.positions);
    gpu_destroy_texture(pd.maps.uvs);
    gpu_destroy_texture(pd.maps.normals);
    gpu_destroy_texture(pd.maps.weather);
    gpu_destroy_pipeline_counted(surface);
    pg_bake_shutdown(&st);
}

TEST_F(PgBake, SpriteAtlasTilesHaveTransparentGuttersAndAChain) {
    PgBakeState st = {};
    pg_bake_init(&st);
    PgBakeSpriteDesc sd = {};
    sd.size = 256;
    sd.seed = 3;
    TestLogCapture log;
    PgBakedSprites s;
    gpu_begin_frame();
    pg_bake_sprite_atlas(&s, &st, &sd);
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(s.cols, 4u);
    // The column count is left at zero and becomes 4, so 256 pixels give tiles of 64, then 32, 16
    // and 8.
    EXPECT_EQ(s.mips, 4u);  // tiles of 64 down to 8
    EXPECT_NE(st.sprites_pipeline.generation, 0u);
    EXPECT_NE(st.downsample_rgba_pipeline.generation, 0u);
    EXPECT_TRUE(log.has(LOG_INFO, "procgen",
                        qv_test_msg(PG_BAKE_MSG_SPRITES, "sprites", 256u, 4u, 4u, 4u, fmt_bytes(pg_bake_memory_bytes(256, 4, 4)))))
        << log.text();
    std::vector<std::vector<u8>> levels;
    for (u32 k = 0; k < s.mips; ++k) levels.push_back(read(s.texture, k, 256, 4));
    for (u32 ty = 0; ty < 4; ++ty)
        for (u32 tx = 0; tx < 4; ++tx) {
            // Reads alpha one texel in from the tile's corner, then at its centre. For tile 1,2
            // the corner texel is at row 129, column 65, which is byte (129 * 256 + 65) * 4 + 3 =
            // 132359.
            EXPECT_EQ(levels[0][((ty * 64 + 1) * 256 + tx * 64 + 1) * 4 + 3], 0) << tx << "," << ty;
            EXPECT_EQ(levels[0][((ty * 64 + 32) * 256 + tx * 64 + 32) * 4 + 3], 255) << tx << "," << ty;
        }
    // Tile edges fall on even texels at each level that is halved, so a 2 by 2 box does not mix
    // neighbouring tiles.
    expect_box_chain(levels, 256, 4, true, 1, "sprites");
    pg_bake_sprites_release(&s);
    EXPECT_EQ(s.target.id, 0u);
    pg_bake_shutdown(&st);
}

TEST(PgBakeDeathTest, Preconditions) {
    // In this style the child process starts the test program again instead of carrying on from a
    // fork, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PgBakeState st = {};
    PgBakeMaterialDesc md = {};
    PgBakedMaterial m;
    EXPECT_DEATH(pg_bake_material(&m, &st, &md), "pg_bake_material: state not initialized");
    // Set by hand to get past the first check without a device. The pipeline check must therefore
    // come before any GPU work.
    st.initialized = 1;
    EXPECT_DEATH(pg_bake_material(&m, &st, &md), "pg_bake_material: no material pipeline");
    // A second state is needed because the first one now counts as initialised.
    PgBakeState cleared = {};
    PgBakePropDesc pd = {};
    PgBakedProp p;
    EXPECT_DEATH(pg_bake_prop_textures(&p, &cleared, &pd), "pg_bake_prop_textures: state not initialized");
    PgBakeSpriteDesc sd = {};
    PgBakedSprites s;
    EXPECT_DEATH(pg_bake_sprite_atlas(&s, &cleared, &sd), "pg_bake_sprite_atlas: state not initialized");
}

using PgBakeGpuDeathTest = PgGpuTest;

TEST_F(PgBakeGpuDeathTest, PropWithoutMeshMaps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PgBakeState st = {};
    // The child runs this test from its start, so it makes its own device and state before it
    // reaches the failing call. Only the parent gets as far as the shutdown.
    pg_bake_init(&st);
    PgBakePropDesc pd = {};
    PgBakedProp p;
    EXPECT_DEATH(pg_bake_prop_textures(&p, &st, &pd), "pg_bake_prop_textures: no mesh maps - bake them first");
    pg_bake_shutdown(&st);
}

}  // namespace
