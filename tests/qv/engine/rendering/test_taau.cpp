// The temporal upscaler: phase counts and variant choice at creation, resizes, and the frame at
// half scale through the renderer's own frame (desktop and mobile), whose output is always at the
// output size and reproduces a smooth image drawn at the render size.
#include <math.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/lavapipe.h"

namespace {

class TaauBackEnd : public GpuDeviceTest {};

TEST_F(TaauBackEnd, PhasesFollowTheScaleAndTheVariantItsSettings) {
    struct Case {
        u32 render_width, output_width;
        u32 prefer_mobile, force_desktop, no_hardware;
        u32 phases;
        const char* variant;
        const char* reason;
    } cases[] = {
        {150, 300, 0, 0, 1, 32, "desktop", "not requested"},  // scale 0.5
        {200, 300, 0, 0, 0, 18, "desktop", "unsupported"},    // scale 0.667: trunc(8 / 0.4444 + 0.5)
        {300, 300, 1, 0, 1, 8, "mobile", "not requested"},
        {400, 300, 1, 1, 1, 8, "desktop", "not requested"},   // above 1 counts as 1
    };
    for (const Case& c : cases) {
        TaauDesc d = {};
        d.render_width = c.render_width;
        d.render_height = 40;
        d.output_width = c.output_width;
        d.output_height = 80;
        d.render_scale = (f32)c.render_width / (f32)c.output_width;
        d.prefer_mobile = c.prefer_mobile;
        d.force_desktop = c.force_desktop;
        d.no_hardware = c.no_hardware;
        TestLogCapture log;
        TaauState s;
        taau_init(&s, &d);
        EXPECT_EQ(s.phases, c.phases) << c.render_width;
        EXPECT_EQ(s.mobile, strcmp(c.variant, "mobile") == 0) << c.render_width;
        EXPECT_EQ(s.hardware, 0u);
        EXPECT_FLOAT_EQ(s.sharpness, TAAU_DEFAULT_SHARPNESS);
        EXPECT_TRUE(log.has(LOG_INFO, "rendering",
                            qv_test_msg(TAAU_MSG_SOFTWARE, c.variant, c.render_width, 40u, c.output_width, 80u, c.reason)))
            << c.render_width;
        GpuTextureInfo info = {};
        ASSERT_TRUE(gpu_get_texture_info(gpu_get_render_target_color_texture(s.resolve[0], 0), &info));
        EXPECT_EQ(info.width, c.output_width);
        ASSERT_TRUE(gpu_get_texture_info(s.luma_mip, &info));
        EXPECT_EQ(info.mip_count, (u32)floor(log2((double)c.render_width)) + 1);

        // A resize rebuilds at the new sizes, drops the history and follows the new scale.
        s.history_valid = 1;
        taau_resize(&s, c.render_width, 40, c.output_width, 80);
        EXPECT_EQ(s.history_valid, 1u) << "unchanged sizes keep everything";
        taau_resize(&s, c.output_width / 4, 20, c.output_width, 80);
        EXPECT_EQ(s.history_valid, 0u);
        EXPECT_EQ(s.phases, 128u) << "a quarter of the output width";
        ASSERT_TRUE(gpu_get_texture_info(s.dilated[0], &info));
        EXPECT_EQ(info.width, c.output_width / 4);
        taau_destroy(&s);
    }
}

constexpr u32 kRampTexels = 64;

// The ramp the test draws at the render size: texel k of a 64 x 1 linear RGBA8 texture holds
// (k x 3, 40 + k x 2, 200 - k x 2) / 255, sampled with linear filtering (edges wrap).
f32 ramp_at(f32 u, u32 channel) {
    auto texel = [&](i32 k) {
        k = (k % (i32)kRampTexels + (i32)kRampTexels) % (i32)kRampTexels;
        const f32 v[3] = {(f32)(k * 3), (f32)(40 + k * 2), (f32)(200 - k * 2)};
        return v[channel] / 255.0f;
    };
    const f32 x = u * (f32)kRampTexels - 0.5f;
    const i32 k = (i32)floorf(x);
    const f32 t = x - (f32)k;
    return texel(k) * (1.0f - t) + texel(k + 1) * t;
}

// Two steps of R11G11B10F at the value (the HDR target's rounding of the input, the history's
// of the output: 6 mantissa bits for red and green, 5 for blue), plus one step of the output
// byte, in output bytes.
f32 tolerance(f32 value, u32 channel) {
    const f32 step = exp2f(floorf(log2f(value > 1e-3f ? value : 1e-3f)) - (channel == 2 ? 5.0f : 6.0f));
    return 2.0f * step * 255.0f + 1.0f;
}

// A feature of the test that blits the ramp into the HDR target (colour attachment 0).
struct RampDraw {
    GpuPipeline pipeline;
    GpuTexture texture;
};

void draw_ramp(Renderer*, void*, void* user) {
    RampDraw* d = (RampDraw*)user;
    if (gpu_pipeline_status(d->pipeline) != GPU_PIPELINE_READY) return;
    gpu_apply_pipeline(d->pipeline);
    blit_simple_Bindings b = {};
    b.source_texture = d->texture;
    blit_simple_apply_bindings(b);
    gpu_draw(3, 1);
}

class TaauFrame : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        if (ramp.pipeline.generation) gpu_destroy_pipeline(ramp.pipeline);
        if (ramp.texture.generation) gpu_destroy_texture(ramp.texture);
        RendererOutputTest::TearDown();
    }
    // The next frame on the game's clock, 20 ms on.
    RendererFrameDesc tick() {
        clock += 0.02f;
        RendererFrameDesc f = {};
        f.frame_time = clock;
        return f;
    }
    RampDraw ramp = {};
    f32 clock = 0.0f;
};

TEST_P(TaauFrame, OutputIsAtOutputSizeAndReproducesTheRamp) {
    RendererInitDesc d = desc();
    d.gbuffer_enabled = 1;
    d.render_scale = 0.5f;
    d.upscale_mobile = GetParam();
    start(d);
    ASSERT_TRUE(r->temporal_upscaler_active);
    TemporalFeature* f = temporal_find(r);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(renderer_find_feature(&r->features, "qv_taau"), f->handle);
    EXPECT_EQ(f->upscaler.mobile, GetParam());
    EXPECT_EQ(f->upscaler.phases, 32u);

    std::vector<u8> texels(kRampTexels * 4);
    for (u32 k = 0; k < kRampTexels; ++k) {
        texels[k * 4 + 0] = (u8)(k * 3);
        texels[k * 4 + 1] = (u8)(40 + k * 2);
        texels[k * 4 + 2] = (u8)(200 - k * 2);
        texels[k * 4 + 3] = 255;
    }
    ramp.texture = gpu_make_texture_rgba8(kRampTexels, 1, texels.data(), 0);
    GpuPipelineDesc pd = *blit_simple_desc();
    renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_HDR_OPAQUE, &pd);
    pd.depth_test = pd.depth_write = 0;
    pd.cull_mode = GPU_CULL_NONE;
    pd.fs_output_mask = 1;
    ramp.pipeline = gpu_make_pipeline(&pd);
    RendererFeatureDesc fd = {};
    fd.name = "test_ramp";
    fd.user_data = &ramp;
    fd.record[RENDERER_PHASE_HDR_OPAQUE] = draw_ramp;
    ASSERT_NE(renderer_add_feature(&r->features, &fd), 0u);

    const auto until = test_gpu_ready_deadline();
    do {
        frame(tick());
        if (renderer_pipelines_ready(r) && gpu_pipeline_status(ramp.pipeline) == GPU_PIPELINE_READY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    ASSERT_TRUE(renderer_pipelines_ready(r));

    for (u32 i = 0; i < 12; ++i) frame(tick());
    const std::vector<u8> px = frame_read(tick());
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(r->settings->final_scene_color, &info));
    EXPECT_EQ(info.width, kOutputWidth) << "the upscaled image is at the output size";
    EXPECT_EQ(info.height, kOutputHeight);
    EXPECT_EQ(r->settings->sharpen_mode, 2u) << "the software upscaler's sharpening mode";
    EXPECT_NEAR(f->frame_ms, 20.0f, 0.01f) << "the step of the clock, not the clock";

    u32 off = 0, compared = 0;
    for (u32 y = 1; y + 1 < kOutputHeight; ++y)
        for (u32 x = 4; x + 4 < kOutputWidth; ++x) {  // the ramp wraps at the edges; a gather reaches 3 pixels
            ++compared;
            for (u32 c = 0; c < 3; ++c) {
                const f32 want = ramp_at(((f32)x + 0.5f) / (f32)kOutputWidth, c);
                if (fabsf((f32)px[(y * kOutputWidth + x) * 4 + c] - want * 255.0f) > tolerance(want, c)) {
                    ++off;
                    break;
                }
            }
        }
    EXPECT_LE(off, compared / 100) << off << " of " << compared << " pixels differ from the ramp by more than their tolerance";

    // A smaller render size leaves the output where it is.
    renderer_rperf(&r->view, "scale=25");
    EXPECT_EQ(f->upscaler.render_width, kOutputWidth / 4);
    EXPECT_EQ(f->upscaler.history_valid, 0u);
    frame(tick());
    ASSERT_TRUE(gpu_get_texture_info(r->settings->final_scene_color, &info));
    EXPECT_EQ(info.width, kOutputWidth);
    EXPECT_EQ(info.height, kOutputHeight);
    EXPECT_EQ(f->upscaler.history_valid, 1u);

    // An exposure change is carried over by the ratio; a change of the lights starts a new history,
    // which takes no ratio.
    renderer_set_exposure_ev100(r, 0.0f);
    frame(RendererFrameDesc{});
    renderer_set_exposure_ev100(r, 1.0f);
    frame(RendererFrameDesc{});
    EXPECT_FLOAT_EQ(f->upscaler.exposure_ratio, 0.5f);
    RendererDirectionalLight sun = {};
    sun.direction[1] = -1.0f;
    sun.color[0] = sun.color[1] = sun.color[2] = 1.0f;
    sun.intensity = 3.0f;
    renderer_set_directional_lights(r, &sun, 1);
    renderer_set_exposure_ev100(r, 0.0f);
    frame(RendererFrameDesc{});
    EXPECT_FLOAT_EQ(f->upscaler.exposure_ratio, 1.0f) << "the sun switched on starts the history again";
    EXPECT_EQ(f->upscaler.history_valid, 1u);
}

INSTANTIATE_TEST_SUITE_P(Variants, TaauFrame, testing::Values(0u, 1u),
                         [](const testing::TestParamInfo<u32>& i) { return i.param ? "Mobile" : "Desktop"; });

}  // namespace
