// The renderer's small queries on the test device: device information, sample count, the
// readiness of draw templates and of a view pass's instances, releasing what assets made, and
// camera-cut broadcasts.
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/gpu_tier.h"
#include "qv/src/engine/rendering/post_processing.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "tests/qv/engine/rendering/renderer_gpu_fixture.h"
#include "tests/qv/engine/rendering/renderer_material_fixture.h"
#include "tests/support/test_arena.h"
#include "tests/support/lavapipe.h"

namespace {

// Starts a renderer with one triangle submesh and offers helpers to place instances of it. The
// vertex arrays are members because the submesh description only points at them, so they must
// outlive the call that uses it.
class RendererQueries : public RendererGpu {
protected:
    void start_with(u32 samples) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        start(d);
        const SubMeshDesc s = triangle();
        submesh = create_submesh(r, &s);
    }
    SubMeshDesc triangle() {
        SubMeshDesc d = {};
        d.vertex_count = 3;
        d.index_count = 3;
        d.index_format = GPU_INDEX_FORMAT_U16;
        d.indices = indices;
        d.positions = positions;
        d.normals = normals;
        d.bounds = aabb{vec3{-1, -1, 0}, vec3{1, 1, 0}};
        return d;
    }
    // A material over a stand-in pipeline that is never ready (a handle of no live pipeline), for
    // every target layout, reading five external buffers; rows without shaders get stand-ins too.
    u64 stand_in_material() {
        swap_pipeline_maker([](GpuPipelineDesc* p) {
            const b32 stand_in = !p->vs_code || (p->name && !strcmp(p->name, "queries"));
            return stand_in ? GpuPipeline{1, 0xFFFFu} : keep_pipeline(gpu_make_pipeline_counted(p));
        });
        MaterialDesc* d = renderer_test_material_desc("queries");
        const u64 m = renderer_create_material(r, d);
        delete d;
        return m;
    }
    u64 place(u64 material) {
        RendererInstanceDesc d = {};
        d.submesh = submesh;
        d.material = material;
        // The description starts zeroed, which would mean a zero quaternion and a zero scale, so
        // the identity rotation and unit scale are written out.
        d.rotation = quat{0, 0, 0, 1};
        d.scale = vec3{1, 1, 1};
        return renderer_instantiate(r, &d);
    }
    // The result borrows the vector's storage. The vector must outlive it, and the description has
    // to be built again whenever the vector is assigned, since both address and count may change.
    RendererDrawInstancesDesc draw_desc(const std::vector<u64>& handles) {
        RendererDrawInstancesDesc d = {};
        d.instances = handles.data();
        d.instance_count = (u32)handles.size();
        return d;
    }
    u16 indices[3] = {0, 1, 2};
    vec3 positions[3] = {{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}};
    vec3 normals[3] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
    u64 submesh = 0;
};

TEST_F(RendererQueries, DeviceInformationAndSampleCount) {
    for (u32 samples : {1u, 4u}) {
        start_with(samples);
        EXPECT_EQ(renderer_get_sample_count(r), samples);
        RendererDeviceInfo info;
        // Filling the struct with a non-zero pattern first exposes any checked field the query
        // forgets to write; mobile, for one, would read 0xABABABAB instead of 0.
        memset(&info, 0xAB, sizeof info);
        renderer_get_device_info(&info, r);
        const GpuDeviceInfo gpu = gpu_get_device_info();
        EXPECT_EQ(info.mobile, 0u);
        EXPECT_EQ(info.adapter_kind, gpu.adapter_kind);
        EXPECT_EQ(info.video_memory, gpu.video_memory);
        EXPECT_EQ(info.output_pixels, (u64)kW * kH);
        EXPECT_EQ(info.gpu_tier, gpu_tier_classify(gpu_tier_table(), gpu.adapter, 0));
        EXPECT_LE(info.gpu_tier, 4u);
        renderer_destroy(r);
        // The loop starts a second renderer, so the pointer to the destroyed one is cleared first.
        r = nullptr;
    }
}

// Templates and view-pass instances are ready for their storage buffers once every external
// block their rows read has a buffer; hidden templates (no references) do not count.
TEST_F(RendererQueries, ExternalBuffersOfTemplatesAndInstances) {
    start_with(1);
    // With no templates there is nothing to wait for, so the answer is ready.
    EXPECT_TRUE(renderer_draw_templates_buffers_ready(r)) << "no templates yet";
    const u64 m = stand_in_material();
    const u64 plain = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    const u64 a = place(plain);
    EXPECT_TRUE(renderer_draw_templates_buffers_ready(r));
    const u64 b = place(m);
    const std::vector<u64> both = {a, b}, only_plain = {a};
    EXPECT_FALSE(renderer_draw_templates_buffers_ready(r)) << "_ExtA.._ExtE have no buffer";
    RendererDrawInstancesDesc d = draw_desc(both);
    EXPECT_FALSE(renderer_draw_instances_buffers_ready(r, &d));
    d = draw_desc(only_plain);
    EXPECT_TRUE(renderer_draw_instances_buffers_ready(r, &d));
    // No instance was created with this handle. Skipping it leaves an empty set, which counts as
    // ready, so a list that still names dead instances does not block a pass for ever.
    const std::vector<u64> stale = {gpu_handle_make(200, 7)};
    d = draw_desc(stale);
    EXPECT_TRUE(renderer_draw_instances_buffers_ready(r, &d)) << "stale handles are skipped";

    RendererFeatureDesc fd = {};
    fd.name = "particles";
    const RendererFeatureHandle f = renderer_add_feature(&r->features, &fd);
    const char* names[] = {"_ExtA", "_ExtB", "_ExtC", "_ExtD"};
    // Four of the five buffers are published first, to show that one missing block is enough to
    // hold back both the template and the instance list.
    for (u32 i = 0; i < 4; ++i) renderer_feature_publish_buffer(&r->features, f, names[i], gpu_handle_make(10 + i, 1));
    d = draw_desc(both);
    EXPECT_FALSE(renderer_draw_templates_buffers_ready(r)) << "_ExtE still missing";
    EXPECT_FALSE(renderer_draw_instances_buffers_ready(r, &d));
    renderer_feature_publish_buffer(&r->features, f, "_ExtE", gpu_handle_make(20, 1));
    EXPECT_TRUE(renderer_draw_templates_buffers_ready(r));
    EXPECT_TRUE(renderer_draw_instances_buffers_ready(r, &d));

    // An extra pass whose row reads a buffer nobody has makes the template wait.
    renderer_destroy_instance(r, b);
    GpuPipelineDesc extra = {};
    extra.name = "test: extra pass buffers";
    extra.srv_buffers[0].name_hash = fnv1a32_cstr("_Nobody");
    extra.srv_buffer_count = 1;
    // An override pipeline is referred to through its row, and the index is checked before the
    // cast to u32 below, where a negative value would turn into a huge row number.
    const i32 row = renderer_override_row(r, renderer_make_override_pipeline(r, &extra));
    ASSERT_GE(row, 0);
    // The extra pass is added to a clone, so the default material and the instances using it stay
    // as they were.
    const u64 outlined = renderer_clone_material(&r->materials, plain);
    RendererMaterial* rec = renderer_material_edit(r, outlined);
    rec->extra_pass_count = 1;
    rec->extra_pipeline[0] = (u32)row;
    // Nothing has been placed with the clone yet, so its unmet buffer does not count. Placing an
    // instance with it below is what makes the templates wait.
    EXPECT_TRUE(renderer_draw_templates_buffers_ready(r));
    const std::vector<u64> with_extra = {place(outlined)};
    d = draw_desc(with_extra);
    EXPECT_FALSE(renderer_draw_templates_buffers_ready(r));
    EXPECT_FALSE(renderer_draw_instances_buffers_ready(r, &d));
}

// Readiness asks for the base pipeline of every visible instance; hidden, masked and passless
// instances are not asked for.
TEST_F(RendererQueries, DrawInstancesReadyWaitsForTheRowsItNeeds) {
    start_with(1);
    const u64 plain = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    const u64 a = place(plain);
    const u64 never = place(stand_in_material());
    RendererTargetLayout layout;
    renderer_get_phase_target_layout(&layout, r, RENDERER_PHASE_AFTER_SHADOWS);
    std::vector<u64> handles = {a};
    RendererDrawInstancesDesc d = draw_desc(handles);
    const auto until = test_gpu_ready_deadline();
    // Pipelines become ready some time after they are requested, so the test polls up to a
    // deadline. The ASSERT that follows separates a real success from running out of time.
    while (!renderer_draw_instances_ready(r, &layout, &d) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(renderer_draw_instances_ready(r, &layout, &d));
    EXPECT_EQ(renderer_material_pipeline_state(r, plain).status, 1u);

    // One instance that can never be ready is enough to hold back the whole list, even though the
    // other one already is.
    handles = {a, never};
    d = draw_desc(handles);
    EXPECT_FALSE(renderer_draw_instances_ready(r, &layout, &d)) << "a stand-in pipeline never compiles";
    struct Case {
        const char* what;
        void (*apply)(Renderer*, u64);
    };
    const Case skipped[] = {
        {"hidden", [](Renderer* rr, u64 h) { renderer_set_instance_visible(rr, h, 0); }},
        {"another render list", [](Renderer* rr, u64 h) { renderer_set_instance_render_lists(rr, h, 2); }},
        {"no pass selected", [](Renderer* rr, u64 h) { renderer_get_instance(rr, h)->pass_mask = 0; }},
        {"destroyed", [](Renderer* rr, u64 h) { renderer_destroy_instance(rr, h); }},
    };
    // A fresh instance is used per case because the change spoils it for the next one. It must
    // first block the list and then stop blocking once changed, so the case cannot pass through an
    // instance that was ignored from the start.
    for (const Case& c : skipped) {
        const u64 h = place(r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN]);
        RendererInstance* inst = renderer_get_instance(r, h);
        ASSERT_NE(inst, nullptr);
        // The instance is placed with the plain material and then switched to the one that never
        // gets ready, so readiness has to follow the current material and not the one it was
        // created with.
        renderer_set_instance_material(r, h, renderer_get_instance_material(r, never));
        handles = {a, h};
        d = draw_desc(handles);
        EXPECT_FALSE(renderer_draw_instances_ready(r, &layout, &d)) << c.what;
        c.apply(r, h);
        EXPECT_TRUE(renderer_draw_instances_ready(r, &layout, &d)) << c.what;
    }
}

using RendererQueriesDeathTest = RendererQueries;

TEST_F(RendererQueriesDeathTest, DrawInstancesReadyIsRefusedInsideAViewPass) {
    start_with(1);
    const std::vector<u64> handles = {place(r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN])};
    const RendererDrawInstancesDesc d = draw_desc(handles);
    RendererTargetLayout layout = {};
    // The flag is set by hand, as the check looks at nothing more than whether a pass is open. It
    // is cleared afterwards because the abort happens in the child, while this process still has
    // to tear the renderer down.
    r->view_pass.open = 1;
    EXPECT_DEATH(renderer_draw_instances_ready(r, &layout, &d), "renderer_draw_instances_ready: main thread, outside a view pass");
    r->view_pass.open = 0;
}

// Releasing an asset's material forgets that pair alone; unknown assets do nothing.
TEST_F(RendererQueries, ReleasingAnAssetMaterialForgetsItsPair) {
    start_with(1);
    const u64 plain = r->geometry->default_materials[RENDERER_DEFAULT_MATERIAL_PLAIN];
    const u64 first = renderer_clone_material(&r->materials, plain);
    const u64 second = renderer_clone_material(&r->materials, plain);
    const u64 asset_a = gpu_handle_make(7, 1), asset_b = gpu_handle_make(8, 1);
    renderer_register_asset_material(r, asset_a, first);
    renderer_register_asset_material(r, asset_b, second);
    // This asset was never registered, so the count must stay at 2 and neither pair may be
    // touched.
    renderer_release_asset_material(r, gpu_handle_make(9, 1));
    EXPECT_EQ(r->asset_material_count, 2u);
    renderer_release_asset_material(r, asset_a);
    EXPECT_EQ(renderer_find_asset_material(r, asset_a), 0u);
    EXPECT_EQ(renderer_material_ref_get(r, first), nullptr) << "its one reference went";
    EXPECT_EQ(renderer_find_asset_material(r, asset_b), second);
    // Releasing the same asset twice must not take the remaining pair with it, nor drop a
    // reference on a material that is already gone.
    renderer_release_asset_material(r, asset_a);
    EXPECT_EQ(r->asset_material_count, 1u);
    EXPECT_NE(renderer_material_ref_get(r, second), nullptr);
}

// The frame bakes the grade of the post-processing colour controls before its final pass, and
// again only when they change.
TEST_F(RendererQueries, TheFrameBakesTheGradeOfThePostControls) {
    start_with(1);
    GradeLut* lut = &r->settings->grade;
    // The frame's grade can be baked only with a ready compute pipeline, so the test stops here if
    // it is not, rather than failing later on an unbaked table.
    ASSERT_EQ(gpu_compute_pipeline_status(lut->bake), (u32)GPU_PIPELINE_READY);
    RendererFrameDesc f = {};
    frame(f);
    ASSERT_TRUE(lut->baked);
    const GradeLutParams neutral = grade_lut_params_neutral();
    EXPECT_EQ(memcmp(&lut->baked_params, &neutral, sizeof neutral), 0);
    PostProcessingParams post = post_processing_params_defaults();
    // The controls are offsets from neutral. Saturation is neutral at 1, so 0.5 becomes 1.5; the
    // red mixer is neutral at (1, 0, 0), so adding (0, 0.25, 0) gives (1, 0.25, 0). Temperature is
    // neutral at 0 and passes through unchanged.
    post.saturation = 0.5f;
    post.white_balance_temperature = -0.25f;
    post.mixer_red = vec3{0.0f, 0.25f, 0.0f};
    renderer_set_post_processing(r, &post);
    frame(f);
    EXPECT_EQ(lut->baked_params.saturation, 1.5f);
    EXPECT_EQ(lut->baked_params.temperature, -0.25f);
    EXPECT_EQ(lut->baked_params.mixer_red[0], 1.0f);
    EXPECT_EQ(lut->baked_params.mixer_red[1], 0.25f);
    // These parameters come from the same controls as the last frame, so they equal the stored
    // ones, and a result of 0 means no new bake was recorded.
    const GradeLutParams same = grade_lut_params_from_post(&post);
    gpu_begin_frame();
    EXPECT_EQ(renderer_bake_grade_lut(lut, &same), 0u) << "the frame's bake is current";
    gpu_end_frame();
}

// Every live feature hears a camera cut with its kind, in slot order; removed ones do not.
TEST(RendererCameraCut, BroadcastReachesEveryLiveFeatureWithItsKind) {
    TestArena arena;
    RendererFeatureRegistry reg;
    renderer_feature_registry_init(&reg, nullptr, &arena.allocator, 0);
    // Static, so that the captureless callback can reach it, and cleared because its contents
    // would survive into a repeated run of the test in the same process.
    static std::vector<std::pair<u32, u32>> heard;
    heard.clear();
    u32 ids[3] = {1, 2, 3};
    RendererFeatureHandle handles[3];
    for (u32 i = 0; i < 3; ++i) {
        RendererFeatureDesc d = {};
        const char* names[3] = {"a", "b", "c"};
        d.name = names[i];
        d.user_data = &ids[i];
        d.camera_cut = [](Renderer*, u32 kind, void* user) { heard.push_back({*(u32*)user, kind}); };
        handles[i] = renderer_add_feature(&reg, &d);
    }
    // A feature without a camera-cut callback must be passed over, not called through a null
    // pointer.
    RendererFeatureDesc silent = {};
    silent.name = "silent";
    renderer_add_feature(&reg, &silent);
    renderer_remove_feature(&reg, handles[1]);
    renderer_broadcast_camera_cut(&reg, RENDERER_CAMERA_CUT_RESIZE);
    renderer_broadcast_camera_cut(&reg, RENDERER_CAMERA_CUT_CALL);
    // Each broadcast finishes before the next begins. Features 1 and 3 hear the resize cut (kind
    // 1) first and then the explicit call (kind 0), while removing feature 2 from the middle
    // leaves the order of the others as it was.
    EXPECT_EQ(heard, (std::vector<std::pair<u32, u32>>{{1, 1}, {3, 1}, {1, 0}, {3, 0}}));
    renderer_feature_registry_release(&reg);
}

}  // namespace
