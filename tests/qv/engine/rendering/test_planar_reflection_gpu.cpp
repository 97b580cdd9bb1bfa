// The planar reflection inside the renderer's frame: a test feature renders the mirrored scene in
// AFTER_SHADOWS between planar_reflection_begin and _end, and a mirror floor drawn in HDR_OPAQUE
// shows the colour chain. The chains against the mirrored camera's own frame and the contact
// model on the CPU, every level against the 2 x 2 box of the one above, the dispatches of an end,
// resizes, zero sizes, failed pipelines and a second begin.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <chrono>
#include <thread>
#include <vector>

#include "planar_reflection_test_shaders.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/planar_reflection.h"
#include "qv/src/engine/rendering/render_math.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/sky_test_util.h"
#include "tests/support/lavapipe.h"

namespace {

constexpr u32 kReflectionW = 160, kReflectionH = 96;
constexpr f32 kPlaneY = -0.65f;              // just under the scene's lowest point (-0.6)
constexpr vec4 kPlane = {0, 1, 0, -kPlaneY};  // y - kPlaneY = 0

struct Size {
    u32 w, h;
};

// The test feature: per frame, one begin / draw / end per listed size (0 x 0 = the render size).
struct Mirror {
    PlanarReflection pr = {};
    const std::vector<u64>* instances = nullptr;
    std::vector<Size> sizes = {{0, 0}};
    u32 begins = 1;  // begins before each end (2 stops the program)
    b32 reflect = 1;
    GpuPipeline floor = {};
    b32 draw_floor = 0;
    // After each end this frame: the state's chains and retired pair.
    struct Seen {
        GpuTexture color, retired_color;
        u32 dispatch_count;
        PlanarReflectionDispatch last;
    };
    std::vector<Seen> seen;
};

void mirror_record(Renderer* r, void* phase, void* user) {
    Mirror* m = (Mirror*)user;
    m->seen.clear();
    if (!m->reflect) return;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase;
    for (const Size s : m->sizes) {
        RendererView v;
        renderer_view_reflected(&v, renderer_get_main_view(r), kPlane, s.w || s.h ? s.w : p->width,
                                s.w || s.h ? s.h : p->height);
        for (u32 i = 0; i < m->begins; ++i) planar_reflection_begin(&m->pr, &v);
        if (m->pr.open) {
            RendererDrawInstancesDesc d = {};
            d.view = &v;
            d.instances = m->instances->data();
            d.instance_count = (u32)m->instances->size();
            renderer_draw_instances(r, &d);
        }
        planar_reflection_end(&m->pr);
        const PlanarReflection& pr = m->pr;
        m->seen.push_back({pr.color, pr.retired_color, pr.dispatch_count,
                           pr.dispatch_count ? pr.dispatches[pr.dispatch_count - 1] : PlanarReflectionDispatch{}});
    }
}

b32 live_pipeline(GpuPipeline p) { return gpu_pipeline_status(p) == GPU_PIPELINE_READY; }

// `_FloorParams`: view-projection columns, four corners, render size.
struct FloorParams {
    f32 view_proj[16];
    vec4 corners[4];
    vec4 size;
};

void floor_record(Renderer*, void* phase, void* user) {
    Mirror* m = (Mirror*)user;
    if (!m->draw_floor || !live_pipeline(m->floor)) return;
    const RendererPhaseParams* p = (const RendererPhaseParams*)phase;
    FloorParams f = {};
    memcpy(f.view_proj, p->camera->view_proj.m, sizeof f.view_proj);
    const f32 xs[4] = {-8, 8, 8, -8}, zs[4] = {4, 4, -8, -8};
    for (u32 i = 0; i < 4; ++i) f.corners[i] = {xs[i], kPlaneY, zs[i], 1};
    f.size = {(f32)p->width, (f32)p->height, 0, 0};
    gpu_apply_pipeline(m->floor);
    GpuBindings b = {};
    b.texture_count = 1;
    b.textures[0] = m->pr.color;
    if (!gpu_apply_bindings(&b)) return;
    gpu_apply_uniform_data(0, &f, sizeof f);
    gpu_draw(6, 1);
}

f32 srgb_byte(f32 linear) { return lit_linear_to_srgb(linear) * 255.0f; }

// A point of the world in pixels of a view-projection (rows downward).
vec2 to_pixels(const mat4& vp, vec3 p, u32 w, u32 h) {
    vec2 out;
    camera_world_to_screen(&vp, p, (f32)w, (f32)h, &out);
    return out;
}

vec3 mirrored(vec3 p) { return {p.x, 2.0f * kPlaneY - p.y, p.z}; }

class PlanarReflectionGpu : public RendererOutputTest {
protected:
    PlanarReflectionGpu() : RendererOutputTest(kReflectionW, kReflectionH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kReflectionW, kReflectionH);
        scene.shapes.pop_back();  // no ground: the mirror is the floor
    }
    void TearDown() override {
        if (r) planar_reflection_destroy(&mirror.pr);
        if (mirror.floor.generation) gpu_destroy_pipeline_counted(mirror.floor);
        RendererOutputTest::TearDown();
    }
    void start() {
        RendererInitDesc d = desc();
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        r = renderer_init(&d);
        ASSERT_NE(r, nullptr);
        scene.build(r);
        scene.light(r);
        mirror.instances = &scene.instances;
        planar_reflection_create(&mirror.pr, r);
        EXPECT_TRUE(mirror.pr.prepare_made && mirror.pr.downsample_made);
        RendererFeatureDesc f = {};
        f.name = "test_mirror";
        f.user_data = &mirror;
        f.record[RENDERER_PHASE_AFTER_SHADOWS] = mirror_record;
        f.record[RENDERER_PHASE_HDR_OPAQUE] = floor_record;
        ASSERT_NE(renderer_add_feature(&r->features, &f), 0u);
        frames_until_ready(lit_frame_desc(&camera));
        const auto until = test_gpu_ready_deadline();
        while (!planar_reflection_ready(&mirror.pr) && std::chrono::steady_clock::now() < until) {
            frame_read(lit_frame_desc(&camera));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(planar_reflection_ready(&mirror.pr));
    }
    void make_floor() {
        GpuPipelineDesc d = {};
        d.name = "mirror_floor";
        d.vs_code = planar_reflection_test_shaders_mirror_floor_vs;
        d.fs_code = planar_reflection_test_shaders_mirror_floor_ps;
        d.uniform_block_count = 1;
        d.uniform_blocks[0] = {GPU_STAGE_VERTEX_FRAGMENT, (u32)sizeof(FloorParams), 0, 0, reflect_type_hash("_FloorParams")};
        d.texture_binding_count = 1;
        d.texture_bindings[0] = {GPU_STAGE_FRAGMENT, 0, 2, 0, GPU_TEX_BIND_SINGLE, 0, 0, reflect_type_hash("reflection")};
        d.sampler_binding_count = 1;
        d.sampler_bindings[0] = {GPU_STAGE_FRAGMENT, GPU_SAMPLER_NEAREST, 1, 2};
        d.cull_mode = GPU_CULL_NONE;
        d.depth_test = 1;
        d.depth_write = 1;
        d.depth_compare = GPU_COMPARE_GREATER_EQUAL;
        renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_HDR_OPAQUE, &d);
        mirror.floor = gpu_make_pipeline_counted(&d);
        ASSERT_EQ(gpu_pipeline_status(mirror.floor), GPU_PIPELINE_READY);
        mirror.draw_floor = 1;
    }
    // The camera whose own frame is the reflection's view: the mirrored eye, its axes.
    Camera mirrored_camera() {
        RendererView main, v;
        renderer_view_from_camera(&main, &camera, &camera.proj, kReflectionW, kReflectionH, 1, nullptr);
        renderer_view_reflected(&v, &main, kPlane, kReflectionW, kReflectionH);
        Camera c = camera;
        c.pos = v.position;
        c.rot = quat_look_rotation(vec3{-v.forward.x, -v.forward.y, -v.forward.z}, v.up);
        camera_update_matrices(&c, kReflectionW, kReflectionH);
        for (u32 i = 0; i < 16; ++i) EXPECT_NEAR(c.view.m[i], v.view.m[i], 1e-4f) << "view element " << i;
        return c;
    }
    // Level `mip` of a chain: RGBA floats.
    std::vector<f32> read_color(u32 mip) {
        const u32 w = level(kReflectionW, mip), h = level(kReflectionH, mip);
        std::vector<u16> half((size_t)w * h * 4);
        EXPECT_TRUE(gpu_read_texture_mip(mirror.pr.color, mip, half.data(), (u32)(half.size() * 2)));
        std::vector<f32> out(half.size());
        for (size_t i = 0; i < half.size(); ++i) out[i] = sky_test_half(half[i]);
        return out;
    }
    std::vector<u8> read_contact(u32 mip) {
        std::vector<u8> out((size_t)level(kReflectionW, mip) * level(kReflectionH, mip) * 4);
        EXPECT_TRUE(gpu_read_texture_mip(planar_reflection_contact_texture(&mirror.pr), mip, out.data(), (u32)out.size()));
        return out;
    }
    static u32 level(u32 size, u32 mip) { return size >> mip ? size >> mip : 1; }

    Camera camera;
    LitScene scene;
    Mirror mirror;
};

// The mirrored camera's own frame (the scene drawn by the renderer with that camera as the main
// one) equals the reflection's colour level 0: the final pass only clamps and encodes.
TEST_F(PlanarReflectionGpu, TheReflectionIsTheMirroredCamerasOwnFrame) {
    start();
    frame_read(lit_frame_desc(&camera));
    gpu_wait_idle();
    const std::vector<f32> color = read_color(0);

    mirror.reflect = 0;
    const Camera below = mirrored_camera();
    const std::vector<u8> own = frame_read(lit_frame_desc(&below));

    u32 compared = 0, covered = 0;
    for (u32 y = 1; y + 1 < kReflectionH; ++y)
        for (u32 x = 1; x + 1 < kReflectionW; ++x) {
            // Pixels on a silhouette may fall either way between the two views' matrices.
            b32 edge = 0;
            const f32 a = color[(y * kReflectionW + x) * 4 + 3];
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx) edge |= color[((y + dy) * kReflectionW + x + dx) * 4 + 3] != a;
            if (edge) continue;
            ++compared;
            const u8* o = &own[(y * kReflectionW + x) * 4];
            if (a == 0.0f) {
                // Nothing reflected: the reflection holds zeros, the own frame its clear colour.
                for (u32 c = 0; c < 3; ++c) ASSERT_EQ(color[(y * kReflectionW + x) * 4 + c], 0.0f) << x << "," << y;
                EXPECT_NEAR(o[2], 0.16f * 255.0f, 1.0f) << x << "," << y;
                continue;
            }
            ASSERT_EQ(a, 1.0f);
            ++covered;
            for (u32 c = 0; c < 3; ++c) {
                ASSERT_LE(fabsf(srgb_byte(color[(y * kReflectionW + x) * 4 + c]) - (f32)o[c]), 1.0f)
                    << "pixel " << x << "," << y << " channel " << c;
            }
        }
    EXPECT_GT(compared, kReflectionW * kReflectionH * 8 / 10);
    EXPECT_GT(covered, kReflectionW * kReflectionH / 20) << "the spheres and the box seen from below the plane";
}

// Level 0 of the contact chain is d / (d + camera height) for the distance d of the surface from
// the plane (the scene traced on the CPU through the mirrored camera); every further level of both
// chains is the 2 x 2 box of the level above.
TEST_F(PlanarReflectionGpu, ContactFollowsTheDistanceFromThePlaneAndEveryLevelIsTheBoxOfTheLevelAbove) {
    start();
    frame_read(lit_frame_desc(&camera));
    gpu_wait_idle();
    const Camera below = mirrored_camera();
    const f32 eye_height = camera.pos.y - kPlaneY;
    std::vector<u8> contact = read_contact(0);
    u32 compared = 0, empty = 0;
    for (u32 y = 0; y < kReflectionH; ++y)
        for (u32 x = 0; x < kReflectionW; ++x) {
            const LitScene::Expect e = scene.expect(below, x, y, kReflectionW, kReflectionH);
            const u8* c = &contact[(y * kReflectionW + x) * 4];
            if (!e.hit) {
                if (scene.expect_point(below, (f32)x + 0.5f, (f32)y + 0.5f, kReflectionW, kReflectionH).hit) continue;
                ASSERT_EQ(c[0], 255) << x << "," << y;
                ASSERT_EQ(c[3], 0) << x << "," << y;
                ++empty;
                continue;
            }
            if (!e.interior) continue;
            vec3 p, n;
            i32 face = -1;
            ASSERT_GE(scene.trace(below, (f32)x + 0.5f, (f32)y + 0.5f, kReflectionW, kReflectionH, &p, &n, &face), 0);
            const f32 d = p.y - kPlaneY;
            ASSERT_NEAR(c[0], d / (d + eye_height) * 255.0f, 1.0f) << x << "," << y << " d " << d;
            ASSERT_EQ(c[3], 255);
            ++compared;
        }
    EXPECT_GT(compared, kReflectionW * kReflectionH / 25);
    EXPECT_GT(empty, kReflectionW * kReflectionH / 2);

    const u32 mips = mirror.pr.mip_count;
    ASSERT_EQ(mips, planar_reflection_mip_count(kReflectionW, kReflectionH));
    ASSERT_EQ(mips, 7u);
    std::vector<f32> color = read_color(0);
    for (u32 m = 1; m < mips; ++m) {
        SCOPED_TRACE(testing::Message() << "level " << m);
        const u32 sw = level(kReflectionW, m - 1), sh = level(kReflectionH, m - 1), w = level(kReflectionW, m), h = level(kReflectionH, m);
        const std::vector<f32> next_color = read_color(m);
        const std::vector<u8> next_contact = read_contact(m);
        u32 lit = 0;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                for (u32 c = 0; c < 4; ++c) {
                    const u32 x0 = 2 * x < sw ? 2 * x : sw - 1, x1 = 2 * x + 1 < sw ? 2 * x + 1 : sw - 1;
                    const u32 y0 = 2 * y < sh ? 2 * y : sh - 1, y1 = 2 * y + 1 < sh ? 2 * y + 1 : sh - 1;
                    auto at = [&](u32 xx, u32 yy) { return (yy * sw + xx) * 4 + c; };
                    const f32 box = 0.25f * (color[at(x0, y0)] + color[at(x1, y0)] + color[at(x0, y1)] + color[at(x1, y1)]);
                    const f32 got = next_color[(y * w + x) * 4 + c];
                    ASSERT_NEAR(got, box, 2e-3f * fabsf(box) + 1e-4f) << x << "," << y << " channel " << c;
                    lit += c < 3 && got > 0.01f;
                    const f32 cbox = 0.25f * ((f32)contact[at(x0, y0)] + contact[at(x1, y0)] + contact[at(x0, y1)] +
                                              contact[at(x1, y1)]);
                    ASSERT_NEAR((f32)next_contact[(y * w + x) * 4 + c], cbox, 0.51f) << x << "," << y << " contact " << c;
                }
        EXPECT_GT(lit, 0u) << "the level holds the reflection, not zeros";
        color = next_color;
        contact = next_contact;
    }
}

// A mirror floor: the red quad standing on it shows below it where its mirror image projects.
TEST_F(PlanarReflectionGpu, AMirrorFloorShowsTheQuadWhereTheMirrorImageProjects) {
    scene.shapes = {LitShape{0, vec3{0.4f, 0.2f, -1.0f}, vec3{0.6f, 0.45f, 0.05f}, {1.0f, 0.0f, 0.0f}, 0.0f, 0.3f}};
    start();
    make_floor();
    const std::vector<u8> px = frame_read(lit_frame_desc(&camera));
    rendering_expect_reference(px, kReflectionW, kReflectionH, "planar_mirror_floor");

    // The boxes on screen of the quad and of its mirror image: the corners' projections.
    const LitShape& q = scene.shapes[0];
    f32 direct[4] = {1e9f, 1e9f, -1e9f, -1e9f}, image[4] = {1e9f, 1e9f, -1e9f, -1e9f};
    for (u32 k = 0; k < 8; ++k) {
        const vec3 p = {q.center.x + ((k & 1) ? q.half.x : -q.half.x), q.center.y + ((k & 2) ? q.half.y : -q.half.y),
                        q.center.z + ((k & 4) ? q.half.z : -q.half.z)};
        const vec2 a = to_pixels(camera.view_proj, p, kReflectionW, kReflectionH), b = to_pixels(camera.view_proj, mirrored(p), kReflectionW, kReflectionH);
        direct[0] = fminf(direct[0], a.x), direct[1] = fminf(direct[1], a.y);
        direct[2] = fmaxf(direct[2], a.x), direct[3] = fmaxf(direct[3], a.y);
        image[0] = fminf(image[0], b.x), image[1] = fminf(image[1], b.y);
        image[2] = fmaxf(image[2], b.x), image[3] = fmaxf(image[3], b.y);
    }
    ASSERT_LT(direct[3] + 2.0f, image[1]) << "the quad and its image apart on screen";
    ASSERT_GT(image[0], 0.0f);
    ASSERT_LT(image[2], (f32)kReflectionW);
    ASSERT_LT(image[3], (f32)kReflectionH);

    auto red = [&](u32 x, u32 y) {
        const u8* p = &px[(y * kReflectionW + x) * 4];
        return p[0] > 40 && p[0] > 3 * p[1] && p[0] > 3 * p[2];
    };
    // Red pixels below the quad: their box is the image's, to a pixel.
    i32 box[4] = {1 << 30, 1 << 30, -1, -1};
    u32 floor_grey = 0;
    for (u32 y = 0; y < kReflectionH; ++y)
        for (u32 x = 0; x < kReflectionW; ++x) {
            if ((f32)y <= direct[3] + 1.0f) continue;
            if (!red(x, y)) {
                const u8* p = &px[(y * kReflectionW + x) * 4];
                floor_grey += p[0] == p[1] && p[1] == p[2] && p[0] > 100;
                continue;
            }
            box[0] = box[0] < (i32)x ? box[0] : (i32)x;
            box[1] = box[1] < (i32)y ? box[1] : (i32)y;
            box[2] = box[2] > (i32)x ? box[2] : (i32)x;
            box[3] = box[3] > (i32)y ? box[3] : (i32)y;
        }
    ASSERT_GE(box[2], 0) << "no red below the quad";
    // A pixel is covered when its centre is inside: the first covered column is round(min - 0.5).
    EXPECT_NEAR(box[0], floorf(image[0] + 0.5f), 1.0f);
    EXPECT_NEAR(box[2], floorf(image[2] - 0.5f), 1.0f);
    EXPECT_NEAR(box[1], floorf(image[1] + 0.5f), 1.0f);
    EXPECT_NEAR(box[3], floorf(image[3] - 0.5f), 1.0f);
    // The image's middle is red, the floor around it grey.
    const vec2 mid = to_pixels(camera.view_proj, mirrored(q.center), kReflectionW, kReflectionH);
    EXPECT_TRUE(red((u32)mid.x, (u32)mid.y));
    EXPECT_GT(floor_grey, kReflectionW * kReflectionH / 4);
}

// The dispatches of an end: one (1, 1, 1) prepare pass for a single texel; eight levels for
// 1920 x 1080 with level 7 at (2, 1, 1).
TEST_F(PlanarReflectionGpu, AnEndDispatchesOnePassPerLevel) {
    start();
    mirror.sizes = {{1, 1}, {1920, 1080}, {256, 128}};
    frame_read(lit_frame_desc(&camera));
    ASSERT_EQ(mirror.seen.size(), 3u);
    EXPECT_EQ(mirror.seen[0].dispatch_count, 1u);
    EXPECT_EQ(mirror.seen[0].last.x, 1u);
    EXPECT_EQ(mirror.seen[0].last.y, 1u);
    EXPECT_EQ(mirror.seen[0].last.z, 1u);
    EXPECT_EQ(mirror.seen[1].dispatch_count, 8u);
    EXPECT_EQ(mirror.seen[1].last.x, 2u);
    EXPECT_EQ(mirror.seen[1].last.y, 1u);
    EXPECT_EQ(mirror.seen[2].dispatch_count, 8u);
    EXPECT_EQ(mirror.seen[2].last.x, 1u);  // 256 >> 7 = 2, 128 >> 7 = 1
    EXPECT_EQ(mirror.seen[2].last.y, 1u);
    EXPECT_EQ(mirror.pr.width, 256u);
    EXPECT_EQ(mirror.pr.height, 128u);
    EXPECT_EQ(mirror.pr.mip_count, 8u);
}

// A resize keeps the chains in use alive for the frame (a second resize in that frame destroys the
// intermediate chains at once); the next frame's begin destroys them.
TEST_F(PlanarReflectionGpu, AResizeRetiresTheChainsForTheRestOfTheFrame) {
    start();
    const GpuTexture first = mirror.pr.color;
    ASSERT_NE(first.generation, 0u);
    EXPECT_EQ(mirror.pr.retired_color.generation, 0u);
    mirror.sizes = {{64, 32}, {32, 16}};
    frame_read(lit_frame_desc(&camera));
    ASSERT_EQ(mirror.seen.size(), 2u);
    EXPECT_EQ(gpu_texture_id(mirror.seen[0].retired_color), gpu_texture_id(first)) << "the first resize retires the chains in use";
    EXPECT_EQ(gpu_texture_id(mirror.seen[1].retired_color), gpu_texture_id(first)) << "the second keeps that pair";
    EXPECT_NE(gpu_texture_id(mirror.seen[1].color), gpu_texture_id(mirror.seen[0].color));
    EXPECT_EQ(mirror.pr.mip_count, 5u);
    const GpuTexture kept = mirror.seen[1].color;
    mirror.sizes = {{32, 16}};
    frame_read(lit_frame_desc(&camera));
    EXPECT_EQ(mirror.pr.retired_color.generation, 0u) << "a later frame's begin destroys the retired pair";
    EXPECT_EQ(mirror.pr.retired_contact.generation, 0u);
    EXPECT_EQ(gpu_texture_id(mirror.pr.color), gpu_texture_id(kept)) << "the same size keeps its chains";
}

// A zero-sized view opens nothing (the end then does nothing); an end without a begin does
// nothing; a failed pipeline leaves the chains as they were while the pass still closes.
TEST_F(PlanarReflectionGpu, ZeroSizesEndsWithoutBeginsAndFailedPipelinesRecordNothing) {
    start();
    const PlanarReflection before = mirror.pr;
    mirror.sizes = {{0, 16}};
    frame_read(lit_frame_desc(&camera));
    ASSERT_EQ(mirror.seen.size(), 1u);
    EXPECT_EQ(memcmp(&before, &mirror.pr, sizeof before), 0) << "begin and end of a zero-sized view change nothing";

    // The colour of the current reflection, then a scene change the chains must not follow.
    mirror.sizes = {{0, 0}};
    frame_read(lit_frame_desc(&camera));
    gpu_wait_idle();
    const std::vector<f32> kept = read_color(0);
    gpu_destroy_compute_pipeline_counted(mirror.pr.downsample);
    mirror.pr.downsample_made = 0;  // destroyed here, not by planar_reflection_destroy
    EXPECT_EQ(planar_reflection_ready(&mirror.pr), 0u);
    camera = LitScene::camera(kReflectionW, kReflectionH);
    camera.pos.x += 1.0f;
    camera_update_matrices(&camera, kReflectionW, kReflectionH);
    frame_read(lit_frame_desc(&camera));
    gpu_wait_idle();
    ASSERT_EQ(mirror.seen.size(), 1u);
    EXPECT_EQ(mirror.seen[0].dispatch_count, 0u);
    EXPECT_FALSE(mirror.pr.open);
    EXPECT_EQ(read_color(0), kept);
}

using PlanarReflectionGpuDeathTest = PlanarReflectionGpu;

TEST_F(PlanarReflectionGpuDeathTest, ASecondBeginStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    start();
    mirror.begins = 2;
    EXPECT_DEATH(frame_read(lit_frame_desc(&camera)), "assert triggered: planar_reflection_begin: already open");
    mirror.begins = 1;
}

}  // namespace
