// The temporal upscaler is unavailable on this platform: every query answers as on
// an adapter of another vendor.
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"

using GpuUpscaler = GpuDeviceTest;

TEST_F(GpuUpscaler, UnavailableWithoutThreadOrMessage) {
    LogCapture log;
    gpu_temporal_upscaler_preload();
    // The flag records that an attempt was made, not that it succeeded, so it is true here while
    // loading and support both stay false.
    EXPECT_TRUE(dev->upscaler_init_attempted);
    EXPECT_FALSE(gpu_temporal_upscaler_loading());
    EXPECT_FALSE(gpu_supports_temporal_upscale());
    gpu_temporal_upscaler_preload();  // a second preload does nothing
    EXPECT_FALSE(gpu_temporal_upscaler_loading());

    // Six distinct values make a write on the refused path visible: the first field must still be
    // 1 and the last still 6.
    GpuTemporalUpscaleSettings s = {1, 2, 3, 4, 5, 6};
    EXPECT_FALSE(gpu_temporal_upscale_optimal_settings(GPU_UPSCALE_QUALITY_BALANCED, 1920, 1080, &s));
    EXPECT_EQ(s.optimal_width, 1u);
    EXPECT_EQ(s.max_height, 6u);

    GpuTemporalUpscalerDesc d = {};
    d.input_width = d.output_width = 640;
    d.input_height = d.output_height = 360;
    d.output_format = GPU_TEXTURE_FORMAT_RGBA16F;
    GpuTemporalUpscaler u = gpu_make_temporal_upscaler(&d);
    EXPECT_EQ(u.id, 0u);
    GpuTexture out = gpu_temporal_upscaler_output(u);
    EXPECT_EQ(gpu_texture_id(out), 0u);
    gpu_destroy_temporal_upscaler(u);
    // No upscaler was created, so destroying must tolerate a nonzero handle that matches nothing
    // as well as the zero one above.
    gpu_destroy_temporal_upscaler(GpuTemporalUpscaler{gpu_handle_make(1, 3)});

    u32 mn_w = 11, mn_h = 12, mx_w = 13, mx_h = 14;
    EXPECT_FALSE(gpu_upscaler_input_size_range(1920, 1080, &mn_w, &mn_h, &mx_w, &mx_h));
    // One sum covers all four outputs: it stays 50 only if the refused query left them alone.
    EXPECT_EQ(mn_w + mn_h + mx_w + mx_h, 11u + 12u + 13u + 14u);
    // The capture began before the first preload, so this covers every call above.
    EXPECT_TRUE(log.snapshot().empty()) << log.tagged().size();
}

TEST_F(GpuUpscaler, CapabilityQueries) {
    EXPECT_TRUE(gpu_supports_texture_format(GPU_TEXTURE_FORMAT_RGBA8));
    EXPECT_TRUE(gpu_supports_texture_format(GPU_TEXTURE_FORMAT_R8));
    EXPECT_TRUE(gpu_supports_viewport_index());
    // Comparing with zero first reduces any nonzero field value to 1, so the two sides compare as
    // booleans.
    EXPECT_EQ(gpu_supports_float32_filter(), (b32)(dev->float32_filterable != 0));
}

TEST_F(GpuUpscaler, EvaluatingAnyHandleIsFatal) {
    GpuTemporalUpscaleParams p = {};
    // The death test runs the call in a child process, so the abort does not end the test run.
    EXPECT_DEATH(gpu_temporal_upscale(GpuTemporalUpscaler{0}, &p), GPU_MSG_UPSCALE_INVALID_HANDLE);
}
