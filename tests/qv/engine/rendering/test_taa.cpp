// Temporal anti-aliasing: the jitter sequence, the history's resets (a camera cut, a resize, a
// change of the global lighting), the enable switch, a hidden object's ghost, and a still scene
// accumulated through the renderer's own frame against a CPU 4 x 4-supersampled image.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/rendering/features/atmosphere.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/formats/png_write.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/qv_test.h"
#include "tests/support/lavapipe.h"

namespace {

// The Halton point is the index with its digits mirrored behind the point, base 2 for x and base 3
// for y. Index 3 is 11 in binary, so x is 1/2 + 1/4 = 0.75, and 10 in base 3, so y is 1/9. Index
// 16 is 121 in base 3, so y is 1/3 + 2/9 + 1/27 = 16/27.
TEST(TemporalJitter, HaltonPointsAndExposureRatio) {
    struct Case {
        u32 i;
        f32 hx, hy;
    } cases[] = {{1, 0.5f, 0.33333334f}, {2, 0.25f, 0.6666667f}, {3, 0.75f, 0.11111111f}, {4, 0.125f, 0.44444445f},
                 {16, 0.03125f, 0.5925926f}};
    for (const Case& c : cases) {
        f32 hx, hy;
        temporal_halton(c.i, &hx, &hy);
        EXPECT_FLOAT_EQ(hx, c.hx) << c.i;
        EXPECT_FLOAT_EQ(hy, c.hy) << c.i;
    }
    // The ratio is this frame's exposure over the last one, and the call also stores the exposure
    // for the next frame. In the third row the missing exposure becomes 1, so the ratio is 1 / 4 =
    // 0.25 and 1 is what gets stored.
    struct Ratio {
        f32 exposure, last;
        u32 valid;
        f32 ratio, last_after;
    } ratios[] = {
        {2.0f, 1.0f, 1, 2.0f, 2.0f},  // valid history: the change
        {2.0f, 1.0f, 0, 1.0f, 2.0f},  // a reset frame: 1
        {0.0f, 4.0f, 1, 0.25f, 1.0f}, // no exposure counts as 1
        {3.0f, 0.0f, 1, 1.0f, 3.0f},  // no last exposure yet
    };
    for (const Ratio& r : ratios) {
        // The function writes through the pointer, so it gets a copy and the table row stays as
        // the expected input.
        f32 last = r.last;
        EXPECT_FLOAT_EQ(temporal_exposure_ratio(r.exposure, r.valid, &last), r.ratio);
        EXPECT_EQ(last, r.last_after);
    }
}

constexpr u32 kTaaW = 256, kTaaH = 144;

// Expects a linear value and clamps it to 0..1 first, so an overshoot from the sharpening cannot
// wrap when the caller turns the result into a byte.
f32 linear_to_srgb(f32 c) {
    c = c < 0.0f ? 0.0f : c > 1.0f ? 1.0f : c;
    return c <= 0.0031308f ? c * 12.92f : 1.055f * powf(c, 1.0f / 2.4f) - 0.055f;
}

// Writes an RGBA8 image as a PNG (opaque) for a person to look at after a failure.
void write_png(const std::string& path, const std::vector<u8>& px, u32 w, u32 h) {
    // The caller's pixels are compared elsewhere, so alpha is overwritten in a copy.
    std::vector<u8> opaque = px;
    for (u32 i = 0; i < w * h; ++i) opaque[i * 4 + 3] = 255;
    // The encoded PNG lives in this arena, so the arena may only be destroyed after the file has
    // been written. A file that cannot be opened is skipped without failing the test.
    Arena* arena = arena_create_raw(QV_MB(8), QV_MB(1));
    Allocator a;
    arena_allocator(&a, arena);
    const String png = png_encode_rgba8(opaque.data(), w, h, &a);
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(png.value, 1, png.len, f);
        fclose(f);
    }
    arena_destroy(arena);
}

// Runs the renderer with TAA on a LitScene and offers a CPU rendering of the same scene and camera
// to compare with. A test changes the members it needs, then calls start_scene, then draws frames
// with frame or frame_read.
class TaaFrame : public RendererOutputTest {
protected:
    // With an sRGB output format the bytes read back are already encoded, which is why
    // supersampled() encodes its result too.
    TaaFrame() : RendererOutputTest(kTaaW, kTaaH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kTaaW, kTaaH);
    }
    // Set scene.shapes and atmosphere before calling this, because they are consumed here. The
    // frames drawn while waiting also advance the clock and the temporal state, so a test that
    // needs a known starting point makes a camera cut afterwards.
    void start_scene(u32 samples, f32 render_scale = 1.0f) {
        RendererInitDesc d = desc();
        d.render_scale = render_scale;
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.sample_count = samples;
        d.gbuffer_enabled = 1;
        d.atmosphere_enabled = atmosphere;
        start(d);
        scene.build(r);
        scene.light(r);
        const auto until = test_gpu_ready_deadline();
        // At least one frame is drawn before the first readiness check, and drawing goes on until
        // the pipelines are ready or the deadline passes.
        do {
            frame(frame_desc());
            if (renderer_pipelines_ready(r)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < until);
        // A fatal assertion in a helper only leaves the helper; the calling test still runs on.
        ASSERT_TRUE(renderer_pipelines_ready(r));
    }
    // Not a plain getter: each call moves the clock on by 1/60 s, so call it once for each frame
    // drawn. The description points at the camera member, so a test moves the view by changing
    // that member.
    RendererFrameDesc frame_desc() {
        RendererFrameDesc f = {};
        f.camera = &camera;
        for (u32 c = 0; c < 3; ++c) f.clear_color[c] = clear[c];
        f.clear_alpha = 1.0f;
        clock += 1.0f / 60.0f;  // the game's clock, a tick on each frame
        f.frame_time = clock;
        return f;
    }
    // Returns null once the feature is gone. The pointer leads into the feature's own state, so do
    // not keep it across a removal of the feature.
    TaaState* taa() {
        TemporalFeature* f = temporal_find(r);
        return f ? &f->taa : nullptr;
    }

    // The documented frame on the CPU: each pixel the mean of 4 x 4 evenly placed rays (linear,
    // the clear colour where a ray misses), the final pass's sharpening at TAA's 0.4 over the four
    // neighbours, clamped and sRGB-encoded.
    std::vector<u8> supersampled() const {
        // The same sRGB values the clear member starts with, turned linear because the averaging
        // is done on linear light. This local hides the member, so the image is only comparable
        // for tests that leave the background at its default.
        const f32 clear[3] = {lit_srgb_to_linear(0.1f), lit_srgb_to_linear(0.12f), lit_srgb_to_linear(0.16f)};
        std::vector<f32> lin((size_t)kTaaW * kTaaH * 3);
        for (u32 y = 0; y < kTaaH; ++y)
            for (u32 x = 0; x < kTaaW; ++x) {
                f32 sum[3] = {};
                for (u32 j = 0; j < 4; ++j)
                    for (u32 i = 0; i < 4; ++i) {
                        // The rays sit at the centres of a 4 x 4 grid, at offsets 0.125, 0.375,
                        // 0.625 and 0.875 within the pixel. Their sum is divided by 16 below.
                        const LitScene::Expect e =
                            scene.expect_point(camera, (f32)x + (i + 0.5f) / 4.0f, (f32)y + (j + 0.5f) / 4.0f, kTaaW, kTaaH);
                        for (u32 c = 0; c < 3; ++c) sum[c] += e.hit ? e.linear[c] : clear[c];
                    }
                for (u32 c = 0; c < 3; ++c) lin[((size_t)y * kTaaW + x) * 3 + c] = sum[c] / 16.0f;
            }
        // Coordinates are signed so that the neighbour left of column 0 arrives as -1 and is
        // clamped back. Border pixels thus stand in for their missing neighbours.
        auto at = [&](i32 x, i32 y, u32 c) {
            x = x < 0 ? 0 : x >= (i32)kTaaW ? (i32)kTaaW - 1 : x;
            y = y < 0 ? 0 : y >= (i32)kTaaH ? (i32)kTaaH - 1 : y;
            return lin[((size_t)y * kTaaW + (u32)x) * 3 + c];
        };
        std::vector<u8> out((size_t)kTaaW * kTaaH * 4);
        for (i32 y = 0; y < (i32)kTaaH; ++y)
            for (i32 x = 0; x < (i32)kTaaW; ++x) {
                for (u32 c = 0; c < 3; ++c) {
                    const f32 v = at(x, y, c);
                    const f32 around = 0.25f * (at(x, y - 1, c) + at(x, y + 1, c) + at(x - 1, y, c) + at(x + 1, y, c));
                    // Pushes a pixel away from the mean of its neighbours: 0.5 among neighbours
                    // averaging 0.4 becomes 0.5 + 0.4 * 0.1 = 0.54, while a flat area stays as it
                    // is. The lower clamp catches dark pixels beside bright ones, and
                    // linear_to_srgb limits the upper end.
                    const f32 s = fmaxf(v + TAA_DEFAULT_SHARPNESS * (v - around), 0.0f);
                    out[((size_t)y * kTaaW + (u32)x) * 4 + c] = (u8)(linear_to_srgb(s) * 255.0f + 0.5f);
                }
                out[((size_t)y * kTaaW + (u32)x) * 4 + 3] = 255;
            }
        return out;
    }

    Camera camera;
    LitScene scene;
    f32 clear[3] = {0.1f, 0.12f, 0.16f};  // sRGB
    b32 atmosphere = 0;                     // the renderer draws the sky atmosphere
    f32 clock = 0.0f;
};

// At render scale 1 the feature is registered as qv_taa and no qv_taau exists.
TEST_F(TaaFrame, StartUpAddsTheFeatureWithItsSwitchFlagsAndJitter) {
    start_scene(1);
    const RendererFeatureHandle h = renderer_find_feature(&r->features, "qv_taa");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(renderer_find_feature(&r->features, "qv_taau"), 0u);
    // The first two words are read as raw bytes because their position in the feature data is what
    // is being checked, whatever the fields there are called.
    const u8* data = (const u8*)renderer_get_feature_data(&r->features, h);
    u32 words[2];
    memcpy(words, data, sizeof words);
    EXPECT_EQ(words[0], 1u) << "the enable switch is the first word";
    EXPECT_EQ(words[1], TEMPORAL_FLAG_ACCUMULATES) << "the flag word sits at RENDERER_TEMPORAL_FLAGS_OFFSET";
    EXPECT_FLOAT_EQ(r->view.lod_bias, RENDERER_TEMPORAL_DEFAULT_MIP_BIAS) << "the flag word sets the temporal mip bias";
    EXPECT_EQ(renderer_taa_uses_hardware(r), 0u) << "no hardware upscaler on this platform";
    EXPECT_EQ(renderer_feature_slot(&r->features, h)->reads, TEMPORAL_READS);
    EXPECT_EQ(renderer_feature_slot(&r->features, h)->order, -1000000);
    const TaaState* s = taa();
    EXPECT_EQ(s->phases, TAA_DEFAULT_PHASES);
    EXPECT_EQ(s->sharpen, 0u) << "start-up creates the back end without its sharpen pass";
    EXPECT_EQ(s->width, kTaaW);
}

// A frame runs before the removal so that a jitter is in force, and another after it to show that
// the renderer still draws without the feature.
TEST_F(TaaFrame, RemovingTheFeatureTakesItsJitterSourceAlong) {
    start_scene(1);
    frame(frame_desc());
    // Only y is tested, since x is 0 at the first point of the sequence. A base 3 fraction can
    // never equal 1/2, so y minus 0.5 is never 0.
    EXPECT_NE(renderer_get_jitter(&r->settings->jitter).y, 0.0f);
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_taa"));
    EXPECT_EQ(temporal_find(r), nullptr);
    EXPECT_EQ(r->settings->jitter.fn, nullptr) << "no callback into the freed state";
    EXPECT_EQ(r->view.lod_bias, 0.0f) << "no temporal mip bias without a jitter source";
    frame(frame_desc());
    const vec2 j = renderer_get_jitter(&r->settings->jitter);
    EXPECT_EQ(j.x, 0.0f);
    EXPECT_EQ(j.y, 0.0f);
}

// The order matters: the cut gives a known start, two full cycles follow, and the resize checks
// then build on the counter those frames left behind.
TEST_F(TaaFrame, JitterSequenceAndHistoryResets) {
    start_scene(1);
    TaaState* s = taa();
    ASSERT_NE(s, nullptr);
    // A cut restarts the sequence: frame 0 jitters by (0, -1/6) pixel.
    renderer_settings_camera_cut(r);
    EXPECT_EQ(s->history_valid, 0u);
    EXPECT_EQ(s->frame_counter, 0u);
    std::vector<f32> xs, ys;
    // Two whole cycles are recorded so that each phase can be compared with the same phase one
    // cycle later.
    for (u32 i = 0; i < 2 * TAA_DEFAULT_PHASES; ++i) {
        frame(frame_desc());
        EXPECT_EQ(s->history_valid, 1u);
        xs.push_back(s->jitter_x);
        ys.push_back(s->jitter_y);
        const vec2 j = renderer_get_jitter(&r->settings->jitter);
        // The jitter the renderer hands out after a frame must be the one the TAA state recorded
        // for that frame.
        EXPECT_EQ(j.x, s->jitter_x);
        EXPECT_EQ(j.y, s->jitter_y);
    }
    // Frame 0 uses Halton point 1, (1/2, 1/3), moved by -0.5 to centre it on the pixel: (0, -1/6).
    EXPECT_FLOAT_EQ(xs[0], 0.0f);
    EXPECT_FLOAT_EQ(ys[0], 0.33333334f - 0.5f);
    for (u32 i = 0; i < TAA_DEFAULT_PHASES; ++i) {
        EXPECT_EQ(xs[i], xs[i + TAA_DEFAULT_PHASES]) << i;
        EXPECT_EQ(ys[i], ys[i + TAA_DEFAULT_PHASES]) << i;
        // Halton values lie in 0..1 with 1 excluded, so the centred jitter stays within half a
        // pixel.
        EXPECT_GE(xs[i], -0.5f);
        EXPECT_LT(xs[i], 0.5f);
    }
    EXPECT_NE(xs[1], xs[0]);
    EXPECT_EQ(s->frames_blended, 2 * TAA_DEFAULT_PHASES);

    // A resize drops the history but the sequence goes on; a resize to the same size keeps both.
    const u32 counter = s->frame_counter;
    // The scene already runs at 100 %, so this asks for the size it has.
    renderer_rperf(&r->view, "scale=100");
    EXPECT_EQ(s->history_valid, 1u);
    renderer_rperf(&r->view, "scale=50");
    EXPECT_EQ(s->width, kTaaW / 2);
    EXPECT_EQ(s->history_valid, 0u);
    EXPECT_EQ(s->frame_counter, counter) << "the cut that follows a resize is ignored";
    frame(frame_desc());
    EXPECT_EQ(s->frames_blended, 1u) << "the first frame after the resize starts a new history";
    u32 w = 0, h = 0;
    GpuTextureInfo info = {};
    // The texture the final pass reads must have followed the resize; a leftover one would still
    // have the old dimensions.
    ASSERT_TRUE(gpu_get_texture_info(r->settings->final_scene_color, &info));
    renderer_get_render_size(r, &w, &h);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(info.height, h);
}

// Texture slots serve as identity here: they tell whether the final pass reads the TAA output or
// the HDR target directly.
TEST_F(TaaFrame, RperfTaaZeroStopsThePass) {
    start_scene(1);
    TaaState* s = taa();
    frame(frame_desc());
    const GpuTexture hdr = gpu_get_render_target_color_texture(r->hdr_target, 0);
    EXPECT_NE(r->settings->final_scene_color.slot, hdr.slot) << "the final pass reads the accumulated image";
    renderer_rperf(&r->view, "taa=0");
    // Taken after switching off, so an unchanged value shows that the disabled frame did not run
    // the pass. After switching on again the sequence goes on from this value instead of
    // restarting.
    const u32 counter = s->frame_counter;
    frame(frame_desc());
    EXPECT_EQ(s->frame_counter, counter);
    EXPECT_EQ(r->settings->final_scene_color.slot, hdr.slot) << "the final pass reads the plain scene colour";
    EXPECT_EQ(r->settings->sharpen_mode, 0u);
    renderer_taa_set_enabled(r, 1);
    frame(frame_desc());
    EXPECT_EQ(s->frame_counter, counter + 1);
}

// The sharpen pass on request: its texture becomes the post colour; a flat area keeps its value
// (e + 4 w e over 1 + 4 w is e) while edges change.
TEST_F(TaaFrame, SharpeningKeepsFlatAreasAndChangesEdges) {
    start_scene(1);
    TaaState* s = taa();
    renderer_settings_camera_cut(r);
    // These 15 frames and the one read back make 16 accumulated frames, so the plain image has
    // settled before it is compared with the sharpened one.
    for (u32 i = 0; i < 15; ++i) frame(frame_desc());
    const std::vector<u8> plain = frame_read(frame_desc());
    taa_set_sharpen(s, 1);
    ASSERT_NE(s->sharpen_output.generation, 0u) << "switching on makes the sharpen texture";
    const std::vector<u8> sharp = frame_read(frame_desc());
    EXPECT_EQ(r->settings->final_scene_color.slot, s->sharpen_output.slot);
    u32 flat = 0, changed = 0;
    for (u32 y = 1; y + 1 < kTaaH; ++y)
        for (u32 x = 1; x + 1 < kTaaW; ++x) {
            const LitScene::Expect e = scene.expect(camera, x, y, kTaaW, kTaaH);
            const u32 i = (y * kTaaW + x) * 4;
            // A pixel counts as flat when it and the points two pixels away on all four sides miss
            // every shape, which keeps the sharpening's reach clear of silhouettes. Such pixels
            // may differ by 2 steps.
            if (!e.hit && !scene.expect(camera, x + 2, y, kTaaW, kTaaH).hit && !scene.expect(camera, x - 2, y, kTaaW, kTaaH).hit &&
                !scene.expect(camera, x, y + 2, kTaaW, kTaaH).hit && !scene.expect(camera, x, y - 2, kTaaW, kTaaH).hit) {
                ++flat;
                for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(sharp[i + c], plain[i + c], 2) << x << "," << y;
            }
            // Looks at red alone, with a threshold above the tolerance for flat areas, so small
            // differences between frames do not count as sharpening.
            if (abs((int)sharp[i] - (int)plain[i]) > 4) ++changed;
        }
    // Guards against an empty check: without enough flat pixels the comparison in the loop would
    // pass by testing nothing.
    EXPECT_GT(flat, 1000u);
    EXPECT_GT(changed, 100u) << "edges are sharpened";
}

// A removed object leaves no ghost: a bright box over a black background, hidden, is black again
// by the second frame (the clamp box of black pixels is black), with TAA at the output size and
// with the temporal upscaler at render scales 0.75 and 0.5.
class TaaHiddenBox : public TaaFrame, public testing::WithParamInterface<f32> {};

// The shape and the black background are set before start_scene, which builds the scene.
TEST_P(TaaHiddenBox, LeavesNoGhost) {
    const f32 scale = GetParam();
    scene.shapes = {LitShape{0, vec3{0.0f, 0.2f, 0.0f}, vec3{1.6f, 0.9f, 0.9f}, {1.0f, 1.0f, 1.0f}, 0.0f, 0.0f}};
    clear[0] = clear[1] = clear[2] = 0.0f;
    start_scene(1, scale);
    ASSERT_EQ(r->temporal_upscaler_active != 0, scale < 1.0f);
    // Fills the history with the box, so that anything left after hiding must come from
    // accumulated frames.
    for (u32 i = 0; i < 30; ++i) frame(frame_desc());
    const std::vector<u8> shown = frame_read(frame_desc());
    u32 bright = 0;
    for (u32 i = 0; i < kTaaW * kTaaH; ++i) bright += shown[i * 4 + 1] > 150;
    ASSERT_GT(bright, kTaaW * kTaaH / 20) << "the box is drawn bright";
    // No camera cut follows, so the history stays in use and the pass itself has to reject the
    // box's old colour.
    renderer_set_instance_visible(r, scene.instances[0], 0);
    for (u32 n = 1; n <= 2; ++n) {
        const std::vector<u8> px = frame_read(frame_desc());
        u32 lit = 0, worst = 0;
        for (u32 i = 0; i < kTaaW * kTaaH; ++i)
            for (u32 c = 0; c < 3; ++c) {
                // Counts channel values, not pixels: one white pixel adds 3. A value of 1 is
                // allowed as rounding.
                lit += px[i * 4 + c] > 1;
                worst = px[i * 4 + c] > worst ? px[i * 4 + c] : worst;
            }
        printf("scale %.2f, frame %u after hiding: %u values above 1/255, the brightest %u\n", scale, n, lit, worst);
        // The first frame after hiding is only printed; the limit applies from the second.
        if (n == 2) {
            EXPECT_LE(worst, 1u) << "the box's ghost is still there on the second frame";
            if (worst > 1u)
                write_png(::testing::TempDir() + "taa_ghost_" + std::to_string((int)(scale * 100)) + ".png", px, kTaaW, kTaaH);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, TaaHiddenBox, testing::Values(1.0f, 0.75f, 0.5f),
                         [](const testing::TestParamInfo<f32>& i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // scale is written as a percentage: 0.75 gives Upscaled75.
                             return i.param == 1.0f ? std::string("Taa") : "Upscaled" + std::to_string((int)(i.param * 100));
                         });

// The changes that alter the whole picture at once are counted (the temporal history starts again
// at each); repeating a setting, or a sun that wanders slowly, is not one.
TEST_F(TaaFrame, GlobalLightingChangesAreCounted) {
    // Must precede start_scene, which copies it into the renderer's start-up description.
    atmosphere = 1;
    start_scene(1);
    RendererDirectionalLight sun = {};
    sun.direction[0] = -0.4f;
    sun.direction[1] = -1.0f;
    sun.direction[2] = -0.6f;
    sun.color[0] = sun.color[1] = sun.color[2] = 1.0f;
    sun.intensity = 2.0f;
    RendererSceneSettings ambient = {};
    ambient.ambient_color[0] = ambient.ambient_color[1] = ambient.ambient_color[2] = ambient.ambient_color[3] = 1.0f;
    ambient.ambient_intensity = 0.5f;
    // Sets the baseline before counting starts, so the first case really does repeat settings
    // already in force.
    renderer_set_directional_lights(r, &sun, 1);
    renderer_set_scene_settings(r, &ambient);
    renderer_set_quality(r, 2);
    // The cases build on one another, because each edits the same sun and ambient structs and
    // nothing is put back. The sun's intensity goes 2, 2.02, 8.08, and its x direction -0.4,
    // -0.39, 0.06. Reordering or removing a case changes the step the later ones make.
    struct Case {
        const char* what;
        void (*change)(Renderer*, RendererDirectionalLight*, RendererSceneSettings*);
        u32 counted;
    } cases[] = {
        {"the same sun again", [](Renderer*, RendererDirectionalLight*, RendererSceneSettings*) {}, 0},
        {"the sun half a degree on",
         [](Renderer*, RendererDirectionalLight* l, RendererSceneSettings*) { l->direction[0] += 0.01f; }, 0},
        {"the sun 1 % brighter", [](Renderer*, RendererDirectionalLight* l, RendererSceneSettings*) { l->intensity *= 1.01f; },
         0},
        {"the sun turned 20 degrees",
         [](Renderer*, RendererDirectionalLight* l, RendererSceneSettings*) { l->direction[0] += 0.45f; }, 1},
        {"the sun reddened", [](Renderer*, RendererDirectionalLight* l, RendererSceneSettings*) { l->color[1] = 0.5f; }, 1},
        {"a flash", [](Renderer*, RendererDirectionalLight* l, RendererSceneSettings*) { l->intensity *= 4.0f; }, 1},
        {"the ambient light halved",
         [](Renderer*, RendererDirectionalLight*, RendererSceneSettings* a) { a->ambient_intensity *= 0.5f; }, 1},
        {"the ambient light bluer",
         [](Renderer*, RendererDirectionalLight*, RendererSceneSettings* a) { a->ambient_color[0] = 0.5f; }, 1},
        {"the same quality", [](Renderer* rr, RendererDirectionalLight*, RendererSceneSettings*) { renderer_set_quality(rr, 2); },
         0},
        {"another quality", [](Renderer* rr, RendererDirectionalLight*, RendererSceneSettings*) { renderer_set_quality(rr, 3); },
         1},
    };
    for (const Case& c : cases) {
        const u32 before = renderer_lighting_changes(r);
        c.change(r, &sun, &ambient);
        // Both settings are submitted after every change, so the one a case left alone must also
        // count as a repeat and add nothing.
        renderer_set_directional_lights(r, &sun, 1);
        renderer_set_scene_settings(r, &ambient);
        EXPECT_EQ(renderer_lighting_changes(r) - before, c.counted) << c.what;
    }
    u32 before = renderer_lighting_changes(r);
    // A count of 0 means no sun, even though the pointer is still passed.
    renderer_set_directional_lights(r, &sun, 0);
    EXPECT_EQ(renderer_lighting_changes(r) - before, 1u) << "the sun switched off";
    before = renderer_lighting_changes(r);
    renderer_set_directional_lights(r, &sun, 0);
    EXPECT_EQ(renderer_lighting_changes(r) - before, 0u) << "still no sun";

    // The sky: the same atmosphere again is no change; a hazier one, or none, is.
    SkyAtmosphereParams air;
    renderer_get_atmosphere_params(&air, r);
    // The haze factor multiplies the parameters already in air, so they stay three times hazier
    // from the second row on. The later rows use 1, which leaves the on/off switch as their only
    // change.
    const struct {
        const char* what;
        f32 haze;
        b32 on;
        u32 counted;
    } skies[] = {{"the same atmosphere", 1.0f, 1, 0}, {"a hazier atmosphere", 3.0f, 1, 1},
                 {"the atmosphere off", 1.0f, 0, 1}, {"still off", 1.0f, 0, 0}, {"back on", 1.0f, 1, 1}};
    for (const auto& sky : skies) {
        before = renderer_lighting_changes(r);
        for (f32& m : air.mie_scattering) m *= sky.haze;
        renderer_set_atmosphere_params(r, &air);
        renderer_set_atmosphere_enabled(r, sky.on);
        EXPECT_EQ(renderer_lighting_changes(r) - before, sky.counted) << sky.what;
    }

    // The next frame starts the history again without restarting the jitter sequence.
    TaaState* s = taa();
    // This frame takes up the changes made above, so the restart checked next comes from the sun's
    // return alone.
    frame(frame_desc());
    const u32 counter = s->frame_counter;
    renderer_set_directional_lights(r, &sun, 1);
    frame(frame_desc());
    EXPECT_EQ(s->frames_blended, 1u) << "a new history";
    // Unlike a camera cut, which sets the counter to 0, a lighting change drops the history and
    // lets the jitter sequence run on.
    EXPECT_EQ(s->frame_counter, counter + 1);
    frame(frame_desc());
    EXPECT_EQ(s->frames_blended, 2u) << "and it accumulates again";
}

// The parameter is the sample count asked for at start-up. With the G-buffer enabled the renderer
// falls back to one sample, so both values must give the same quality.
class TaaStillScene : public TaaFrame, public testing::WithParamInterface<u32> {};

// 16 frames of a still scene after a cut: 99 % of the pixels within 8/255 of the supersampled image.
TEST_P(TaaStillScene, SixteenFramesMatchTheSupersampledImage) {
    start_scene(GetParam());
    EXPECT_EQ(r->sample_count, 1u) << "the G-buffer renderer draws at one sample";
    // Discards what accumulated while the pipelines were loading, so the result rests on exactly
    // the 16 frames that follow.
    renderer_settings_camera_cut(r);
    std::vector<u8> px;
    for (u32 i = 0; i < 15; ++i) frame(frame_desc());
    px = frame_read(frame_desc());
    const std::vector<u8> want = supersampled();
    u32 outliers = 0, lit = 0;
    // Starts at 255 so that alpha is opaque; the loop overwrites only the colour channels.
    std::vector<u8> diff(px.size(), 255);
    for (u32 i = 0; i < kTaaW * kTaaH; ++i) {
        b32 off = 0;
        for (u32 c = 0; c < 3; ++c) {
            const int d = abs((int)px[i * 4 + c] - (int)want[i * 4 + c]);
            // Differences are magnified 16 times to be visible: one of 8 is stored as 128, and
            // anything from 16 up is cut off at 255.
            diff[i * 4 + c] = (u8)(d * 16 > 255 ? 255 : d * 16);
            if (d > 8) off = 1;
        }
        // A pixel adds at most 1, however many of its channels are off. The limit is 36864 / 100 =
        // 368 pixels.
        outliers += off;
        // Lit means that the three channels average above 60. Without this check two black images
        // would match perfectly.
        if (px[i * 4] + px[i * 4 + 1] + px[i * 4 + 2] > 3 * 60) ++lit;
    }
    EXPECT_GT(lit, kTaaW * kTaaH / 8) << "the scene is drawn, not black";
    EXPECT_LE(outliers, kTaaW * kTaaH / 100) << outliers << " pixels differ from the supersampled image by more than 8/255";
    // QV_TEST_IMAGE_DIR keeps the images (written on failure or when it is set).
    const char* keep = getenv("QV_TEST_IMAGE_DIR");
    // The checks above do not end the test when they fail, so the images can still be written
    // here. A variable that is set but empty counts as not set, and a temporary directory is used
    // instead.
    if (HasFailure() || (keep && keep[0])) {
        const std::string dir = keep && keep[0] ? std::string(keep) : qv_test_make_temp_dir("taa");
        write_png(dir + "/actual.png", px, kTaaW, kTaaH);
        write_png(dir + "/expected.png", want, kTaaW, kTaaH);
        write_png(dir + "/difference.png", diff, kTaaW, kTaaH);
        printf("taa: %u of %u pixels off by more than 8/255; images in %s\n", outliers, kTaaW * kTaaH, dir.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, TaaStillScene, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return "Msaa" + std::to_string(i.param); });

}  // namespace
