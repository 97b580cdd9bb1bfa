// The skybox image-based-lighting back end on the test device: the IBL cube's mips and their
// roughness, the rebuild only for a new source, and prefiltered texels against the CPU GGX
// reference.
#include <math.h>

#include <chrono>
#include <thread>
#include <vector>

#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/lighting_skybox.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/sky_test_util.h"
#include "tests/support/lavapipe.h"

namespace {

// The test environment: a smooth function of the direction, in [0.1, 0.9] per channel.
void gradient(const f32 d[3], f32 rgb[3]) {
    // The direction must have unit length, or the result leaves that range. Straight along +x it
    // gives (0.9, 0.5, 0.5), so the three axes can be told apart by colour.
    for (u32 k = 0; k < 3; ++k) rgb[k] = 0.5f + 0.4f * d[k];
}

// An RGBA8 cube of the gradient, size x size a face.
GpuTexture gradient_cube(u32 size) {
    // Faces follow one another, each stored row by row with four bytes a texel; for size 32 that
    // is 6 x 32 x 32 x 4 = 24576 bytes.
    std::vector<u8> px((size_t)6 * size * size * 4);
    for (u32 f = 0; f < 6; ++f)
        for (u32 y = 0; y < size; ++y)
            for (u32 x = 0; x < size; ++x) {
                f32 d[3], rgb[3];
                ibl_cube_texel_direction(d, f, x, y, size);
                // The texel direction is scaled to unit length here because gradient does not do
                // it itself.
                const f32 l = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (f32& c : d) c /= l;
                gradient(d, rgb);
                u8* t = &px[(((size_t)f * size + y) * size + x) * 4];
                // Adding 0.5 rounds to the nearest step, so 0.5 is stored as 128. The error is at
                // most half a step, about 0.002, which at the darkest value of 0.1 is already
                // close to the 2 % the prefilter test allows.
                for (u32 k = 0; k < 3; ++k) t[k] = (u8)(rgb[k] * 255.0f + 0.5f);
                t[3] = 255;
            }
    return gpu_make_cubemap_rgba8(px.data(), size, 0);
}

// The fixture owns the skybox and one source cube. Both go before the base class's TearDown runs,
// so a test may stop at a failed assertion without cleaning up; a further texture made inside a
// test must be destroyed there.
class LightingSkyboxGpu : public GpuDeviceTest {
protected:
    void TearDown() override {
        lighting_skybox_destroy(&sky);
        // A generation of 0 means the test made no source, as in the test of the default record.
        if (source.generation) gpu_destroy_texture(source);
        GpuDeviceTest::TearDown();
    }
    // Frames until the update builds (pipelines compile in the background on this device).
    b32 build(LightingSkyboxSource s) {
        // Each attempt is a whole frame, since the update records its work between begin and end.
        // It returns 0 until the build can be recorded, and the loop gives up at the deadline, so
        // callers assert the result.
        const auto until = test_gpu_ready_deadline();
        while (std::chrono::steady_clock::now() < until) {
            gpu_begin_frame();
            const b32 ok = lighting_skybox_update(&sky, s);
            gpu_end_frame();
            // The result is looked at only after the frame has ended, so success does not leave a
            // frame open.
            if (ok) return 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }
    LightingSkybox sky = {};
    GpuTexture source = {};
};

TEST_F(LightingSkyboxGpu, DefaultRecordMipsAndRoughness) {
    // Size and samples stay 0, which selects the defaults checked below: 256 texels a side and 64
    // samples.
    LightingSkyboxDesc d = {};
    d.no_preview = 1;
    lighting_skybox_init(&sky, &d);
    EXPECT_EQ(sky.size, 256u);
    EXPECT_EQ(sky.samples, 64u);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(sky.cube, &info));
    EXPECT_EQ(info.width, 256u);
    ASSERT_EQ(info.mip_count, 5u);
    // These values r satisfy r x (1.7 - 0.7 r) = mip / 4. For mip 1, 0.157 x 1.59 is about 0.25;
    // the last mip reaches exactly 1.
    const f32 roughness[5] = {0.0f, 0.157f, 0.342f, 0.579f, 1.0f};
    for (u32 i = 0; i < 5; ++i) EXPECT_NEAR(lighting_skybox_mip_roughness(i, 5), roughness[i], 1e-3f) << i;
    EXPECT_EQ(lighting_skybox_mip_roughness(0, 1), 0.0f);  // a single mip is mirror-sharp
    EXPECT_FALSE(sky.chain.generation);                     // the chain waits for a source
}

TEST_F(LightingSkyboxGpu, PrefilterMatchesGgxAndRebuildsOnlyForNewSources) {
    const u32 size = 32;
    LightingSkyboxDesc d = {};
    d.size = size;
    d.no_preview = 1;
    lighting_skybox_init(&sky, &d);
    source = gradient_cube(size);
    ASSERT_TRUE(build({gpu_texture_id(source), 0}));
    // The count serves as the measure of work: 11 after the first build, still 11 when the same
    // source comes again, and 22 after a second source.
    const u32 after_build = sky.dispatch_count;
    EXPECT_EQ(after_build, 6u + 1u + 4u);  // chain 32..1, mip 0, mips 1..4
    gpu_begin_frame();
    EXPECT_TRUE(lighting_skybox_update(&sky, {gpu_texture_id(source), 0}));
    gpu_end_frame();
    EXPECT_EQ(sky.dispatch_count, after_build);  // the same source: nothing recorded
    // The cube is read back below, so the GPU must have finished the build first.
    gpu_wait_idle();

    // Texels of every mip, on two faces, against the reference (2 % of the value).
    f32 worst = 0.0f;
    for (u32 mip = 0; mip < 5; ++mip) {
        const u32 face_size = size >> mip;
        const f32 rough = lighting_skybox_mip_roughness(mip, 5);
        for (u32 face : {0u, 2u}) {
            std::vector<u16> texels((size_t)face_size * face_size * 4);
            // The texels are half floats, two bytes for each of four channels, and the size is
            // passed in bytes.
            ASSERT_TRUE(gpu_read_texture(sky.cube, mip, face, texels.data(), (u32)(texels.size() * 2))) << mip;
            // At most 16 texels a face are compared: the 32-texel face steps by 8, while faces of
            // 4 and 2 are read in full. This keeps the slow reference integral affordable.
            const u32 step = face_size > 4 ? face_size / 4 : 1;
            for (u32 y = 0; y < face_size; y += step)
                for (u32 x = 0; x < face_size; x += step) {
                    f32 n[3];
                    ibl_cube_texel_direction(n, face, x, y, face_size);
                    const f32 l = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                    for (f32& c : n) c /= l;
                    f32 want[3];
                    // Mip 0 has roughness 0 and is compared with the environment itself; the
                    // rougher mips need the integral over the GGX lobe.
                    if (mip == 0) gradient(n, want);
                    else sky_test_ggx_reference(want, n, rough, gradient, 48);
                    for (u32 k = 0; k < 3; ++k) {
                        const f32 got = sky_test_half(texels[((size_t)y * face_size + x) * 4 + k]);
                        // Dividing is fine here because the environment never falls below 0.1, and
                        // neither does an average of it.
                        const f32 err = fabsf(got - want[k]) / want[k];
                        worst = std::max(worst, err);
                        EXPECT_LE(err, 0.02f) << "mip " << mip << " face " << face << " texel " << x << "," << y
                                              << " channel " << k << ": " << got << " vs " << want[k];
                    }
                }
        }
    }
    RecordProperty("worst_relative_error", std::to_string(worst));

    // A new source rebuilds the whole cube in one frame, reusing the chain.
    const GpuTexture chain = sky.chain;
    // This cube is a local and not the fixture's source, which still holds the first one. It is
    // therefore destroyed at the end of the test, after the wait, when the GPU no longer uses it.
    GpuTexture second = gradient_cube(size);
    ASSERT_TRUE(build({gpu_texture_id(second), 0}));
    EXPECT_EQ(sky.dispatch_count, 2 * after_build);
    EXPECT_EQ(gpu_texture_id(sky.chain), gpu_texture_id(chain));
    gpu_wait_idle();
    gpu_destroy_texture(second);
}

// The preview draws the prefiltered cube's mip 0: a constant environment fills the target with it.
TEST_F(LightingSkyboxGpu, PreviewShowsTheCube) {
    LightingSkyboxDesc d = {};
    d.size = 16;
    // The preview pipeline is made for this colour format, so it has to match the target's format
    // below.
    d.preview_color_format = GPU_TEXTURE_FORMAT_RGBA8;
    lighting_skybox_init(&sky, &d);
    ASSERT_NE(sky.preview.generation, 0u);
    const u8 rgb[4] = {40, 120, 200, 255};
    std::vector<u8> faces(6 * 4 * 4 * 4);
    for (u32 i = 0; i < 6 * 16; ++i) memcpy(&faces[i * 4], rgb, 4);
    source = gpu_make_cubemap_rgba8(faces.data(), 4, 0);
    ASSERT_TRUE(build({gpu_texture_id(source), 0}));
    GpuRenderTargetDesc td = {};
    td.name = "test: preview";
    td.width = td.height = 8;
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA8;
    GpuRenderTarget rt = gpu_make_render_target(&td);
    const f32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const auto until = test_gpu_ready_deadline();
    // Waiting for the build does not cover the preview's own pipeline, which is waited for
    // separately. If the deadline passes first, the test goes on and the pixel checks decide.
    while (gpu_pipeline_status(sky.preview) != GPU_PIPELINE_READY && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gpu_begin_frame();
    GpuPassDesc pass = {};
    pass.render_target = rt;
    gpu_begin_pass(&pass);
    lighting_skybox_draw_preview(&sky, identity);
    gpu_end_pass();
    // The read is queued in the same frame, after the pass has ended, and its result is fetched
    // only once the GPU is idle.
    gpu_queue_render_target_read(rt, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> px(8 * 8 * 4);
    u32 w = 0, h = 0;
    ASSERT_TRUE(gpu_get_render_target_read(rt, px.data(), &w, &h));
    // A margin of 2 steps allows for rounding on the way from bytes through the filtered cube and
    // back to bytes. Alpha is not compared.
    for (u32 i = 0; i < 64; ++i)
        for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(px[i * 4 + c], rgb[c], 2) << i;
    gpu_destroy_render_target(rt);
}

}  // namespace
