// GPU culling inside the renderer's frame: a test feature culls boxes in its prepare step (with a
// Hi-Z pyramid of a wall) and draws them in HDR_OPAQUE through gpu_cull_draw; the picture equals
// the same boxes culled by cpu_cull_run and drawn with one instanced draw, at 1 and 4 samples.
#include <gtest/gtest.h>

#include <vector>

#include "gpu_cull_test_shaders.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/engine/rendering/features/gpu_cull.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/test_arena.h"

namespace {


// Renders one scene twice, culled on the GPU and culled on the CPU, and expects identical pixels.
// The test fills a CullFeature with buffers, a cull object and a wall pyramid, and hands it to the
// renderer as the user data of both callbacks. In each frame cull_prepare runs the GPU culling,
// and cull_record then draws from either the GPU's visible list or the CPU's, as the gpu flag
// says. The same pipeline and box data serve both, so only the list and the draw call differ. The
// pyramid must be built in an earlier frame than the culled one.
struct CulledBox {
    vec3 center, half;
    vec4 color;
};

// Where a world point lands: pixel x, pixel y (rows downward) and depth.
vec3 to_screen(const Camera& cam, vec3 p, u32 w, u32 h) {
    // Divides by c[3] without a check, so the point has to be in front of the camera.
    f32 c[4];
    for (u32 r = 0; r < 4; ++r)
        c[r] = cam.view_proj.m[r] * p.x + cam.view_proj.m[4 + r] * p.y + cam.view_proj.m[8 + r] * p.z +
               cam.view_proj.m[12 + r];
    // Clip y points up and rows run down, hence the minus: y = 1 lands on row 0 and y = -1 on row
    // h, while x = -1 lands on column 0.
    return vec3{(c[0] / c[3] * 0.5f + 0.5f) * (f32)w, (0.5f - c[1] / c[3] * 0.5f) * (f32)h, c[2] / c[3]};
}

struct CullFeature {
    GpuCull* cull = nullptr;
    GpuCullHiz* hiz = nullptr;
    GpuPipeline pipeline = {};
    // boxes holds three vec4 per box for the vertex shader, and cpu_list holds box indices in the
    // same layout as the GPU's visible list.
    GpuBuffer instances = {}, boxes = {}, indices = {}, cpu_list = {};
    u32 instance_count = 0, cpu_count = 0;
    // Set before each frame and read by both callbacks while that frame is recorded.
    b32 gpu = 1;
};

void cull_prepare(Renderer*, void* frame, void* user) {
    CullFeature* f = (CullFeature*)user;
    if (!f->gpu) return;
    const Camera* cam = ((RendererPrepareParams*)frame)->camera;
    // The view bits are 0, so a visible word is just the payload, which is the box index the
    // shader needs.
    GpuCullView v = {cam->frustum, 0, f->hiz, cam->view_proj};
    // Writes view slot 0, the slot that cull_record draws from.
    gpu_cull_run(f->cull, f->instances, f->instance_count, &v, 1, 0);
}

void cull_record(Renderer*, void* phase, void* user) {
    CullFeature* f = (CullFeature*)user;
    const Camera* cam = ((RendererPhaseParams*)phase)->camera;
    gpu_apply_pipeline(f->pipeline);
    GpuBindings b = {};
    b.index_buffer = f->indices;
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.srv_buffer_count = 2;
    // Both lists are plain box indices, so the shader does not need to know which side did the
    // culling.
    b.srv_buffers[0] = f->gpu ? gpu_cull_visible_buffer(f->cull) : f->cpu_list;
    b.srv_buffers[1] = f->boxes;
    if (!gpu_apply_bindings(&b)) return;
    gpu_apply_uniform_data(0, &cam->view_proj, sizeof(mat4));
    const u32 base = 0;  // the draw's start instance carries the list start
    gpu_set_push_constants(&base, 4);
    if (f->gpu) {
        gpu_cull_draw(f->cull, 0);
    } else if (f->cpu_count) {
        // Every box is a cube of 36 indices, and the instance number walks the CPU list. An empty
        // list skips the draw.
        gpu_draw_indexed(36, f->cpu_count, 0, 0);
    }
}

class GpuCullFrame : public RendererOutputTest {
protected:
    void TearDown() override {
        // The test also calls this before anything has been made, so on its first pass both
        // pointers are null and all handles are zero.
        gpu_cull_destroy(f.cull);
        gpu_cull_hiz_destroy(f.hiz);
        for (GpuBuffer b : {f.instances, f.boxes, f.indices, f.cpu_list})
            if (b.id) gpu_destroy_buffer(b);
        if (f.pipeline.generation) gpu_destroy_pipeline_counted(f.pipeline);
        if (depth.generation) gpu_destroy_texture(depth);
        RendererOutputTest::TearDown();
    }
    void make_pipeline() {
        GpuPipelineDesc d = {};
        d.name = "cull_box";
        d.vs_code = gpu_cull_test_shaders_cull_box_vs;
        d.fs_code = gpu_cull_test_shaders_cull_box_ps;
        d.uniform_block_count = 1;
        // 64 bytes is one mat4, the view_proj that cull_record uploads.
        d.uniform_blocks[0] = {GPU_STAGE_VERTEX, 64, 0, 0, reflect_type_hash("_BoxParams")};
        d.srv_buffer_count = 2;
        // The strides must match the buffers: 4 bytes for a list word and 16 for one vec4 of box
        // data.
        d.srv_buffers[0] = {GPU_STAGE_VERTEX, 0, 1, 4, 0};
        d.srv_buffers[1] = {GPU_STAGE_VERTEX, 1, 1, 16, 0};
        d.push_constants_size = 4;
        d.push_constants_stage = GPU_STAGE_VERTEX;
        // Goes with the zero pushed in cull_record: the start instance of the draw supplies the
        // list start.
        d.push_constants_base_instance = 1;
        // With no face culling, the winding of the cube's triangles does not affect the picture.
        d.cull_mode = GPU_CULL_NONE;
        d.depth_test = 1;
        d.depth_write = 1;
        renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_HDR_OPAQUE, &d);
        f.pipeline = gpu_make_pipeline_counted(&d);
        ASSERT_EQ(gpu_pipeline_status(f.pipeline), GPU_PIPELINE_READY);
    }
    std::vector<u8> frame_with(b32 gpu) {
        f.gpu = gpu;
        RendererFrameDesc fd = {};
        fd.camera = &camera;
        fd.clear_alpha = 1;
        return frame_read(fd);
    }
    Camera camera = {};
    // The renderer holds a pointer to this through user_data, so it is a fixture member and not a
    // local of the test.
    CullFeature f;
    GpuTexture depth = {};
    TestArena arena;
};

TEST_F(GpuCullFrame, AWallHidesTheBoxesBehindItAndThePictureEqualsCpuCulling) {
    for (u32 samples : {1u, 4u}) {
        SCOPED_TRACE(samples);
        // The framework has already run SetUp once, so each pass tears that state down and starts
        // again with its own sample count.
        TearDown();
        // TearDown leaves the old handles in place, so they are cleared here; otherwise the next
        // TearDown would destroy them a second time.
        f = CullFeature{};
        depth = {};
        r = nullptr;
        SetUp();
        RendererInitDesc d = desc();
        d.sample_count = samples;
        start(d);
        ASSERT_NE(r, nullptr);
        CameraDesc cd = {};
        cd.position = {0, 0, 10};
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kOutputWidth, kOutputHeight);

        // A grey wall, three boxes hidden behind it, three in front of it and beside it, one
        // behind the camera and one far to the side.
        const std::vector<CulledBox> scene = {
            {{0, 0, 0}, {3, 2, 0.1f}, {0.5f, 0.5f, 0.5f, 1}},
            {{-1, 0.5f, -3}, {0.4f, 0.4f, 0.4f}, {1, 1, 0, 1}},
            {{1, -0.5f, -2}, {0.4f, 0.4f, 0.4f}, {1, 0, 1, 1}},
            {{0, 0.3f, -6}, {0.5f, 0.5f, 0.5f}, {0, 1, 1, 1}},
            {{-5, 0, 1}, {0.6f, 0.6f, 0.6f}, {1, 0, 0, 1}},
            {{5, 1, 1}, {0.6f, 0.6f, 0.6f}, {0, 1, 0, 1}},
            {{0, -2.5f, 2}, {0.5f, 0.3f, 0.5f}, {0, 0, 1, 1}},
            {{0, 0, 20}, {1, 1, 1}, {1, 1, 1, 1}},
            {{60, 0, 0}, {1, 1, 1}, {1, 1, 1, 1}},
        };
        const u32 n = (u32)scene.size();
        std::vector<GpuCullInstance> inst;
        std::vector<vec4> box_words;
        std::vector<aabb> bounds;
        for (u32 i = 0; i < n; ++i) {
            const CulledBox& b = scene[i];
            const vec3 lo = {b.center.x - b.half.x, b.center.y - b.half.y, b.center.z - b.half.z};
            const vec3 hi = {b.center.x + b.half.x, b.center.y + b.half.y, b.center.z + b.half.z};
            // The payload i is the index that the shader uses to find the box.
            inst.push_back({lo, 0, hi, i});
            bounds.push_back({lo, hi});
            // Box i takes the vec4s 3i to 3i + 2: centre, half size and colour. The red box,
            // number 4, has its colour at 14.
            box_words.push_back({b.center.x, b.center.y, b.center.z, 0});
            box_words.push_back({b.half.x, b.half.y, b.half.z, 0});
            box_words.push_back(b.color);
        }
        // The cube's corner numbers (bit 0 x, bit 1 y, bit 2 z), two triangles per face.
        const u16 cube[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                              2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
        GpuBufferDesc bd = {};
        bd.kind = 2;
        // An instance is 32 bytes: two vec3 corners of 12 bytes, each followed by a 4-byte word.
        bd.size = n * 32;
        bd.data = inst.data();
        f.instances = gpu_make_buffer(&bd);
        bd.size = (u32)(box_words.size() * sizeof(vec4));
        bd.data = box_words.data();
        bd.stride = 16;
        f.boxes = gpu_make_buffer(&bd);
        bd.kind = 1;
        bd.size = sizeof cube;
        bd.data = cube;
        bd.stride = 2;
        f.indices = gpu_make_buffer(&bd);

        // The CPU's visible list, as the instanced reference draw reads it.
        CpuCullFrusta frusta = {};
        frusta.views[0] = camera.frustum;
        frusta.view_count = 1;
        std::vector<u32> list(n), lane_counts(8 * 64);
        u32* lists[1] = {list.data()};
        // The visible count goes straight into the feature, where cull_record uses it as the
        // instance count.
        CpuCullJob job = {&frusta, (const u8*)bounds.data(), sizeof(aabb), n, lists, &f.cpu_count, lane_counts.data()};
        cpu_cull_run(&job);
        // Of nine boxes, the one behind the camera and the one far to the side fall outside the
        // frustum. The three behind the wall still count, as this test knows nothing of occlusion.
        EXPECT_EQ(f.cpu_count, 7u);
        // The descriptor was last filled for the index buffer, so kind and stride must both be set
        // again.
        bd.kind = 2;
        bd.size = n * 4;
        bd.data = list.data();
        bd.stride = 4;
        f.cpu_list = gpu_make_buffer(&bd);

        // The wall's depth where it covers the picture (one pixel in from its edges), far elsewhere.
        std::vector<f32> wall_depth(kOutputWidth * kOutputHeight, 0.0f);
        // The z of 0.1 is the wall's front face. These are its top left and bottom right corners,
        // so a.y is less than b.y.
        const vec3 a = to_screen(camera, {-3, 2, 0.1f}, kOutputWidth, kOutputHeight);
        const vec3 b = to_screen(camera, {3, -2, 0.1f}, kOutputWidth, kOutputHeight);
        // Leaves the border pixels at the far value 0, so that a pixel the wall covers only in
        // part hides nothing. Rows from 10.4 to 79.6 would be filled from 11 to 77.
        for (u32 y = (u32)a.y + 1; y + 1 < (u32)b.y; ++y)
            for (u32 x = (u32)a.x + 1; x + 1 < (u32)b.x; ++x) wall_depth[y * kOutputWidth + x] = a.z;
        depth = gpu_make_texture_from_pixels(kOutputWidth, kOutputHeight, wall_depth.data(), GPU_DXGI_FORMAT_R32_FLOAT);

        // The room is n, so no visible box can be dropped for lack of space.
        GpuCullDraw draw = {36, 0, 0, n};
        GpuCullDesc cdesc = {&draw, 1, 1};
        f.cull = gpu_cull_create(&cdesc, &arena.allocator);
        f.hiz = gpu_cull_hiz_create(&arena.allocator);
        f.instance_count = n;
        make_pipeline();
        RendererFeatureDesc fdesc = {};
        fdesc.name = "cull_boxes";
        fdesc.user_data = &f;
        fdesc.prepare = cull_prepare;
        fdesc.record[RENDERER_PHASE_HDR_OPAQUE] = cull_record;
        renderer_add_feature(&r->features, &fdesc);

        run_frames(1);  // the depth upload is sampleable from the next frame
        gpu_begin_frame();
        gpu_cull_hiz_build(f.hiz, depth, kOutputWidth, kOutputHeight);
        gpu_end_frame();
        const std::vector<u8> culled = frame_with(1);
        gpu_begin_frame();
        // Queued in a frame after the culled one; the wait below makes sure the value has arrived
        // before it is read.
        gpu_cull_read_counters(f.cull);
        gpu_end_frame();
        u32 drawn = 0;
        gpu_wait_idle();
        ASSERT_TRUE(gpu_get_buffer_read(f.cull->counters, 0, &drawn, 4));
        // The frustum leaves 7 and the wall hides 3 of them.
        EXPECT_EQ(drawn, 4u) << "the wall and the three boxes in front of it and beside it";
        const std::vector<u8> reference = frame_with(0);
        // The reference draws all 7 boxes and leaves the hidden ones to the depth test, so a box
        // culled wrongly shows as a difference in pixels.
        EXPECT_EQ(culled, reference);
        // The picture holds the grey wall and the boxes beside it, not a cleared target.
        u32 grey = 0, red = 0, green = 0;
        for (u32 i = 0; i < kOutputWidth * kOutputHeight; ++i) {
            const u8* p = &culled[i * 4];
            // Each comparison adds 1 or 0. Grey means three equal channels, and the limit of 60
            // keeps a black background out of the count.
            grey += p[0] > 60 && p[0] == p[1] && p[1] == p[2];
            red += p[0] > 100 && p[1] < 30 && p[2] < 30;
            green += p[1] > 100 && p[0] < 30 && p[2] < 30;
        }
        EXPECT_GT(grey, 1200u);
        EXPECT_GT(red, 50u);
        EXPECT_GT(green, 50u);
    }
}

}  // namespace
