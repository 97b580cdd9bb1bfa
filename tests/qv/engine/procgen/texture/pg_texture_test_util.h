// Shared set-up of the procedural texture tests: lavapipe, one headless device per process, a
// lane context for scratch memory, a test material pipeline and read-back helpers.
#pragma once

#include <math.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pg_texture_test_shaders.h"
#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/procgen/texture/pg_bake.h"
#include "qv_shaders.h"
#include "tests/support/lane_context.h"
#include "tests/support/lavapipe.h"
#include "tests/support/qv_test.h"

class PgGpuTest : public testing::Test {
protected:
    static GpuDeviceState* device() {
        static GpuDeviceState* d = [] {
            test_use_lavapipe();
            tctx_set(test_lane_context());
            setenv("LOCALAPPDATA", qv_test_make_temp_dir("pg_gpu").c_str(), 1);
            GpuInitDesc desc = {};
            return gpu_init(&desc);
        }();
        return d;
    }
    void SetUp() override { ASSERT_NE(device(), nullptr) << "no Vulkan device (is mesa-vulkan-drivers installed?)"; }

    // The test material's pipeline, prepared for the surface pair.
    static GpuPipeline surface_pipeline() {
        GpuPipelineDesc d = {};
        d.name = "pg test surface";
        d.vs_code = qv_shaders_fullscreen_vs;
        d.fs_code = pg_texture_test_shaders_test_surface_ps;
        pg_bake_surface_desc_preset(&d);
        return gpu_make_pipeline_counted(&d);
    }

    // Level `mip` of a texture, bytes_per_texel per texel.
    static std::vector<u8> read(GpuTexture t, u32 mip, u32 size, u32 bytes_per_texel) {
        const u32 s = size >> mip ? size >> mip : 1;
        std::vector<u8> out((size_t)s * s * bytes_per_texel);
        EXPECT_TRUE(gpu_read_texture(t, mip, 0, out.data(), (u32)out.size())) << "mip " << mip;
        return out;
    }
};

inline f32 srgb_to_linear(u8 v) {
    const f32 c = (f32)v / 255.f;
    return c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
}
inline f32 linear_to_srgb(f32 c) { return c <= 0.0031308f ? c * 12.92f : 1.055f * powf(c, 1.f / 2.4f) - 0.055f; }

// Checks every level below the first against a box filter of the level above (in linear light
// for sRGB channels), within `tolerance` byte steps.
inline void expect_box_chain(const std::vector<std::vector<u8>>& levels, u32 size, u32 channels, bool srgb_rgb,
                             int tolerance, const char* what) {
    for (size_t k = 1; k < levels.size(); ++k) {
        const u32 src = size >> (k - 1), dst = size >> k;
        int worst = 0;
        for (u32 y = 0; y < dst; ++y)
            for (u32 x = 0; x < dst; ++x)
                for (u32 c = 0; c < channels; ++c) {
                    const bool srgb = srgb_rgb && c < 3;
                    f32 sum = 0;
                    for (u32 dy = 0; dy < 2; ++dy)
                        for (u32 dx = 0; dx < 2; ++dx) {
                            const u8 v = levels[k - 1][((size_t)(y * 2 + dy) * src + x * 2 + dx) * channels + c];
                            sum += srgb ? srgb_to_linear(v) : (f32)v / 255.f;
                        }
                    f32 want = sum * 0.25f;
                    if (srgb) want = linear_to_srgb(want);
                    const int diff = abs((int)levels[k][((size_t)y * dst + x) * channels + c] - (int)lroundf(want * 255.f));
                    worst = diff > worst ? diff : worst;
                }
        EXPECT_LE(worst, tolerance) << what << " level " << k;
    }
}
