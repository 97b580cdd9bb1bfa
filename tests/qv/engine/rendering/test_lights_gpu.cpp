// Clustered local lights on the device: the grid and its buffers, light slots on the GPU, the
// assignment read back against the CPU reference, and a plane lit by 64 point lights through the
// renderer's own frame against the lit model summed on the CPU.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/rendering/builtin_materials.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/standard_material.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/json_parser.h"
#include "tests/qv/engine/rendering/lit_plane.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/test_arena.h"
#include "tests/support/lavapipe.h"

namespace {

// Copies `bytes` of src into a read-back buffer inside the open frame; read() after the frame.
struct BufferGrab {
    GpuBuffer back = {};
    u32 bytes = 0;
    // The copy is recorded into the frame the caller has open, so this must run after the work
    // that fills src and before gpu_end_frame. Every call makes a new buffer that the matching
    // read() destroys, so one grab is queued once and read once.
    void queue(GpuBuffer src, u32 size) {
        bytes = size;
        GpuBufferDesc d = {};
        d.kind = 2;
        d.usage = GPU_BUFFER_GPU_WRITE;
        d.size = size;
        d.allow_readback = 1;
        d.label = "test: cluster read-back";
        back = gpu_make_buffer(&d);
        gpu_copy_buffer_region(back, 0, src, 0, size);
        gpu_queue_buffer_read(back);
    }
    // Waiting for the device to go idle first means the queued copy has finished. The size must be
    // a multiple of 4, because the vector holds bytes / 4 words while `bytes` bytes are requested:
    // 16 bytes give 4 words.
    std::vector<u32> read() {
        gpu_wait_idle();
        std::vector<u32> words(bytes / 4);
        EXPECT_TRUE(gpu_get_buffer_read(back, 0, words.data(), bytes));
        gpu_destroy_buffer(back);
        return words;
    }
};

// Opens and closes a frame of its own, so it can't be called while another frame is open.
std::vector<u32> grab_now(GpuBuffer src, u32 size) {
    BufferGrab g;
    gpu_begin_frame();
    g.queue(src, size);
    gpu_end_frame();
    return g.read();
}

b32 cluster_pipelines_ready(const ClusterLightsGpu* c) {
    return gpu_compute_pipeline_status(c->bounds_pipeline) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(c->assign_pipeline) == GPU_PIPELINE_READY &&
           gpu_compute_pipeline_status(c->depth_range_pipeline) == GPU_PIPELINE_READY;
}

// Polls every 20 ms until the three compute pipelines are ready or the deadline passes, then
// checks once more so that a timeout is reported as a failure. The fatal assert leaves only this
// helper; the calling test goes on.
void wait_for_pipelines(const ClusterLightsGpu* c) {
    const auto until = test_gpu_ready_deadline();
    while (!cluster_pipelines_ready(c) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(cluster_pipelines_ready(c));
}

// The reference assignment for what the GPU holds after a build with params p.
std::vector<u32> reference_bitmask(const ClusterLightsGpu* c, const ClusterAssignParams& p,
                                   const std::vector<u32>& light_words, const f32* depth_range,
                                   std::vector<u32>* stats) {
    // The same capacity sizes the reference array and drives the CPU assignment, so both sides
    // share one word layout and can be compared index by index.
    const u32 cap = cluster_lights_gpu_bitmask_capacity(c);
    std::vector<u32> want(cluster_reference_bitmask_words(c->cluster_count, cap));
    // One count per screen tile, not per cluster: the depth slices of a tile share an entry.
    stats->assign(c->tiles_x * c->tiles_y, 0);
    cluster_assign_reference(&p, (const ClusterLight*)light_words.data(), cap, depth_range, want.data(), stats->data());
    return want;
}

// The clusters whose words differ (header included as cluster -1), for a readable failure.
std::string bitmask_differences(const std::vector<u32>& got, const std::vector<u32>& want, u32 stride) {
    // Words 0 and 1 are the header, and after them each cluster owns `stride` words. With a stride
    // of 4, word 11 is (11 - 2) / 4 = cluster 2, word 1. Output stops after 8 differences, and
    // words past the shorter vector are not looked at, so callers compare the vectors themselves
    // as well.
    std::string out;
    u32 shown = 0;
    for (size_t i = 0; i < want.size() && i < got.size() && shown < 8; ++i) {
        if (got[i] == want[i]) continue;
        const i64 cluster = i < 2 ? -1 : (i64)((i - 2) / stride);
        out += "cluster " + std::to_string(cluster) + " word " + std::to_string(i < 2 ? i : (i - 2) % stride) +
               ": gpu " + std::to_string(got[i]) + " cpu " + std::to_string(want[i]) + "\n";
        ++shown;
    }
    return out;
}

Camera test_camera(vec3 position, vec3 target, u32 width, u32 height, f32 far_plane) {
    Camera cam;
    CameraDesc cd = {};
    cd.position = position;
    cd.target = target;
    cd.fov = 60.0f;
    camera_init(&cam, &cd);
    // The planes are written after camera_init and before camera_update_matrices, so that the
    // matrices are computed from them.
    cam.near_plane = 0.1f;
    cam.far_plane = far_plane;
    camera_update_matrices(&cam, width, height);
    return cam;
}

class ClusterLightsGpuTest : public GpuDeviceTest {
protected:
    // The `made` flag covers a test that ends before init(). The lights are destroyed before the
    // base class tears down, while the device their buffers belong to is still there.
    void TearDown() override {
        if (made) cluster_lights_gpu_destroy(&c);
        made = 0;
        GpuDeviceTest::TearDown();
    }
    // A max_lights of 0 asks for the default capacity, which the grid test reads back as 64.
    void init(u32 width, u32 height, u32 max_lights) {
        ClusterLightsGpuDesc d = {};
        d.allocator = &arena.allocator;
        d.width = width;
        d.height = height;
        d.size_scale = 1.0f;
        d.max_lights = max_lights;
        cluster_lights_gpu_init(&c, &d);
        made = 1;
    }
    // The light records on the GPU once the pending uploads are copied.
    std::vector<u32> light_words() {
        BufferGrab g;
        gpu_begin_frame();
        // Added, changed and removed lights wait on the CPU side until this flush records their
        // copies. It has to come before the grab in the same frame, or the grab would return the
        // old records. The result holds all max_lights slots, indexed by the low 32 bits of a
        // light handle.
        gpu_stream_buffer_flush(&c.lights);
        g.queue(cluster_lights_gpu_light_buffer(&c), c.max_lights * (u32)sizeof(ClusterLight));
        gpu_end_frame();
        return g.read();
    }
    TestArena arena;
    ClusterLightsGpu c = {};
    b32 made = 0;
};

TEST_F(ClusterLightsGpuTest, TheGridFollowsTheRenderSize) {
    {
        TestLogCapture log;
        init(1920, 1080, 0);
        // Tiles are 32 pixels wide and high, and partial tiles count: 1920 / 32 = 60, 1080 / 32 =
        // 33.75 rounded up to 34. With 16 depth slices that makes 60 x 34 x 16 = 32640 clusters.
        EXPECT_EQ(log.only(LOG_INFO, "rendering"), "cluster lights gpu: 60x34x16 grid (32640 clusters)");
    }
    EXPECT_EQ(c.max_lights, 64u);
    EXPECT_EQ(c.tile_size, 32u);
    EXPECT_EQ(c.max_distance, 1000.0f);
    // 64 lights need two 32-bit words per cluster. With the two further words in this sum a
    // cluster takes 16 bytes, and the header adds 8, so the buffer holds at least 522248 bytes.
    // The check is a lower bound because the allocation may be larger.
    EXPECT_GE(gpu_get_buffer_size(c.bitmask), 32640u * (4u * (2u + 1u) + 4u) + 8u);
    EXPECT_GE(gpu_get_buffer_size(c.tile_stats), 60u * 34u * 4u);
    const std::vector<u32> range = grab_now(c.depth_range, 16);
    // The buffer holds two nearest/farthest pairs. A nearest value with all bits set and a
    // farthest value of 0 are replaced by whatever real depth is merged in first.
    EXPECT_EQ(range, (std::vector<u32>{0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u})) << "both halves start empty";

    struct Case {
        u32 width, height;
        const char* logged;  // null: the tile counts stay and nothing is made again
    };
    // The cases run in order, each resizing from the one before. 1079 still rounds up to 34 rows,
    // 1921 needs a 61st column, 1940 stays within 61, and 1280 x 720 gives 40 x 23. The buffers
    // are made again only when a tile count changes.
    const Case cases[] = {{1920, 1079, nullptr},
                          {1921, 1080, "cluster lights resized: 61x34x16 grid (33184 clusters)"},
                          {1940, 1080, nullptr},
                          {1280, 720, "cluster lights resized: 40x23x16 grid (14720 clusters)"}};
    for (const Case& k : cases) {
        const GpuBuffer before = c.bitmask;
        TestLogCapture log;
        cluster_lights_gpu_resize(&c, k.width, k.height, 1.0f);
        // The stored width follows every resize, even one that keeps the grid, since the pixel
        // size can change while the tile counts stay.
        EXPECT_EQ(c.width, k.width);
        if (!k.logged) {
            EXPECT_EQ(log.count(), 0u) << k.width;
            EXPECT_EQ(c.bitmask.id, before.id) << k.width;
        } else {
            EXPECT_EQ(log.only(LOG_INFO, "rendering"), k.logged);
            EXPECT_NE(c.bitmask.id, before.id);
        }
    }
}

TEST_F(ClusterLightsGpuTest, LightSlotsOnTheGpuAndTheirLimit) {
    init(320, 180, 2);
    ClusterLight a = {};
    a.position[1] = 1.0f;
    a.radius = 3.0f;
    a.color[0] = 1.0f;
    a.intensity = 2.0f;
    ClusterLight b = a;
    b.position[0] = 5.0f;
    // Set before the lights are added, so their first upload is already scaled: 2.0 x 0.5 = 1.0.
    // The descriptors passed in keep their own intensity.
    cluster_lights_gpu_set_intensity_scale(&c, 0.5f);
    const u64 ha = cluster_lights_gpu_add_light(&c, &a);
    const u64 hb = cluster_lights_gpu_add_light(&c, &b);
    // A handle carries the slot in its low 32 bits and a generation in its high 32 bits.
    // Generations start at 1 or above, so a live handle is never 0 and 0 can stand for a refused
    // add.
    ASSERT_GE(ha >> 32, 1u);
    ASSERT_NE(hb, 0u);
    {
        TestLogCapture log;
        ClusterLight third = a;
        EXPECT_EQ(cluster_lights_gpu_add_light(&c, &third), 0u) << "past max_lights the add is refused";
        EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(LIGHTS_CLUSTERS_MSG_FULL, 2u));
        // A refused add must leave the entry count as it was, or the next slot would lie past the
        // end of the two-light buffer.
        EXPECT_EQ(c.entries.count, 2u);
    }
    std::vector<u32> words = light_words();
    ClusterLight got[2];
    memcpy(got, words.data(), sizeof got);
    EXPECT_EQ(got[(u32)ha].intensity, 1.0f) << "uploaded with the intensity scale";
    EXPECT_EQ(got[(u32)hb].position[0], 5.0f);

    const ClusterLight zero = {};
    // Disabling clears only the uploaded record. The handle stays valid and the CPU entry keeps
    // the light, which is how enabling it again below brings back the scaled intensity without a
    // new descriptor.
    cluster_lights_gpu_set_light_enabled(&c, ha, 0);
    memcpy(got, light_words().data(), sizeof got);
    EXPECT_EQ(memcmp(&got[(u32)ha], &zero, sizeof zero), 0) << "a disabled light's slot holds zeros";
    cluster_lights_gpu_set_light_enabled(&c, ha, 1);
    memcpy(got, light_words().data(), sizeof got);
    EXPECT_EQ(got[(u32)ha].intensity, 1.0f) << "enabling restores the record";

    cluster_lights_gpu_remove_light(&c, ha);
    ClusterLight moved = a;
    moved.radius = 9.0f;
    // Removal has ended this handle's generation, so neither call may write to the slot. If one
    // did, the radius of 9 or the old record would show up in the read-back instead of zeros.
    cluster_lights_gpu_update_light(&c, ha, &moved);         // stale: ignored
    cluster_lights_gpu_set_light_enabled(&c, ha, 1);          // stale: ignored
    memcpy(got, light_words().data(), sizeof got);
    EXPECT_EQ(memcmp(&got[(u32)ha], &zero, sizeof zero), 0) << "a removed light's slot holds zeros";
    const u64 again = cluster_lights_gpu_add_light(&c, &moved);
    EXPECT_EQ((u32)again, (u32)ha) << "the freed slot is reused";
    EXPECT_GT(again >> 32, ha >> 32) << "with a newer generation";
    // The scale is applied on upload, not stored in the entries. Going from 0.5 to 1.0 therefore
    // gives exactly 2.0 for both lights, with no trace of the earlier factor.
    cluster_lights_gpu_set_intensity_scale(&c, 1.0f);
    memcpy(got, light_words().data(), sizeof got);
    EXPECT_EQ(got[(u32)again].radius, 9.0f);
    EXPECT_EQ(got[(u32)again].intensity, 2.0f) << "a new scale uploads every live light again";
    EXPECT_EQ(got[(u32)hb].intensity, 2.0f);

    ClusterParams p;
    cluster_lights_gpu_params(&p, &c);
    // Two slots fit into one 32-bit word, so the shaders have a single word per cluster to go
    // through.
    EXPECT_EQ(p.bitmask_words, 1u);
    EXPECT_LE(p.bitmask_words, cluster_lights_gpu_bitmask_capacity(&c)) << "never more words than a bitmask holds";
}

TEST_F(ClusterLightsGpuTest, WithoutLightsNothingIsDispatchedButTheDepthRangeIsStillConsumed) {
    init(320, 180, 0);
    wait_for_pipelines(&c);
    const Camera cam = test_camera(vec3{0, 1, 5}, vec3{0, 0, 0}, 320, 180, 100.0f);
    // Set by hand to stand for a waiting depth range. The build has to drop it even though it
    // returns false for lack of lights, or a later build would cull with depths from an older
    // frame.
    c.depth_read = 1;  // as after a depth-range pass
    gpu_begin_frame();
    EXPECT_FALSE(cluster_lights_gpu_build(&c, &cam));
    cluster_lights_gpu_depth_range(&c, &cam, GpuTexture{});
    gpu_end_frame();
    EXPECT_EQ(c.depth_read, -1) << "each depth range serves one build at most";
    EXPECT_EQ(c.depth_write, 0u) << "no pass without a depth texture or a light";
    EXPECT_EQ(c.near_plane, 0.1f);
    // The camera's planes are taken over even when nothing is dispatched. The far plane is the
    // smaller of the camera's 100 and the maximum distance of 1000.
    EXPECT_EQ(c.clamped_far, 100.0f);
    ClusterParams p;
    cluster_lights_gpu_params(&p, &c);
    EXPECT_EQ(p.bitmask_words, 0u) << "the lit shaders read no light";
    EXPECT_EQ(p.far_plane, 100.0f);
    EXPECT_EQ(p.tiles_x, 10u);
    EXPECT_EQ(p.size_scale, 1.0f);
}

// Points, spots and a light of radius 0 scattered in and around the view: the bitmask, its
// summaries and counts and the tile statistics are the CPU reference's, word for word.
TEST_F(ClusterLightsGpuTest, TheBitmaskReadBackEqualsTheCpuAssignment) {
    const u32 w = 640, h = 360, n = 100;
    init(w, h, n);
    wait_for_pipelines(&c);
    // A fixed seed gives the same scene on every run. The u32 arithmetic wraps, and dropping the
    // low 8 bits leaves 24, which an f32 holds exactly, so rnd() lies in [0, 1) and never reaches
    // 1.
    u32 seed = 12345;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (f32)(seed >> 8) / 16777216.0f;
    };
    for (u32 i = 0; i < n; ++i) {
        ClusterLight l = {};
        l.position[0] = -12.0f + 24.0f * rnd();
        l.position[1] = -1.0f + 4.0f * rnd();
        l.position[2] = -30.0f + 34.0f * rnd();
        // Light 13 has no reach but still occupies a slot, so both assignments must treat an empty
        // sphere alike. It is also a point light, since 13 is not a multiple of 3.
        l.radius = i == 13 ? 0.0f : 0.5f + 3.0f * rnd();
        l.color[0] = l.color[1] = l.color[2] = 1.0f;
        l.intensity = 1.0f;
        // Every third light becomes a spot, 34 of the 100. The axis leans up to 0.5 sideways for
        // each unit down, and its y component of -1 is the 1.0 inside the square root. The outer
        // angle stays between 0.2 and 1.4 radians, below a right angle, and the inner one is half
        // of it.
        if (i % 3 == 0) {
            f32 axis[3] = {rnd() - 0.5f, -1.0f, rnd() - 0.5f};
            const f32 len = sqrtf(axis[0] * axis[0] + 1.0f + axis[2] * axis[2]);
            for (f32& a : axis) a /= len;
            const f32 outer = 0.2f + 1.2f * rnd();
            cluster_light_set_spot(&l, axis, cosf(outer * 0.5f), cosf(outer));
        }
        ASSERT_NE(cluster_lights_gpu_add_light(&c, &l), 0u);
    }
    const Camera cam = test_camera(vec3{0.0f, 4.0f, 6.0f}, vec3{0.0f, 0.0f, -10.0f}, w, h, 500.0f);
    // Shorter than the camera's far plane of 500, so the depth slices have to end at 60 on both
    // sides.
    cluster_lights_gpu_set_max_distance(&c, 60.0f);
    BufferGrab bitmask, stats, lights;
    gpu_begin_frame();
    ASSERT_TRUE(cluster_lights_gpu_build(&c, &cam));
    const u32 bitmask_bytes = gpu_get_buffer_size(c.bitmask);
    // All three copies are queued after the build in the same frame, so they show what this build
    // wrote. The light records are read back too, so that the CPU reference works from the very
    // bits the GPU used.
    bitmask.queue(c.bitmask, bitmask_bytes);
    stats.queue(c.tile_stats, c.tiles_x * c.tiles_y * 4);
    lights.queue(cluster_lights_gpu_light_buffer(&c), n * 48);
    gpu_end_frame();
    const std::vector<u32> got = bitmask.read(), got_stats = stats.read(), light_words = lights.read();

    ClusterAssignParams p;
    // The -1 says that no depth range narrows the assignment, and it goes together with the null
    // range passed to the reference.
    cluster_assign_params(&p, &c, &cam, n, -1);
    EXPECT_EQ(p.clamped_far, 60.0f);
    std::vector<u32> want_stats;
    const std::vector<u32> want = reference_bitmask(&c, p, light_words, nullptr, &want_stats);
    // The GPU buffer may be larger than the layout needs, so only the leading words the reference
    // fills are compared. Word 1 of the header serves as the cluster stride in the failure text.
    ASSERT_LE(want.size(), got.size());
    const std::vector<u32> got_used(got.begin(), got.begin() + (ptrdiff_t)want.size());
    EXPECT_TRUE(got_used == want) << bitmask_differences(got_used, want, want[1]);
    EXPECT_EQ(got_stats, want_stats);
    u32 pairs = 0;
    // Two nearly empty results would be equal as well. A sum above 300 over the per-tile counts
    // shows that the comparison had real content.
    for (u32 s : want_stats) pairs += s;
    EXPECT_GT(pairs, 300u) << "the lights touch many clusters";
}

// The tile statistics come from the last completed read-back: none before one, then the largest
// per-tile light count and the number of tiles strictly above 1024 lights.
TEST_F(ClusterLightsGpuTest, TileStatisticsCountTheTilesAbove1024Lights) {
    // 64 x 64 pixels make 2 x 2 = 4 tiles, and the capacity leaves room for just one light above
    // the threshold.
    init(64, 64, 1025);
    wait_for_pipelines(&c);
    ClusterTileStats s;
    EXPECT_FALSE(cluster_lights_gpu_read_stats(&c, &s)) << "nothing was read back yet";
    // The struct was not initialised, so this also shows that a failed read still writes zeros to
    // it.
    EXPECT_EQ(s.tile_count + s.max_value + s.heavy_tiles, 0u);
    const Camera cam = test_camera(vec3{0, 0, 5}, vec3{0, 0, 0}, 64, 64, 100.0f);
    ClusterLight l = {};
    l.position[2] = 5.0f;
    // The sphere is centred on the camera and reaches far past the far plane of 100, so each light
    // counts in all four tiles.
    l.radius = 1000.0f;  // every cluster of the view
    l.color[0] = l.color[1] = l.color[2] = 1.0f;
    l.intensity = 1.0f;
    // The lights stay between the rounds: the first adds 1024, the second a single one. At 1024 no
    // tile is heavy because the limit is strict; at 1025 all four are.
    for (u32 lights : {1024u, 1025u}) {
        while (c.entries.count < lights) ASSERT_NE(cluster_lights_gpu_add_light(&c, &l), 0u);
        gpu_begin_frame();
        ASSERT_TRUE(cluster_lights_gpu_build(&c, &cam));
        // Queued after the build, so the read-back holds this build's counts; the wait for idle
        // below completes it before it is read.
        cluster_lights_gpu_queue_stats_read(&c);
        gpu_end_frame();
        gpu_wait_idle();
        ASSERT_TRUE(cluster_lights_gpu_read_stats(&c, &s)) << lights << " lights";
        EXPECT_EQ(s.tile_count, 4u);
        EXPECT_EQ(s.max_value, lights);
        EXPECT_EQ(s.heavy_tiles, lights > 1024 ? 4u : 0u) << lights << " lights";
    }
}

// ---------------------------------------------------------------------------
// Through the renderer's frame

constexpr u32 kLightsW = 192, kLightsH = 108;
constexpr u32 kLights = 64;

struct FrameCase {
    u32 samples;
    u32 depth_prepass;
    const char* name;
};

class LightsFrameGpu : public RendererOutputTest, public testing::WithParamInterface<FrameCase> {
protected:
    LightsFrameGpu() : RendererOutputTest(kLightsW, kLightsH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}

    static constexpr f32 kAmbient = 0.05f;

    void build() {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 16;
        d.max_submeshes = 8;
        d.sample_count = GetParam().samples;
        d.depth_prepass = GetParam().depth_prepass;
        d.max_lights = kLights;
        start(d);
        ASSERT_NE(r, nullptr);
        plane.build(r, kAmbient);
        // An 8 x 8 grid of coloured point lights just above the plane.
        for (u32 i = 0; i < kLights; ++i) {
            RendererLocalLightDesc l = {};
            // Lights stand 2 units apart with a radius of 2.2, so neighbouring spheres overlap and
            // many points sum several lights. For i = 10 the position is x = -7 + 4 = -3, y = 0.4
            // + 0.1 = 0.5, z = -9 + 2 = -7.
            l.position = vec3{-7.0f + 2.0f * (f32)(i % 8), 0.4f + 0.1f * (f32)(i % 3), -9.0f + 2.0f * (f32)(i / 8)};
            l.radius = 2.2f;
            // The three channels change with periods 2, 3 and 5, so the colour pattern repeats
            // only after 30 lights and a light read from the wrong slot tends to change the pixel.
            l.color = vec3{i % 2 ? 1.0f : 0.3f, i % 3 ? 0.9f : 0.2f, i % 5 ? 0.7f : 1.0f};
            l.intensity = 0.6f;
            lights.push_back(renderer_create_light(r, &l));
            ASSERT_NE(lights.back(), 0u);
        }
        camera = test_camera(vec3{0.0f, 8.0f, 3.0f}, vec3{0.0f, 0.0f, -2.0f}, kLightsW, kLightsH, 100.0f);
        LightsFeature* f = renderer_lights_state(r);
        ASSERT_NE(f, nullptr);
        wait_for_pipelines(&f->clusters);
        frames_until_ready(frame_desc());
    }
    RendererFrameDesc frame_desc() {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_alpha = 1.0f;
        f.frame_time = 1.0f / 60.0f;
        return f;
    }
    // The lit model at a point of the plane, with the lights as uploaded (intensity x scale).
    u32 expect_linear(const vec3& p, const std::vector<u32>& light_words, f32 out[3]) const {
        return plane.expect_linear(r, camera, p, (const ClusterLight*)light_words.data(), kLights, out);
    }

    LitPlane plane;
    Camera camera;
    std::vector<u64> lights;
};

TEST_P(LightsFrameGpu, APlaneLitBy64PointLightsMatchesTheCpuSum) {
    build();
    LightsFeature* f = renderer_lights_state(r);
    ClusterLightsGpu* c = &f->clusters;
    // Asked for before the frames are drawn, because the counts arrive by read-back and are
    // fetched only at the end of the test.
    renderer_lights_request_stats(r);
    frame(frame_desc());  // the depth range of this frame feeds the next one's assignment
    BufferGrab bitmask, lights_back, range;
    const RendererFrameDesc fd = frame_desc();
    // This frame is opened by hand so that the buffer copies can be queued behind renderer_update
    // in the same frame. Pixels, bitmask, lights and depth range then all belong together.
    gpu_begin_frame();
    renderer_update(r, &fd);
    gpu_queue_render_target_read(output, nullptr);
    bitmask.queue(c->bitmask, gpu_get_buffer_size(c->bitmask));
    lights_back.queue(cluster_lights_gpu_light_buffer(c), kLights * 48);
    range.queue(c->depth_range, 16);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> px((size_t)kLightsW * kLightsH * 4);
    u32 rw = 0, rh = 0;
    ASSERT_TRUE(gpu_get_render_target_read(output, px.data(), &rw, &rh));
    const std::vector<u32> got = bitmask.read(), light_words = lights_back.read(), ranges = range.read();

    // Uploaded with the renderer's exposure over pi.
    const ClusterLight* uploaded = (const ClusterLight*)light_words.data();
    EXPECT_FLOAT_EQ(uploaded[0].intensity, 0.6f * r->exposure_multiplier * 0.31830987f);
    EXPECT_FLOAT_EQ(uploaded[kLights - 1].intensity, uploaded[0].intensity);

    // The pixels against the model.
    u32 compared = 0, wrong = 0, lit = 0;
    i32 worst = 0;
    for (u32 y = 0; y < kLightsH; ++y)
        for (u32 x = 0; x < kLightsW; ++x) {
            vec3 o, d;
            // The ray goes through the pixel's centre, hence the halves. It meets the plane y = 0
            // where o.y + d.y * t = 0, so from height 8 with d.y = -0.8 the distance t is 10. The
            // assert on d.y keeps the hit in front of the camera and the division away from zero.
            camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, kLightsW, kLightsH, &o, &d);
            ASSERT_LT(d.y, 0.0f);
            const f32 t = -o.y / d.y;
            const vec3 p = {o.x + d.x * t, 0.0f, o.z + d.z * t};
            ASSERT_LT(fabsf(p.x), 40.0f) << "the plane fills the view";
            ASSERT_LT(fabsf(p.z), 40.0f);
            f32 want[3];
            const u32 reaching = expect_linear(p, light_words, want);
            ++compared;
            if (reaching) ++lit;
            for (u32 k = 0; k < 3; ++k) {
                // The target stores 8-bit sRGB, so the linear model is encoded and rounded the
                // same way before comparing. Up to 2 steps of difference are accepted. `wrong`
                // counts colour channels, not pixels, and alpha is left out.
                const i32 byte = (i32)lroundf(lit_linear_to_srgb(want[k]) * 255.0f);
                const i32 diff = abs((i32)px[(y * kLightsW + x) * 4 + k] - byte);
                if (diff > worst) worst = diff;
                if (diff > 2) ++wrong;
            }
        }
    if (getenv("QV_DUMP_LIGHTS")) {
        Arena* arena = arena_create_raw(QV_MB(8), QV_MB(1));
        Allocator a;
        arena_allocator(&a, arena);
        const String png = png_encode_rgba8(px.data(), kLightsW, kLightsH, &a);
        FILE* file = fopen((std::string("/tmp/lights_") + std::to_string(GetParam().samples) + ".png").c_str(), "wb");
        fwrite(png.value, 1, png.len, file);
        fclose(file);
        arena_destroy(arena);
    }
    EXPECT_EQ(wrong, 0u) << GetParam().name << ": worst difference " << worst << "/255 over " << compared << " pixels";
    // Without this, a frame and a model that both hold only the ambient term would pass.
    EXPECT_GT(lit, compared / 2) << "the lights reach most of the plane";

    // The assignment the lit shader read is the CPU's, with the depth range of the pre-pass.
    const f32* depth_range = nullptr;
    f32 used_range[2];
    // A negative index means that no range is available. Otherwise it selects one of the two
    // pairs, so index 1 starts at word 2, and memcpy turns the raw words back into floats. Camera
    // and plane stay still over both frames, so the range is the same for either.
    if (c->depth_read >= 0) {
        memcpy(used_range, &ranges[(u32)c->depth_read * 2], 8);
        depth_range = used_range;
        // The range is the plane's nearest and farthest visible view depth.
        vec3 fwd;
        camera_forward(&fwd, &camera);
        f32 lo = 1e30f, hi = 0.0f;
        for (u32 y = 0; y < kLightsH; ++y)
            for (u32 x = 0; x < kLightsW; ++x) {
                vec3 o, d;
                camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, kLightsW, kLightsH, &o, &d);
                const f32 t = -o.y / d.y;
                // View depth is the distance along the camera's forward axis, not along the ray.
                // It is the dot product of forward with the hit point minus the camera position,
                // split into the part along the ray and the part from the ray's origin.
                const f32 z = (d.x * fwd.x + d.y * fwd.y + d.z * fwd.z) * t +
                              ((o.x - camera.pos.x) * fwd.x + (o.y - camera.pos.y) * fwd.y + (o.z - camera.pos.z) * fwd.z);
                lo = fminf(lo, z);
                hi = fmaxf(hi, z);
            }
        // The tolerance is relative, 0.2 percent: a depth of 10 may be off by 0.02.
        EXPECT_NEAR(used_range[0], lo, lo * 2e-3f) << "nearest depth";
        EXPECT_NEAR(used_range[1], hi, hi * 2e-3f) << "farthest depth";
    }
    EXPECT_EQ(depth_range != nullptr, GetParam().depth_prepass && GetParam().samples == 1)
        << "the single-sample pre-pass depth feeds the assignment";
    ClusterAssignParams p;
    // Index 0 rather than depth_read, because the reference is handed a pointer to the one
    // selected pair and not the whole buffer.
    cluster_assign_params(&p, c, &camera, kLights, depth_range ? 0 : -1);
    std::vector<u32> want_stats;
    const std::vector<u32> want = reference_bitmask(c, p, light_words, depth_range, &want_stats);
    const std::vector<u32> got_used(got.begin(), got.begin() + (ptrdiff_t)want.size());
    EXPECT_TRUE(got_used == want) << bitmask_differences(got_used, want, want[1]);

    // The statistics asked for before the last frames.
    RendererLightStats stats;
    ASSERT_TRUE(renderer_lights_get_stats(r, &stats));
    EXPECT_EQ(stats.tiles, c->tiles_x * c->tiles_y);
    u32 max_pairs = 0;
    // The published maximum has to equal the largest per-tile count of the CPU reference. With 64
    // lights no tile can come near 1024.
    for (u32 s : want_stats) max_pairs = s > max_pairs ? s : max_pairs;
    EXPECT_EQ(stats.max_count, max_pairs);
    EXPECT_EQ(stats.tiles_over_1024, 0u);

    // Disabled, the lights leave the ambient term alone.
    for (u64 l : lights) renderer_set_light_enabled(r, l, 0);
    const std::vector<u8> dark = frame_read(frame_desc());
    // The expected byte is the ground's red value made linear, times ambient and exposure, encoded
    // to sRGB again. Only the red channel of the centre pixel, (96, 54), is looked at.
    const i32 ambient = (i32)lroundf(lit_linear_to_srgb(lit_srgb_to_linear(LitPlane::kGround[0]) * kAmbient * r->exposure_multiplier) * 255.0f);
    EXPECT_NEAR(dark[(kLightsH / 2 * kLightsW + kLightsW / 2) * 4], ambient, 2);
}

INSTANTIATE_TEST_SUITE_P(Frame, LightsFrameGpu,
                         testing::Values(FrameCase{1, 0, "1 sample"}, FrameCase{4, 0, "4 samples"},
                                         FrameCase{1, 1, "1 sample, depth pre-pass"},
                                         FrameCase{4, 1, "4 samples, depth pre-pass"}),
                         [](const testing::TestParamInfo<FrameCase>& i) {
                             // Test name suffixes may hold only letters, digits and underscores
                             // and must differ, so they are built as 1x, 4x, 1xPrepass and
                             // 4xPrepass instead of using the readable `name`.
                             return std::to_string(i.param.samples) + "x" + (i.param.depth_prepass ? "Prepass" : "");
                         });

// Start-up adds the feature when the desc asks for local lights; the public calls do nothing without it.
class LightsStartUpGpu : public RendererOutputTest {};

TEST_F(LightsStartUpGpu, StartUpAddsTheFeatureOnlyForLocalLights) {
    RendererInitDesc d = desc();
    start(d);
    EXPECT_EQ(renderer_find_feature(&r->features, "qv_lights"), 0u);
    RendererLocalLightDesc l = {};
    l.radius = 1.0f;
    EXPECT_EQ(renderer_create_light(r, &l), 0u);
    // Filled with ones so that the zero read afterwards must have been written by the failing
    // call.
    RendererLightStats s = {1, 1, 1};
    EXPECT_FALSE(renderer_lights_get_stats(r, &s));
    EXPECT_EQ(s.tiles, 0u);
    renderer_destroy(r);
    // Cleared so that nothing keeps the destroyed renderer before start() makes the second one.
    r = nullptr;

    d.max_lights = 8;
    {
        TestLogCapture log;
        start(d);
        EXPECT_TRUE(log.has(LOG_INFO, "rendering", "cluster lights gpu: 5x3x16 grid (240 clusters)")) << log.text();
    }
    const RendererFeatureHandle h = renderer_find_feature(&r->features, "qv_lights");
    ASSERT_NE(h, 0u);
    LightsFeature* f = renderer_lights_state(r);
    EXPECT_EQ(f->clusters.max_lights, 8u);
    EXPECT_STREQ(f->arena->name, "renderer: qv_lights");
    EXPECT_NE(renderer_find_storage_buffer(r, fnv1a32_cstr("_ClusterBitmask")), r->neutral_storage.id)
        << "the bitmask is published at once";
    // The renderer's resize: a new grid, its bitmask published, and no light read until the next build.
    RendererFeatureSlot* slot = renderer_feature_slot(&r->features, h);
    const RendererFeatureSizes sizes = {640, 360, 640, 360};
    {
        TestLogCapture log;
        // Calls the feature's own resize entry with its user data. 640 / 32 = 20 and 360 / 32 =
        // 11.25 rounded up to 12, which gives 20 x 12 x 16 = 3840 clusters.
        slot->resize(r, &sizes, slot->user_data);
        EXPECT_EQ(log.only(LOG_INFO, "rendering"), "cluster lights resized: 20x12x16 grid (3840 clusters)");
    }
    // The new grid brings a new bitmask buffer, so the published name has to follow it; otherwise
    // shaders would stay bound to the old one.
    EXPECT_EQ(renderer_find_storage_buffer(r, fnv1a32_cstr("_ClusterBitmask")), f->clusters.bitmask.id);
    const RendererNamedBlock* block = renderer_named_uniform_block(r, fnv1a32_cstr("_QvClusters"), 48);
    ClusterParams published;
    memcpy(&published, block->data, sizeof published);
    EXPECT_EQ(published.tiles_x, 20u);
    EXPECT_EQ(published.width, 640u);
    EXPECT_EQ(published.bitmask_words, 0u);

    TestLogCapture log;
    const u64 light = renderer_create_light(r, &l);
    EXPECT_NE(light, 0u);
    l.radius = 0.0f;
    // The handle is live here, so the zero radius is noticed and logged. The same descriptor sent
    // after the destroy logs nothing, which shows that the handle is checked before the values.
    renderer_update_light(r, light, &l);
    EXPECT_EQ(log.only(LOG_ERROR, "features"), qv_test_msg(LIGHTS_MSG_RADIUS, 0.0f));
    renderer_destroy_light(r, light);
    log.clear();
    renderer_update_light(r, light, &l);
    EXPECT_EQ(log.count(), 0u) << "a stale handle is not even converted";
    // A negative distance is ignored and the default of 1000 stays in force.
    renderer_set_light_cluster_distance(r, -1.0f);
    EXPECT_EQ(f->clusters.max_distance, 1000.0f);
    renderer_set_light_cluster_distance(r, 40.0f);
    EXPECT_EQ(f->clusters.max_distance, 40.0f);
}

}  // namespace
