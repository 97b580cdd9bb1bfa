// The sky tests' renderer: a 256 x 144 sRGB output, a camera of the test's choosing, frames of a
// fixed time step, and frames drawn until the pipelines are compiled and a condition holds.
//
//   class MySky : public SkyFrameTest {};
//   TEST_F(MySky, X) { r = renderer_init(&d); camera = ...; px = until([&] { return built(); }); }
#pragma once

#include <math.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/support/lavapipe.h"

// A 4 x 4 cube whose every texel is rgb (linear RGBA8).
inline GpuTexture sky_constant_cube(const u8 rgb[3]) {
    std::vector<u8> faces(6 * 4 * 4 * 4);
    for (u32 i = 0; i < 6 * 16; ++i) {
        for (u32 c = 0; c < 3; ++c) faces[i * 4 + c] = rgb[c];
        faces[i * 4 + 3] = 255;
    }
    return gpu_make_cubemap_rgba8(faces.data(), 4, 0);
}

// The exposure the sky tests render at, and the linear scale an exposure value sets.
inline constexpr f32 kSkyTestEv100 = 0.0f;
inline f32 sky_test_exposure(f32 ev100) { return 0.8333333f / exp2f(ev100); }

class SkyFrameTest : public RendererOutputTest {
public:
    static constexpr u32 kWidth = 256, kHeight = 144;

protected:
    explicit SkyFrameTest(f32 frame_step = 1.0f / 60.0f)
        : RendererOutputTest(kWidth, kHeight, GPU_TEXTURE_FORMAT_RGBA8_SRGB), frame_step(frame_step) {}
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        if (cube.generation) gpu_destroy_texture(cube);
        RendererOutputTest::TearDown();
    }
    RendererFrameDesc frame_desc() {
        RendererFrameDesc f = {};
        f.camera = &camera;
        f.clear_alpha = 1.0f;
        clock += frame_step;  // the game's clock: one step further each frame
        f.frame_time = clock;
        return f;
    }
    // Frames until the pipelines are compiled and `done` holds; then the next frame's pixels.
    template <typename F>
    std::vector<u8> until(F done) {
        std::vector<u8> px;
        const auto limit = test_gpu_ready_deadline();
        do {
            px = frame_read(frame_desc());
            if (renderer_pipelines_ready(r) && done()) return frame_read(frame_desc());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < limit);
        ADD_FAILURE() << "the frame never got ready";
        return px;
    }
    // The state record of a live feature, null without it.
    template <typename T>
    T* feature(const char* name) {
        return (T*)renderer_get_feature_data(&r->features, renderer_find_feature(&r->features, name));
    }

    Camera camera;
    GpuTexture cube = {};  // a test's environment cube, destroyed at tear-down
    f32 frame_step;
    f32 clock = 0.0f;  // seconds, the frames' frame_time
};
