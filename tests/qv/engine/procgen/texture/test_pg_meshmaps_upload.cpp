#include <string.h>

#include <gtest/gtest.h>

#include "qv/src/engine/procgen/geometry/pg_meshmaps.h"
#include "qv/src/engine/procgen/texture/pg_meshmaps_upload.h"
#include "tests/qv/engine/procgen/texture/pg_texture_test_util.h"
#include "tests/support/test_arena.h"

namespace {

using PgMeshMapsUpload = PgGpuTest;

// A 2 x 1 m quad facing +y on the lower half of a 16 x 16 atlas, dilated by one pass.
TEST_F(PgMeshMapsUpload, FiveTexturesFollowTheMapsAndTheDilation) {
    TestArena arena{QV_MB(64)};
    PgMesh m;
    pg_mesh_init(&m, arena.arena, 0, 0);
    const vec3 n = {0, 1, 0};
    pg_mesh_add_vertex(&m, {0, 0, 0}, n, {0, 0});
    pg_mesh_add_vertex(&m, {2, 0, 0}, n, {2, 0});
    pg_mesh_add_vertex(&m, {2, 0, 1}, n, {2, 1});
    pg_mesh_add_vertex(&m, {0, 0, 1}, n, {0, 1});
    pg_mesh_add_triangle(&m, 0, 2, 1);
    pg_mesh_add_triangle(&m, 0, 3, 2);
    for (const vec2 a : {vec2{0, 0}, vec2{1, 0}, vec2{1, 0.5f}, vec2{0, 0.5f}}) pg_array_push(&m.uvs1, a);
    for (u32 i = 0; i < 4; ++i) m.weather.data[i] = {0.25f, 0.5f, 1.5f, -1.f};
    Allocator al;
    arena_allocator(&al, arena.arena);
    PgMeshMapsDesc d = {};
    d.resolution = 16, d.ao_rays = 2, d.curvature_rays = 2, d.dilate_passes = 1;
    PgMeshMaps maps;
    pg_meshmaps(&maps, &m, &d, &al);
    PgMeshMapTextures t;
    pg_meshmaps_upload(&t, &maps);
    gpu_begin_frame();
    gpu_end_frame();
    gpu_wait_idle();
    EXPECT_EQ(t.resolution, 16u);
    std::vector<u8> texels = read(t.maps, 0, 16, 4);
    EXPECT_EQ(memcmp(texels.data(), maps.texels, 16 * 16 * 4), 0);
    const std::vector<u8> pos_bytes = read(t.positions, 0, 16, 16);
    const f32* pos = (const f32*)pos_bytes.data();
    // Rows 0..7 rasterised, row 8 dilated, row 9 on untouched.
    EXPECT_EQ(pos[(3 + 4 * 16) * 4 + 3], 1.f);
    EXPECT_EQ(pos[(3 + 8 * 16) * 4 + 3], 1.f);
    EXPECT_EQ(pos[(3 + 9 * 16) * 4 + 3], 0.f);
    EXPECT_EQ(pos[(3 + 4 * 16) * 4 + 0], maps.positions[3 + 4 * 16].x);
    const u8* far = &texels[(3 + 9 * 16) * 4];
    EXPECT_EQ(far[0], 255);
    EXPECT_EQ(far[1], 128);
    const std::vector<u8> uv_bytes = read(t.uvs, 0, 16, 16);
    EXPECT_EQ(((const f32*)uv_bytes.data())[(3 + 4 * 16) * 4 + 1], maps.uvs[3 + 4 * 16].y);
    const std::vector<u8> nrm = read(t.normals, 0, 16, 4);
    EXPECT_EQ(nrm[(3 + 4 * 16) * 4 + 0], 127);  // 0.5 * 0 + 0.5, truncated
    EXPECT_EQ(nrm[(3 + 4 * 16) * 4 + 1], 255);
    EXPECT_EQ(nrm[(3 + 4 * 16) * 4 + 3], 255);
    // Weather bytes are clamped to 0..1 before the conversion.
    const std::vector<u8> w = read(t.weather, 0, 16, 4);
    EXPECT_EQ(w[(3 + 4 * 16) * 4 + 0], 63);
    EXPECT_EQ(w[(3 + 4 * 16) * 4 + 1], 127);
    EXPECT_EQ(w[(3 + 4 * 16) * 4 + 2], 255);
    EXPECT_EQ(w[(3 + 4 * 16) * 4 + 3], 0);
    for (GpuTexture x : {t.maps, t.positions, t.uvs, t.normals, t.weather}) gpu_destroy_texture(x);
}

}  // namespace
