// Auto exposure: the shaders' parameter block, the public calls with and without the feature, and
// a grey wall settling to its EV100 through the renderer's own frame (MSAA 1 and 4) and adapting
// at its speeds on a clock of constant steps.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "qv/src/engine/rendering/features/exposure.h"
#include "qv/src/lib/json_parser.h"
#include "tests/qv/engine/rendering/post_input_fixture.h"

TEST(Exposure, ParamsBlock) {
    AutoExposureParams p;
    auto_exposure_params_default(&p);
    EXPECT_EQ(p.limit_min_ev, -1.0f);
    EXPECT_EQ(p.limit_max_ev, 16.0f);
    EXPECT_EQ(p.speed_dark_to_light, 3.0f);
    EXPECT_EQ(p.speed_light_to_dark, 1.0f);
    EXPECT_EQ(p.percentile_low, 0.4f);
    EXPECT_EQ(p.percentile_high, 0.9f);
    EXPECT_EQ(p.metering, AUTO_EXPOSURE_METER_CENTER);

    const ExposureParams b = auto_exposure_fill_params(&p, 1920, 1080, 0.25f, 0.5f, 1);
    EXPECT_EQ(b.tiles_x, 120u);
    EXPECT_EQ(b.tile_count, 8160u);
    EXPECT_FLOAT_EQ(b.inv_pre_exposure, 4.0f);
    EXPECT_FLOAT_EQ(b.hist_scale, 1.0f / 17.0f);
    EXPECT_FLOAT_EQ(b.hist_bias, 1.0f / 17.0f);
    EXPECT_EQ(b.reset, 1u);
    EXPECT_EQ(b.metering, 2u);
    u32 groups[2];
    auto_exposure_histogram_groups(1920, 1080, groups);
    EXPECT_EQ(groups[0], 60u);
    EXPECT_EQ(groups[1], 68u);

    p.limit_min_ev = p.limit_max_ev = 3.0f;  // the range floor, not a division by zero
    const ExposureParams e = auto_exposure_fill_params(&p, 1, 1, 0.0f, 0.0f, 0);
    EXPECT_FLOAT_EQ(e.hist_scale, 100000.0f);
    EXPECT_FLOAT_EQ(e.hist_bias, -300000.0f);
    EXPECT_FLOAT_EQ(e.inv_pre_exposure, 1e30f);
    EXPECT_EQ(e.tiles_x, 1u);
    EXPECT_EQ(e.tile_count, 1u);
}

class ExposureGpu : public PostInputTest {
protected:
    // The wall lit to a grey of `luminance` (before exposure).
    void grey(f32 luminance) {
        wall();
        ambient(luminance);
    }
    AutoExposureState* state() {
        return (AutoExposureState*)renderer_get_feature_data(&r->features,
                                                           renderer_find_feature(&r->features, "qv_exposure"));
    }
};

TEST_F(ExposureGpu, AbsentFeatureCallsAreNeutral) {
    start(desc());
    EXPECT_EQ(renderer_find_feature(&r->features, "qv_exposure"), 0u);
    AutoExposureParams p;
    p.limit_min_ev = 7.0f;
    renderer_get_exposure_params(&p, r);
    EXPECT_EQ(p.limit_min_ev, -1.0f);
    renderer_set_exposure_params(r, &p);
    renderer_exposure_set_enabled(r, 0);
    EXPECT_EQ(renderer_exposure_state_buffer(r).id, 0u);
}

TEST_F(ExposureGpu, StartUpTakesItsParametersOnlyWithARange) {
    for (f32 max_ev : {12.0f, 2.0f}) {
        RendererInitDesc d = desc();
        d.exposure_enabled = 1;
        auto_exposure_params_default(&d.exposure_params);
        d.exposure_params.limit_min_ev = 2.0f;
        d.exposure_params.limit_max_ev = max_ev;
        d.exposure_params.compensation_ev = 0.5f;
        start(d);
        AutoExposureParams p;
        renderer_get_exposure_params(&p, r);
        EXPECT_EQ(p.limit_min_ev, max_ev > 2.0f ? 2.0f : -1.0f) << max_ev;
        EXPECT_EQ(p.compensation_ev, max_ev > 2.0f ? 0.5f : 0.0f) << max_ev;
        finish();
    }
}

TEST_F(ExposureGpu, GreySettlesToItsEv100) {
    struct Case {
        u32 samples;
        f32 luminance;
        f32 limit_min, limit_max;
    };
    // 0.75 sits on a boundary between two of the default range's bins (17 / 128 EV wide).
    const Case cases[] = {{1, 0.5f, -1.0f, 16.0f}, {4, 0.5f, -1.0f, 16.0f}, {1, 0.75f, -1.0f, 16.0f},
                          {1, 3.0f, 0.0f, 8.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples, L " << c.luminance);
        RendererInitDesc d = desc();
        d.exposure_enabled = 1;
        d.sample_count = c.samples;
        start(d);
        ASSERT_NE(renderer_find_feature(&r->features, "qv_exposure"), 0u);
        AutoExposureParams p;
        renderer_get_exposure_params(&p, r);
        p.limit_min_ev = c.limit_min;
        p.limit_max_ev = c.limit_max;
        renderer_set_exposure_params(r, &p);
        grey(c.luminance);
        settle(&camera, 60);
        const f32 want = log2f(c.luminance * 100.0f / 12.5f);
        EXPECT_NEAR(renderer_get_exposure_ev100(r), want, 0.05f);

        // The output: the grey at the exposure the renderer now uses, through the neutral final pass.
        const f32 exposure = exposure_from_ev100(renderer_get_exposure_ev100(r));
        const f32 linear = fminf(c.luminance * exposure, 1.0f);
        const std::vector<u8> px = frame_read(next(&camera));
        u32 off = 0;
        for (u32 i = 0; i < output_width * output_height; ++i)
            for (u32 k = 0; k < 3; ++k)
                if (fabsf((f32)px[i * 4 + k] - linear * 255.0f) > 2.0f) ++off;
        EXPECT_EQ(off, 0u) << "first pixel " << (u32)px[0] << ", expected " << linear * 255.0f;
        EXPECT_GT(px[0], 10);  // a visible grey, not black
        finish();
    }
}

// The clock advances by the same step every frame, as the game's does: each frame the kept EV100
// closes its gap to that frame's target by e^(-step x speed), at the speed of the direction it
// moves in. The renderer learns the kept value through a read-back some frames late, so the test
// copies the feature's state buffer after every frame's passes into a buffer of its own, one slot
// a frame, and reads them all once the frames are done: each value is the one its frame made.
TEST_F(ExposureGpu, AdaptsAtItsSpeedWithAConstantStep) {
    struct Case {
        const char* what;
        f32 from, to;  // luminance
        f32 speed;     // the default speed of that direction
        u32 frames;    // frames watched after the change
    };
    const Case cases[] = {{"brighter", 0.5f, 4.0f, 3.0f, 18}, {"darker", 4.0f, 0.5f, 1.0f, 40}};
    constexpr f32 kStep = 1.0f / 30.0f;  // the fixture's clock step
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RendererInitDesc d = desc();
        d.exposure_enabled = 1;
        start(d);
        grey(c.from);
        settle(&camera, 60);
        ASSERT_NEAR(renderer_get_exposure_ev100(r), log2f(c.from * 8.0f), 0.05f);
        const GpuBuffer state = renderer_exposure_state_buffer(r);
        ASSERT_NE(state.id, 0u);
        // Slot 0: the settled state (a frame on the old scene); slots 1..frames: the new scene's.
        const u32 slots = c.frames + 1;
        GpuBufferDesc bd = {};
        bd.kind = 2;
        bd.usage = GPU_BUFFER_GPU_WRITE;
        bd.size = slots * 16u;
        bd.allow_readback = 1;
        bd.label = "test: exposure states";
        const GpuBuffer history = gpu_make_buffer(&bd);
        ASSERT_NE(history.id, 0u);
        for (u32 n = 0; n < slots; ++n) {
            if (n == 1) grey(c.to);
            const RendererFrameDesc f = next(&camera);
            gpu_begin_frame();
            renderer_update(r, &f);
            gpu_copy_buffer_region(history, n * 16u, state, 0, 16u);
            if (n + 1 == slots) gpu_queue_buffer_read(history);
            gpu_end_frame();
        }
        gpu_wait_idle();
        std::vector<f32> words(slots * 4u);
        ASSERT_TRUE(gpu_get_buffer_read(history, 0, words.data(), bd.size));
        gpu_destroy_buffer(history);

        const f32 target = log2f(c.to * 8.0f);
        auto target_of = [&](u32 n) { return words[n * 4u + 0]; };
        auto kept = [&](u32 n) { return words[n * 4u + 1]; };
        ASSERT_NEAR(kept(0), log2f(c.from * 8.0f), 0.05f) << "settled before the change";
        // Every frame's step: the gap to its own target shrinks by e^(-step x speed).
        for (u32 n = 1; n < slots; ++n) {
            SCOPED_TRACE(testing::Message() << "frame " << n);
            ASSERT_NEAR(target_of(n), target, 0.05f) << "the new scene measured";
            const f32 before = target_of(n) - kept(n - 1), after = target_of(n) - kept(n);
            ASSERT_GT(fabsf(after), 0.3f) << "still on its way";
            ASSERT_GT(after / before, 0.0f) << "moves towards the target without passing it";
            const f32 rate = logf(before / after) / kStep;
            EXPECT_NEAR(rate, c.speed, c.speed * 0.02f) << "kept " << kept(n - 1) << " -> " << kept(n);
        }
        // The whole way, against the last frame's target: the steps add up to frames x step.
        const f32 g0 = target_of(c.frames) - kept(0), g1 = target_of(c.frames) - kept(c.frames);
        EXPECT_NEAR(logf(g0 / g1) / ((f32)c.frames * kStep), c.speed, c.speed * 0.05f) << g0 << " -> " << g1;
        finish();
    }
}

TEST_F(ExposureGpu, DisabledPublishesZerosAndLeavesEv100) {
    RendererInitDesc d = desc();
    d.exposure_enabled = 1;
    start(d);
    grey(0.5f);
    renderer_set_exposure_ev100(r, 6.0f);
    renderer_exposure_set_enabled(r, 0);
    EXPECT_EQ(state()->reset, 1);
    settle(&camera, 10);
    EXPECT_EQ(renderer_get_exposure_ev100(r), 6.0f);
    EXPECT_FALSE(state()->read_pending);
    const RendererNamedBlock* block = renderer_named_uniform_block(r, fnv1a32_cstr("_QvExposureInput"), 16);
    const u8 zeros[16] = {};
    EXPECT_EQ(memcmp(block->data, zeros, 16), 0);
    EXPECT_NE(renderer_find_storage_buffer(r, fnv1a32_cstr("_QvExposureState")), 0u);

    renderer_exposure_set_enabled(r, 1);
    settle(&camera, 10);
    QvExposureInput in;
    memcpy(&in, block->data, sizeof in);
    EXPECT_EQ(in.enabled, 1u);
    EXPECT_FLOAT_EQ(in.inv_pre_exposure, 1.0f / renderer_get_exposure(r));
    EXPECT_NEAR(renderer_get_exposure_ev100(r), 2.0f, 0.05f);
}

TEST_F(ExposureGpu, CutResetsAndQualityPicksTheMethod) {
    RendererInitDesc d = desc();
    d.exposure_enabled = 1;
    start(d);
    grey(0.5f);
    settle(&camera, 2);
    AutoExposureState* s = state();
    EXPECT_EQ(s->reset, 0);
    EXPECT_EQ(s->method, AUTO_EXPOSURE_HISTOGRAM);
    const u64 histogram = s->histogram_pass.id;
    renderer_broadcast_camera_cut(&r->features, RENDERER_CAMERA_CUT_RESIZE);
    EXPECT_EQ(s->reset, 0);
    renderer_settings_camera_cut(r);
    EXPECT_EQ(s->reset, 1);
    EXPECT_FALSE(s->has_prev_time);

    renderer_set_quality(r, 0);
    EXPECT_EQ(s->method, AUTO_EXPOSURE_AVERAGE);
    EXPECT_NE(s->average_pass.id, 0u);
    settle(&camera, 10);
    EXPECT_GE(s->tile_capacity, 1u);
    EXPECT_NEAR(renderer_get_exposure_ev100(r), 2.0f, 0.05f);  // the averages agree on a flat grey
    renderer_set_quality(r, 2);
    EXPECT_EQ(s->method, AUTO_EXPOSURE_HISTOGRAM);
    EXPECT_EQ(s->histogram_pass.id, histogram);  // made once, kept
}
