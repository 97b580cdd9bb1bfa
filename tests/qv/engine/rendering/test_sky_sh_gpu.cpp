// The sky's diffuse light through the renderer's own frame: with sky irradiance on, the lit
// surfaces take their diffuse ambient light from the nine coefficients published as "_QvSkySh"
// (here by a small feature of the test, as the atmosphere does), every interior pixel of the lit
// scene against the CPU evaluation of the harmonics' irradiance, over normals up, toward the eye
// and sideways; with irradiance off the coefficients light nothing.
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/sh9_reference.h"

namespace {

constexpr u32 kSkyShW = 256, kSkyShH = 144;

// Coefficients of a sky brighter above than below, warmer on one side, with every band in use.
constexpr f32 kSh[9][4] = {{2.0f, 1.8f, 1.5f, 0}, {0.8f, 0.7f, 0.9f, 0},    {0.3f, -0.2f, 0.1f, 0},
                           {-0.4f, 0.3f, 0.2f, 0}, {0.2f, 0.1f, -0.1f, 0},  {-0.1f, 0.2f, 0.1f, 0},
                           {0.15f, 0.1f, 0.05f, 0}, {0.1f, -0.1f, 0.2f, 0}, {-0.2f, 0.1f, 0.1f, 0}};
constexpr f32 kIrradiance[3] = {1.0f, 0.9f, 0.8f};  // the sun illuminance the harmonics are per unit of

class SkyShFrame : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    SkyShFrame() : RendererOutputTest(kSkyShW, kSkyShH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kSkyShW, kSkyShH);
        RendererInitDesc d = desc();
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.gbuffer_enabled = GetParam();
        r = renderer_init(&d);
        if (GetParam()) renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_taa"));
        scene.light_count = 0;  // the sky's light alone
        scene.build(r);
        scene.light(r);
        RendererSceneSettings s = {};  // no uniform ambient: no specular light without an environment
        renderer_set_scene_settings(r, &s);
        sh = render_storage_buffer(sizeof kSh, 16, kSh, 0, "test: sky SH");
        RendererFeatureDesc f = {};
        f.name = "test_sky_sh";
        const RendererFeatureHandle h = renderer_add_feature(&r->features, &f);
        ASSERT_NE(h, 0u);
        renderer_feature_publish_buffer(&r->features, h, "_QvSkySh", sh.id);
        frames_until_ready(lit_frame_desc(&camera));
    }
    void TearDown() override {
        if (r) renderer_destroy(r);
        r = nullptr;
        gpu_wait_idle();
        if (sh.id) gpu_destroy_buffer(sh);
        RendererOutputTest::TearDown();
    }

    Camera camera;
    LitScene scene;
    GpuBuffer sh = {};
};

TEST_P(SkyShFrame, DiffuseSkyLightIsTheHarmonicsIrradiance) {
    renderer_set_sky_irradiance(r, 1, kIrradiance);
    const std::vector<u8> px = frame_read(lit_frame_desc(&camera));
    const f32 exposure = 0.8333333f / exp2f(scene.ev100);
    // Pixels compared whose normal is mostly up (+y), toward the camera (+z) and sideways (x).
    u32 up = 0, front = 0, side = 0, wrong = 0, lit = 0;
    f32 worst = 0.0f;
    for (u32 y = 0; y < kSkyShH; ++y)
        for (u32 x = 0; x < kSkyShW; ++x) {
            const LitScene::Expect e = scene.expect(camera, x, y, kSkyShW, kSkyShH);
            if (!e.interior) continue;
            const LitShape& s = scene.shapes[(u32)e.shape];
            vec3 p, n;
            i32 face = -1;
            scene.trace(camera, (f32)x + 0.5f, (f32)y + 0.5f, kSkyShW, kSkyShH, &p, &n, &face);
            const f32 normal[3] = {n.x, n.y, n.z};
            const vec3 v = {camera.pos.x - p.x, camera.pos.y - p.y, camera.pos.z - p.z};
            const f32 vl = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
            const f32 nv = fmaxf((n.x * v.x + n.y * v.y + n.z * v.z) / vl, 1e-4f);
            const f32 rough = fmaxf(1.0f - s.smoothness, 0.045f);
            f32 e_sh[3];
            sh9_reference_irradiance(kSh, normal, e_sh);
            if (fabsf(n.y) > 0.9f) ++up;
            else if (n.z > 0.9f) ++front;
            else if (fabsf(n.x) > 0.8f) ++side;
            for (u32 c = 0; c < 3; ++c) {
                const f32 f0 = 0.04f + (e.base[c] - 0.04f) * s.metallic, diffuse = e.base[c] * (1.0f - s.metallic);
                const f32 fa = f0 + (fmaxf(1.0f - rough, f0) - f0) * powf(1.0f - nv, 5.0f);
                f32 want = diffuse * (1.0f - fa) * e_sh[c] * exposure * kIrradiance[c];
                want = want > 1.0f ? 1.0f : want;
                const f32 got = lit_pixel_linear(px, kSkyShW, x, y, c);
                const f32 got_byte = (f32)px[((size_t)y * kSkyShW + x) * 4 + c];
                const f32 diff_bytes = fabsf(got_byte - lit_linear_to_srgb(want) * 255.0f);
                // The HDR target keeps 6 mantissa bits in red and green, 5 in blue, and the output
                // rounds to its nearest byte; the spheres' tessellated normals stray from the
                // analytic ones by up to 2 % of the light.
                const f32 step = (c == 2 ? 1.0f / 32.0f : 1.0f / 64.0f) + (s.sphere ? 0.02f : 0.0f);
                const f32 byte_step = lit_srgb_to_linear((got_byte + 1.0f) / 255.0f) - lit_srgb_to_linear(got_byte / 255.0f);
                if (!(fabsf(got - want) <= step * want + 0.5f * byte_step || diff_bytes <= 1.0f) && wrong++ < 3)
                    ADD_FAILURE() << "at " << x << "," << y << " (normal " << n.x << "," << n.y << "," << n.z
                                  << ") channel " << c << ": want " << want << ", got " << got;
                if (diff_bytes > worst) worst = diff_bytes;
                lit += want > 0.05f;
            }
        }
    EXPECT_EQ(wrong, 0u) << "worst " << worst << " sRGB steps";
    EXPECT_GT(up, 1000u);
    EXPECT_GT(front, 200u);
    EXPECT_GT(side, 20u);
    EXPECT_GT(lit, (up + front + side) / 2);

    // Without sky irradiance the harmonics light nothing: no light, no ambient, a black scene.
    renderer_set_sky_irradiance(r, 0, nullptr);
    const std::vector<u8> off = frame_read(lit_frame_desc(&camera));
    u32 bright = 0;
    for (u32 y = 0; y < kSkyShH; ++y)
        for (u32 x = 0; x < kSkyShW; ++x)
            if (scene.expect(camera, x, y, kSkyShW, kSkyShH).hit && off[((size_t)y * kSkyShW + x) * 4 + 1] > 2) ++bright;
    EXPECT_EQ(bright, 0u);
}

INSTANTIATE_TEST_SUITE_P(Frame, SkyShFrame, testing::Values(0u, 1u),
                         [](const testing::TestParamInfo<u32>& i) { return std::string(i.param ? "Gbuffer" : "Plain"); });

}  // namespace
