// The renderer's frame settings, named uniform blocks and the lighting block, its services
// (asset textures, transient targets, the overlay), the render size and the view modes.
#include <math.h>
#include <stddef.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qv/src/engine/assets/asset_system.h"
#include "qv/src/engine/assets/texture_blob.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/gpu/gpu_upscaler.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_view_draw.h"
#include "qv/src/engine/rendering/renderer_view_modes.h"
#include "qv/src/entrypoint/qv_engine.h"
#include "qv/src/lib/json_parser.h"
#include "tests/qv/engine/gpu/gpu_test_util.h"
#include "tests/qv/engine/rendering/blob_bytes.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "tests/qv/engine/rendering/renderer_test_rows.h"
#include "tests/support/log_capture.h"
#include "tests/support/message_text.h"
#include "tests/support/lavapipe.h"

namespace {

// Short names for the fixture's output size. The assertions compare the renderer's output and
// render sizes with them, so a change of the fixture's size carries through, halves such as
// kSettingsW / 2 included.
constexpr u32 kSettingsW = RendererOutputTest::kOutputWidth, kSettingsH = RendererOutputTest::kOutputHeight;

// Fixture for the tests that need a live renderer. The body of a test calls start() itself,
// because the init description often has to be changed first. The tests then read r->settings and
// r->view directly to see what a public call stored, and use the helpers below to add features,
// look up blocks and read scene words as floats.
class RendererSettings : public RendererOutputTest {
protected:
    // Hides the base's start, so the base call has to be qualified: written as a plain start(d) it
    // would call itself without end. The base call leaves the new renderer in r, which a test may
    // also use from the return value.
    Renderer* start(const RendererInitDesc& d) {
        RendererOutputTest::start(d);
        return r;
    }
    Renderer* start() { return start(desc()); }
    // Draws one frame with a zeroed description, so without a camera. It hides the base's frame as
    // well, which is why the test that passes cameras calls RendererOutputTest::frame by its full
    // name.
    void frame() { RendererOutputTest::frame(RendererFrameDesc{}); }
    // A feature that is active while *active is set (null: always).
    RendererFeatureHandle feature(const char* name, u32 lighting_slots = 0, b32* active = nullptr) {
        RendererFeatureDesc d = {};
        d.name = name;
        d.lighting_slots = lighting_slots;
        d.user_data = active;
        // The lambda captures nothing, so it converts to a plain function pointer and gets the
        // flag through user_data. The flag is read anew at each call: a test switches the feature
        // by writing its own variable, then calls renderer_features_update before it looks at the
        // result.
        if (active) d.is_active = [](void* user) -> b32 { return *(b32*)user; };
        return renderer_add_feature(&r->features, &d);
    }
    // A stand-in shadow provider in place of the built-in "qv_shadows" (which start-up adds with
    // shadows on and whose 16-bit atlas with four views every later provider must match).
    RendererFeatureHandle replace_shadows() {
        // Removing the feature also ends its role as provider: shadow_provider_feature reads 0
        // until the caller passes the returned handle to renderer_set_shadow_provider. The
        // built-in feature has to exist, so callers start with shadows_enabled set.
        renderer_remove_feature(&r->features, renderer_find_feature(&r->features, "qv_shadows"));
        // The lighting slot matters: renderer_set_shadow_provider refuses a feature that was added
        // without RENDERER_LIGHTING_SHADOW.
        return feature("shadows", RENDERER_LIGHTING_SHADOW);
    }
    // Finds a block by the hash of its name and gives null when there is none. It only looks,
    // unlike renderer_named_uniform_block, which makes a zeroed block for a name it does not know.
    RendererNamedBlock* block(const char* name) {
        const u32 hash = fnv1a32_cstr(name);
        for (u32 i = 0; i < r->settings->block_count; ++i)
            if (r->settings->blocks[i].name_hash == hash) return &r->settings->blocks[i];
        return nullptr;
    }
    // The scene block is an array of 32-bit words that holds floats by their bits. Copying the
    // bytes gives the float back; a cast of the word would convert its integer value instead.
    f32 scene_f(u32 word) const {
        f32 f;
        memcpy(&f, &r->settings->scene[word], 4);
        return f;
    }
};

// A light shining straight down. Its colour has three different channels, so a test can tell them
// apart and see the sRGB conversion: 1 stays 1, while 0.5 becomes about 0.214. Fields not set here
// are zero, among them the source angle and the shadow bias.
RendererDirectionalLight light(f32 intensity, u32 casts = 0) {
    RendererDirectionalLight l = {};
    l.direction[1] = -1.0f;
    l.color[0] = 1.0f;
    l.color[1] = 0.5f;
    l.color[2] = 0.0f;
    l.intensity = intensity;
    l.cast_shadows = casts;
    return l;
}

// ---------------------------------------------------------------------------
// Frame settings

TEST_F(RendererSettings, DirectionalLightsFillTheSceneBlock) {
    start();
    const RendererDirectionalLight lights[4] = {light(1), light(2), light(3), light(4)};
    renderer_set_directional_lights(r, lights, 4);
    EXPECT_EQ(r->settings->scene[RENDERER_SCENE_WORD_LIGHT_COUNT], 4u);
    // Each light takes eight words: the direction starts at word 0, the linear colour at word 4,
    // and word 7 holds a scale that the main light test checks. The y direction of light 3 is
    // therefore word 8 * 3 + 1 = 25 of the array.
    EXPECT_EQ(scene_f(RENDERER_SCENE_WORD_LIGHTS + 8 * 3 + 1), -1.0f);     // direction y of light 3
    EXPECT_EQ(scene_f(RENDERER_SCENE_WORD_LIGHTS + 4), 1.0f);              // linear red
    // The sRGB curve gives ((0.5 + 0.055) / 1.055) ^ 2.4 = 0.21404. A plain copy of the colour
    // would leave 0.5 here.
    EXPECT_NEAR(scene_f(RENDERER_SCENE_WORD_LIGHTS + 5), 0.21404f, 1e-4f);  // sRGB 0.5 made linear
    EXPECT_EQ(r->settings->light_intensity[3], 4.0f);
    // The death check runs its statement in a child process, so the renderer of this process keeps
    // its four lights. The array has four elements too, so the count has to be refused before a
    // fifth light is read.
    EXPECT_DEATH(renderer_set_directional_lights(r, lights, 5), "max 4 directional lights, got 5");
}

// Starts two renderers in turn, first without shadows and then with them, because the switch is
// read from the init description and not from the lights.
TEST_F(RendererSettings, TheShadowLightNeedsShadowsAtStartUp) {
    start();
    const RendererDirectionalLight lights[2] = {light(1), light(2, 1)};
    renderer_set_directional_lights(r, lights, 2);
    // Light 1 asks to cast, but the renderer was started without shadows, so no light is chosen.
    // The index is -1 for none, since 0 is a valid light.
    EXPECT_EQ(r->settings->shadow_light, -1);
    // The first renderer is released by hand, because the next start puts a new one in r and the
    // old handle would be lost.
    renderer_destroy(r);
    RendererInitDesc d = desc();
    d.shadows_enabled = 1;
    start(d);
    RendererDirectionalLight casting[2] = {light(1, 1), light(2, 1)};
    casting[0].source_angle_deg = 0.5f;
    casting[0].shadow_bias = 0.25f;
    renderer_set_directional_lights(r, casting, 2);
    EXPECT_EQ(r->settings->shadow_light, 0) << "later casting lights are ignored";
    // The light's size is the tangent of half its source angle. Dividing by 360 instead of 180
    // both halves the angle and turns it into radians: 0.5 degrees gives 0.25 degrees, or 0.00436
    // rad.
    EXPECT_NEAR(r->settings->shadow.light_size, tanf(0.5f * 3.14159265f / 360.0f), 1e-7f);
    EXPECT_EQ(r->settings->shadow.bias, 0.25f);
    casting[0].shadow_bias = 0.0f;  // not above 0: the current value stays
    renderer_set_directional_lights(r, casting, 1);
    EXPECT_EQ(r->settings->shadow.bias, 0.25f);
}

// An override is checked as a whole before it is stored: a bad one is reported and changes
// nothing. The override has an on flag of its own, so a field of view of 0 can be stored while it
// is on, and null is what switches it off here.
TEST_F(RendererSettings, ProjectionOverrideRange) {
    start();
    const RendererProjectionOverride good = {60.0f, 0.5f};
    renderer_set_projection_override(r, &good);
    TestLogCapture log;
    // Half of 180 degrees is 90, where the tangent that scales the view has no finite value, so
    // this angle lies outside the accepted range.
    const RendererProjectionOverride wide = {180.0f, 0.5f};
    renderer_set_projection_override(r, &wide);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_OVERRIDE_RANGE, 180.0f, 0.5f));
    EXPECT_EQ(r->settings->override_fov_degrees, 60.0f) << "the previous override stays";
    const RendererProjectionOverride zero = {0.0f, 0.0f};
    renderer_set_projection_override(r, &zero);
    EXPECT_EQ(r->settings->override_on, 1u);
    EXPECT_EQ(r->settings->override_fov_degrees, 0.0f);
    renderer_set_projection_override(r, nullptr);
    EXPECT_EQ(r->settings->override_on, 0u);
}

// Overall quality and upscale quality run in opposite directions: the renderer sets the upscale
// quality to 3 minus the quality level. Level 7 is first clamped to 3, which gives upscale quality
// 0 and the full output size; level 0 gives 3 and half the size on each axis.
TEST_F(RendererSettings, QualityMapsToUpscaleQuality) {
    RendererInitDesc d = desc();
    d.gbuffer_enabled = 1;
    d.upscaling = 1;
    d.upscale_quality = 2;
    start(d);
    // Starts at a value that no level can have, so the check below can pass only if the feature's
    // set_quality callback ran. The callback gets the clamped 3, not the 7 that was asked for.
    u32 seen = 99;
    RendererFeatureDesc fd = {};
    fd.name = "quality_probe";
    fd.user_data = &seen;
    fd.set_quality = [](Renderer*, u32 level, void* user) { *(u32*)user = level; };
    renderer_add_feature(&r->features, &fd);
    renderer_set_quality(r, 7);
    EXPECT_EQ(renderer_get_quality(r), 3u);
    EXPECT_EQ(seen, 3u);
    EXPECT_EQ(renderer_get_upscale_quality(r), 0u);
    EXPECT_EQ(r->view.render_width, kSettingsW) << "quality 0 renders at the output size";
    renderer_set_quality(r, 0);
    EXPECT_EQ(renderer_get_upscale_quality(r), 3u);
    EXPECT_EQ(r->view.render_width, kSettingsW / 2);
    EXPECT_EQ(r->view.render_height, kSettingsH / 2);
}

TEST_F(RendererSettings, RenderScaleOutsideTheUnitRangeIsIgnored) {
    start();
    const u32 before = r->view.render_width;
    renderer_set_render_scale(r, 0.0f);
    renderer_set_render_scale(r, 1.5f);
    // NaN compares false with everything, so a test for "too small or too large" would let it
    // through. The range has to be checked by what it accepts.
    renderer_set_render_scale(r, NAN);
    EXPECT_EQ(r->view.render_width, before);
    // The new render size is there as soon as the call returns; no frame has to be drawn in
    // between.
    renderer_set_render_scale(r, 0.5f);
    EXPECT_EQ(r->view.render_width, kSettingsW / 2);
    EXPECT_EQ(r->view.render_height, kSettingsH / 2);
    renderer_set_render_scale(r, 1.0f);
    // Setting a scale also moves the upscale quality to 5, the setting under which
    // renderer_render_size_for uses render_scale in the size tests below. This works although
    // upscaling was not enabled at start-up.
    EXPECT_EQ(renderer_get_upscale_quality(r), 5u);
    EXPECT_EQ(r->view.render_width, kSettingsW);
}

// Choosing an upscale quality directly, unlike setting a render scale, stops the program when
// upscaling was not enabled in the init description.
TEST_F(RendererSettings, UpscaleQualityNeedsUpscalingAtInit) {
    start();
    EXPECT_DEATH(renderer_set_upscale_quality(r, 2), "renderer_set_upscale_quality: upscaling not enabled at init");
}

// A positive bias is reported and not stored. Zero is accepted and counts as set, so
// temporal_mip_bias_set, not the value, tells whether someone chose a bias.
TEST_F(RendererSettings, TemporalMipBiasOnlySharpens) {
    start();
    TestLogCapture log;
    renderer_set_temporal_mip_bias(r, 0.25f);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_MIP_BIAS_POSITIVE, 0.25f));
    EXPECT_FALSE(r->view.temporal_mip_bias_set);
    renderer_set_temporal_mip_bias(r, 0.0f);
    EXPECT_TRUE(r->view.temporal_mip_bias_set);
}

TEST_F(RendererSettings, LightingSlotSizesBoundFeatureBlocks) {
    start();
    const RendererFeatureHandle shadows = feature("shadows");
    u8 big[400];
    memset(big, 7, sizeof big);
    TestLogCapture log;
    // The slot of this block has 384 bytes. A feature's 400 bytes are refused outright rather than
    // cut, and the block does not change hands.
    renderer_set_uniforms(r, shadows, "_QvShadowInput", big, 400);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_UNIFORMS_SLOT_SIZE, "_QvShadowInput", 384, 400));
    EXPECT_EQ(block("_QvShadowInput")->owner, -1) << "refused: still the renderer's";
    renderer_set_uniforms(r, shadows, "_QvShadowInput", big, 100);
    const RendererNamedBlock* b = block("_QvShadowInput");
    // The low 16 bits of a feature handle are its slot index plus one, while owner holds the plain
    // index. A handle with 3 in its low half gives owner 2, and -1 stands for the renderer itself.
    EXPECT_EQ(b->owner, 0 + (i32)(shadows & 0xFFFF) - 1);
    // Byte 99 is the last one copied and byte 100 the first one left alone, so the pair would
    // catch a copy that is one byte off in either direction.
    EXPECT_EQ(b->data[99], 7);
    EXPECT_EQ(b->data[100], 0) << "the rest of the slot keeps the defaults";
}

TEST_F(RendererSettings, ABlockBelongsToItsFirstSetter) {
    start();
    const RendererFeatureHandle a = feature("water_a"), b = feature("water_b");
    const u32 v = 5;
    // No block of this name exists yet, so the first set creates it and makes water_a its owner.
    // The later set by water_b is refused with an error that names the owner first and the caller
    // second.
    renderer_set_uniforms(r, a, "_MyBlock", &v, 4);
    TestLogCapture log;
    renderer_set_uniforms(r, b, "_MyBlock", &v, 4);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_UNIFORMS_OWNER, "_MyBlock", "water_a", "water_b"));
    // This handle did not come from renderer_add_feature; its low half, 9, would stand for slot 8.
    // It is refused as stale before ownership matters. The capture already holds the owner error,
    // hence has and not only.
    renderer_set_uniforms(r, 0x00050009u, "_MyBlock", &v, 4);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_UNIFORMS_STALE, "_MyBlock")));
}

TEST_F(RendererSettings, ShadowProviderRules) {
    RendererInitDesc d = desc();
    d.shadows_enabled = 1;
    start(d);
    const RendererFeatureHandle plain = feature("plain");
    // Starting with shadows on already registers a provider, and with it the depth format of the
    // atlas. Later providers are held to that format.
    EXPECT_EQ(r->settings->shadow_provider_feature, renderer_find_feature(&r->features, "qv_shadows"));
    EXPECT_EQ(r->settings->shadow_atlas_format, (u32)GPU_DEPTH_FORMAT_D16_UNORM);
    const RendererFeatureHandle shadows = replace_shadows();
    RendererShadowProviderDesc p = {};
    // The callbacks do nothing, because this test looks at registration alone and draws no frame.
    p.fit = [](void*, const Camera*, const RendererMainLight*, RendererShadowViews*, void*) {};
    p.apply = [](void*, void*) {};
    p.atlas_depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    p.view_count = 2;
    TestLogCapture log;
    // The description is good, but its feature did not claim the shadow lighting slot, so the call
    // is refused and reported.
    renderer_set_shadow_provider(r, plain, &p);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_SHADOW_REFUSED, 4));
    renderer_set_shadow_provider(r, shadows, &p);
    EXPECT_EQ(r->settings->shadow_provider_feature, shadows);
    // The description differs from the accepted one in its depth format alone, so the mismatch
    // error can have no other cause. Even the feature that is the current provider cannot change
    // the format.
    p.atlas_depth_format = GPU_DEPTH_FORMAT_D32_FLOAT;
    renderer_set_shadow_provider(r, shadows, &p);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_SHADOW_MISMATCH, "shadows", 4)));
    EXPECT_EQ(r->settings->shadow_provider.view_count, 2u);
}

TEST_F(RendererSettings, MainLightSourceMustProvideTheSlot) {
    start();
    const RendererFeatureHandle plain = feature("plain");
    const RendererFeatureHandle sky = feature("sky", RENDERER_LIGHTING_MAIN_LIGHT);
    // Writes the red factor alone. The factors multiply the colour of light 0, whose linear red is
    // 1, so red ends as 0.5.
    auto tint = [](void*, const RendererMainLight*, const Camera*, f32 k[3]) { k[0] = 0.5f; };
    TestLogCapture log;
    renderer_set_main_light_source(r, plain, tint, nullptr);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), RENDERER_MSG_MAIN_LIGHT_SLOT);
    renderer_set_main_light_source(r, sky, tint, nullptr);
    EXPECT_EQ(r->settings->main_light_feature, sky);
    // Word 7 of a light holds its intensity divided by pi and multiplied by the exposure. With an
    // intensity of pi the first two cancel, and the word must equal the bare exposure.
    const RendererDirectionalLight l = light(3.14159265f);
    renderer_set_directional_lights(r, &l, 1);
    // The factor of the source is applied while a frame is prepared, so the scene words are read
    // after one has been drawn.
    frame();
    EXPECT_FLOAT_EQ(scene_f(RENDERER_SCENE_WORD_LIGHTS + 4), 0.5f) << "light 0's colour times the source's factor";
    // Nothing in this test sets an exposure, so the renderer uses the one it starts with, which is
    // EV100 15.
    const f32 exposure = exposure_from_ev100(15.0f);
    EXPECT_FLOAT_EQ(scene_f(RENDERER_SCENE_WORD_LIGHTS + 7), exposure);
    EXPECT_FLOAT_EQ(scene_f(RENDERER_SCENE_WORD_EXPOSURE), exposure);
}

TEST_F(RendererSettings, ActiveRenderListsInvalidateTheShadowCache) {
    RendererInitDesc d = desc();
    d.shadows_enabled = 1;
    start(d);
    // Static, because a lambda that converts to a function pointer cannot capture a local. It is
    // set to 0 on a line of its own, since a static keeps its value when the test is repeated in
    // one process.
    static i32 invalidated;
    invalidated = 0;
    RendererShadowProviderDesc p = {};
    p.fit = [](void*, const Camera*, const RendererMainLight*, RendererShadowViews*, void*) {};
    p.apply = [](void*, void*) {};
    p.view_count = 1;
    p.atlas_depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    // View -1 means all views. Any other index sets the counter to -100, so a call for a single
    // view fails the checks below instead of being counted as a full invalidation.
    p.invalidate_all = [](void*, i32 view) { invalidated = view == -1 ? invalidated + 1 : -100; };
    renderer_set_shadow_provider(r, replace_shadows(), &p);
    // Neither 0 nor 0xFF counts as a change from the mask the renderer starts with, and
    // registering the provider does not invalidate either, so the counter is still 0. Mask 3 does
    // differ and invalidates once.
    renderer_set_active_render_lists(r, 0);
    renderer_set_active_render_lists(r, 0xFF);  // unchanged
    EXPECT_EQ(invalidated, 0);
    renderer_set_active_render_lists(r, 3);
    EXPECT_EQ(invalidated, 1);
    EXPECT_EQ(renderer_get_active_render_lists(r), 3);
}

// ---------------------------------------------------------------------------
// The lighting block

TEST_F(RendererSettings, LightingBlockCutsLargeBlocksToTheirSlot) {
    start();
    // The fog slot holds 160 bytes and the block has 200. Copied whole, the extra 40 bytes would
    // fill the 32 bytes of _QvAerialPerspective and the first 8 of _QvClusters. Here the renderer
    // declares the block and it is cut to fit, whereas a feature's oversized block is refused.
    std::vector<u8> fog(200, 0xAB);
    renderer_declare_uniform_block(r, "_QvFogInput", fog.data(), 200);
    // Building the lighting block also uploads it, and the reference it returns belongs to a GPU
    // frame, so the call stands between the begin and the end of one.
    gpu_begin_frame();
    renderer_lighting_uniforms(r);
    gpu_end_frame();
    const u8* lighting = r->settings->lighting;
    EXPECT_EQ(lighting[159], 0xAB);
    EXPECT_EQ(lighting[160], 0) << "_QvAerialPerspective starts at 160";
    i32 ao;
    // Byte 1200 is the sum of the nine slots in front of _QvAoInput: 160 + 32 + 48 + 16 + 32 + 32
    // + 448 + 384 + 48. A change to the size of one of them moves this offset.
    memcpy(&ao, lighting + 1200, 4);
    EXPECT_EQ(ao, -1) << "_QvAoInput's neutral first word";
}

// What every slot reads as while no active feature provides it: zeros, except the words that
// name a texture, which read -1 (none) so that no shader samples descriptor 0.
TEST_F(RendererSettings, LightingSlotsStartAtTheirNeutralValues) {
    start();
    struct Slot {
        const char* name;
        u32 bytes;
        std::vector<u32> none_words;  // byte offsets of the -1 words
    };
    // The rows stand in the order of the lighting block, so adding up the sizes gives each slot's
    // offset, and a row's index is what renderer_find_lighting_block returns; _QvGodRaysInput is
    // 13. A slot that is resized or moved has to be changed here as well.
    const Slot slots[] = {
        {"_QvFogInput", 160, {}},        {"_QvAerialPerspective", 32, {}}, {"_QvClusters", 48, {}},
        {"_QvDecals", 16, {}},           {"_QvAmbientInput", 32, {0}},     {"_QvReflectionInput", 32, {}},
        {"_QvClouds", 448, {}},          {"_QvShadowInput", 384, {}},      {"_QvCloudShadow", 48, {}},
        {"_QvAoInput", 48, {0}},         {"_QvBloomInput", 32, {16}},      {"_QvExposureInput", 16, {}},
        {"_QvLensFlareInput", 16, {4}}, {"_QvGodRaysInput", 16, {4}},
    };
    for (const Slot& s : slots) {
        const RendererNamedBlock* b = block(s.name);
        // These two stop the test at a missing block, because the loop below reads through both
        // pointers.
        ASSERT_NE(b, nullptr) << s.name;
        ASSERT_NE(b->fallback, nullptr) << s.name;
        // Goes through the fallback bytes word by word. A word is expected to be -1 if its byte
        // offset is in the row's list and 0 otherwise; for _QvBloomInput that is the word at byte
        // 16 alone.
        for (u32 off = 0; off < s.bytes; off += 4) {
            i32 word;
            memcpy(&word, b->fallback + off, 4);
            b32 none = 0;
            for (u32 w : s.none_words) none |= w == off;
            EXPECT_EQ(word, none ? -1 : 0) << s.name << " at byte " << off;
        }
    }
}

TEST_F(RendererSettings, LightingFallbackWhileTheOwnerIsInactive) {
    start();
    b32 active = 1;
    const RendererFeatureHandle fog = feature("fog", 0, &active);
    std::vector<u8> bytes(160, 9);
    renderer_set_uniforms(r, fog, "_QvFogInput", bytes.data(), 160);
    // Setting a block does not make its feature active. The update calls is_active and stores the
    // answer, which the lighting block then uses to choose between the feature's bytes and the
    // defaults.
    renderer_features_update(r);
    gpu_begin_frame();
    const GpuUniformRef first = renderer_lighting_uniforms(r);
    EXPECT_EQ(r->settings->lighting[0], 9);
    // The second request in the same frame finds nothing changed and hands out the earlier upload
    // again.
    const GpuUniformRef again = renderer_lighting_uniforms(r);
    EXPECT_EQ(again.offset, first.offset) << "unchanged: the same reference";
    EXPECT_EQ(again.block, first.block);
    bytes[0] = 10;
    renderer_set_uniforms(r, fog, "_QvFogInput", bytes.data(), 160);
    // Changed bytes go to a new place and do not overwrite the earlier upload, so first still
    // names the bytes it was handed out with.
    const GpuUniformRef changed = renderer_lighting_uniforms(r);
    EXPECT_NE(changed.offset, first.offset);
    EXPECT_EQ(r->settings->lighting[0], 10);
    gpu_end_frame();
    active = 0;
    renderer_features_update(r);
    // The set is made while the feature is off. The lighting block still shows the renderer's
    // default 0 afterwards and not the 10 that was set: activity decides what is bound, not which
    // set came last.
    renderer_set_uniforms(r, fog, "_QvFogInput", bytes.data(), 160);
    gpu_begin_frame();
    renderer_lighting_uniforms(r);
    gpu_end_frame();
    EXPECT_EQ(r->settings->lighting[0], 0) << "the renderer's defaults while fog is off";
}

TEST_F(RendererSettings, LightQueries) {
    start();
    const RendererMainLight none = renderer_get_main_light(r), disk = renderer_get_main_light_disk(r);
    // With no light set, both queries return a fully zeroed struct, so valid is 0 and a caller can
    // test that field alone.
    const RendererMainLight zero = {};
    EXPECT_EQ(memcmp(&none, &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&disk, &zero, sizeof zero), 0);
    const RendererDirectionalLight l = light(2.0f);
    renderer_set_directional_lights(r, &l, 1);
    frame();
    const RendererMainLight m = renderer_get_main_light(r);
    EXPECT_EQ(m.valid, 1u);
    // The main light reports the intensity as it was set. The disk query multiplies it by the
    // exposure and, unlike the scene block, does not divide by pi.
    EXPECT_EQ(m.intensity, 2.0f);
    EXPECT_EQ(m.direction[1], -1.0f);
    EXPECT_NEAR(renderer_get_main_light_disk(r).intensity, 2.0f * exposure_from_ev100(15.0f), 1e-9f);

    // The query takes the number of a slot's bit, while a feature claims slots with a mask, hence
    // RENDERER_LIGHTING_BIT_SHADOW here and RENDERER_LIGHTING_SHADOW in the feature. Handle 0
    // means nobody provides the slot. This renderer was started without shadows, so the shadow
    // slot is free until the feature below claims it.
    EXPECT_EQ(renderer_find_lighting_slot_provider(r, 0), 0u);
    EXPECT_EQ(renderer_find_lighting_slot_provider(r, 8), 0u);
    EXPECT_EQ(renderer_find_lighting_slot_provider(r, RENDERER_LIGHTING_BIT_SHADOW), 0u);
    const RendererFeatureHandle s = feature("shadows", RENDERER_LIGHTING_SHADOW);
    EXPECT_EQ(renderer_find_lighting_slot_provider(r, RENDERER_LIGHTING_BIT_SHADOW), s);
    EXPECT_EQ(renderer_find_lighting_block(r, fnv1a32_cstr("_QvGodRaysInput")), 13u);
    // _QvWaterInput is a named block of its own and not a part of the lighting block, so the
    // search answers with all bits set. Index 0 could not mean "not found", since it is the fog
    // slot.
    EXPECT_EQ(renderer_find_lighting_block(r, fnv1a32_cstr("_QvWaterInput")), ~0u);
}

// ---------------------------------------------------------------------------
// Named blocks and services

TEST_F(RendererSettings, WaterInputBindsDefaultsUntilItsFeatureRuns) {
    start();
    const u32 hash = fnv1a32_cstr("_QvWaterInput");
    // Asking for the block before a feature has set it gives 64 bytes of zeros, so a shader that
    // declares it always has something to bind.
    RendererNamedBlock* b = renderer_named_uniform_block(r, hash, 64);
    std::vector<u8> zeros(64, 0);
    EXPECT_EQ(memcmp(renderer_named_block_bytes(r, b), zeros.data(), 64), 0);
    b32 active = 1;
    const RendererFeatureHandle water = feature("water", 0, &active);
    std::vector<u8> bytes(64, 3);
    renderer_set_uniforms(r, water, "_QvWaterInput", bytes.data(), 64);
    renderer_features_update(r);
    b = renderer_named_uniform_block(r, hash, 64);
    // renderer_named_block_bytes chooses what is bound: the owner's bytes while it is active, the
    // defaults otherwise. The block keeps its owner and its bytes while the feature is off, so no
    // second set is needed to bring them back.
    EXPECT_EQ(renderer_named_block_bytes(r, b)[63], 3);
    active = 0;
    renderer_features_update(r);
    EXPECT_EQ(renderer_named_block_bytes(r, b)[63], 0);
}

TEST_F(RendererSettings, AnUndeclaredBlockWarnsOnceAndBindsZeros) {
    start();
    const u32 hash = fnv1a32_cstr("_NobodysBlock");
    TestLogCapture log;
    // The first request creates the block at the declared size, filled with zeros, and warns. The
    // second finds it and stays silent, which keeps a missing block from filling the log on every
    // draw.
    const RendererNamedBlock* b = renderer_named_uniform_block(r, hash, 32);
    renderer_named_uniform_block(r, hash, 32);
    EXPECT_EQ(log.only(LOG_WARN, "rendering"), qv_test_msg(RENDERER_MSG_BLOCK_UNSET, hash));
    EXPECT_EQ(b->size, 32u);
    for (u32 i = 0; i < 32; ++i) EXPECT_EQ(b->data[i], 0);
}

// A cooked pipeline may declare a feature's block larger than the feature sets it: the feature's
// bytes are bound padded with zeros, reported once, instead of stopping the program.
TEST_F(RendererSettings, ASmallFeatureBlockIsPaddedForALargerDeclaration) {
    start();
    const RendererFeatureHandle f = feature("grass");
    const u32 words[4] = {1, 2, 3, 4};
    renderer_set_uniforms(r, f, "_GrassParams", words, 16);
    TestLogCapture log;
    // The pipeline wants 64 bytes and the feature set 16, so the block grows to 64 with bytes 16
    // to 63 at zero. The second request finds it large enough and reports nothing.
    const RendererNamedBlock* b = renderer_named_uniform_block(r, fnv1a32_cstr("_GrassParams"), 64);
    renderer_named_uniform_block(r, fnv1a32_cstr("_GrassParams"), 64);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_BLOCK_PADDED, "_GrassParams", 16, 64));
    ASSERT_EQ(b->size, 64u);
    EXPECT_EQ(memcmp(b->data, words, 16), 0);
    for (u32 i = 16; i < 64; ++i) EXPECT_EQ(b->data[i], 0);
    const u32 later[4] = {5, 6, 7, 8};
    // The feature goes on setting its 16 bytes. They go to the front of the grown block, and b,
    // fetched before this call, still points to it.
    renderer_set_uniforms(r, f, "_GrassParams", later, 16);
    EXPECT_EQ(memcmp(b->data, later, 16), 0) << "later sets land in the padded record";
}

TEST_F(RendererSettings, TransientTargetsArePooledPerFrame) {
    start();
    const RendererTransientDesc d = {32, 16, GPU_TEXTURE_FORMAT_RGBA8, 0, nullptr};
    // Two requests with the same description in one frame must give two targets, because both may
    // be in use at the same time.
    const GpuRenderTarget a = renderer_transient_target(r, &d), b = renderer_transient_target(r, &d);
    EXPECT_NE(a.id, b.id);
    frame();
    const GpuRenderTarget c = renderer_transient_target(r, &d), e = renderer_transient_target(r, &d);
    // The frame in between hands both targets back to the pool, and the next two requests must
    // reuse them rather than make new ones. Which of the two comes first is left open.
    EXPECT_TRUE((c.id == a.id && e.id == b.id) || (c.id == b.id && e.id == a.id));
    // The description carries no name, so the pooled target gets the renderer's default one.
    EXPECT_STREQ(r->transients.items[0].name, "renderer: transient");
}

TEST_F(RendererSettings, OverlaySuspendsOnce) {
    start();
    // Statics, because the record callback captures nothing and user_data is not used for them.
    // They carry the callback's results out to the checks after the frame.
    static u32 results[2];
    static u64 target;
    RendererFeatureDesc d = {};
    d.name = "draws_itself";
    d.record[RENDERER_PHASE_OVERLAY] = [](Renderer* rr, void*, void*) {
        // The first suspend ends the overlay pass, returns 1 and writes the id of the target being
        // drawn to, here the output. The second finds nothing to suspend and returns 0. Suspends
        // do not nest, so a single resume is enough.
        results[0] = renderer_overlay_suspend(rr, &target);
        results[1] = renderer_overlay_suspend(rr, &target);
        renderer_overlay_resume(rr);
    };
    renderer_add_feature(&r->features, &d);
    u64 unused = 0;
    EXPECT_EQ(renderer_overlay_suspend(r, &unused), 0u) << "no overlay pass outside the frame";
    frame();
    EXPECT_EQ(results[0], 1u);
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(target, output.id);
    // A resume without a suspend stops the program, whereas a suspend outside the overlay pass
    // just returns 0.
    EXPECT_DEATH(renderer_overlay_resume(r), "renderer_overlay_resume without renderer_overlay_suspend");
}

// Asset textures: an R16 payload of the wrong size is refused; a release drops the cache entry.
class RendererTextures : public RendererSettings {
protected:
    // The base set-up comes first and the asset system exists before the renderer, which takes it
    // through its init description. Tests of this fixture therefore begin with a running renderer
    // and do not call start().
    void SetUp() override {
        RendererSettings::SetUp();
        AssetSystemDesc d = {};
        d.bare = 1;
        assets = asset_system_create(&d);
        RendererInitDesc rd = desc();
        rd.assets = assets;
        start(rd);
    }
    void TearDown() override {
        // The renderer goes before the asset system, because it keeps release hooks registered
        // there. The null check covers a test that has already destroyed the renderer, and
        // clearing r keeps a released pointer from being left to the base.
        if (r) renderer_destroy(r);
        r = nullptr;
        asset_system_destroy(assets);
        RendererSettings::TearDown();
    }
    // Registers raw bytes as an asset under a path. The bytes are copied into memory from the
    // asset system's own allocator, so the vector may go away afterwards. Type is null for plain
    // data such as an image payload.
    AssetHandle register_bytes(const char* path, const std::vector<u8>& bytes, const char* type) {
        void* p = asset_try_alloc(assets, bytes.size());
        memcpy(p, bytes.data(), bytes.size());
        return asset_register_blob(assets, path, p, (u32)bytes.size(), type);
    }
    // Makes a texture asset that refers to its image by name, and registers the image first. The
    // payload size is passed separately from width and height so that a test can make them
    // disagree; a matching payload has w * h * 2 bytes.
    AssetHandle r16_texture(const char* path, const char* image, u32 w, u32 h, u32 payload_bytes) {
        register_bytes(image, std::vector<u8>(payload_bytes, 0x40), nullptr);
        BlobBytes b(sizeof(TextureBlobAsset));
        b.str(offsetof(TextureBlobAsset, image), image);
        b.at<TextureBlobAsset>(0)->format = TEX_FORMAT_RAW_R16;
        b.at<TextureBlobAsset>(0)->width = w;
        b.at<TextureBlobAsset>(0)->height = h;
        return register_bytes(path, b.b, "TextureBlobAsset");
    }
    AssetSystem* assets = nullptr;
};

TEST_F(RendererTextures, R16PayloadMustMatchItsSize) {
    // 4 x 4 texels of 16 bits need 32 bytes, and the payload has 30. The renderer reports it,
    // returns a texture of generation 0, which means none, and puts nothing in the cache.
    const AssetHandle bad = r16_texture("tex/bad", "img/bad", 4, 4, 30);
    TestLogCapture log;
    EXPECT_EQ(renderer_texture_for_asset(r, assets, bad).generation, 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_R16_SIZE, 30, 4, 4));
    EXPECT_FALSE(renderer_texture_ready(r, assets, bad));
    EXPECT_EQ(renderer_cached_texture_count(r), 0u);
}

TEST_F(RendererTextures, CachedUntilTheAssetIsReleased) {
    const AssetHandle good = r16_texture("tex/good", "img/good", 4, 4, 32);
    EXPECT_TRUE(renderer_texture_ready(r, assets, good));
    const GpuTexture t = renderer_texture_for_asset(r, assets, good);
    EXPECT_EQ(renderer_texture_for_asset(r, assets, good).slot, t.slot) << "served from the cache";
    ASSERT_EQ(renderer_cached_texture_count(r), 1u);
    u64 asset = 0;
    // The index walks the cached textures and also gives the asset each was made for. Past the end
    // it returns generation 0 and writes 0 to the asset, so the caller's variable does not keep
    // the value of an earlier call.
    EXPECT_EQ(renderer_cached_texture_at(r, 0, &asset).slot, t.slot);
    EXPECT_EQ(asset, good);
    EXPECT_EQ(renderer_cached_texture_at(r, 1, &asset).generation, 0u);
    EXPECT_EQ(asset, 0u);
    // A null renderer counts as an empty cache, and a null asset system makes no texture ready.
    EXPECT_EQ(renderer_cached_texture_count(nullptr), 0u);
    EXPECT_FALSE(renderer_texture_ready(r, nullptr, good));
    // The cache entry goes during the release itself, without a frame in between.
    asset_release(assets, good);
    EXPECT_EQ(renderer_cached_texture_count(r), 0u) << "the release hook dropped the texture";
}

// Dropping a texture destroys the one made for that asset and keeps the others.
TEST_F(RendererTextures, DroppingATextureForgetsThatAssetAlone) {
    const AssetHandle a = r16_texture("tex/a", "img/a", 4, 4, 32);
    const AssetHandle b = r16_texture("tex/b", "img/b", 2, 2, 8);
    const GpuTexture ta = renderer_texture_for_asset(r, assets, a);
    const GpuTexture tb = renderer_texture_for_asset(r, assets, b);
    ASSERT_EQ(renderer_cached_texture_count(r), 2u);
    // A made-up asset handle for which no texture was ever created.
    renderer_drop_texture(r, gpu_handle_make(999, 3));
    EXPECT_EQ(renderer_cached_texture_count(r), 2u) << "an asset without a texture: nothing";
    renderer_drop_texture(r, a);
    ASSERT_EQ(renderer_cached_texture_count(r), 1u);
    u64 kept = 0;
    // The remaining texture is now at index 0, so an index taken before a drop must not be used
    // after it.
    EXPECT_EQ(renderer_cached_texture_at(r, 0, &kept).slot, tb.slot);
    EXPECT_EQ(kept, b);
    GpuTextureInfo info;
    EXPECT_FALSE(gpu_get_texture_info(ta, &info)) << "destroyed";
    renderer_drop_texture(r, a);
    EXPECT_EQ(renderer_cached_texture_count(r), 1u);
    // Dropping forgets the texture but leaves the asset registered, so the next request builds a
    // new texture from it.
    EXPECT_NE(renderer_texture_for_asset(r, assets, a).generation, 0u) << "made again on demand";
}

// ---------------------------------------------------------------------------
// Render size

TEST(RendererRenderSize, UpscaleRatiosAndScale) {
    // render_scale is 0 here and the result is still half the output: the fixed qualities have
    // their own ratios and do not read the scale.
    RendererSizeInput in = {};
    in.output_width = 1920;
    in.output_height = 1080;
    in.upscaling = 1;
    in.upscale_quality = 3;
    u32 w = 0, h = 0;
    renderer_render_size_for(&in, &w, &h);
    EXPECT_EQ(w, 960u);
    EXPECT_EQ(h, 540u);
    in.upscale_quality = 2;
    renderer_render_size_for(&in, &w, &h);
    // Quality 2 divides by 1.7 and drops the fraction: 1920 / 1.7 = 1129.4 and 1080 / 1.7 = 635.3.
    EXPECT_EQ(w, 1129u);
    EXPECT_EQ(h, 635u);
    in.upscale_quality = 5;
    // Quality 5 takes the scale from render_scale: 1920 * 0.75 = 1440 and 1080 * 0.75 = 810.
    in.render_scale = 0.75f;
    renderer_render_size_for(&in, &w, &h);
    EXPECT_EQ(w, 1440u);
    EXPECT_EQ(h, 810u);
    in.output_width = 0;  // treated as 1
    // One pixel times 0.1 would be cut to 0, and a target needs a size, so the result is held at
    // 1.
    in.render_scale = 0.1f;
    renderer_render_size_for(&in, &w, &h);
    EXPECT_EQ(w, 1u);
    EXPECT_EQ(renderer_init_desc_defaults(nullptr).render_scale, 1.0f);
    RendererInitDesc big = {};
    big.render_scale = 1.5f;
    // A scale above 1 is replaced by 1 when the defaults are filled in. A null description gives
    // the plain defaults.
    EXPECT_EQ(renderer_init_desc_defaults(&big).render_scale, 1.0f);
}

// The scale asks for 640 x 500. The width is below the range's minimum and becomes 800; the height
// lies between 400 and 1200 and stays. Each axis is clamped on its own, so the aspect ratio can
// change, here from 1.28 to 1.6.
TEST(RendererRenderSize, TheUpscalerRangeClampWarns) {
    const RendererSizeRange range = {800, 400, 2000, 1200};
    RendererSizeInput in = {};
    in.output_width = 1280;
    in.output_height = 1000;
    in.upscaling = 1;
    in.upscale_quality = 5;
    in.render_scale = 0.5f;
    in.upscaler_range = &range;
    TestLogCapture log;
    u32 w = 0, h = 0;
    renderer_render_size_for(&in, &w, &h);
    EXPECT_EQ(w, 800u);
    EXPECT_EQ(h, 500u);
    // The message lists, in this order, the size asked for, the range's minimum and maximum, the
    // output size and the size used.
    EXPECT_EQ(log.only(LOG_WARN, "rendering"),
              qv_test_msg(RENDERER_MSG_UPSCALER_CLAMP, 640, 500, 800, 400, 2000, 1200, 1280, 1000, 800, 500));
}

// ---------------------------------------------------------------------------
// View modes

TEST(RendererViewModes, Names) {
    EXPECT_EQ(renderer_view_mode_from_name("wireframe"), (u32)RENDERER_VIEW_MODE_WIREFRAME);
    // Names are matched with their case, and RENDERER_VIEW_MODE_COUNT is the answer for an unknown
    // or null name, since it is no mode itself.
    EXPECT_EQ(renderer_view_mode_from_name("Wireframe"), (u32)RENDERER_VIEW_MODE_COUNT);
    EXPECT_EQ(renderer_view_mode_from_name(nullptr), (u32)RENDERER_VIEW_MODE_COUNT);
    // The round trip also proves that no two modes share a name: the later one would come back as
    // the earlier.
    for (u32 m = 0; m < RENDERER_VIEW_MODE_COUNT; ++m) EXPECT_EQ(renderer_view_mode_from_name(renderer_view_mode_name(m)), m);
    EXPECT_STREQ(renderer_view_mode_name(6), "");
    EXPECT_EQ(renderer_view_mode_format(RENDERER_VIEW_MODE_OVERDRAW), (u32)GPU_TEXTURE_FORMAT_R16F);
    EXPECT_EQ(renderer_view_mode_format(RENDERER_VIEW_MODE_NORMALS), (u32)GPU_TEXTURE_FORMAT_RGBA8);
    EXPECT_FALSE(renderer_view_mode_uses_pass(1));
    EXPECT_TRUE(renderer_view_mode_uses_pass(5));
}

TEST_F(RendererSettings, ViewModesWithoutTheInitSwitch) {
    start();
    TestLogCapture log;
    // A mode number outside the known ones returns 0 and is reported with an empty name.
    EXPECT_EQ(renderer_set_view_mode(r, 6), 0u);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), qv_test_msg(RENDERER_MSG_VIEW_MODE_UNSUPPORTED, ""));
    // Normals need view_modes in the init description, overdraw does not. A refused call leaves
    // the mode as it was, so the renderer is still in the lit mode.
    EXPECT_EQ(renderer_set_view_mode(r, RENDERER_VIEW_MODE_NORMALS), 0u);
    EXPECT_TRUE(log.has(LOG_ERROR, "rendering", qv_test_msg(RENDERER_MSG_VIEW_MODE_NEEDS_INIT, "normals")));
    EXPECT_EQ(renderer_get_view_mode(r), (u32)RENDERER_VIEW_MODE_LIT);
    EXPECT_EQ(renderer_set_view_mode(r, RENDERER_VIEW_MODE_OVERDRAW), 1u);
    EXPECT_EQ(renderer_get_view_mode(r), (u32)RENDERER_VIEW_MODE_OVERDRAW);
    EXPECT_EQ(renderer_view_mode_shader_mode(r), 0u);
    frame();  // no instance: the feature makes no target
    EXPECT_EQ(r->settings->view_target.id, 0u);
}

TEST_F(RendererSettings, ViewModesShareTheSurfacePipeline) {
    RendererInitDesc d = desc();
    d.view_modes = 1;
    start(d);
    EXPECT_EQ(renderer_set_view_mode(r, RENDERER_VIEW_MODE_NORMALS), 1u);
    const GpuPipeline surface = r->settings->view_pipelines[2];
    EXPECT_NE(surface.generation, 0u);
    EXPECT_EQ(renderer_set_view_mode(r, RENDERER_VIEW_MODE_LOD), 1u);
    // Normals and LOD use the same pipeline entry, and changing between them must not make a new
    // one. The shader tells them apart by the mode number in the scene block.
    EXPECT_EQ(r->settings->view_pipelines[2].slot, surface.slot);
    EXPECT_EQ(renderer_view_mode_shader_mode(r), 3u);
    frame();
    // The mode number reaches the scene block when a frame is drawn, not when the mode is set: 3
    // for LOD, 1 for unlit.
    EXPECT_EQ(r->settings->scene[RENDERER_SCENE_WORD_VIEW_MODE], 3u);
    EXPECT_EQ(renderer_set_view_mode(r, RENDERER_VIEW_MODE_UNLIT), 1u);
    frame();
    EXPECT_EQ(r->settings->scene[RENDERER_SCENE_WORD_VIEW_MODE], 1u);
}

// ---------------------------------------------------------------------------
// The terrain feature's prepare hook

TEST_F(RendererSettings, TerrainPrepareReportsChangedBoundsToTheShadowProvider) {
    RendererInitDesc d = desc();
    d.shadows_enabled = 1;
    start(d);
    const RendererFeatureHandle shadows = replace_shadows();
    EXPECT_EQ(r->settings->shadow_provider_feature, 0u) << "removing the provider's feature ends its role";
    EXPECT_EQ(r->settings->shadow_provider.caster_bounds_changed, nullptr);
    TerrainFeatureState t = {};
    t.bounds_changed = 1;
    // With no provider there is nobody to tell, but the flag is cleared all the same, so an old
    // change is not reported to a provider that is registered later.
    terrain_feature_prepare(r, nullptr, &t);
    EXPECT_EQ(t.bounds_changed, 0u) << "cleared without a provider";
    static f32 seen[6];
    RendererShadowProviderDesc p = {};
    p.fit = [](void*, const Camera*, const RendererMainLight*, RendererShadowViews*, void*) {};
    p.apply = [](void*, void*) {};
    p.view_count = 1;
    p.atlas_depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    // The size is taken from seen, which is 24 bytes. The parameter b is really a pointer despite
    // its [6], so sizeof b would copy the size of a pointer.
    p.caster_bounds_changed = [](void*, const f32 b[6]) { memcpy(seen, b, sizeof seen); };
    renderer_set_shadow_provider(r, shadows, &p);
    const f32 box[6] = {1, 2, 3, 4, 5, 6};
    memcpy(t.changed_box, box, sizeof box);
    // Set again, because the first prepare cleared it.
    t.bounds_changed = 1;
    static f32 split[2];
    // A pending split is handled by the same hook: it calls rebuild_shadow_split with the stored
    // distance and ratio, then clears the flag so that the rebuild happens once per request.
    t.shadow_split_pending = 1;
    t.pending_shadow_distance = 80.0f;
    t.pending_split_ratio = 0.7f;
    t.rebuild_shadow_split = [](TerrainFeatureState*, void*, f32 dist, f32 ratio) {
        split[0] = dist;
        split[1] = ratio;
    };
    terrain_feature_prepare(r, nullptr, &t);
    EXPECT_EQ(memcmp(seen, box, sizeof box), 0);
    EXPECT_EQ(split[0], 80.0f);
    EXPECT_EQ(split[1], 0.7f);
    EXPECT_EQ(t.shadow_split_pending, 0u);
}

}  // namespace

namespace {

// The neutral grade bakes the identity: every texel holds its own colour.
TEST_F(RendererSettings, GradeLutNeutralBakeIsTheIdentity) {
    start();
    GradeLut* lut = &r->settings->grade;
    ASSERT_NE(lut->lut.generation, 0u);
    // The bake is a compute dispatch, so its pipeline has to be compiled before the results below
    // mean anything.
    ASSERT_EQ(gpu_compute_pipeline_status(lut->bake), (u32)GPU_PIPELINE_READY);
    const GradeLutParams neutral = grade_lut_params_neutral();
    gpu_begin_frame();
    EXPECT_EQ(renderer_bake_grade_lut(lut, &neutral), 1u);
    EXPECT_EQ(renderer_bake_grade_lut(lut, &neutral), 0u) << "an unchanged block is not baked again";
    GradeLutParams warmer = neutral;
    warmer.temperature = 0.5f;
    // The table remembers the parameters of its last bake alone. Going to warmer and back to
    // neutral therefore bakes twice, although neutral had been baked before.
    EXPECT_EQ(renderer_bake_grade_lut(lut, &warmer), 1u);
    EXPECT_EQ(renderer_bake_grade_lut(lut, &neutral), 1u) << "back to neutral is a change";
    const PostProcessingParams post = post_processing_params_defaults();
    const GradeLutParams from_post = grade_lut_params_from_post(&post);
    EXPECT_EQ(memcmp(&neutral, &from_post, sizeof neutral), 0) << "the post-processing start values grade nothing";
    EXPECT_EQ(renderer_bake_grade_lut(lut, &neutral), 0u);
    // The read is queued after the last bake, which used the neutral parameters, so it must show
    // the identity. The bytes can be fetched once the frame has ended and the GPU is idle.
    gpu_queue_texture_read(lut->lut, 0, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<f32> px(GRADE_LUT_WIDTH * GRADE_LUT_HEIGHT * 4);
    ASSERT_TRUE(gpu_get_texture_read(lut->lut, 0, px.data(), (u32)(px.size() * 4)));
    // The table is a row of 32 slices of 32 x 32 texels: red runs along x inside a slice, green
    // along y, and blue picks the slice. The last probe is x = 243, y = 11, so red is 19 / 31,
    // green 11 / 31 and blue 7 / 31. The others are corners of the cube.
    const u32 probes[][2] = {{0, 0}, {31, 0}, {0, 31}, {32 * 31 + 31, 31}, {32 * 7 + 19, 11}};
    for (const auto& p : probes) {
        const f32* t = &px[(p[1] * GRADE_LUT_WIDTH + p[0]) * 4];
        EXPECT_NEAR(t[0], (f32)(p[0] % 32) / 31.0f, 2e-3f) << p[0] << "," << p[1];
        EXPECT_NEAR(t[1], (f32)p[1] / 31.0f, 2e-3f);
        EXPECT_NEAR(t[2], (f32)(p[0] / 32) / 31.0f, 2e-3f);
        EXPECT_EQ(t[3], 1.0f);
    }
    // Destroying through a copy clears the handles of the copy, while the renderer's own struct
    // still names the released objects. It is zeroed at the end so that the renderer does not
    // release them a second time.
    GradeLut copy = *lut;
    grade_lut_destroy(&copy);
    EXPECT_EQ(copy.lut.generation, 0u);
    grade_lut_destroy(&copy);  // cleared handles: nothing
    memset(lut, 0, sizeof *lut);  // already released
}

}  // namespace

namespace {

TEST_F(RendererSettings, PhaseTargetLayouts) {
    RendererInitDesc d = desc();
    d.shadows_enabled = 1;
    start(d);
    RendererTargetLayout l;
    // A feature builds its pipelines for a phase from this layout, so it has to match the targets
    // the phase really draws to.
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_HDR_OPAQUE);
    EXPECT_EQ(l.color_count, 1u);
    EXPECT_EQ(l.color_formats[0], (u32)GPU_TEXTURE_FORMAT_R11G11B10F);
    EXPECT_EQ(l.depth_format, (u32)GPU_DEPTH_FORMAT_D32_FLOAT);
    EXPECT_EQ(l.transparent, 0u);
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_HDR_TRANSPARENT);
    EXPECT_EQ(l.transparent, 1u);
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_DEPTH_PREPASS);
    EXPECT_EQ(l.depth_enabled, 0u) << "no depth pre-pass in this renderer";
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_OVERLAY);
    EXPECT_EQ(l.color_formats[0], (u32)GPU_TEXTURE_FORMAT_RGBA8);
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_AFTER_RESOLVE);
    // A phase without a target reports zeros. The fields are unsigned, so one sum covers all
    // three.
    EXPECT_EQ(l.color_count + l.sample_count + l.depth_enabled, 0u);
    RendererShadowProviderDesc p = {};
    p.fit = [](void*, const Camera*, const RendererMainLight*, RendererShadowViews*, void*) {};
    p.apply = [](void*, void*) {};
    p.view_count = 1;
    p.atlas_depth_format = GPU_DEPTH_FORMAT_D16_UNORM;
    renderer_set_shadow_provider(r, replace_shadows(), &p);
    // The shadow phase draws depth alone, in the format of the atlas.
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_SHADOW);
    EXPECT_EQ(l.depth_format, (u32)GPU_DEPTH_FORMAT_D16_UNORM) << "the atlas format of the first provider";
    EXPECT_EQ(l.color_count, 0u);
}

TEST_F(RendererSettings, PhaseWorkFollowsViewMasksAndEnableFns) {
    start();
    static b32 has_work;
    has_work = 0;
    RendererFeatureDesc d = {};
    d.name = "second_view";
    // Bit 1, so the feature belongs to the second view alone.
    d.view_mask = 2;
    d.record[RENDERER_PHASE_HDR_TRANSPARENT] = [](Renderer*, void*, void*) {};
    // A lambda cannot be cast to void* directly. The inner cast turns it into a function pointer
    // first, and that pointer can be stored in the untyped slot.
    d.phase_extra[RENDERER_PHASE_HDR_TRANSPARENT] = (void*)(RendererFeatureActiveFn)[](void*) -> b32 { return has_work; };
    renderer_add_feature(&r->features, &d);
    renderer_features_update(r);
    EXPECT_FALSE(renderer_phase_has_work(r, RENDERER_PHASE_HDR_TRANSPARENT));
    has_work = 1;
    // The function is asked again at each query; no features update is needed after has_work
    // changes.
    EXPECT_TRUE(renderer_phase_has_work(r, RENDERER_PHASE_HDR_TRANSPARENT));
    // Mask 1 draws the first view alone, and 1 & 2 is 0, so the phase has no work whatever the
    // feature's function says.
    renderer_set_active_render_lists(r, 1);
    EXPECT_FALSE(renderer_phase_has_work(r, RENDERER_PHASE_HDR_TRANSPARENT)) << "its view is not drawn";
    EXPECT_FALSE(renderer_phase_has_work(r, RENDERER_PHASE_COUNT));
    // A pipeline handle of zero means that none is wanted, so there is nothing to wait for.
    EXPECT_TRUE(renderer_pipeline_ready_or_none(GpuPipeline{}));
    EXPECT_FALSE(render_target_lacks_depth(GpuRenderTarget{}));
    EXPECT_FALSE(render_target_lacks_depth(output));
}

TEST_F(RendererTextures, AReleasedMaterialAssetReleasesItsMaterial) {
    const AssetHandle asset = register_bytes("mat/x", std::vector<u8>(sizeof(BlobAssetHeader), 0), "MaterialBlobAsset");
    // A clone, so that the release at the end frees this material and not the default one that
    // other draws rely on.
    const u64 material = renderer_clone_material(&r->materials, r->geometry->default_materials[0]);
    ASSERT_NE(renderer_material_ref_get(r, material), nullptr);
    // Ties the material's life to the asset. The caller's reference passes to the asset, so the
    // test does not release the material itself.
    renderer_register_asset_material(r, asset, material);
    asset_release(assets, asset);
    EXPECT_EQ(renderer_find_asset_material(r, asset), 0u);
    EXPECT_EQ(renderer_material_ref_get(r, material), nullptr) << "its last reference went with the asset";
}

}  // namespace

namespace {

TEST_F(RendererSettings, ProjectionOverrideNarrowsTheView) {
    start();
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, kSettingsW, kSettingsH);
    f32 params[3];
    renderer_get_view_params(params, r);
    EXPECT_EQ(params[0], 2.0f);
    mat4 jp = renderer_jittered_projection(r, &cam);
    EXPECT_EQ(memcmp(&jp, &cam.proj, sizeof jp), 0) << "no jitter source";
    renderer_view_constants(r, &cam, &jp);
    // Without an override the override set equals the camera's matrices.
    EXPECT_EQ(memcmp(&r->settings->scene[RENDERER_SCENE_WORD_OVERRIDE + 16], &r->settings->scene[32], 64), 0);
    // Words 32 to 47 hold the current view-projection and 48 to 63 the previous one; 64 bytes is
    // one matrix. With no earlier frame the current matrix is used for both.
    EXPECT_EQ(memcmp(&r->settings->scene[48], &r->settings->scene[32], 64), 0) << "first frame: previous = current";
    const RendererProjectionOverride o = {30.0f, 0.25f};
    renderer_set_projection_override(r, &o);
    renderer_view_constants(r, &cam, &jp);
    // b is the tangent of the override's half angle divided by that of the camera, because
    // proj.m[5] is the inverse of the latter. A camera of 60 degrees would have m[5] = 1.732, and
    // tan 15 = 0.268 gives b = 0.464. The absolute value keeps b positive if the projection flips
    // y.
    const f32 b = tanf(30.0f * 3.14159265f / 360.0f) * fabsf(cam.proj.m[5]);
    EXPECT_NEAR(scene_f(RENDERER_SCENE_WORD_OVERRIDE_PARAMS + 2), b, 1e-6f);
    // The second field of the override, 0.25, is stored next to its complement, 1 - 0.25 = 0.75.
    EXPECT_EQ(scene_f(RENDERER_SCENE_WORD_OVERRIDE_PARAMS), 0.75f);
    EXPECT_EQ(scene_f(RENDERER_SCENE_WORD_OVERRIDE_PARAMS + 1), 0.25f);
    renderer_get_view_params(params, r);
    EXPECT_EQ(params[1], 4.0f);
    // The override's view-projection scales x and y of clip space by 1 / b.
    const mat4 vp = mat4_mul(&cam.proj, &cam.view);
    // mat4 keeps its columns one after another, so element (row, col) is m[col * 4 + row], while
    // the scene block stores rows. The loop transposes the words back and copies their bits.
    mat4 ovp;  // the block holds it row by row
    for (u32 row = 0; row < 4; ++row)
        for (u32 col = 0; col < 4; ++col)
            memcpy(&ovp.m[col * 4 + row], &r->settings->scene[RENDERER_SCENE_WORD_OVERRIDE + 16 + row * 4 + col], 4);
    for (u32 c = 0; c < 4; ++c) {
        EXPECT_NEAR(ovp.m[4 * c + 0], vp.m[4 * c + 0] / b, 1e-4f);
        EXPECT_NEAR(ovp.m[4 * c + 1], vp.m[4 * c + 1] / b, 1e-4f);
        // Depth is not scaled; only x and y are narrowed by the override.
        EXPECT_NEAR(ovp.m[4 * c + 2], vp.m[4 * c + 2], 1e-6f);
    }
    EXPECT_NEAR(scene_f(RENDERER_SCENE_WORD_OVERRIDE_PARAMS + 4), 0.5f * (f32)kSettingsW, 1e-3f) << "centred projection";
    renderer_settings_camera_cut(r);
    renderer_view_constants(r, &cam, &jp);
    EXPECT_EQ(memcmp(&r->settings->scene[48], &r->settings->scene[32], 64), 0) << "after a cut: previous = current";
}

}  // namespace

namespace {

TEST_F(RendererSettings, JitterSourceOffsetsTheProjection) {
    start();
    auto jitter = [](void*, mat4* p, f32 out[2]) {
        // Element 8 multiplies view-space z in the x row. After the divide by w, which comes from
        // z too, it shifts the whole image sideways by the same amount at every depth.
        p->m[8] += 0.125f;
        out[0] = 0.5f;
        out[1] = -0.5f;
    };
    TestLogCapture log;
    // Handle 0 is no feature, so the source is refused and the renderer stays without one.
    renderer_set_jitter_source(r, 0, jitter, nullptr);
    EXPECT_EQ(log.only(LOG_ERROR, "rendering"), RENDERER_MSG_JITTER_STALE);
    EXPECT_FALSE(r->view.jitter_source);
    renderer_set_jitter_source(r, feature("taa"), jitter, nullptr);
    EXPECT_TRUE(r->view.jitter_source);
    Camera cam;
    camera_init(&cam, nullptr);
    camera_update_matrices(&cam, kSettingsW, kSettingsH);
    const mat4 p = renderer_jittered_projection(r, &cam);
    // The offset goes into the returned copy. The camera's own projection stays as it was, or this
    // comparison would not hold.
    EXPECT_EQ(p.m[8], cam.proj.m[8] + 0.125f);
    // The two values the source writes to out are kept by the renderer for others to query.
    EXPECT_EQ(renderer_get_jitter(&r->settings->jitter).x, 0.5f);
}

}  // namespace

namespace {

TEST_F(RendererSettings, AnotherOutputResizesAndRemakesTheFinalPass) {
    start();
    GpuRenderTargetDesc td = {};
    td.name = "test: second output";
    td.width = 64;
    td.height = 32;
    // Another colour format than the RGBA8 of the fixture's output, because the final pipeline is
    // made for one format and has to be replaced when that changes.
    td.color_formats[0] = GPU_TEXTURE_FORMAT_RGBA16F;
    const GpuRenderTarget second = gpu_make_render_target(&td);
    const u32 final_row = renderer_material_shared(&r->materials, r->settings->final_builtin)->pipeline_index;
    const GpuPipeline before = renderer_final_pipeline(r, final_row);
    const u64 key_before = renderer_final_pipeline_key(r);
    renderer_set_output(r, second.id, 64, 32);
    EXPECT_EQ(r->view.render_width, 64u);
    EXPECT_EQ(r->view.render_height, 32u);
    EXPECT_NE(renderer_final_pipeline_key(r), key_before);
    EXPECT_NE(gpu_pipeline_id(renderer_final_pipeline(r, final_row)), gpu_pipeline_id(before))
        << "the final pass follows the format";
    RendererTargetLayout l;
    renderer_get_phase_target_layout(&l, r, RENDERER_PHASE_OVERLAY);
    EXPECT_EQ(l.color_formats[0], (u32)GPU_TEXTURE_FORMAT_RGBA16F);
    frame();
    // The renderer is turned back to the fixture's output before the second target goes, so that
    // it does not hold on to a destroyed one. The GPU may still be working on the frames above,
    // hence the wait.
    renderer_set_output(r, output.id, kSettingsW, kSettingsH);
    EXPECT_EQ(r->view.render_width, kSettingsW);
    frame();
    gpu_wait_idle();
    gpu_destroy_render_target(second);
}

}  // namespace

namespace {

// The test device is lavapipe, a software rasteriser: no table entry, tier 0.
TEST_F(RendererSettings, TheSoftwareAdapterHasNoTier) {
    const GpuDeviceInfo info = gpu_get_device_info();
    // llvmpipe is the name that lavapipe reports for its adapter. On another device the tier below
    // would say nothing, so the test stops here.
    ASSERT_NE(std::string(info.adapter).find("llvmpipe"), std::string::npos) << info.adapter;
    EXPECT_EQ(gpu_tier_classify(gpu_tier_table(), info.adapter, 0), 0u);
}

}  // namespace

namespace {

// The asset system outlives the renderer: a release after renderer_destroy calls no hook of it.
TEST_F(RendererTextures, ReleasesAfterTheRendererAreHarmless) {
    const AssetHandle good = r16_texture("tex/late", "img/late", 4, 4, 32);
    // Puts the texture in the cache, so that the release at the end concerns an asset the renderer
    // really used.
    ASSERT_TRUE(renderer_texture_ready(r, assets, good));
    renderer_destroy(r);
    r = nullptr;
    // Destroying the renderer must take its hooks out of the asset system. One left behind would
    // be called by the release below with a pointer to freed memory.
    EXPECT_EQ(assets->hook_count, 0u);
    asset_release(assets, good);
}

}  // namespace

namespace {

// A row's external storage slots are satisfied by the material's buffer of that name, a buffer a
// feature published, or one of the renderer's named storage blocks; a row out of range counts as
// satisfied.
TEST_F(RendererSettings, ExternalBuffersOfARow) {
    start();
    swap_pipeline_maker(renderer_test_make_pipeline);
    GpuPipelineDesc d = {};
    d.name = "test: external buffers";
    const char* names[3] = {"_DrawData", "_ClusterLights", "_TestParticles"};
    for (u32 i = 0; i < 3; ++i) {
        // Three read-only storage buffers, known by the hash of their names. The first two are
        // satisfied by the renderer itself, so the answers below depend on _TestParticles alone.
        d.srv_buffers[i].binding = i;
        d.srv_buffers[i].readonly = 1;
        d.srv_buffers[i].name_hash = fnv1a32_cstr(names[i]);
    }
    d.srv_buffer_count = 3;
    const i32 row = renderer_override_row(r, renderer_make_override_pipeline(r, &d));
    ASSERT_GE(row, 0);
    EXPECT_FALSE(renderer_external_buffers_ready(r, (u32)row, nullptr)) << "nobody has _TestParticles";

    RendererMaterial m = {};
    // The material lists the right name but with buffer 0. The name alone is not enough: the
    // search needs a live handle.
    m.ext_bufs[0] = RendererMaterialExtBuf{fnv1a32_cstr("_TestParticles"), 0};
    m.ext_buf_count = 1;
    EXPECT_FALSE(renderer_external_buffers_ready(r, (u32)row, &m)) << "a dead handle is no buffer";
    m.ext_bufs[0].buffer = gpu_handle_make(3, 1);
    EXPECT_TRUE(renderer_external_buffers_ready(r, (u32)row, &m));

    const RendererFeatureHandle f = feature("particles");
    // With no material given, the buffer published by a feature satisfies the slot. The handles
    // here are made up; they are looked at but not bound.
    renderer_feature_publish_buffer(&r->features, f, "_TestParticles", gpu_handle_make(5, 1));
    EXPECT_TRUE(renderer_external_buffers_ready(r, (u32)row, nullptr));
    EXPECT_TRUE(renderer_external_buffers_ready(r, 100000u, nullptr));
}

// Pipelines are ready once every row is compiled; a feature waiting for its quality change holds
// the answer back.
TEST_F(RendererSettings, PipelinesReadyWaitsForRowsAndFeatures) {
    start();
    // Compilation takes time, so the loop draws frames until all rows are ready and gives up at a
    // deadline instead of hanging. The short sleep leaves the processor to the compiler.
    const auto until = test_gpu_ready_deadline();
    while (!renderer_pipelines_ready(r) && std::chrono::steady_clock::now() < until) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(renderer_pipelines_ready(r));
    const RendererFeatureHandle f = feature("slow");
    // Written straight into the feature's slot to imitate a quality change that has not finished.
    // The slot index is the low half of the handle minus one.
    r->features.slots[(f & 0xFFFFu) - 1].quality_pending = 1;
    EXPECT_FALSE(renderer_pipelines_ready(r));
    r->features.slots[(f & 0xFFFFu) - 1].disabled = 1;
    EXPECT_TRUE(renderer_pipelines_ready(r)) << "a disabled feature is not waited for";
}

TEST(RendererFrameQueries, AlphaCoverageMode) {
    // The mask mode is the fallback: 0 and the unknown value 7 give it as well.
    EXPECT_EQ(renderer_alpha_coverage_mode(RENDERER_ALPHA_COVERAGE_MASK), RENDERER_ALPHA_COVERAGE_MASK);
    EXPECT_EQ(renderer_alpha_coverage_mode(0), RENDERER_ALPHA_COVERAGE_MASK);
    EXPECT_EQ(renderer_alpha_coverage_mode(7), RENDERER_ALPHA_COVERAGE_MASK);
}

TEST_F(RendererSettings, HardwareAlphaCoverageFollowsTheHdrFormat) {
    // Asks the device, not a renderer, so there is no start(). Hardware coverage is granted only
    // if the device supports the HDR colour format; otherwise the query falls back to the mask.
    const u32 expected = gpu_supports_texture_format(GPU_TEXTURE_FORMAT_R11G11B10F) ? RENDERER_ALPHA_COVERAGE_HW
                                                                                     : RENDERER_ALPHA_COVERAGE_MASK;
    EXPECT_EQ(renderer_alpha_coverage_mode(RENDERER_ALPHA_COVERAGE_HW), expected);
}

TEST(RendererFrameQueries, JitterPhaseCount) {
    // The length is 8 divided by the square of render width over output width, so a smaller render
    // size gets more phases to cover each output pixel. For 480 of 1920 the ratio is 0.25 and 8 /
    // 0.0625 = 128. The ratio is capped at 1 for the length, which keeps it at 8 or more.
    struct Row {
        u32 render, output;
        f32 ratio;
        u32 length;
    } rows[] = {
        {960, 1920, 0.5f, 32},        // half width: 8 / 0.25
        {1280, 1920, 0.6666667f, 18}, // 8 / 0.444 = 18.0
        {1920, 1920, 1.0f, 8},
        {2560, 1920, 1.3333334f, 8},  // wider than the output counts as 1, the ratio is kept
        {100, 0, 1.0f, 8},            // no output width
        {0, 1920, 0.0f, 8},           // zero ratio counts as 1
        {480, 1920, 0.25f, 128},
    };
    for (const Row& row : rows) {
        RendererJitterPhases s = {};
        EXPECT_EQ(renderer_jitter_phase_count(&s, row.render, row.output), row.length) << row.render << "/" << row.output;
        EXPECT_FLOAT_EQ(s.ratio, row.ratio);
        EXPECT_EQ(s.length, row.length);
    }
}

}  // namespace

namespace {

TEST(PostProcessingParamsLayout, FieldsFollowTheComponentWithColoursAsVec3) {
    // Pins byte offsets, so a field that is added, moved or resized shows up here. A colour takes
    // 12 bytes with no fourth component: color_filter at 32 is followed by the next field at 44.
    EXPECT_EQ(offsetof(PostProcessingParams, color_filter), 32u);
    EXPECT_EQ(offsetof(PostProcessingParams, white_balance_temperature), 44u);
    EXPECT_EQ(offsetof(PostProcessingParams, bloom_clamp), 96u);
    EXPECT_EQ(offsetof(PostProcessingParams, dof_mode), 312u);
    EXPECT_EQ(offsetof(PostProcessingParams, debug_nan), 440u);
    // 444 is not a multiple of 8. A 64-bit field with its natural alignment would be moved to 448,
    // so the layout must have no padding at this place.
    EXPECT_EQ(offsetof(PostProcessingParams, canvas_texture), 444u);
}

TEST_F(RendererSettings, PostProcessingStartsFromItsDefaultsAndIsReplacedWhole) {
    start();
    const PostProcessingParams* p = renderer_get_post_processing(r);
    EXPECT_EQ(p->exposure, 1.0f);
    EXPECT_EQ(p->color_filter.y, 1.0f);
    EXPECT_EQ(p->vignette_center.x, 0.5f);
    EXPECT_EQ(p->vignette_smoothness, 0.2f);
    EXPECT_EQ(p->bloom_clamp, 65472.0f);
    EXPECT_EQ(p->bloom_tint.z, 1.0f);
    EXPECT_EQ(p->contrast, 0.0f);
    EXPECT_EQ(p->tonemap_mode, TONEMAP_NONE);
    // All other fields are zero, which differs from the defaults above, for example an exposure of
    // 0 instead of 1. The byte comparison below therefore proves that the set replaces the whole
    // struct and merges nothing.
    PostProcessingParams mine = {};
    mine.tonemap_mode = TONEMAP_ACES;
    // Needs more than 32 bits, so a handle cut to its low half would come back as 7 and fail the
    // comparison.
    mine.canvas_texture = 0x100000007ull;
    mine.debug_nan = 1;
    renderer_set_post_processing(r, &mine);
    EXPECT_EQ(memcmp(renderer_get_post_processing(r), &mine, sizeof mine), 0);
    renderer_set_post_processing(r, nullptr);
    EXPECT_EQ(renderer_get_post_processing(r)->tonemap_mode, TONEMAP_ACES) << "null changes nothing";
}

}  // namespace

namespace {

// Through frames: the previous view-projection is last frame's until a camera cut, after which
// the next frame's previous equals its current; the cut reaches the features.
TEST_F(RendererSettings, ACameraCutRestartsThePreviousViewProjection) {
    start();
    static u32 cuts;
    cuts = 0;
    RendererFeatureDesc fd = {};
    fd.name = "history";
    fd.camera_cut = [](Renderer*, u32, void*) { ++cuts; };
    renderer_add_feature(&r->features, &fd);
    // Two cameras that differ in their x position alone, so their view-projections differ and the
    // checks can tell which frame a matrix came from.
    Camera a, b;
    CameraDesc cd = {};
    cd.position = vec3{0, 0, 10};
    camera_init(&a, &cd);
    camera_update_matrices(&a, kSettingsW, kSettingsH);
    cd.position = vec3{2, 0, 10};
    camera_init(&b, &cd);
    camera_update_matrices(&b, kSettingsW, kSettingsH);
    RendererFrameDesc f = {};
    f.camera = &a;
    RendererOutputTest::frame(f);
    // The first frame has no history, so it reports a reset just as the frame after a cut does.
    EXPECT_EQ(renderer_get_main_view(r)->history_reset, 1u);
    f.camera = &b;
    RendererOutputTest::frame(f);
    u32 previous[16];
    // Writes the matrix in the scene block's own layout, so the bytes can be compared directly.
    renderer_scene_write_matrix(previous, 0, &a.view_proj);
    EXPECT_EQ(memcmp(&r->settings->scene[48], previous, 64), 0) << "previous = the last frame's";
    EXPECT_EQ(renderer_get_main_view(r)->history_reset, 0u);
    // The test counts from here, because earlier calls may already have raised the counter.
    const u32 before = cuts;
    renderer_settings_camera_cut(r);
    EXPECT_EQ(cuts, before + 1);
    RendererOutputTest::frame(f);
    EXPECT_EQ(memcmp(&r->settings->scene[48], &r->settings->scene[32], 64), 0) << "after a cut: previous = current";
    EXPECT_EQ(renderer_get_main_view(r)->history_reset, 1u);
}

}  // namespace

namespace {

// The scene block is uploaded once per frame unless written: two requests with nothing written in
// between share one reference; a write, or the next frame, gives a new one.
TEST_F(RendererSettings, SceneUniformsAreUploadedOncePerFrameUnlessWritten) {
    start();
    gpu_begin_frame();
    const GpuUniformRef a = renderer_scene_uniforms(r);
    const GpuUniformRef b = renderer_scene_uniforms(r);
    EXPECT_NE(a.size, 0u);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.block, b.block);
    // Any word will do; the point is that the block was written after its upload. The earlier
    // reference a keeps its place, and the next request gets another.
    renderer_scene_block(r)[200] = 7;
    const GpuUniformRef c = renderer_scene_uniforms(r);
    EXPECT_NE(c.offset, a.offset) << "written: uploaded again";
    gpu_end_frame();
    gpu_begin_frame();
    const GpuUniformRef d = renderer_scene_uniforms(r);
    // Compares the frame and not the offset, since the uploads of a new frame may begin at an
    // offset that was used before.
    EXPECT_NE(d.frame, c.frame);
    gpu_end_frame();
}

}  // namespace

// Without an output target the frame follows the window: a new logical size or pixel ratio is the
// output at once and reaches the render size at the next frame; a window of no size, a ratio
// within its tolerance and a renderer with an output target are not followed.
TEST_F(RendererSettings, WithoutAnOutputTargetTheFrameFollowsTheWindow) {
    EngineContext window = {};
    window.width = 200;
    window.height = 100;
    window.dpr = 1.5f;
    // The engine keeps the address: the test changes window in place below and the renderer sees
    // the new values. The context is therefore cleared at the end, before this local goes out of
    // scope.
    qv_engine_set_context(&window);
    RendererInitDesc d = desc();
    d.output_target = 0;
    d.output_width = 64;
    d.output_height = 32;
    start(d);
    ASSERT_FALSE(r->has_output_target);
    frame();
    // The output takes the window's size as it is. The ratio of 1.5 is stored next to it and does
    // not multiply it, so the width is 200 and not 300.
    EXPECT_EQ(r->view.output_width, 200u);
    EXPECT_EQ(r->view.output_height, 100u);
    EXPECT_FLOAT_EQ(r->pixel_ratio, 1.5f);
    EXPECT_EQ(r->view.render_width, 64u) << "the render size follows at the next frame";
    frame();
    EXPECT_EQ(r->view.render_width, 200u);
    EXPECT_EQ(r->view.render_height, 100u);

    // One side of 0 is enough to ignore the window, although the height is still 100. Without this
    // the targets would be remade without a size.
    window.width = 0;  // a minimised window is not followed
    frame();
    frame();
    EXPECT_EQ(r->view.output_width, 200u);
    window.width = 300;
    window.dpr = 1.5f + 1e-8f;  // within the ratio's tolerance: the stored ratio stays
    // Two frames, because the first changes the output and the second brings the render size after
    // it.
    frame();
    frame();
    EXPECT_EQ(r->view.render_width, 300u);
    EXPECT_EQ(r->window_pixel_ratio, 1.5f);

    renderer_destroy(r);
    start(desc());  // a renderer with an output target is never resized by the window
    frame();
    frame();
    EXPECT_EQ(r->view.output_width, kSettingsW);
    EXPECT_EQ(r->view.render_width, kSettingsW);
    qv_engine_set_context(nullptr);
}

// A renderer that drew to the swap chain and then to an RGBA8 target (format 0) makes the final
// pipeline for the target; under the validation layer a draw with the swap chain's pipeline fails
// the run.
TEST_F(RendererSettings, FromTheSwapChainToATargetTheFinalPassTakesTheTargetsFormat) {
    RendererInitDesc d = desc();
    d.output_target = 0;
    start(d);
    frame();
    // Taken after a frame to the swap chain, so the renderer has already made a final pipeline for
    // that format before the output changes.
    const u64 chain = renderer_final_pipeline_key(r);
    renderer_set_output(r, output.id, kSettingsW, kSettingsH);
    ASSERT_EQ(r->pass_layout.output_format, (u32)GPU_TEXTURE_FORMAT_RGBA8);
    EXPECT_NE(renderer_final_pipeline_key(r), chain);
    frame();
    frame();
}
