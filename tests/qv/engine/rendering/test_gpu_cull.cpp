// GPU culling and the Hi-Z pyramid on lavapipe: pyramid sizes and contents (of an R32F texture and
// of the renderer's own depth) against a CPU min-reduction, culled lists against cpu_cull_run,
// per-draw limits, occlusion and contracts.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/engine/rendering/features/gpu_cull.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "tests/qv/engine/rendering/depth_copy.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"

namespace {

// Checks the GPU culling passes by reading their buffers and textures back and comparing them with
// results worked out on the CPU. cpu_reduce repeats the pyramid reduction one level at a time, and
// cpu_cull_run supplies the visible sets for the frustum test. The fixtures build on each other:
// GpuCullTest uploads and reads back, and GpuCullRunTest adds a GpuCull that make creates, run
// drives through a whole frame and TearDown destroys. A pyramid has to be built before a view that
// refers to it is culled.
constexpr u32 kUnwritten = 0xFFFFFFFFu;

TEST(GpuCullHizSize, MipZeroIsHalfTheDepthAndLevelsRunToOneTexel) {
    // Mip 0 halves each side, rounding down but not below 1, so 5 gives 2 and 3 gives 1. The level
    // count follows the longer side: 960 takes 10 levels to reach 1. A side of 65536 would take
    // 17, so the 16 expected here shows that the count is capped.
    struct Case {
        u32 w, h, mw, mh, mips;
    } cases[] = {
        {1, 1, 1, 1, 1},         {1920, 1080, 960, 540, 10}, {5, 5, 2, 2, 2},
        {1u << 17, 4, 1u << 16, 2, 16}, {3, 1, 1, 1, 1},     {2, 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        u32 w = 0, h = 0, mips = 0;
        gpu_cull_hiz_size(c.w, c.h, &w, &h, &mips);
        EXPECT_EQ(w, c.mw) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.mh) << c.w << "x" << c.h;
        EXPECT_EQ(mips, c.mips) << c.w << "x" << c.h;
    }
}

TEST(GpuCullHizSize, OddSourcesGiveTheirLastColumnToTheLastTexel) {
    // 5 -> 2: texel 0 covers 0..1, texel 1 covers 2, 3 and 4.
    EXPECT_EQ(gpu_cull_hiz_footprint_end(0, 2, 5), 1u);
    EXPECT_EQ(gpu_cull_hiz_footprint_end(1, 2, 5), 4u);
    // Even sources and a one-texel source keep plain 2 x 2 footprints.
    EXPECT_EQ(gpu_cull_hiz_footprint_end(1, 2, 4), 3u);
    EXPECT_EQ(gpu_cull_hiz_footprint_end(0, 1, 1), 0u);
    // A single destination texel is also the last one, so it takes all three source texels, 0 to
    // 2.
    EXPECT_EQ(gpu_cull_hiz_footprint_end(0, 1, 3), 2u);
}

// One level of the documented reduction.
std::vector<f32> cpu_reduce(const std::vector<f32>& src, u32 sw, u32 sh, u32 dw, u32 dh) {
    std::vector<f32> out((size_t)dw * dh);
    for (u32 y = 0; y < dh; ++y)
        for (u32 x = 0; x < dw; ++x) {
            // Starts above the 0 to 1 depth range, so the first texel read replaces it.
            f32 m = 1e30f;
            // The ends are inclusive, hence the <= in the loops. Going from 5 columns to 2, texel
            // 1 reads columns 2, 3 and 4; without column 4 a far value there would be missing from
            // the minimum.
            const u32 ex = gpu_cull_hiz_footprint_end(x, dw, sw), ey = gpu_cull_hiz_footprint_end(y, dh, sh);
            for (u32 sy = y * 2; sy <= ey; ++sy)
                for (u32 sx = x * 2; sx <= ex; ++sx) m = std::min(m, src[(size_t)sy * sw + sx]);
            out[(size_t)y * dw + x] = m;
        }
    return out;
}

class GpuCullTest : public GpuDeviceTest {
protected:
    GpuTexture depth_texture(u32 w, u32 h, const std::vector<f32>& values) {
        GpuTexture t = gpu_make_texture_from_pixels(w, h, values.data(), GPU_DXGI_FORMAT_R32_FLOAT);
        run_frames(1);  // the upload is sampleable from the next frame
        return t;
    }
    // The caller passes the size of the level itself, not of mip 0, because the byte count is
    // worked out from w and h as packed 4-byte floats.
    std::vector<f32> read_level(GpuTexture t, u32 mip, u32 w, u32 h) {
        std::vector<f32> out((size_t)w * h);
        EXPECT_TRUE(gpu_read_texture_mip(t, mip, out.data(), (u32)(out.size() * 4)));
        return out;
    }
    // A GPU-written buffer's first bytes through a copy into a readable one.
    std::vector<u32> read_words(GpuBuffer src, u32 words) {
        GpuBuffer tmp = gpu_test_buffer(words * 4);
        // Opens a frame of its own, so callers must have ended theirs. The copy is recorded before
        // the read is queued, so the read sees the copied words.
        gpu_begin_frame();
        gpu_copy_buffer_region(tmp, 0, src, 0, words * 4);
        gpu_queue_buffer_read(tmp);
        gpu_end_frame();
        std::vector<u32> out = gpu_test_fetch(tmp, words);
        gpu_destroy_buffer(tmp);
        return out;
    }
    // Supplies the allocator for the pyramids and cull objects, so these are destroyed while it
    // still exists.
    TestArena arena;
};

TEST_F(GpuCullTest, PyramidEqualsTheCpuMinReductionAtEveryLevel) {
    // Both sides are odd, so the wide last footprint is exercised: 37 to 18 makes the last texel
    // cover columns 34 to 36, and 23 to 11 makes it cover rows 20 to 22.
    const u32 W = 37, H = 23;
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> depth(0.0f, 1.0f);
    std::vector<f32> src((size_t)W * H);
    for (f32& v : src) v = depth(rng);
    GpuTexture d = depth_texture(W, H, src);
    GpuCullHiz* hiz = gpu_cull_hiz_create(&arena.allocator);
    // Starts at a value no pyramid here has, so the 0 below proves that the call writes the count
    // even before the first build.
    u32 mips = 99;
    EXPECT_EQ(gpu_cull_hiz_texture(hiz, &mips).generation, 0u);
    EXPECT_EQ(mips, 0u);

    gpu_begin_frame();
    gpu_cull_hiz_build(hiz, d, W, H);
    gpu_end_frame();
    const GpuTexture pyramid = gpu_cull_hiz_texture(hiz, &mips);
    ASSERT_NE(pyramid.generation, 0u);
    ASSERT_EQ(mips, 5u);  // 18x11, 9x5, 4x2, 2x1, 1x0 -> 1x1
    std::vector<f32> expect = src;
    u32 sw = W, sh = H;
    for (u32 m = 0; m < mips; ++m) {
        // The stored size is that of mip 0. At level 4, 18x11 shifts down to 1x0, and the max
        // lifts the 0 to 1.
        const u32 dw = std::max(1u, hiz->width >> m), dh = std::max(1u, hiz->height >> m);
        expect = cpu_reduce(expect, sw, sh, dw, dh);
        // Exact float equality is right here: a minimum picks one of its inputs and computes no
        // new value.
        EXPECT_EQ(read_level(pyramid, m, dw, dh), expect) << "level " << m;
        // The next level is reduced from this one, so its source size is this level's size and not
        // the size of the depth texture.
        sw = dw;
        sh = dh;
    }

    // The same size keeps the pyramid; another replaces it.
    gpu_begin_frame();
    gpu_cull_hiz_build(hiz, d, W, H);
    gpu_end_frame();
    EXPECT_EQ(gpu_texture_id(gpu_cull_hiz_texture(hiz, nullptr)), gpu_texture_id(pyramid));
    GpuTexture one = depth_texture(1, 1, {0.25f});
    gpu_begin_frame();
    gpu_cull_hiz_build(hiz, one, 1, 1);
    gpu_end_frame();
    const GpuTexture small = gpu_cull_hiz_texture(hiz, &mips);
    // The old handle is only compared by its id; it is not read after the rebuild has replaced its
    // texture.
    EXPECT_NE(gpu_texture_id(small), gpu_texture_id(pyramid));
    EXPECT_EQ(mips, 1u);
    EXPECT_EQ(read_level(small, 0, 1, 1), std::vector<f32>{0.25f});
    gpu_cull_hiz_destroy(hiz);
    gpu_destroy_texture(d);
    gpu_destroy_texture(one);
}

// The pyramid of the renderer's own D32 depth, built in the frame that drew it: every level is the
// CPU min-reduction of that depth, and the depth is read by a load (the validation layer, when on,
// has nothing to say about filtering a format that cannot be filtered).
class GpuCullHizFrame : public RendererOutputTest {
protected:
    TestArena arena;
};

TEST_F(GpuCullHizFrame, TheRenderersDepthReducesToItsMinimaAtEveryLevel) {
    start(desc());
    LitScene scene;
    scene.build(r);
    scene.light(r);
    const Camera cam = LitScene::camera(output_width, output_height);
    RendererFrameDesc fd = {};
    fd.camera = &cam;
    // The measured frame has to contain drawn surfaces, so the frames before the scene is ready
    // are run first.
    frames_until_ready(fd);
    const GpuTexture depth = gpu_get_render_target_depth_texture(r->hdr_target);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(depth, &info));
    ASSERT_EQ(info.width, output_width);
    DepthCopy copy(info.width, info.height);
    GpuCullHiz* hiz = gpu_cull_hiz_create(&arena.allocator);
    gpu_begin_frame();
    // The order within the frame matters: the renderer draws the depth, then the pyramid is built
    // from it, then the same depth is copied out. All three therefore refer to one picture.
    renderer_update(r, &fd);
    gpu_cull_hiz_build(hiz, depth, info.width, info.height);
    copy.record(depth);
    gpu_end_frame();
    // The copy has to finish on the GPU before the CPU reads it.
    gpu_wait_idle();
    std::vector<f32> expect = copy.read();
    // Both extremes are checked because a depth of one constant value would reduce to itself, and
    // wrong footprints would still pass.
    const auto [lo, hi] = std::minmax_element(expect.begin(), expect.end());
    EXPECT_EQ(*lo, 0.0f) << "the cleared background (reversed depth)";
    EXPECT_GT(*hi, 0.0f) << "the scene's surfaces";
    u32 mips = 0;
    const GpuTexture pyramid = gpu_cull_hiz_texture(hiz, &mips);
    ASSERT_EQ(mips, 7u);  // 80x45 down to 1x1
    // The widths run 80, 40, 20, 10, 5, 2, 1, which makes the seven levels asserted above. The
    // loop starts from the full depth size, as level 0 is itself a reduction.
    u32 sw = info.width, sh = info.height;
    for (u32 m = 0; m < mips; ++m) {
        const u32 dw = std::max(1u, hiz->width >> m), dh = std::max(1u, hiz->height >> m);
        expect = cpu_reduce(expect, sw, sh, dw, dh);
        std::vector<f32> got((size_t)dw * dh);
        ASSERT_TRUE(gpu_read_texture_mip(pyramid, m, got.data(), (u32)(got.size() * 4)));
        EXPECT_EQ(got, expect) << "level " << m;
        sw = dw;
        sh = dh;
    }
    gpu_cull_hiz_destroy(hiz);
}

TEST_F(GpuCullTest, TheDeviceDrawsIndirectAndCullingPipelinesCompileOffTheMainThread) {
    EXPECT_TRUE(gpu_cull_supported());
    GpuComputePipeline p = gpu_cull_make_compute_pipeline(gpu_cull_clear_desc());
    ASSERT_NE(gpu_handle_generation(p.id), 0u);
    // The handle is valid at once, while the status may still be compiling. The wait ends on
    // success and on failure alike, and the next check tells them apart.
    EXPECT_TRUE(test_eventually([&] { return gpu_compute_pipeline_status(p) != GPU_PIPELINE_COMPILING; }, 60000));
    EXPECT_EQ(gpu_compute_pipeline_status(p), GPU_PIPELINE_READY);
    gpu_destroy_compute_pipeline_counted(p);
}

// A camera at z = 10 looking at the origin, 128 x 128.
Camera cull_camera(vec3 pos = {0, 0, 10}) {
    Camera cam;
    CameraDesc d = {};
    d.position = pos;
    d.target = {0, 0, 0};
    camera_init(&cam, &d);
    // view_of copies the frustum and view_proj out of the camera, so the matrices are brought up
    // to date before it is returned.
    camera_update_matrices(&cam, 128, 128);
    return cam;
}

// The bits end up combined with the payload in each visible word, so they must not overlap the
// payloads in use. A null pyramid leaves only the frustum test.
GpuCullView view_of(const Camera& cam, u32 bits = 0, GpuCullHiz* hiz = nullptr) {
    GpuCullView v = {};
    v.frustum = cam.frustum;
    v.view_bits = bits;
    v.hiz = hiz;
    v.view_proj = cam.view_proj;
    return v;
}

struct CullRun {
    // One count per view slot and draw, at slot * draw count + draw. It can exceed the number of
    // words stored for that draw.
    std::vector<u32> counters;
    std::vector<u32> commands;  // 6 words per view and draw
    // Each view slot has room for the instances of all draws. A draw's words start after the room
    // of the draws before it.
    std::vector<u32> visible;
};

class GpuCullRunTest : public GpuCullTest {
protected:
    void make(const std::vector<GpuCullDraw>& draws, u32 max_views) {
        GpuCullDesc d = {draws.data(), (u32)draws.size(), max_views};
        cull = gpu_cull_create(&d, &arena.allocator);
    }
    void TearDown() override {
        // Goes before the base class's teardown, so the cull object is released while the device
        // fixture is still up.
        gpu_cull_destroy(cull);
        GpuCullTest::TearDown();
    }
    CullRun run(const std::vector<GpuCullInstance>& instances, const std::vector<GpuCullView>& views,
                u32 first_view = 0) {
        // An empty list still gets a buffer of one 32-byte instance, so the size is never zero.
        GpuBuffer in = gpu_test_buffer((u32)std::max<size_t>(instances.size(), 1) * 32, instances.data(),
                                       GPU_BUFFER_STATIC);
        // The visible list starts as a sentinel, so that a write past a draw's room shows.
        const u32 visible_words = std::max(1u, cull->max_views * cull->total_instances);
        std::vector<u32> sentinel(visible_words, kUnwritten);
        GpuBuffer fill = gpu_test_buffer(visible_words * 4, sentinel.data(), GPU_BUFFER_STATIC);
        run_frames(1);
        gpu_begin_frame();
        // The sentinel has to be copied in before the culling is recorded; afterwards it would
        // wipe the results.
        gpu_copy_buffer_region(cull->visible, 0, fill, 0, visible_words * 4);
        gpu_cull_run(cull, in, (u32)instances.size(), views.data(), (u32)views.size(), first_view);
        gpu_cull_read_counters(cull);
        gpu_end_frame();
        CullRun r;
        r.counters = gpu_test_fetch(cull->counters, cull->max_views * cull->draw_count);
        // Commands and visible words go through read_words, which needs the frame above to be
        // closed. The counters were queued for reading inside that frame.
        r.commands = read_words(cull->commands, cull->max_views * cull->draw_count * 6);
        r.visible = read_words(cull->visible, visible_words);
        gpu_destroy_buffer(in);
        gpu_destroy_buffer(fill);
        return r;
    }
    GpuCull* cull = nullptr;
};

TEST_F(GpuCullRunTest, NoInstancesGiveCommandsOfZeroInstances) {
    // Draw 0 reserves 4 slots, so the list of draw 1 starts at 4, and that number appears in its
    // command as the base although nothing is visible.
    make({{36, 0, 0, 4}, {12, 36, 5, 2}}, 1);
    const Camera cam = cull_camera();
    CullRun r = run({}, {view_of(cam)});
    EXPECT_EQ(r.counters, (std::vector<u32>{0, 0}));
    // {base, index count, instances, first index, base vertex, base} per draw.
    EXPECT_EQ(r.commands, (std::vector<u32>{0, 36, 0, 0, 0, 0, 4, 12, 0, 36, 5, 4}));
}

TEST_F(GpuCullRunTest, ADrawKeepsOnlyItsRoomButCountsEveryVisibleInstance) {
    // The rooms are 2 and 1, so slots 0 and 1 belong to draw 0 and slot 2 to draw 1. Draw 0 gets
    // three visible boxes, one more than fits.
    make({{36, 0, 0, 2}, {36, 0, 0, 1}}, 1);
    const Camera cam = cull_camera();
    std::vector<GpuCullInstance> in;
    for (u32 i = 0; i < 3; ++i) in.push_back({{-0.5f + i, -0.5f, -0.5f}, 0, {0.5f + i, 0.5f, 0.5f}, 100 + i});
    in.push_back({{0, 0, 100}, 1, {1, 1, 101}, 7});  // behind the camera: culled
    CullRun r = run(in, {view_of(cam, 1u << 30)});
    // The counter is not clamped, so it must not be used as the length of the stored list. The
    // command's instance count is: min(3, 2) gives 2.
    EXPECT_EQ(r.counters, (std::vector<u32>{3, 0}));
    EXPECT_EQ(r.commands[2], 2u);  // draws 2
    EXPECT_EQ(r.commands[8], 0u);
    // The first two slots hold two of the three payloads; draw 1's slot stays untouched.
    std::set<u32> got = {r.visible[0], r.visible[1]};
    // Which two of the three payloads are kept is left open, but the same one must not appear
    // twice.
    EXPECT_EQ(got.size(), 2u);
    for (u32 v : got) EXPECT_TRUE(v == (1u << 30 | 100) || v == (1u << 30 | 101) || v == (1u << 30 | 102)) << v;
    EXPECT_EQ(r.visible[2], kUnwritten);
}

TEST_F(GpuCullRunTest, WithoutHizTheVisibleSetsEqualCpuCulling) {
    // Instance i goes to draw i % 3 with payload i, so a payload alone tells its draw. The rooms
    // come out as 3334, 3333 and 3333, exactly the instances of each draw, so no list is cut
    // short.
    const u32 N = 10000, V = 4, D = 3;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<f32> pos(-40.0f, 40.0f), ext(0.01f, 3.0f);
    std::vector<GpuCullInstance> in(N);
    std::vector<aabb> boxes(N);
    std::vector<u32> per_draw(D, 0);
    for (u32 i = 0; i < N; ++i) {
        const vec3 c = {pos(rng), pos(rng), pos(rng)};
        const vec3 e = {ext(rng), ext(rng), ext(rng)};
        boxes[i] = {{c.x - e.x, c.y - e.y, c.z - e.z}, {c.x + e.x, c.y + e.y, c.z + e.z}};
        in[i] = {boxes[i].min, i % D, boxes[i].max, i};
        per_draw[i % D]++;
    }
    std::vector<GpuCullDraw> draws;
    for (u32 d = 0; d < D; ++d) draws.push_back({36, 0, 0, per_draw[d]});
    make(draws, V + 1);
    const vec3 eyes[V] = {{0, 0, 30}, {25, 5, 0}, {-10, 30, 10}, {3, -2, -35}};
    std::vector<GpuCullView> views;
    CpuCullFrusta frusta = {};
    for (u32 v = 0; v < V; ++v) {
        const Camera cam = cull_camera(eyes[v]);
        // The view number sits above bit 24. Payloads stay below 10000 and so below 2^24, which
        // lets both be taken apart again later.
        views.push_back(view_of(cam, (v + 1) << 24));
        // Both sides test the same frustum, so a difference in the sets comes from the culling and
        // not from the camera.
        frusta.views[v] = cam.frustum;
    }
    frusta.view_count = V;
    // Views go to slots 1..4: slot 0 stays as cleared memory.
    CullRun r = run(in, views, 1);

    // Each list has room for all N instances, the most that one view can see.
    std::vector<std::vector<u32>> lists(V, std::vector<u32>(N));
    std::vector<u32*> list_ptrs;
    for (auto& l : lists) list_ptrs.push_back(l.data());
    std::vector<u32> counts(V), lane_counts(8 * 64);
    CpuCullJob job = {&frusta, (const u8*)boxes.data(), sizeof(aabb), N, list_ptrs.data(), counts.data(),
                      lane_counts.data()};
    cpu_cull_run(&job);

    for (u32 v = 0; v < V; ++v) {
        const u32 slot = v + 1;
        std::set<u32> expect(lists[v].begin(), lists[v].begin() + counts[v]);
        std::set<u32> got;
        // Where the current draw's words start within the view. For view 1 in slot 2, draw 1
        // starts at 2 * 10000 + 3334 = 23334, and its command starts at word (2 * 3 + 1) * 6 = 42.
        u32 first = 0;
        for (u32 d = 0; d < D; ++d) {
            const u32 n = r.counters[slot * D + d];
            EXPECT_EQ(r.commands[(slot * D + d) * 6 + 2], n);
            EXPECT_EQ(r.commands[(slot * D + d) * 6 + 0], slot * N + first);
            for (u32 k = 0; k < n; ++k) {
                const u32 word = r.visible[slot * N + first + k];
                EXPECT_EQ(word >> 24, v + 1);
                EXPECT_EQ((word & 0xFFFFFF) % D, d);
                got.insert(word & 0xFFFFFF);
            }
            first += per_draw[d];
        }
        EXPECT_GT(expect.size(), 50u) << "view " << v << " sees too little to tell";
        EXPECT_LT(expect.size(), N / 2) << "view " << v << " sees too much to tell";
        // Compared as sets, since the order of the words within a draw's list is not part of what
        // is tested.
        EXPECT_EQ(got, expect) << "view " << v;
    }
}

TEST_F(GpuCullRunTest, HizHidesBoxesBehindTheNearestSurfaceButNeverOnesAcrossTheCameraPlane) {
    make({{36, 0, 0, 8}}, 1);
    Camera cam = cull_camera();
    // A wall 2 units in front of the camera (z = 8) fills a 64 x 64 depth buffer.
    const vec4 at_wall = {0, 0, 8, 1};
    // Multiplies by the column-major matrix by hand. The point's w is 1, so the last column is
    // added as it is.
    f32 clip[4];
    for (u32 r = 0; r < 4; ++r)
        clip[r] = cam.view_proj.m[r] * at_wall.x + cam.view_proj.m[4 + r] * at_wall.y +
                  cam.view_proj.m[8 + r] * at_wall.z + cam.view_proj.m[12 + r];
    const f32 wall = clip[2] / clip[3];
    ASSERT_GT(wall, 0.0f);
    // With one depth everywhere, each level holds the same minimum, so the result does not depend
    // on which level the culling samples.
    GpuTexture depth = depth_texture(64, 64, std::vector<f32>(64 * 64, wall));
    GpuCullHiz* hiz = gpu_cull_hiz_create(&arena.allocator);
    gpu_begin_frame();
    gpu_cull_hiz_build(hiz, depth, 64, 64);
    gpu_end_frame();

    // The camera is at z = 10, so larger z is nearer. Box 1 ends at z = 1, behind the wall at 8,
    // and box 2 starts at 8.5. Box 3 spans z = 10, where the perspective divide breaks down, so it
    // has to be kept and not tested against the pyramid.
    std::vector<GpuCullInstance> in = {
        {{-1, -1, -1}, 0, {1, 1, 1}, 1},         // behind the wall
        {{-0.2f, -0.2f, 8.5f}, 0, {0.2f, 0.2f, 9}, 2},  // in front of it
        {{-0.5f, -0.5f, 5}, 0, {0.5f, 0.5f, 11}, 3},  // across the camera plane
        {{-30, -1, -1}, 0, {-29, 1, 1}, 4},      // outside the frustum
    };
    CullRun with = run(in, {view_of(cam, 0, hiz)});
    EXPECT_EQ(with.counters[0], 2u);
    EXPECT_EQ(std::set<u32>(with.visible.begin(), with.visible.begin() + 2), (std::set<u32>{2, 3}));
    // A view without a pyramid tests the frustum only.
    CullRun without = run(in, {view_of(cam)});
    // Box 1 is back, as only the wall hid it; box 4 is still missing, as it fails the frustum
    // test.
    EXPECT_EQ(without.counters[0], 3u);
    gpu_cull_hiz_destroy(hiz);
    gpu_destroy_texture(depth);
}

TEST_F(GpuCullRunTest, ViewSlotsPastMaxViewsAreFatal) {
    make({{36, 0, 0, 1}}, 2);
    const Camera cam = cull_camera();
    const std::vector<GpuCullView> two = {view_of(cam), view_of(cam)};
    CullRun r = run({}, two, 0);  // first_view + view_count = max_views
    EXPECT_EQ(r.counters, (std::vector<u32>{0, 0}));
    gpu_begin_frame();
    // The death test runs the call in a child process, so the frame opened here stays usable. Two
    // views from slot 1 end at 3, past the maximum of 2. With no instances, any buffer will do as
    // input.
    EXPECT_DEATH(gpu_cull_run(cull, cull->visible, 0, two.data(), 2, 1),
                 qv_test_msg("assert triggered: " GPU_CULL_MSG_RUN_VIEWS, 1, 3, 2));
    // Two slots are numbered 0 and 1, so view 2 is the first one out of range.
    EXPECT_DEATH(gpu_cull_draw(cull, 2), qv_test_msg("assert triggered: " GPU_CULL_MSG_DRAW_VIEW, 2, 2));
    gpu_end_frame();
    GpuCullDesc none = {nullptr, 0, 1};
    EXPECT_DEATH(gpu_cull_create(&none, &arena.allocator), "assert triggered: " GPU_CULL_MSG_NO_DRAWS);
}

}  // namespace
