// The splat system on lavapipe: its buffers and limits, the refusal of a multisampled renderer,
// and one splat drawn through the renderer's own frame against the CPU Gaussian.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/splat_scene.h"
#include "qv/src/engine/rendering/features/splat_stream.h"
#include "qv/src/engine/rendering/features/splat_system.h"
#include "qv/src/os/os_async_read.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/splat_test_files.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/qv_test.h"
#include "tests/support/test_arena.h"
#include "tests/support/lavapipe.h"

namespace {

constexpr u32 kSplatW = 160, kSplatH = 96;

// One packed chunk holding `splats` (positions, log-scales, opacity, rotation xyzw, colour).
struct TestScene {
    std::vector<SplatPackedRecord> records;
    std::vector<SplatChunkHeader> chunks;
    u32 count = 0;
};

struct SceneSplat {
    f32 pos[3];
    f32 log_scale[3];
    f32 opacity;
    f32 rot[4];
    f32 colour[3];
};

TestScene pack(const std::vector<SceneSplat>& splats) {
    TestScene t;
    t.count = (u32)splats.size();
    std::vector<f32> pos, scale;
    std::vector<SplatPackedRecord> prepared;
    for (const SceneSplat& s : splats) {
        pos.insert(pos.end(), s.pos, s.pos + 3);
        scale.insert(scale.end(), s.log_scale, s.log_scale + 3);
        prepared.push_back(splat_prepare_record(s.opacity, s.rot, s.colour));
    }
    const u32 chunk_count = (t.count + 255) / 256;
    t.records.resize(256u * chunk_count);
    t.chunks.resize(chunk_count);
    SplatPackInput in = {pos.data(), scale.data(), prepared.data(), nullptr, nullptr, t.count, 0};
    for (u32 c = 0; c < chunk_count; ++c) splat_pack_chunk(&in, c, &t.chunks[c], t.records.data() + 256 * c, nullptr);
    return t;
}

class SplatSystemGpu : public RendererOutputTest {
protected:
    SplatSystemGpu() : RendererOutputTest(kSplatW, kSplatH, GPU_TEXTURE_FORMAT_RGBA8) {}
    void TearDown() override {
        if (live) splat_system_shutdown(&sys);
        live = false;
        RendererOutputTest::TearDown();
    }
    void init(u32 max_splats, u32 max_visible) {
        SplatSystemInitDesc d = {kSplatW, kSplatH, max_splats, max_visible, 1};
        splat_system_init(&sys, &d);
        live = true;
    }
    // Frames (the system prepared before each) until every pipeline is ready; then the output's
    // bytes of one more frame.
    std::vector<u8> draw(const Camera& camera) {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_alpha = 1.0f;
        f.frame_time = 1.0f / 60.0f;
        std::vector<u8> px((size_t)kSplatW * kSplatH * 4, 0);
        const auto limit = test_gpu_ready_deadline();
        bool ready = false;
        while (!ready && std::chrono::steady_clock::now() < limit) {
            ready = renderer_pipelines_ready(r) && gpu_pipeline_status(sys.raster) == GPU_PIPELINE_READY &&
                    gpu_pipeline_status(sys.composite) == GPU_PIPELINE_READY &&
                    gpu_compute_pipeline_status(sys.preprocess) == GPU_PIPELINE_READY;
            gpu_begin_frame();
            splat_system_prepare(&sys, &camera);
            renderer_update(r, &f);
            gpu_queue_render_target_read(output, nullptr);
            gpu_end_frame();
            gpu_wait_idle();
            u32 w = 0, h = 0;
            EXPECT_TRUE(gpu_get_render_target_read(output, px.data(), &w, &h));
        }
        EXPECT_TRUE(ready) << "the splat pipelines never got ready";
        return px;
    }
    SplatSystem sys = {};
    bool live = false;
};

TEST_F(SplatSystemGpu, BuffersAreSizedFromTheCapacities) {
    struct Case {
        u32 max_splats, max_visible, view_capacity;
    } cases[] = {{1000, 0, 1000}, {1000, 300, 300}};
    for (const Case& c : cases) {
        init(c.max_splats, c.max_visible);
        EXPECT_EQ(gpu_get_buffer_size(sys.view_records), 28u * c.view_capacity) << c.max_visible;
        EXPECT_EQ(gpu_get_buffer_size(sys.wg_map), 16u * ((c.view_capacity + 255) / 256 + 16385)) << c.max_visible;
        EXPECT_EQ(sys.sort.capacity, c.view_capacity);
        EXPECT_EQ(gpu_get_buffer_size(sys.depth_transmittance), 8u * kSplatW * kSplatH);
        splat_system_shutdown(&sys);
        live = false;
    }
}

TEST_F(SplatSystemGpu, SceneBuffersFollowTheSceneAndItsHarmonics) {
    init(1000, 0);
    splat_system_set_scene(&sys, nullptr, 512, nullptr, 2, nullptr, 0, 0);
    EXPECT_EQ(gpu_get_buffer_size(sys.records), 24u * 512);
    EXPECT_EQ(gpu_get_buffer_size(sys.chunks), 48u * 2);
    EXPECT_EQ(gpu_get_buffer_size(sys.sh), 48u) << "without harmonics the buffer keeps one record";
    EXPECT_EQ(sys.draw_count, 512u) << "draw count 0 means the splat count";
    splat_system_set_scene(&sys, nullptr, 600, nullptr, 3, nullptr, 1, 300);
    EXPECT_EQ(gpu_get_buffer_size(sys.sh), 48u * 600);
    EXPECT_EQ(sys.draw_count, 300u);
}

using SplatSystemGpuDeathTest = SplatSystemGpu;

TEST_F(SplatSystemGpuDeathTest, UploadsMustStayInsideTheirArrays) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    init(1000, 0);
    splat_system_set_scene(&sys, nullptr, 100, nullptr, 1, nullptr, 1, 0);
    std::vector<u8> bytes(48 * 100 + 1, 7);
    gpu_begin_frame();
    splat_system_upload_records(&sys, 24, bytes.data(), 24 * 99);  // ends exactly at 24 × count
    splat_system_upload_sh(&sys, 0, bytes.data(), 48 * 100);
    splat_system_upload_records(&sys, 0, nullptr, 24);              // null data: nothing
    gpu_end_frame();
    EXPECT_DEATH(splat_system_upload_records(&sys, 24, bytes.data(), 24 * 99 + 1),
                 "splat upload: slice \\[24, 2401\\) past the 2400 byte record array");
    EXPECT_DEATH(splat_system_upload_sh(&sys, 48, bytes.data(), 48 * 100),
                 "splat upload: SH slice \\[48, 4848\\) past the 4800 byte array");
    EXPECT_DEATH(splat_system_set_scene(&sys, nullptr, 1001, nullptr, 4, nullptr, 0, 0),
                 "splat_system_set_scene: 1001 splats exceeds capacity 1000");
}

TEST_F(SplatSystemGpu, AMultisampledRendererIsRefusedWithAnError) {
    RendererInitDesc d = desc();
    d.sample_count = 4;
    start(d);
    ASSERT_EQ(renderer_get_sample_count(r), 4u);
    init(256, 0);
    TestLogCapture log;
    EXPECT_EQ(splat_system_attach_to_renderer(&sys, r), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(SPLAT_SYSTEM_MSG_MSAA, 4u))) << log.text();
    EXPECT_EQ(renderer_find_feature(&r->features, "splats"), 0u);
}

// R11G11B10F rounding of a non-negative value with `bits` mantissa bits (the HDR image's format).
f32 packed_float(f32 v, u32 bits) {
    if (v <= 0.0f) return 0.0f;
    const f32 step = exp2f(floorf(log2f(v)) - (f32)bits);
    return roundf(v / step) * step;
}

// The CPU Gaussian of one packed splat seen by camera: per pixel, the colour the frame shows over
// black (premultiplied, rounded as the HDR image's format rounds it). The covariance R S Sᵀ Rᵀ
// goes through the view and the Jacobian of the pixel position, plus the 0.3 px² blur.
std::vector<f32> cpu_splat(const Camera& camera, const SplatPackedRecord& record, const SplatChunkHeader& chunk) {
    const SplatDecoded d = splat_decode_record(&record, &chunk);
    const f32* q = d.rotation;  // x y z w
    const f32 R[3][3] = {{1 - 2 * (q[1] * q[1] + q[2] * q[2]), 2 * (q[0] * q[1] - q[3] * q[2]), 2 * (q[0] * q[2] + q[3] * q[1])},
                         {2 * (q[0] * q[1] + q[3] * q[2]), 1 - 2 * (q[0] * q[0] + q[2] * q[2]), 2 * (q[1] * q[2] - q[3] * q[0])},
                         {2 * (q[0] * q[2] - q[3] * q[1]), 2 * (q[1] * q[2] + q[3] * q[0]), 1 - 2 * (q[0] * q[0] + q[1] * q[1])}};
    const f32 sc[3] = {expf(d.log_scale.x), expf(d.log_scale.y), expf(d.log_scale.z)};
    auto M = [](const mat4& m, u32 row, u32 col) { return m.m[col * 4 + row]; };
    f32 WRS[3][3];
    for (u32 i = 0; i < 3; ++i)
        for (u32 j = 0; j < 3; ++j) {
            f32 v = 0;
            for (u32 k = 0; k < 3; ++k) v += M(camera.view, i, k) * R[k][j];
            WRS[i][j] = v * sc[j];
        }
    const f32 p[3] = {d.position.x, d.position.y, d.position.z};
    f32 t[4], clip[4];
    for (u32 i = 0; i < 4; ++i)
        t[i] = M(camera.view, i, 0) * p[0] + M(camera.view, i, 1) * p[1] + M(camera.view, i, 2) * p[2] + M(camera.view, i, 3);
    for (u32 i = 0; i < 4; ++i)
        clip[i] = M(camera.proj, i, 0) * t[0] + M(camera.proj, i, 1) * t[1] + M(camera.proj, i, 2) * t[2] + M(camera.proj, i, 3) * t[3];
    const f32 ndc[2] = {clip[0] / clip[3], clip[1] / clip[3]};
    const f32 centre[2] = {(ndc[0] * 0.5f + 0.5f) * kSplatW, (ndc[1] * 0.5f + 0.5f) * kSplatH};
    f32 J[2][3];
    for (u32 a = 0; a < 2; ++a)
        for (u32 k = 0; k < 3; ++k)
            J[a][k] = 0.5f * (a ? kSplatH : kSplatW) * (M(camera.proj, a, k) - ndc[a] * M(camera.proj, 3, k)) / clip[3];
    f32 A[2][3];
    for (u32 a = 0; a < 2; ++a)
        for (u32 j = 0; j < 3; ++j) A[a][j] = J[a][0] * WRS[0][j] + J[a][1] * WRS[1][j] + J[a][2] * WRS[2][j];
    const f32 ca = A[0][0] * A[0][0] + A[0][1] * A[0][1] + A[0][2] * A[0][2] + 0.3f;
    const f32 cb = A[0][0] * A[1][0] + A[0][1] * A[1][1] + A[0][2] * A[1][2];
    const f32 cc = A[1][0] * A[1][0] + A[1][1] * A[1][1] + A[1][2] * A[1][2] + 0.3f;
    const f32 det = ca * cc - cb * cb;
    const f32 ia = cc / det, ib = -cb / det, ic = ca / det;
    const f32 colour[3] = {d.colour.x, d.colour.y, d.colour.z};

    std::vector<f32> out((size_t)kSplatW * kSplatH * 3);
    for (u32 y = 0; y < kSplatH; ++y)
        for (u32 x = 0; x < kSplatW; ++x) {
            // Rows run down the image, normalised device y up it.
            const f32 dx = x + 0.5f - centre[0], dy = (f32)kSplatH - (y + 0.5f) - centre[1];
            const f32 power = 0.5f * (ia * dx * dx + ic * dy * dy) + ib * dx * dy;
            f32 alpha = power > 4.0f ? 0.0f : fminf(0.99f, d.opacity * expf(-power));
            if (alpha < 1.0f / 255.0f) alpha = 0.0f;
            for (u32 c = 0; c < 3; ++c) out[(y * kSplatW + x) * 3 + c] = packed_float(colour[c] * alpha, c == 2 ? 5 : 6);
        }
    return out;
}

// The camera and the tilted, elongated splat of the one-splat frames, its colours below 0.5 (where
// the HDR format keeps 1/255).
Camera camera_at(vec3 position, vec3 target) {
    Camera camera;
    CameraDesc cd = {};
    cd.position = position;
    cd.target = target;
    camera_init(&camera, &cd);
    camera_update_matrices(&camera, kSplatW, kSplatH);
    return camera;
}

Camera one_splat_camera() { return camera_at({0.3f, 0.2f, 3.0f}, {0.0f, 0.0f, 0.0f}); }

TestScene one_splat() {
    const f32 half = 0.5f * 0.5235988f;  // 30 degrees about an oblique axis
    const f32 axis[3] = {0.267f, 0.535f, 0.802f};
    SceneSplat s = {{0.05f, -0.1f, 0.0f}, {logf(0.35f), logf(0.12f), logf(0.2f)}, 0.8f,
                    {axis[0] * sinf(half), axis[1] * sinf(half), axis[2] * sinf(half), cosf(half)}, {0.45f, 0.3f, 0.2f}};
    return pack({s});
}

TEST_F(SplatSystemGpu, OneSplatMatchesTheCpuGaussian) {
    start(desc());
    const Camera camera = one_splat_camera();
    const TestScene scene = one_splat();
    init(256, 0);
    ASSERT_NE(splat_system_attach_to_renderer(&sys, r), 0u);
    EXPECT_EQ(sys.composite_mode, (u32)SPLAT_COMPOSITE_PLAIN);
    splat_system_set_scene(&sys, scene.records.data(), 256, scene.chunks.data(), 1, nullptr, 0, 0);

    const std::vector<u8> px = draw(camera);

    const std::vector<f32> want = cpu_splat(camera, scene.records[0], scene.chunks[0]);
    u32 covered = 0, off = 0;
    f32 worst = 0.0f;
    for (u32 i = 0; i < kSplatW * kSplatH; ++i) {
        if (want[i * 3] > 0.045f) ++covered;
        for (u32 c = 0; c < 3; ++c) {
            const f32 e = fabsf(px[i * 4 + c] / 255.0f - want[i * 3 + c]);
            worst = fmaxf(worst, e);
            if (e > 2.0f / 255.0f) ++off;
        }
    }
    EXPECT_GT(covered, 300u) << "the splat covers a good patch of the frame";
    EXPECT_EQ(off, 0u) << "worst difference " << worst * 255.0f << "/255";
}

// The composite follows the renderer: plain, G-buffer (with motion) or the temporal upscaler's
// targets, plain again without depth output; each draws the splat where the CPU Gaussian puts it.
TEST_F(SplatSystemGpu, CompositeModesFollowTheRenderer) {
    struct Case {
        u32 gbuffer, upscaling, depth_output, mode;
        const char* name;
    } cases[] = {{1, 0, 1, SPLAT_COMPOSITE_GBUFFER, "G-buffer"},
                 {1, 1, 1, SPLAT_COMPOSITE_TAAU, "temporal upscaler"},
                 {1, 1, 0, SPLAT_COMPOSITE_PLAIN, "temporal upscaler without depth output"}};
    const Camera camera = one_splat_camera();
    const TestScene scene = one_splat();
    const std::vector<f32> want = cpu_splat(camera, scene.records[0], scene.chunks[0]);
    for (const Case& c : cases) {
        RendererInitDesc d = desc();
        d.gbuffer_enabled = c.gbuffer;
        d.upscaling = c.upscaling;
        start(d);
        init(256, 0);
        splat_system_set_depth_output(&sys, c.depth_output);
        ASSERT_NE(splat_system_attach_to_renderer(&sys, r), 0u) << c.name;
        EXPECT_EQ(sys.composite_mode, c.mode) << c.name;
        splat_system_set_scene(&sys, scene.records.data(), 256, scene.chunks.data(), 1, nullptr, 0, 0);
        std::vector<u8> px = draw(camera);
        for (u32 i = 0; i < 8; ++i) px = draw(camera);  // temporal history settles
        // The temporal passes soften the edge a little; the body of the splat keeps its colour.
        u32 inside = 0, off = 0;
        for (u32 i = 0; i < kSplatW * kSplatH; ++i) {
            if (want[i * 3] < 0.2f) continue;
            ++inside;
            for (u32 ch = 0; ch < 3; ++ch)
                if (fabsf(px[i * 4 + ch] / 255.0f - want[i * 3 + ch]) > 0.06f) ++off;
        }
        EXPECT_GT(inside, 100u) << c.name;
        EXPECT_LE(off, inside * 3 / 20) << c.name;
        splat_system_shutdown(&sys);
        live = false;
        renderer_destroy(r);
        r = nullptr;
    }
}

// With the temporal upscaler the composite writes the upscaler's linear depth (target 3): each
// pixel the splat covers holds the distance in world units from the camera to the point of the
// pixel's ray at the splat's depth, as the scene's own draws write it. The scene transform
// scales and moves the splat, so a distance taken in the scene's space would be off.
TEST_F(SplatSystemGpu, TheUpscalersDepthTargetHoldsTheCameraDistance) {
    RendererInitDesc d = desc();
    d.gbuffer_enabled = 1;
    d.upscaling = 1;
    start(d);
    ASSERT_TRUE(r->temporal_upscaler_active);
    init(256, 0);
    const f32 scale = 2.0f;
    const vec3 move = {0.2f, -0.1f, -1.0f};
    mat4 transform = {};
    for (u32 i = 0; i < 3; ++i) transform.m[i * 5] = scale;
    transform.m[12] = move.x;
    transform.m[13] = move.y;
    transform.m[14] = move.z;
    transform.m[15] = 1.0f;
    sys.transform = transform;
    ASSERT_NE(splat_system_attach_to_renderer(&sys, r), 0u);
    ASSERT_EQ(sys.composite_mode, (u32)SPLAT_COMPOSITE_TAAU);
    const Camera camera = one_splat_camera();
    const TestScene scene = one_splat();
    splat_system_set_scene(&sys, scene.records.data(), 256, scene.chunks.data(), 1, nullptr, 0, 0);
    draw(camera);

    // One more frame, then target 3 of the renderer's scene targets (render size).
    const GpuTexture target = gpu_get_render_target_color_texture(r->hdr_target, 3);
    const u32 w = r->view.render_width, h = r->view.render_height;
    RendererFrameDesc f = {};
    f.camera = &camera;
    f.clear_alpha = 1.0f;
    f.frame_time = 1.0f / 60.0f;
    gpu_begin_frame();
    splat_system_prepare(&sys, &camera);
    renderer_update(r, &f);
    gpu_queue_texture_read(target, 0, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<f32> got((size_t)w * h);
    ASSERT_TRUE(gpu_get_texture_read(target, 0, got.data(), (u32)got.size() * 4));

    // The splat's centre in the world and its normalised device depth.
    const SplatDecoded sd = splat_decode_record(&scene.records[0], &scene.chunks[0]);
    const f32 centre[3] = {sd.position.x * scale + move.x, sd.position.y * scale + move.y, sd.position.z * scale + move.z};
    auto M = [](const mat4& m, u32 row, u32 col) { return m.m[col * 4 + row]; };
    f32 clip[4];
    for (u32 i = 0; i < 4; ++i)
        clip[i] = M(camera.view_proj, i, 0) * centre[0] + M(camera.view_proj, i, 1) * centre[1] +
                  M(camera.view_proj, i, 2) * centre[2] + M(camera.view_proj, i, 3);
    const f32 depth = clip[2] / clip[3];
    const u32 cx = (u32)((clip[0] / clip[3] * 0.5f + 0.5f) * (f32)w), cy = (u32)((0.5f - clip[1] / clip[3] * 0.5f) * (f32)h);
    ASSERT_TRUE(cx > 0 && cx + 1 < w && cy > 0 && cy + 1 < h) << "the splat's centre is in the frame";
    u32 covered = 0, off = 0;
    f32 worst = 0.0f;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x) {
            const f32 got_distance = got[y * w + x];
            const bool near_centre = x + 1 >= cx && x <= cx + 1 && y + 1 >= cy && y <= cy + 1;
            if (!(got_distance > 0.0f)) {
                off += near_centre;  // the splat's core holds a distance
                continue;
            }
            ++covered;
            // The point of the pixel's ray at the splat's depth, and its distance from the camera.
            const f32 in[4] = {((f32)x + 0.5f) / (f32)w * 2.0f - 1.0f, 1.0f - ((f32)y + 0.5f) / (f32)h * 2.0f, depth, 1.0f};
            f32 o[4] = {};
            for (u32 row = 0; row < 4; ++row)
                for (u32 col = 0; col < 4; ++col) o[row] += M(camera.inv_view_proj, row, col) * in[col];
            const f32 dx = o[0] / o[3] - camera.pos.x, dy = o[1] / o[3] - camera.pos.y, dz = o[2] / o[3] - camera.pos.z;
            const f32 want = sqrtf(dx * dx + dy * dy + dz * dz);
            const f32 e = fabsf(got_distance - want) / want;
            worst = fmaxf(worst, e);
            if (e > 0.005f) ++off;
        }
    EXPECT_GT(covered, 50u) << "the splat writes its distance over a patch of the frame (" << w << " x " << h << ")";
    EXPECT_EQ(off, 0u) << "worst relative difference " << worst << " of " << covered << " covered pixels (" << w
                       << " x " << h << ")";
}

// A scene of 5461 chunks, 32 MiB of records, as the streamer delivers it: every 64th chunk a blob
// of 256 splats on a grid across the frame (its splats one behind another, so the sort has no
// ties), the other chunks behind the camera. Streamed slices must draw exactly what the whole
// scene draws.
class SplatStreamingGpu : public SplatSystemGpu {
protected:
    static constexpr u32 kChunks = 5461, kSplats = kChunks * 256;
    static constexpr u32 kBytes = kSplats * 24;
    void SetUp() override {
        SplatSystemGpu::SetUp();
        records.resize(kSplats);
        chunks.resize(kChunks);
        TestScene hidden;
        {
            std::vector<SceneSplat> v(256);
            for (u32 i = 0; i < 256; ++i)
                v[i] = {{(f32)(i % 16) * 0.1f, (f32)(i / 16) * 0.1f, 20.0f + (f32)i * 0.01f},
                        {logf(0.05f), logf(0.05f), logf(0.05f)}, 0.7f, {0.0f, 0.0f, 0.0f, 1.0f}, {0.9f, 0.9f, 0.9f}};
            hidden = pack(v);
        }
        for (u32 c = 0; c < kChunks; ++c) {
            TestScene blob = hidden;
            if (c % 64 == 0) {
                const u32 k = c / 64;  // 0..85, a 10 x 9 grid
                const f32 cx = -3.0f + 6.0f * (f32)(k % 10) / 9.0f, cy = -1.8f + 3.6f * (f32)(k / 10) / 8.0f;
                const f32 hue[3] = {0.15f + 0.3f * (f32)(k % 3), 0.1f + 0.1f * (f32)(k % 4), 0.45f - 0.1f * (f32)(k % 5)};
                std::vector<SceneSplat> v(256);
                for (u32 i = 0; i < 256; ++i) {
                    const f32 a = (f32)i * 2.39996f, rr = 0.22f * sqrtf((f32)i / 256.0f);
                    v[i] = {{cx + rr * cosf(a), cy + rr * sinf(a), -0.3f + (f32)i * (0.6f / 255.0f)},
                            {logf(0.04f), logf(0.03f), logf(0.02f)}, 0.6f, {0.0f, 0.0f, 0.0f, 1.0f},
                            {hue[0] + 0.001f * (f32)(i % 7), hue[1], hue[2]}};
                }
                blob = pack(v);
            }
            memcpy(&records[(size_t)c * 256], blob.records.data(), 256 * sizeof(SplatPackedRecord));
            chunks[c] = blob.chunks[0];
        }
        start(desc());
        init(kSplats, 0);
        ASSERT_NE(splat_system_attach_to_renderer(&sys, r), 0u);
        splat_system_set_scene(&sys, records.data(), kSplats, chunks.data(), kChunks, nullptr, 0, 0);
        whole = draw(camera);
        u32 lit = 0;
        for (u32 i = 0; i < kSplatW * kSplatH; ++i) lit += whole[i * 4] + whole[i * 4 + 1] + whole[i * 4 + 2] > 60;
        ASSERT_GT(lit, kSplatW * kSplatH / 8) << "the blobs cover a good part of the frame";
        // The same scene again, its records to come.
        splat_system_set_scene(&sys, nullptr, kSplats, chunks.data(), kChunks, nullptr, 0, 0);
    }
    // One frame with the system prepared, not waited for.
    void frame_only() {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_alpha = 1.0f;
        f.frame_time = 1.0f / 60.0f;
        splat_system_prepare(&sys, &camera);
        renderer_update(r, &f);
        gpu_end_frame();
    }
    // A few frames for slices still waiting for a staging buffer, then the last one's pixels
    // against the whole scene's.
    void expect_whole(const char* what) {
        draw(camera);
        draw(camera);
        const std::vector<u8> px = draw(camera);
        u32 differ = 0;
        for (u32 i = 0; i < kSplatW * kSplatH; ++i) differ += memcmp(&px[i * 4], &whole[i * 4], 4) != 0;
        EXPECT_EQ(differ, 0u) << what << ": pixels unlike the scene given whole";
    }
    const Camera camera = camera_at({0.0f, 0.0f, 4.0f}, {0.0f, 0.0f, 0.0f});
    std::vector<SplatPackedRecord> records;
    std::vector<SplatChunkHeader> chunks;
    std::vector<u8> whole;
};

// The record array read by the streamer from a file and all eight 4 MiB pieces uploaded in one
// frame: the three staging buffers carry three of them, the rest land in the next frames.
TEST_F(SplatStreamingGpu, EightPiecesInOneFrameDrawTheWholeScene) {
    rendering_expect_reference(whole, kSplatW, kSplatH, "splat_blobs");
    os_read_queue_init();
    const std::string path = qv_test_make_temp_dir("splat_streaming") + "/records.bin";
    splat_test_write(path, std::vector<u8>((const u8*)records.data(), (const u8*)records.data() + kBytes));
    TestArena arena{QV_MB(64)};
    const SplatLodRange level = {0, 0, kSplats};
    SplatStream* stream = splat_stream_create(path.c_str(), &level, 1, 1, 0, kSplats, 24, &arena.allocator);
    ASSERT_NE(stream, nullptr);
    gpu_begin_frame();
    u32 pieces = 0, state = SPLAT_STREAM_PENDING;
    SplatStreamPiece piece;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state != SPLAT_STREAM_FINISHED && state != SPLAT_STREAM_FAILED && std::chrono::steady_clock::now() < limit) {
        state = splat_stream_poll(stream, &piece);
        if (state != SPLAT_STREAM_PIECE) continue;
        ++pieces;
        splat_system_upload_records(&sys, (u32)piece.offset, piece.data, piece.size);
    }
    frame_only();
    EXPECT_EQ(state, (u32)SPLAT_STREAM_FINISHED);
    EXPECT_EQ(pieces, 8u);
    splat_stream_release(stream);
    expect_whole("eight pieces in one frame");
}

// Forty slices, two a frame over twenty frames with the frames in flight (no wait between them):
// a staging buffer read by an earlier frame is written again only once that frame is done.
TEST_F(SplatStreamingGpu, TwoSlicesAFrameWithFramesInFlightDrawTheWholeScene) {
    const u32 slice = (kSplats + 39) / 40 * 24;
    for (u32 f = 0; f < 20; ++f) {
        gpu_begin_frame();
        for (u32 k = 2 * f; k < 2 * f + 2; ++k) {
            const u32 at = k * slice, size = at + slice <= kBytes ? slice : kBytes - at;
            splat_system_upload_records(&sys, at, (const u8*)records.data() + at, size);
        }
        frame_only();
    }
    expect_whole("two slices a frame");
}

// A 10,000-splat PLY file imported on four lanes, imported again from its cache, and drawn.
TEST_F(SplatSystemGpu, AnImportedCloudDrawsFromItsCache) {
    os_read_queue_init();
    const std::string path = qv_test_make_temp_dir("splat_frame") + "/cloud.ply";
    splat_test_write(path, splat_test_ply(splat_test_cloud(10000, 7)));
    TestArena arena{QV_MB(256)};
    SplatImport* fresh = splat_import_begin(path.c_str(), SPLAT_SRC_PLY, &arena.allocator);
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(splat_test_run_import(fresh, 4), 1u);
    SplatImport* job = splat_import_begin(path.c_str(), SPLAT_SRC_PLY, &arena.allocator);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(splat_test_run_import(job, 4), 1u);
    ASSERT_TRUE(job->from_cache);
    ASSERT_EQ(job->splat_count, 10000u);

    start(desc());
    init(job->record_count, 0);
    ASSERT_NE(splat_system_attach_to_renderer(&sys, r), 0u);
    splat_system_set_scene(&sys, job->records, job->record_count, job->chunks, job->chunk_count, nullptr, 0,
                           job->splat_count);
    const std::vector<u8> px = draw(camera_at({0.0f, 5.0f, 11.0f}, {0.0f, 0.5f, 0.0f}));
    u32 lit = 0;
    for (u32 i = 0; i < kSplatW * kSplatH; ++i) lit += px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2] > 60;
    EXPECT_GT(lit, kSplatW * kSplatH / 4) << "the cloud fills a good part of the frame";
    rendering_expect_reference(px, kSplatW, kSplatH, "splat_cloud");
}

}  // namespace
