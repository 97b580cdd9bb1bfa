// Models from cooked assets on the test device: the upload with its refusals of damaged blobs,
// model instances with their palettes, and LOD rows that the frame's build switches by coverage.
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/rendering/model_lod.h"
#include "qv/src/engine/rendering/renderer_models.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/mesh_blob_maker.h"
#include "tests/qv/engine/rendering/model_blob_maker.h"
#include "tests/qv/engine/rendering/renderer_gpu_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/lavapipe.h"

namespace {

class RendererModels : public RendererGpu {
protected:
    void SetUp() override {
        RendererGpu::SetUp();
        RendererInitDesc d = desc();
        d.max_bones = 64;
        start(d);
        AssetSystemDesc ad = {};
        ad.bare = 1;
        assets = asset_system_create(&ad);
        for (u32 i = 0; i < 4; ++i) {
            TestMeshPrim p = make_grid_prim(5 - i, 0);
            grids.push_back(p.cook());
        }
        CameraDesc cd = {};
        cd.position = vec3{0, 0, 30};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kW, kH);
    }
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        asset_system_destroy(assets);
        RendererGpu::TearDown();
    }
    AssetHandle add(const char* path, const std::vector<u8>& bytes) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), "ModelBlobAsset");
    }
    // A one-mesh model of grid g.
    AssetHandle grid_model(const char* path, u32 g, u32 joints = 0) {
        return add(path, model_blob({MeshSpec{{SubSpec{&grids[g], 0}}, 0}}, joints, 0));
    }
    // The camera distance at which a model instance's bounds cover `coverage` of the view height.
    f32 distance_for(const RendererModelInstance* mi, f32 coverage) {
        f32 l, rr, b, t;
        camera_compute_frustum_extents(&camera, camera.aspect > 0 ? camera.aspect : 1.0f, &l, &rr, &b, &t);
        const aabb& w = mi->world_bounds;
        const f32 dx = w.max.x - w.min.x, dy = w.max.y - w.min.y, dz = w.max.z - w.min.z;
        return 0.5f * sqrtf(dx * dx + dy * dy + dz * dz) / ((t - b) * 0.5f * coverage);
    }
    void look_from(const RendererModelInstance* mi, f32 coverage) {
        const aabb& w = mi->world_bounds;
        const vec3 c = {(w.min.x + w.max.x) * 0.5f, (w.min.y + w.max.y) * 0.5f, (w.min.z + w.max.z) * 0.5f};
        CameraDesc cd = {};
        cd.position = vec3{c.x, c.y, c.z + distance_for(mi, coverage)};
        cd.target = c;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kW, kH);
        RendererFrameDesc f = {};
        f.camera = &camera;
        gpu_begin_frame();
        renderer_prepare_frame(r, &f);
        gpu_end_frame();
    }
    b32 row_visible(const RendererModelInstance* mi, u32 row) {
        const RendererMeshRow* m = &mi->lods[row].meshes[0];
        const u64 h = ((const u64*)m->instances.items)[0];
        return (renderer_get_instance(r, h)->flags & RENDERER_INSTANCE_VISIBLE) != 0;
    }
    AssetSystem* assets = nullptr;
    std::vector<TestSubmeshBlob> grids;
    Camera camera;
};

TEST_F(RendererModels, AnAssetIsUploadedOnceAndItsBoundsCoverItsSubmeshes) {
    const AssetHandle a = add("m/two.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0}, SubSpec{&grids[1], 0}}, 0}}, 0, 0));
    const u64 model = upload_model_asset(r, assets, a, 0);
    ASSERT_NE(model, 0u);
    const u32 submeshes = r->geometry->submeshes.count;
    EXPECT_EQ(submeshes, 2u);
    EXPECT_EQ(upload_model_asset(r, assets, a, 0), model);
    EXPECT_EQ(r->geometry->submeshes.count, submeshes) << "nothing new the second time";
    EXPECT_EQ(renderer_find_model_for_asset(r, a), model);
    const RendererModel* m = renderer_get_model(r, model);
    const aabb g0 = {grids[0].get()->aabb_min, grids[0].get()->aabb_max};
    EXPECT_EQ(m->bounds.min.x, g0.min.x);
    EXPECT_EQ(m->bounds.max.x, g0.max.x);
    EXPECT_EQ(m->skeleton, 0u);
    EXPECT_EQ(m->attached_meshes, 0u);
}

TEST_F(RendererModels, AModelWithoutSubmeshesHasEmptyBoundsAndEmptyPathsTakeTheDefaultMaterial) {
    const u64 empty = upload_model_asset(r, assets, add("m/empty.qvm", model_blob({MeshSpec{{}, 0}}, 0, 0)), 0);
    ASSERT_NE(empty, 0u);
    const RendererModel* m = renderer_get_model(r, empty);
    EXPECT_GT(m->bounds.min.x, m->bounds.max.x);
    EXPECT_EQ(m->bounds.min.x, FLT_MAX);

    const u64 model = upload_model_asset(r, assets, grid_model("m/plain.qvm", 0), 0);
    const u64 sub = ((const u64*)((const RendererMesh*)renderer_get_model(r, model)->meshes.items)[0].submeshes.items)[0];
    EXPECT_EQ(renderer_get_submesh(r->geometry, sub)->material, 0u) << "no path: the default is chosen when placed";
    ModelInstanceDesc d = {};
    d.model = model;
    const RendererModelInstance* mi = renderer_get_model_instance(r, model_instantiate(r, &d));
    const u64 inst = ((const u64*)mi->lods[0].meshes[0].instances.items)[0];
    EXPECT_EQ(renderer_get_instance_material(r, inst), r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
}

// Submeshes naming one material asset share the material made for it.
TEST_F(RendererModels, SubmeshesOfOneMaterialAssetShareItsMaterial) {
    const u64 material_asset = (u64)1 << 32 | 77;
    const u64 material = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED];
    renderer_register_asset_material(r, material_asset, material);
    const AssetHandle a = add("m/shared.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0, "mat/a.qvm", material_asset},
                                                                    SubSpec{&grids[1], 0, "mat/a.qvm", material_asset}},
                                                                   0}},
                                                         0, 0));
    const u64 model = upload_model_asset(r, assets, a, 0);
    ASSERT_NE(model, 0u);
    const RendererMesh* mesh = (const RendererMesh*)renderer_get_model(r, model)->meshes.items;
    for (u32 i = 0; i < 2; ++i)
        EXPECT_EQ(renderer_get_submesh(r->geometry, ((const u64*)mesh->submeshes.items)[i])->material, material);
}

using RendererModelsDeathTest = RendererModels;

TEST_F(RendererModelsDeathTest, BorrowedPalettesAreWrittenOnTheirOwnerOnly) {
    const u64 model = upload_model_asset(r, assets, grid_model("m/skel.qvm", 0, 2), 0);
    ModelInstanceDesc d = {};
    d.model = model;
    const u64 owner = model_instantiate(r, &d);
    ModelInstanceDesc borrow = {};
    borrow.model = model;
    borrow.bone_source = owner;
    const u64 borrower = model_instantiate(r, &borrow);
    const f32 m[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    EXPECT_DEATH(set_bones(r, borrower, m, 1), "set_bones: palette is borrowed; write it on its owner");
    EXPECT_DEATH(set_bones_range(r, borrower, 0, m, 1), "set_bones_range: palette is borrowed; write it on its owner");
    borrow.extra_bones = 1;
    EXPECT_DEATH(model_instantiate(r, &borrow), "instantiate: a borrowed palette cannot carry extra bones");
}

// Damaged blobs come from files: each is refused with one error naming the asset and the cause.
TEST_F(RendererModels, DamagedBlobsAreRefusedWithoutMakingAnything) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::string cause;
    };
    std::vector<Case> cases;
    {
        std::vector<u8> bytes = model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 0}}, 0, 0);
        ((ModelBlobAsset*)bytes.data())->meshes.typehash = reflect_type_hash("JointBlobAsset");
        cases.push_back({"m/typed.qvm", bytes,
                         qv_test_msg(RENDERER_MODEL_CAUSE_ARRAY, "meshes", (u32)sizeof(MeshBlobAsset),
                                     reflect_type_hash("JointBlobAsset"), "MeshBlobAsset", (u32)sizeof(MeshBlobAsset))});
    }
    {
        std::vector<u8> bytes = model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 0}}, 2, 0);
        ((ModelBlobAsset*)bytes.data())->joints.type_size = 80;
        cases.push_back({"m/joints.qvm", bytes,
                         qv_test_msg(RENDERER_MODEL_CAUSE_ARRAY, "joints", 80u, reflect_type_hash("JointBlobAsset"),
                                     "JointBlobAsset", (u32)sizeof(JointBlobAsset))});
    }
    cases.push_back({"m/mixed.qvm",
                     model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 0}, MeshSpec{{SubSpec{&grids[1], 1}, SubSpec{&grids[2], 0}}, 0}}, 2, 0),
                     qv_test_msg(RENDERER_MODEL_CAUSE_MIXED, 1u)});
    cases.push_back({"m/noskel.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 1}}, 0}}, 0, 0),
                     qv_test_msg(RENDERER_MODEL_CAUSE_NO_SKELETON, 0u)});
    cases.push_back({"m/attach.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 3}}, 2, 0),
                     qv_test_msg(RENDERER_MODEL_CAUSE_ATTACH_RANGE, 0u, 2u, 2u)});
    cases.push_back({"m/both.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 1}}, 1}}, 2, 0),
                     qv_test_msg(RENDERER_MODEL_CAUSE_SKINNED_ATTACHED, 0u)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AssetHandle a = add(c.name, c.bytes);
        const u32 submeshes = r->geometry->submeshes.count, models = r->geometry->models.count;
        TestLogCapture log;
        EXPECT_EQ(upload_model_asset(r, assets, a, 0), 0u);
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MODEL_MSG_DAMAGED, asset_get_path(assets, a), c.cause));
        EXPECT_EQ(r->geometry->submeshes.count, submeshes);
        EXPECT_EQ(r->geometry->models.count, models);
        EXPECT_EQ(renderer_find_model_for_asset(r, a), 0u);
    }
    // A damaged LOD asset leaves the instance with the rows it has.
    ModelInstanceDesc d = {};
    d.model = upload_model_asset(r, assets, grid_model("m/base.qvm", 0), 0);
    const u64 h = model_instantiate(r, &d);
    {
        TestLogCapture log;
        add_lod(r, assets, h, asset_get_handle_by_path(assets, "m/noskel.qvm"), 0.5f);
        EXPECT_EQ(log.count(), 2u) << log.text();
    }
    EXPECT_EQ(renderer_get_model_instance(r, h)->lod_count, 1u);
    // Attached to the last joint is in range.
    EXPECT_NE(upload_model_asset(r, assets, add("m/attach_ok.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 2}}, 2, 0)), 0), 0u);
}

TEST_F(RendererModels, ExtraBonesFollowTheModelsOwnAsIdentities) {
    const u64 model = upload_model_asset(r, assets, add("m/skel.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 0}}, 3, 2)), 0);
    ASSERT_NE(model, 0u);
    EXPECT_EQ(renderer_get_model(r, model)->bone_count, 5u);
    // Dirty the pool's first bones so the identities are seen to be written.
    const f32 junk[12] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    for (u32 i = 0; i < 12; ++i) renderer_set_bones(&r->geometry->bones, i, junk, 1);
    ModelInstanceDesc d = {};
    d.model = model;
    d.extra_bones = 4;
    const u64 h = model_instantiate(r, &d);
    const RendererModelInstance* mi = renderer_get_model_instance(r, h);
    ASSERT_NE(mi->palette_first, RENDERER_MODEL_NO_PALETTE);
    EXPECT_EQ(mi->model_bones, 5u);
    const f32* bones = (const f32*)gpu_staged_buffer_ptr(&r->geometry->bones.buffer) +
                       (u64)(renderer_bones_offset(&r->geometry->bones) + mi->palette_first) * RENDERER_BONE_FLOATS;
    const f32 identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (u32 b = 0; b < 9; ++b) EXPECT_EQ(memcmp(bones + 12 * b, identity, sizeof identity), 0) << "bone " << b;

    // A borrower shares the palette; a palette-less instance ignores set_bones.
    ModelInstanceDesc borrow = {};
    borrow.model = model;
    borrow.bone_source = h;
    const u64 b2 = model_instantiate(r, &borrow);
    EXPECT_EQ(renderer_get_model_instance(r, b2)->palette_first, renderer_get_model_instance(r, h)->palette_first);
    EXPECT_TRUE(renderer_get_model_instance(r, b2)->borrowed);
    const u64 plain_model = upload_model_asset(r, assets, grid_model("m/plain.qvm", 1), 0);
    ModelInstanceDesc pd = {};
    pd.model = plain_model;
    const u64 plain = model_instantiate(r, &pd);
    set_bones(r, plain, junk, 1);
    EXPECT_FALSE(model_instance_bones_written(r, plain));
    set_bones(r, h, junk, 1);
    EXPECT_TRUE(model_instance_bones_written(r, h));
    // Destroying the owner frees its palette for the next instance.
    const u32 first = renderer_get_model_instance(r, h)->palette_first;
    renderer_destroy_model_instance(r, b2);
    renderer_destroy_model_instance(r, h);
    EXPECT_EQ(renderer_get_model_instance(r, h), nullptr);
    EXPECT_EQ(renderer_get_model_instance(r, model_instantiate(r, &d))->palette_first, first);
}

// A mesh hanging from joint 1 follows that bone; with fewer bones given it stays where it was.
TEST_F(RendererModels, AttachedMeshesFollowTheirBoneWhenItIsGiven) {
    const u64 model =
        upload_model_asset(r, assets, add("m/hang.qvm", model_blob({MeshSpec{{SubSpec{&grids[0], 0}}, 2}}, 2, 0)), 0);
    ASSERT_NE(model, 0u);
    EXPECT_EQ(renderer_get_model(r, model)->attached_meshes, 1u);
    ModelInstanceDesc d = {};
    d.model = model;
    d.transform = RendererTransform{{0, 1, 0}, {0, 0, 0, 1}, {2, 2, 2}};
    const u64 h = model_instantiate(r, &d);
    const u64 inst = ((const u64*)renderer_get_model_instance(r, h)->lods[0].meshes[0].instances.items)[0];
    mat4 bones[2] = {};
    for (mat4& b : bones)
        for (u32 i = 0; i < 4; ++i) b.m[5 * i] = 1.0f;
    bones[1].m[12] = 5.0f;  // joint 1 moved along x
    model_instance_sync_bone_attachments(r, h, bones, 1);
    EXPECT_EQ(renderer_get_instance(r, inst)->position.x, 0.0f) << "joint 1 is past the given bones";
    model_instance_sync_bone_attachments(r, h, bones, 2);
    const RendererInstance* placed = renderer_get_instance(r, inst);
    EXPECT_FLOAT_EQ(placed->position.x, 10.0f) << "the root scale applies to the bone's offset";
    EXPECT_FLOAT_EQ(placed->position.y, 1.0f);
    EXPECT_FLOAT_EQ(placed->scale.x, 2.0f);
    EXPECT_FLOAT_EQ(placed->rotation.w, 1.0f);
}

// Rows (any, 0.5, 0.2, 0.05): each is shown inside its coverage band, with 5 % hysteresis going finer.
TEST_F(RendererModels, LodRowsSwitchAtTheirCoverages) {
    const u64 base = upload_model_asset(r, assets, grid_model("m/lod0.qvm", 0), 0);
    const AssetHandle l1 = grid_model("m/lod1.qvm", 1), l2 = grid_model("m/lod2.qvm", 2), l3 = grid_model("m/lod3.qvm", 3);
    ModelInstanceDesc d = {};
    d.model = base;
    const u64 h = model_instantiate(r, &d);
    const ModelLodEntry lods[3] = {{l1, 0.5f}, {l2, 0.2f}, {l3, 0.05f}};
    set_lods(r, assets, h, lods, 3);
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    ASSERT_EQ(mi->lod_count, 4u);
    EXPECT_TRUE(model_instance_lods_match(r, h, lods, 3));
    EXPECT_TRUE(row_visible(mi, 0));
    EXPECT_FALSE(row_visible(mi, 1)) << "added rows start hidden";

    struct Step {
        f32 coverage;
        u32 row;
    };
    const Step steps[] = {{0.6f, 0}, {0.3f, 1}, {0.1f, 2}, {0.01f, 3}, {0.1f, 2}, {0.205f, 2}, {0.215f, 1}};
    for (const Step& s : steps) {
        look_from(mi, s.coverage);
        mi = renderer_get_model_instance(r, h);
        EXPECT_NEAR(mi->coverage, s.coverage, s.coverage * 1e-3f);
        EXPECT_EQ(mi->current_lod, s.row) << "coverage " << s.coverage;
        for (u32 row = 0; row < 4; ++row) EXPECT_EQ(row_visible(mi, row), row == s.row) << s.coverage << " row " << row;
    }

    // A non-descending list is refused whole, naming its entry.
    const u64 row2_instance = ((const u64*)mi->lods[2].meshes[0].instances.items)[0];
    const ModelLodEntry bad[2] = {{l1, 0.3f}, {l2, 0.3f}};
    {
        TestLogCapture log;
        set_lods(r, assets, h, bad, 2);
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(MODEL_LOD_MSG_NOT_DESCENDING, 2u));
    }
    mi = renderer_get_model_instance(r, h);
    EXPECT_EQ(mi->lod_count, 4u);
    EXPECT_EQ(mi->current_lod, 1u);
    // The same assets with new coverages keep the rows; an empty list leaves row 0 alone.
    const ModelLodEntry moved[3] = {{l1, 0.6f}, {l2, 0.25f}, {l3, 0.1f}};
    set_lods(r, assets, h, moved, 3);
    mi = renderer_get_model_instance(r, h);
    EXPECT_EQ(((const u64*)mi->lods[2].meshes[0].instances.items)[0], row2_instance);
    EXPECT_EQ(mi->lods[2].switch_coverage, 0.25f);
    EXPECT_EQ(mi->current_lod, 0u) << "set_lods shows row 0 again";
    EXPECT_TRUE(row_visible(mi, 0));
    const u32 instances = r->geometry->instances.count;
    set_lods(r, assets, h, nullptr, 0);
    mi = renderer_get_model_instance(r, h);
    EXPECT_EQ(mi->lod_count, 1u);
    EXPECT_EQ(r->geometry->instances.count, instances - 3);
}

// A row's instances show only while the model instance is visible; clearing always hides them.
TEST_F(RendererModels, ALodRowShowsOnlyWhileItsModelInstanceIsVisible) {
    const u64 base = upload_model_asset(r, assets, grid_model("m/vis0.qvm", 0), 0);
    ModelInstanceDesc d = {};
    d.model = base;
    const u64 h = model_instantiate(r, &d);
    const ModelLodEntry lods[1] = {{grid_model("m/vis1.qvm", 1), 0.5f}};
    set_lods(r, assets, h, lods, 1);
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    ASSERT_EQ(mi->lod_count, 2u);
    struct Case {
        b32 model_visible;
        u32 row, on;
        b32 row0, row1;  // visible afterwards
    };
    const Case cases[] = {
        {1, 1, 1, 1, 1}, {1, 1, 0, 1, 0}, {1, 0, 0, 0, 0}, {1, 0, 1, 1, 0},
        {0, 1, 1, 0, 0},  // hidden model: the row stays hidden
        {1, 7, 1, 1, 0},  // a row past the instance's rows: nothing
    };
    for (const Case& c : cases) {
        model_instance_set_visible(r, h, c.model_visible);
        mi = renderer_get_model_instance(r, h);
        renderer_lod_row_set_visible(r, mi, c.row, c.on);
        EXPECT_EQ(row_visible(mi, 0), c.row0) << c.model_visible << " " << c.row << " " << c.on;
        EXPECT_EQ(row_visible(mi, 1), c.row1) << c.model_visible << " " << c.row << " " << c.on;
        renderer_lod_row_set_visible(r, mi, 1, 0);  // back to row 0 alone for the next case
        model_instance_set_visible(r, h, 1);
        renderer_lod_row_set_visible(r, mi, 0, 1);
    }
}

}  // namespace

namespace {

// A two-sided 2 x 2 quad in the xy plane facing +z.
TestSubmeshBlob quad_blob() {
    TestMeshPrim p;
    p.positions = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
    p.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    p.uv0 = {0, 0, 1, 0, 0, 1, 1, 1};
    p.indices = {0, 1, 2, 1, 3, 2, 0, 2, 1, 1, 2, 3};
    return p.cook();
}

// Models drawn in red on a grey clear colour, with a CPU reference of where a quad of the xy plane
// falls in the output.
class RendererModelPictures : public RendererModels {
protected:
    void SetUp() override {
        RendererModels::SetUp();
        f.camera = &camera;
        f.clear_color[0] = f.clear_color[1] = f.clear_color[2] = 0.5f;
        f.clear_alpha = 1;
        f.frame_time = 1.0f / 60;
    }
    // A red emitting clone of the skinned default material (it draws unskinned geometry as it is),
    // compiled.
    u64 red_material() {
        const u64 source = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED];
        const u64 m = renderer_clone_material(&r->materials, source);
        const ColorF32 red = {1, 0, 0, 1};
        material_set_color4(&r->materials, m, "color", &red);
        material_set_color3(&r->materials, m, "emissive", &red);
        const auto until = test_gpu_ready_deadline();
        while (renderer_material_pipeline_state(r, m).status != 1 && std::chrono::steady_clock::now() < until) {
            frame(f);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(renderer_material_pipeline_state(r, m).status, 1u);
        return m;
    }
    void look(vec3 eye, vec3 target) {
        CameraDesc cd = {};
        cd.position = eye;
        cd.target = target;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kW, kH);
    }
    static b32 red(const u8* c) { return c[0] > 2 * c[2] + 8 && c[1] < c[0] / 2; }
    static b32 grey(const u8* c) { return abs(c[0] - c[2]) < 12 && abs(c[1] - c[2]) < 12; }
    // Pixels that disagree with "red inside the rectangle (x0, y0)..(x1, y1) of the z = 0 plane, grey
    // elsewhere" (an empty rectangle: grey everywhere); pixels within `edge` px of its border are
    // left out.
    u32 misses(const std::vector<u8>& px, f32 x0, f32 y0, f32 x1, f32 y1, f32 edge = 1.5f) {
        vec2 a, b;
        camera_world_to_screen(&camera.view_proj, vec3{x0, y0, 0}, (f32)kW, (f32)kH, &a);
        camera_world_to_screen(&camera.view_proj, vec3{x1, y1, 0}, (f32)kW, (f32)kH, &b);
        const f32 lx = fminf(a.x, b.x), hx = fmaxf(a.x, b.x), ly = fminf(a.y, b.y), hy = fmaxf(a.y, b.y);
        const b32 empty = x1 <= x0;
        u32 n = 0;
        for (u32 y = 0; y < kH; ++y)
            for (u32 x = 0; x < kW; ++x) {
                const f32 cx = (f32)x + 0.5f, cy = (f32)y + 0.5f;
                const b32 in = !empty && cx > lx + edge && cx < hx - edge && cy > ly + edge && cy < hy - edge;
                const b32 out = empty || cx < lx - edge || cx > hx + edge || cy < ly - edge || cy > hy + edge;
                const u8* c = &px[(y * kW + x) * 4];
                if ((in && !red(c)) || (out && !grey(c))) ++n;
            }
        return n;
    }
    u64 red_pixels(const std::vector<u8>& px) {
        u64 n = 0;
        for (size_t i = 0; i < px.size(); i += 4) n += red(&px[i]);
        return n;
    }
    RendererFrameDesc f = {};
};

// The pass mask reaches every submesh instance of every row and picks the passes they draw in:
// without the base pass the quad leaves the output; the draw byte lands in the top byte of their
// draw records' word 14 beside the LOD level and changes nothing drawn.
TEST_F(RendererModelPictures, PassMaskAndDrawByteReachEveryRowsInstances) {
    const TestSubmeshBlob quad = quad_blob();
    const AssetHandle near_asset = add("m/pm0.qvm", model_blob({MeshSpec{{SubSpec{&quad, 0}}, 0}}, 0, 0));
    const AssetHandle far_asset = add("m/pm1.qvm", model_blob({MeshSpec{{SubSpec{&quad, 0}}, 0}}, 0, 0));
    ModelInstanceDesc d = {};
    d.model = upload_model_asset(r, assets, near_asset, 0);
    const u64 h = model_instantiate(r, &d);
    add_lod(r, assets, h, far_asset, 0.01f);
    const u64 m = red_material();
    model_instance_set_material(r, h, m);
    look(vec3{0, 0, 5}, vec3{0, 0, 0});
    const std::vector<u8> drawn = frame_read(f);
    ASSERT_EQ(misses(drawn, -1, -1, 1, 1), 0u) << "the quad in red";
    std::vector<u64> instances;
    model_instance_each_submesh_instance(
        r, renderer_get_model_instance(r, h), [](Renderer*, u64 i, void* u) { ((std::vector<u64>*)u)->push_back(i); },
        &instances);
    ASSERT_EQ(instances.size(), 2u);

    model_instance_set_pass_mask(r, h, 0x02);  // an extra pass its material does not have
    for (u64 i : instances) EXPECT_EQ(renderer_get_instance(r, i)->pass_mask, 0x02);
    EXPECT_EQ(misses(frame_read(f), 0, 0, 0, 0), 0u) << "no pass of the material is selected";
    model_instance_set_pass_mask(r, h, 0x01);
    EXPECT_EQ(misses(frame_read(f), -1, -1, 1, 1), 0u);

    model_instance_set_draw_byte(r, h, 0x5A);
    const u32* words = (const u32*)gpu_staged_buffer_ptr(&r->geometry->gpu_instances);
    for (u32 row = 0; row < 2; ++row) {
        const u32 w = words[(u64)(u32)instances[row] * RENDERER_GPU_INSTANCE_WORDS + 14];
        EXPECT_EQ(w >> 24, 0x5Au) << "row " << row;
        EXPECT_EQ((w >> 8) & 7u, row) << "the LOD level stays";
    }
    EXPECT_EQ(frame_read(f), drawn) << "the engine's shaders leave the draw byte unread";
    // Stale handles change nothing.
    model_instance_set_pass_mask(r, 0, 0);
    model_instance_set_draw_byte(r, 0, 0);
    EXPECT_EQ(renderer_get_instance(r, instances[0])->pass_mask, 0x01);
}

// A skinned quad posed 6 units along x by its bones, seen from in front of the pose: with its
// bind-pose bounds it is culled; with the pose's bounds it is drawn where the bones put it, and a
// move of the instance afterwards keeps the pose's box.
TEST_F(RendererModelPictures, ASkinnedModelIsCulledByItsPoseBounds) {
    // x from -1 to 1, y from 0 to 1, z up to 0.2; every vertex on joints 0 and (v % 7).
    TestMeshPrim p = make_grid_prim(5, 1, 1);
    const TestSubmeshBlob quad = p.cook();
    ModelInstanceDesc d = {};
    d.model = upload_model_asset(r, assets, add("m/skin.qvm", model_blob({MeshSpec{{SubSpec{&quad, quad.get()->flags}}, 0}}, 7, 0)), 0);
    ASSERT_NE(d.model, 0u);
    const u64 h = model_instantiate(r, &d);
    ASSERT_NE(renderer_get_model_instance(r, h)->palette_first, RENDERER_MODEL_NO_PALETTE);
    model_instance_set_material(r, h, red_material());
    f32 posed[7 * 12];
    for (u32 b = 0; b < 7; ++b) {
        const f32 moved[12] = {1, 0, 0, 6, 0, 1, 0, 0, 0, 0, 1, 0};
        memcpy(posed + 12 * b, moved, sizeof moved);
    }
    look(vec3{6, 0.5f, 3}, vec3{6, 0.5f, 0});  // the bind pose at x = 0 is out of view

    set_bones(r, h, posed, 7);
    EXPECT_EQ(red_pixels(frame_read(f)), 0u) << "the bind-pose box is out of view: culled";
    set_bones(r, h, posed, 7);
    const aabb pose = {{5, 0, 0}, {7, 1, 0.2f}};
    model_instance_set_pose_bounds(r, h, &pose);
    const std::vector<u8> seen = frame_read(f);
    EXPECT_EQ(misses(seen, 5, 0, 7, 1, 3.0f), 0u) << "drawn where the bones put it";
    const u64 inst = ((const u64*)renderer_get_model_instance(r, h)->lods[0].meshes[0].instances.items)[0];
    EXPECT_FLOAT_EQ(renderer_get_instance(r, inst)->world_bounds.min.x, 5.0f);

    const RendererTransform down = {{0, -0.5f, 0}, {0, 0, 0, 1}, {1, 1, 1}};
    model_instance_set_transform(r, h, &down);
    set_bones(r, h, posed, 7);
    EXPECT_EQ(misses(frame_read(f), 5, -0.5f, 7, 0.5f, 3.0f), 0u) << "moved, by its pose box";
    EXPECT_FLOAT_EQ(renderer_get_instance(r, inst)->world_bounds.min.y, -0.5f);
}

// LOD rows drawn in four colours: the output's centre shows the row of each coverage band.
TEST_F(RendererModels, LodRowsColouredApartSwitchInTheOutput) {
    const TestSubmeshBlob quad = quad_blob();
    std::vector<AssetHandle> rows;
    for (u32 i = 0; i < 4; ++i) {
        const std::string path = "m/quad" + std::to_string(i) + ".qvm";
        rows.push_back(add(path.c_str(), model_blob({MeshSpec{{SubSpec{&quad, 0}}, 0}}, 0, 0)));
    }
    ModelInstanceDesc d = {};
    d.model = upload_model_asset(r, assets, rows[0], 0);
    const u64 h = model_instantiate(r, &d);
    const ModelLodEntry lods[3] = {{rows[1], 0.5f}, {rows[2], 0.2f}, {rows[3], 0.05f}};
    set_lods(r, assets, h, lods, 3);
    // Row colours: red, green, blue and yellow, emitted by clones of a default material (the skinned
    // one, which draws unskinned geometry as it is, as the instance tests of this device use).
    const ColorF32 colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
    const u64 source = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_SKINNED];
    RendererModelInstance* mi = renderer_get_model_instance(r, h);
    for (u32 row = 0; row < 4; ++row) {
        const u64 m = renderer_clone_material(&r->materials, source);
        material_set_color4(&r->materials, m, "color", &colours[row]);
        material_set_color3(&r->materials, m, "emissive", &colours[row]);
        renderer_set_instance_material(r, ((const u64*)mi->lods[row].meshes[0].instances.items)[0], m);
    }
    const auto until = test_gpu_ready_deadline();
    look_from(mi, 0.6f);
    RendererFrameDesc f = {};
    f.camera = &camera;
    f.clear_color[0] = f.clear_color[1] = f.clear_color[2] = 0.5f;
    f.clear_alpha = 1;
    f.frame_time = 1.0f / 60;
    while (renderer_material_pipeline_state(r, source).status != 1 && std::chrono::steady_clock::now() < until) {
        frame(f);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(renderer_material_pipeline_state(r, source).status, 1u);
    // The dominant channels of each row's colour, read at the centre of the output.
    auto row_seen = [&](f32 coverage) {
        look_from(renderer_get_model_instance(r, h), coverage);
        frame(f);  // the switch happened in the look; this frame settles the transform record
        const std::vector<u8> px = frame_read(f);
        const u8* c = &px[((kH / 2) * kW + kW / 2) * 4];
        const b32 red = c[0] > 2 * c[2] + 8, green = c[1] > 2 * c[2] + 8, blue = c[2] > 2 * (c[0] + c[1]) + 8;
        if (red && green) return 3;
        if (red && c[1] < c[0] / 2) return 0;
        if (green && c[0] < c[1] / 2) return 1;
        if (blue) return 2;
        return -1;
    };
    struct Step {
        f32 coverage;
        int row;
    };
    for (const Step& s : {Step{0.6f, 0}, Step{0.3f, 1}, Step{0.1f, 2}, Step{0.04f, 3}, Step{0.6f, 0}}) {
        EXPECT_EQ(row_seen(s.coverage), s.row) << "coverage " << s.coverage;
        EXPECT_EQ(renderer_get_model_instance(r, h)->current_lod, (u32)s.row);
    }
}

}  // namespace
