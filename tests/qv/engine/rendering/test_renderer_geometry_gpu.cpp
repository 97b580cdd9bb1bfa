// Submeshes, models and instances on lavapipe: placement and world bounds, the GPU records,
// bone halves, and releases that take their instances with them.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <set>
#include <vector>

#include "qv/src/engine/rendering/draw_data.h"
#include "qv/src/engine/rendering/renderer_geometry.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"

namespace {

// Materials 1..9 (generation 1) resolve; material 5 is transparent.
struct Materials {
    std::multiset<u64> links;
    static b32 resolve(void*, u64 m, RendererMaterialInfo* out) {
        if ((m >> 32) != 1 || (u32)m == 0 || (u32)m > 9) return 0;
        out->buffer_view = (u32)m * 100;
        out->transparent = (u32)m == 5;
        return 1;
    }
    static u16 draw_template(void*, u64 m, u64) { return (u16)m; }
    static void link(void* u, u64 m, u64) { ((Materials*)u)->links.insert(m); }
    static void unlink(void* u, u64 m, u64) {
        auto& l = ((Materials*)u)->links;
        l.erase(l.find(m));
    }
};

constexpr u64 kMat1 = 1ull << 32 | 1, kMat5 = 1ull << 32 | 5;

class RendererGeometryGpu : public GpuDeviceTest {
protected:
    void SetUp() override {
        GpuDeviceTest::SetUp();
        tctx_set(test_lane_context());
        RendererMaterialLink link = {&materials, Materials::resolve, Materials::draw_template, Materials::link,
                                     Materials::unlink};
        RendererGeometryDesc d = {};
        d.max_submesh_instances = 64;
        d.max_transform_records = 64;
        d.max_bones = 16;
        d.max_models = 4;
        d.gbuffer = 1;
        d.pool.vertex_bytes = QV_KB(64);
        d.pool.index_bytes = QV_KB(16);
        d.blendshapes = {4, 4, 64, 64, 64};
        geo = renderer_geometry_create(&d, &arena.allocator, &link, GpuBuffer{});
        blob = make_grid_prim(3, 0).cook();
    }
    void TearDown() override {
        renderer_geometry_destroy(geo);
        GpuDeviceTest::TearDown();
    }
    u64 submesh() { return renderer_submesh_add_blob(geo, blob.get(), kMat1, 0); }
    const u32* gpu_record(u64 inst) {
        return (const u32*)gpu_staged_buffer_ptr(&geo->gpu_instances) + (u32)inst * RENDERER_GPU_INSTANCE_WORDS;
    }
    TestArena arena;
    Materials materials;
    RendererGeometry* geo = nullptr;
    TestSubmeshBlob blob;
};

TEST_F(RendererGeometryGpu, ZeroScalePlacesTheIdentity) {
    RendererInstanceDesc d = {};
    d.submesh = submesh();
    d.position = {5, 6, 7};
    d.rotation = {0, 1, 0, 0};
    d.casts_shadow = 1;  // shadows are off: no shadow bits
    const u64 h = renderer_instantiate(geo, &d);
    const RendererInstance* i = renderer_instance_get(geo, h);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->position.x, 0.0f);
    EXPECT_EQ(i->rotation.w, 1.0f);
    EXPECT_EQ(i->scale.z, 1.0f);
    EXPECT_EQ(i->mask, 1u);
    EXPECT_EQ(i->flags, RENDERER_INSTANCE_CREATED | RENDERER_INSTANCE_VISIBLE);
    EXPECT_EQ(i->cascade_dirty, 15u);
    EXPECT_EQ(i->draw_template, 1u);
    const u32* w = gpu_record(h);
    const RendererSubmesh* s = renderer_get_submesh(geo, d.submesh);
    EXPECT_EQ(w[0], s->range.vertex_first);
    EXPECT_EQ(w[2], 100u);
    EXPECT_EQ(w[12], 0xFFFFFFFFu);
    EXPECT_EQ(w[14], 0xFF000000u);
    EXPECT_EQ(w[DRAW_WORD_PALETTE], RENDERER_NO_BONES);
    EXPECT_EQ(w[DRAW_WORD_LAYOUT] & 0xFFu, s->range.layout.words_per_vertex);
    EXPECT_EQ(w[DRAW_WORD_TRANSFORM], (u32)geo->transform_record[(u32)h] * 2 * RENDERER_GPU_TRANSFORM_WORDS);
    EXPECT_EQ(materials.links.count(kMat1), 1u);
}

TEST_F(RendererGeometryGpu, WorldBoundsOfARotatedBox) {
    const aabb box = {{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}};
    const f32 s = sinf(0.3926991f), c = cosf(0.3926991f);  // 45 degrees about +Y
    RendererInstanceDesc d = {};
    d.submesh = submesh();
    d.material = kMat5;
    d.rotation = {0, s, 0, c};
    d.scale = {1, 1, 1};
    d.local_bounds = &box;
    d.mask = 6;
    const RendererInstance* i = renderer_instance_get(geo, renderer_instantiate(geo, &d));
    EXPECT_NEAR(i->world_bounds.max.x, 0.70710678f, 1e-5f);
    EXPECT_NEAR(i->world_bounds.min.z, -0.70710678f, 1e-5f);
    EXPECT_NEAR(i->world_bounds.max.y, 0.5f, 1e-6f);
    EXPECT_EQ(i->flags & RENDERER_INSTANCE_TRANSPARENT, RENDERER_INSTANCE_TRANSPARENT);
    EXPECT_EQ(i->mask, 6u);
}

TEST_F(RendererGeometryGpu, PackedTransform) {
    u32 t[6];
    pack_gpu_transform(t, {1, 2, 3}, {0, 0, -0.6f, -0.8f}, {1, 2, -0.5f});
    f32 p;
    memcpy(&p, &t[2], 4);
    EXPECT_EQ(p, 3.0f);
    EXPECT_EQ(t[3], 0u);                                  // x and y 0
    EXPECT_EQ(t[4] >> 16, (u32)float_to_snorm16(0.6f));  // z high; w < 0: negated
    EXPECT_EQ(t[4] & 0xFFFFu, 0x3C00u);                 // scale x low: half(1)
    EXPECT_EQ(t[5], 0x4000u | 0xB800u << 16);             // half(2), half(-0.5)
}

TEST_F(RendererGeometryGpu, BoneHalvesAlternate) {
    std::vector<f32> m(12, 1.0f);
    renderer_geometry_set_frame(geo, 4);
    renderer_set_bones(&geo->bones, 2, m.data(), 1);
    EXPECT_EQ(renderer_prev_bones_offset(&geo->bones), 16u);
    renderer_geometry_set_frame(geo, 5);
    m.assign(12, 2.0f);
    renderer_set_bones(&geo->bones, 2, m.data(), 1);
    EXPECT_EQ(renderer_prev_bones_offset(&geo->bones), 0u);
    const f32* b = (const f32*)gpu_staged_buffer_ptr(&geo->bones.buffer);
    EXPECT_EQ(b[2 * 12], 1.0f);
    EXPECT_EQ(b[18 * 12], 2.0f);
}

TEST_F(RendererGeometryGpu, ModelsAndReleases) {
    const u64 a = submesh(), b = submesh();
    ModelSubmeshEntry e[2] = {{a, 0}, {b, kMat5}};
    const u64 model = create_model(geo, e, 2);
    ASSERT_NE(model, 0u);
    EXPECT_EQ(renderer_get_submesh(geo, b)->material, kMat5);  // the entry's material lands on the submesh
    const RendererModel* m = renderer_model_get(geo, model);
    EXPECT_EQ(m->meshes.count, 1u);
    EXPECT_EQ(((const RendererMesh*)m->meshes.items)->submeshes.count, 2u);
    EXPECT_EQ(((const RendererMesh*)m->meshes.items)->attach_joint, -1);
    EXPECT_FLOAT_EQ(m->bounds.max.x, blob.get()->aabb_max.x);

    RendererInstanceDesc d = {};
    d.submesh = a;
    const u64 ia = renderer_instantiate(geo, &d);
    d.submesh = b;
    const u64 ib = renderer_instantiate(geo, &d);
    const u64 ib2 = renderer_instantiate(geo, &d);
    EXPECT_EQ(materials.links.size(), 3u);

    renderer_register_model_asset(geo, 77, model);
    renderer_destroy_submesh(geo, b);  // its instances go first
    EXPECT_EQ(renderer_instance_get(geo, ib), nullptr);
    EXPECT_EQ(renderer_instance_get(geo, ib2), nullptr);
    EXPECT_NE(renderer_instance_get(geo, ia), nullptr);
    EXPECT_EQ(materials.links.size(), 1u);
    renderer_destroy_submesh(geo, b);  // stale: nothing

    renderer_destroy_model_asset(geo, 77);
    EXPECT_EQ(renderer_model_get(geo, model), nullptr);
    EXPECT_EQ(renderer_instance_get(geo, ia), nullptr);
    EXPECT_EQ(renderer_get_submesh(geo, a), nullptr);
    EXPECT_EQ(geo->asset_model_count, 0u);
    EXPECT_EQ(geometry_pool_stats(geo->pool).deferred_frees, 2u);
    EXPECT_EQ(geo->transform_pool.free_storage, 64u);
    renderer_destroy_model(geo, model);  // stale: nothing
}

TEST_F(RendererGeometryGpu, ModelInstancesCarryLodAndBlendshapeWords) {
    // One mesh of two submeshes whose blendshape set touches the first only.
    std::vector<u32> mesh = make_mesh({9, 9}, {{{0, {2}, {0, 0, 0}}}, {{0, {3}, {0, 0, 0}}}});
    u32 offsets[2];
    const u64 set = blendshapes_add_submesh(geo->blendshapes, (const MeshBlobAsset*)mesh.data(), offsets);
    ASSERT_NE(set, 0u);
    const u64 a = renderer_submesh_add_blob(geo, blob.get(), 0, 0), b = submesh();
    renderer_get_submesh(geo, a)->blendshape_base = offsets[0];
    renderer_get_submesh(geo, b)->blendshape_base = offsets[1];
    geo->default_materials[RENDERER_DEFAULT_MATERIAL_BLENDSHAPE] = kMat5;
    ModelSubmeshEntry e[2] = {{a, 0}, {b, 0}};
    const u64 model = create_model(geo, e, 2);
    RendererModel* m = renderer_model_get(geo, model);
    ((RendererMesh*)m->meshes.items)->blendshape_source = set;

    RendererModelPlacement pl = {};
    pl.root = {{1, 2, 3}, {0, 0, 0, 1}, {1, 1, 1}};
    pl.borrowed_transform = 9;
    pl.bone_offset = RENDERER_NO_BONES;
    pl.lod_level = 3;
    pl.visible = 0;
    RendererMeshRow rows[1];
    ASSERT_EQ(model_instantiate_meshes(rows, geo, m, &pl), 1u);
    ASSERT_EQ(rows[0].instances.count, 2u);
    const u64* hs = (const u64*)rows[0].instances.items;
    EXPECT_EQ(geo->info[(u32)hs[0]].material, kMat5);  // no material of its own: the blendshape default
    EXPECT_EQ(geo->info[(u32)hs[1]].material, kMat1);
    for (u32 i = 0; i < 2; ++i) {
        const u32* w = gpu_record(hs[i]);
        EXPECT_EQ(w[DRAW_WORD_TRANSFORM], 9u * 2 * RENDERER_GPU_TRANSFORM_WORDS);  // the shared transform record
        EXPECT_EQ((w[14] >> 8) & 7u, 3u);
        EXPECT_EQ(w[13], rows[0].weight_offset);
        EXPECT_EQ(renderer_instance_get(geo, hs[i])->flags & RENDERER_INSTANCE_VISIBLE, 0u);
        EXPECT_NE(renderer_instance_get(geo, hs[i])->flags & RENDERER_INSTANCE_BORROWED_TRANSFORM, 0u);
    }
    EXPECT_EQ(gpu_record(hs[0])[12], offsets[0]);
    EXPECT_EQ(gpu_record(hs[1])[12], BLENDSHAPES_NO_OFFSET);
    EXPECT_NE(rows[0].blendshape_instance, 0u);
    renderer_destroy_model(geo, model);
    EXPECT_EQ(blendshapes_target_count(geo->blendshapes, set), 0u);  // the mesh's set went with it
    EXPECT_EQ(geo->instances.count, 0u);
}

TEST(RendererBoxes, Routines) {
    const aabb b = {{-1, 0, 2}, {1, 4, 2}};
    EXPECT_TRUE(aabb_inside_planes(&b, nullptr, 0));
    const f32 behind[4] = {1, 0, 0, -2};  // x >= 2
    EXPECT_FALSE(aabb_inside_planes(&b, behind, 1));
    const f32 through[4] = {1, 0, 0, 0.5f};
    EXPECT_TRUE(aabb_inside_planes(&b, through, 1));
    EXPECT_TRUE(aabb_sphere_test(&b, {3, 0, 2}, 4.0f));
    EXPECT_FALSE(aabb_sphere_test(&b, {3, 0, 2}, 3.9f));
    EXPECT_NEAR(aabb_radius(&b), sqrtf(5.0f), 1e-6f);
    const aabb e = aabb_empty();
    const aabb u = aabb_union(&e, &b);
    EXPECT_EQ(u.min.y, 0.0f);
    mat4 m = {};
    m.m[0] = 2;
    m.m[5] = 1;
    m.m[10] = 1;
    m.m[12] = 10;
    const aabb t = aabb_transform(&b, &m);
    EXPECT_EQ(t.min.x, 8.0f);
    EXPECT_EQ(t.max.x, 12.0f);
}

}  // namespace
