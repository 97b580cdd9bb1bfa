// The atmosphere feature through the renderer: start-up and parameter checks, quality and the
// captured environment, neutral answers, and noon and sunset skies against reference images.
#include <math.h>
#include <string.h>

#include <vector>

#include "qv/src/engine/rendering/features/atmosphere.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/sky_frame_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"

namespace {

constexpr u32 kAtmosphereW = SkyFrameTest::kWidth, kAtmosphereH = SkyFrameTest::kHeight;

// start() must come first: it creates the renderer that sun(), state() and sky_state() work on.
// The state accessors look the feature up by name at each call, so tests read live values between
// frames.
class AtmosphereGpu : public SkyFrameTest {
protected:
    // The atmosphere switch on, its parameters left zero (bottom = top): start-up takes the defaults.
    void start(u32 samples = 1) {
        RendererInitDesc d = desc();
        d.sample_count = samples;
        d.atmosphere_enabled = 1;
        r = renderer_init(&d);
        camera = sky_camera();
    }
    // Looks along -z and slightly up: the target is 1 higher over a distance of 10, about 6
    // degrees. The matrices are computed for the size of the frame that is read back.
    static Camera sky_camera() {
        Camera c;
        CameraDesc d = {};
        d.position = vec3{0.0f, 2.0f, 6.0f};
        d.target = vec3{0.0f, 3.0f, -4.0f};
        d.fov = 70.0f;
        camera_init(&c, &d);
        camera_update_matrices(&c, kAtmosphereW, kAtmosphereH);
        return c;
    }
    // The direction is the way the light travels, so a negative y means a sun above the horizon.
    // It is passed on without being normalised, and the call sets a list of exactly one light,
    // which makes the sun light 0.
    void sun(f32 x, f32 y, f32 z, f32 intensity) {
        RendererDirectionalLight l = {};
        l.direction[0] = x;
        l.direction[1] = y;
        l.direction[2] = z;
        l.color[0] = l.color[1] = l.color[2] = 1.0f;
        l.intensity = intensity;
        renderer_set_directional_lights(r, &l, 1);
    }
    AtmosphereState* state() { return feature<AtmosphereState>("qv_atmosphere"); }
    SkyState* sky_state() { return feature<SkyState>("qv_sky"); }
};

TEST_F(AtmosphereGpu, StartUpDefaultsAndRefusedRadii) {
    start();
    ASSERT_NE(renderer_find_feature(&r->features, "qv_atmosphere"), 0u);
    const SkyAtmosphereParams earth = sky_atmosphere_default_params();
    SkyAtmosphereParams p;
    renderer_get_atmosphere_params(&p, r);
    EXPECT_EQ(memcmp(&p, &earth, sizeof p), 0) << "bottom >= top at start-up gives the Earth";
    EXPECT_EQ(renderer_find_lighting_slot_provider(r, RENDERER_LIGHTING_BIT_MAIN_LIGHT),
              renderer_find_feature(&r->features, "qv_atmosphere"));

    // A record whose ground is not below its top is refused and the current one kept.
    until([&] { return state()->sky.sky_view_valid != 0; });
    SkyAtmosphereParams bad = earth;
    // Equal radii are the edge of the rule: 6460 is not below 6460, so this must be refused just
    // like a ground above the top.
    bad.bottom_radius_km = 6460.0f;
    bad.top_radius_km = 6460.0f;
    // Capturing starts right before the call, so the single expected warning can only come from
    // it.
    TestLogCapture log;
    renderer_set_atmosphere_params(r, &bad);
    EXPECT_EQ(log.only(LOG_WARN, "features"), qv_test_msg(ATMOSPHERE_MSG_BAD_RADII, 6460.0f, 6460.0f));
    renderer_get_atmosphere_params(&p, r);
    EXPECT_EQ(memcmp(&p, &earth, sizeof p), 0);
    EXPECT_EQ(state()->sky.dirty, 0u);
    // The next frames stay finite.
    f32 sun_t[3];
    RendererDirectionalLight l = {};
    // Straight down, a sun at the zenith. Colour and intensity stay zero, and the answer is still
    // strictly between 0 and 1: it is the share of light let through, not the light's own colour.
    l.direction[1] = -1.0f;
    renderer_atmosphere_sun_transmittance(sun_t, r, 10.0f, &l);
    for (f32 c : sun_t) EXPECT_TRUE(c > 0.0f && c < 1.0f);

    SkyAtmosphereParams thicker = earth;
    thicker.top_radius_km = 6500.0f;
    renderer_set_atmosphere_params(r, &thicker);
    renderer_get_atmosphere_params(&p, r);
    EXPECT_EQ(p.top_radius_km, 6500.0f);
    // An accepted record marks the tables dirty at once, with no frame in between; the rebuild is
    // left to a later frame.
    EXPECT_EQ(state()->sky.dirty, 1u);

    // Disabled: the sun goes through untouched and the volume and SH are not handed out.
    renderer_set_atmosphere_enabled(r, 0);
    EXPECT_FALSE(renderer_atmosphere_enabled(r));
    renderer_atmosphere_sun_transmittance(sun_t, r, 10.0f, &l);
    for (f32 c : sun_t) EXPECT_EQ(c, 1.0f);
    EXPECT_EQ(renderer_get_atmosphere_sh_buffer(r), 0u);
    // The transmittance table is still handed out while the feature is disabled, unlike the SH
    // buffer.
    EXPECT_NE(renderer_get_atmosphere_transmittance_lut(r), 0u);
    EXPECT_EQ(sky_state()->irradiance_on, 0u);
}

// As the main-light source the atmosphere colours light 0 by the sun's transmittance and
// visibility: a low sun reaches the scene reddened and dimmed, a sun below the horizon not at all.
TEST_F(AtmosphereGpu, TheSunIsColouredByTheAtmosphere) {
    start();
    struct Case {
        f32 dir_y;
        // With z at -1 the three suns stand 45 degrees above the horizon, about 1.7 degrees above
        // it, and about 11 degrees below it. The order matters, because each visible case is
        // compared with the one before.
        b32 below;
    } cases[] = {{-1.0f, 0}, {-0.03f, 0}, {0.2f, 1}};
    // Above any possible transmittance, so the first case passes the comparison and sets the real
    // starting value.
    f32 previous_blue = 2.0f;
    for (const Case& c : cases) {
        sun(0.0f, c.dir_y, -1.0f, 3.0f);
        // The condition holds at once; the call is here to get the new light through a frame and
        // into the scene block.
        until([] { return true; });
        const u32* scene = renderer_scene_block(r);
        f32 rgb[3];
        // The colour of light 0 starts four words into its entry. The words are copied as bytes
        // because the block is an array of u32.
        memcpy(rgb, &scene[RENDERER_SCENE_WORD_LIGHTS + 4], sizeof rgb);
        if (c.below) {
            for (f32 v : rgb) EXPECT_EQ(v, 0.0f) << c.dir_y;
            continue;
        }
        EXPECT_GT(rgb[0], rgb[2]) << "red passes more than blue, sun y " << c.dir_y;
        EXPECT_LT(rgb[2], previous_blue) << "lower suns are dimmer";
        // The light is white with intensity 3, so a red of at most 1 also shows that the intensity
        // is not multiplied into these words.
        EXPECT_LE(rgb[0], 1.0f);
        previous_blue = rgb[2];
    }
}

// Callers need not check whether the feature exists: without it the setters do nothing, texture
// and buffer getters return 0, the parameters read as the Earth's and the sun passes with a factor
// of 1.
TEST_F(AtmosphereGpu, WithoutTheFeatureTheFunctionsAnswerNeutralValues) {
    start();
    renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_atmosphere"));
    // Zeroed first, as is t below, so a getter that wrote nothing would fail the comparison.
    SkyAtmosphereParams p = {};
    renderer_get_atmosphere_params(&p, r);
    const SkyAtmosphereParams earth = sky_atmosphere_default_params();
    EXPECT_EQ(memcmp(&p, &earth, sizeof p), 0);
    renderer_set_atmosphere_params(r, &earth);
    renderer_set_atmosphere_enabled(r, 1);
    renderer_set_atmosphere_material(r, 5);
    EXPECT_FALSE(renderer_atmosphere_enabled(r));
    EXPECT_EQ(renderer_get_atmosphere_transmittance_lut(r), 0u);
    EXPECT_EQ(renderer_get_atmosphere_multi_scattering_lut(r), 0u);
    EXPECT_EQ(renderer_get_atmosphere_sky_view_lut(r), 0u);
    EXPECT_EQ(renderer_get_atmosphere_aerial_lut(r), 0u);
    EXPECT_EQ(renderer_get_atmosphere_sh_buffer(r), 0u);
    RendererDirectionalLight l = {};
    l.direction[1] = -1.0f;
    f32 t[3] = {0, 0, 0};
    renderer_atmosphere_sun_transmittance(t, r, 0.0f, &l);
    for (f32 c : t) EXPECT_EQ(c, 1.0f);
}

TEST_F(AtmosphereGpu, QualityTwoCapturesAnEnvironmentOverTheStaticOne) {
    start();
    sun(0.3f, -0.8f, -0.5f, 4.0f);
    // Six faces of one RGBA texel each, 24 bytes in one flat colour.
    const u8 faces[24] = {50, 60, 70, 255, 50, 60, 70, 255, 50, 60, 70, 255,
                          50, 60, 70, 255, 50, 60, 70, 255, 50, 60, 70, 255};
    cube = gpu_make_cubemap_rgba8(faces, 1, 0);
    RendererSceneSettings s = {};
    s.env_cubemap = cube;
    s.env_intensity = 1.0f;
    renderer_set_scene_settings(r, &s);
    renderer_set_quality(r, 1);
    // last_source holds the id of the cube the image-based lighting was last made from, so it
    // tells the static and the captured environment apart.
    until([&] { return sky_state()->ibl.last_source == gpu_texture_id(cube); });
    EXPECT_EQ(state()->sky.capture.generation, 0u) << "no capture at quality 1";
    EXPECT_EQ(state()->captures, 0u);
    EXPECT_EQ(state()->sky.sky_view_width, 192u);

    renderer_set_quality(r, 2);
    until([&] { return state()->captured != 0; });
    // One more frame after the capture is reported, before checking that the sky feature has taken
    // the new cube as its source.
    frame_read(frame_desc());
    ASSERT_NE(state()->sky.capture.generation, 0u);
    EXPECT_EQ(sky_state()->ibl.last_source, gpu_texture_id(state()->sky.capture)) << "the captured cube lights the scene";
    // Matches the sun's intensity of 4, not the env_intensity of 1 given with the static cube.
    EXPECT_EQ(renderer_get_environment(r).specular_intensity, 4.0f);
    const u32 captures = state()->captures;
    frame_read(frame_desc());
    EXPECT_EQ(state()->captures, captures) << "an unchanged sky is not captured again";
    // The direction is the same as before, so going from 4 to 5 has to be enough to cause one new
    // capture, and exactly one.
    sun(0.3f, -0.8f, -0.5f, 5.0f);  // the light's colour alone changes
    frame_read(frame_desc());
    EXPECT_EQ(state()->captures, captures + 1);
    EXPECT_NE(renderer_get_atmosphere_aerial_lut(r), 0u);

    // Back at quality 0 the capture goes away and the static environment comes back.
    renderer_set_quality(r, 0);
    until([&] { return sky_state()->ibl.last_source == gpu_texture_id(cube); });
    EXPECT_EQ(state()->sky.sky_view_width, 96u);
    EXPECT_EQ(state()->sky.capture.generation, 0u);
}

// The name serves twice: as the suffix of the test and as the name of the reference image.
struct SkyCase {
    const char* name;
    f32 direction[3];
    f32 intensity;
    u32 samples;
};

class AtmosphereFrames : public AtmosphereGpu, public testing::WithParamInterface<SkyCase> {};

TEST_P(AtmosphereFrames, SkyMatchesItsReference) {
    const SkyCase& c = GetParam();
    start(c.samples);
    // Quality 2 is needed here, since the wait below is for a captured environment and quality 1
    // makes none.
    renderer_set_quality(r, 2);
    LitScene scene(1);
    scene.shapes = {LitShape{1, vec3{2.2f, 1.2f, 0.0f}, vec3{0.9f, 0.9f, 0.9f}, {0.55f, 0.55f, 0.55f}, 0.0f, 0.5f}};
    scene.build(r);
    sun(c.direction[0], c.direction[1], c.direction[2], c.intensity);
    renderer_set_exposure_ev100(r, 0.0f);
    const std::vector<u8> px = until([&] { return state()->captured != 0; });
    // Not black, not white: the sky varies over the picture.
    u32 lo = 255, hi = 0;
    // Looks at the third byte of each RGBA pixel, blue. A flat picture of value 200 would pass the
    // first bound and fail the second, because hi - lo would be 0.
    for (u32 i = 0; i < kAtmosphereW * kAtmosphereH; ++i) {
        lo = std::min<u32>(lo, px[i * 4 + 2]);
        hi = std::max<u32>(hi, px[i * 4 + 2]);
    }
    EXPECT_GT(hi, 60u);
    EXPECT_GT(hi - lo, 20u);
    rendering_expect_reference(px, kAtmosphereW, kAtmosphereH, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Sky, AtmosphereFrames,
    testing::Values(SkyCase{"atmosphere_noon_1x", {0.3f, -1.0f, -0.4f}, 6.0f, 1},
                    SkyCase{"atmosphere_noon_4x", {0.3f, -1.0f, -0.4f}, 6.0f, 4},
                    SkyCase{"atmosphere_sunset_1x", {0.0f, -0.06f, 1.0f}, 12.0f, 1},
                    SkyCase{"atmosphere_sunset_4x", {0.0f, -0.06f, 1.0f}, 12.0f, 4}),
    [](const testing::TestParamInfo<SkyCase>& i) { return std::string(i.param.name); });

}  // namespace
