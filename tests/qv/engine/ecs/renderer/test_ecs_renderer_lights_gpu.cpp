// Lights, scene settings and post-processing components reaching the renderer through the
// bridge's systems.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>

#include "qv/src/engine/ecs/renderer/ecs_renderer_scene.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/features/lights.h"
#include "qv/src/engine/rendering/features/sky.h"
#include "qv/src/lib/formats/ktx.h"
#include "tests/qv/engine/ecs/renderer/bridge_fixture.h"
#include "tests/qv/engine/ecs/renderer/world_transform_at.h"
#include "tests/support/log_capture.h"

namespace {

// Calls the two conversion functions directly, with no world or device. Each row turns a spot
// light and expects its direction to be the turned +Z axis and its cone angles to be the
// component's degrees in radians.
TEST(EcsRendererLights, DescriptionsFromComponents) {
    // Quaternions store half the angle: sin and cos of 45 degrees are both sqrt(0.5), so {0, h, 0,
    // h} is a 90 degree turn about +Y.
    const f32 h = sqrtf(0.5f);
    struct Case {
        const char* what;
        EcsQuat rotation;
        f32 outer_deg, inner_deg;
        vec3 direction;
        f32 outer_rad, inner_rad;
    };
    // Worked numbers: {0, 2h, 0, 2h} has length 2 yet must still give the unit direction {1, 0,
    // 0}. An outer angle of 0 is raised to 0.001 degrees, and 0.001 * pi / 180 = 0.0000174533. The
    // zero quaternion must give a zero vector, while its cone angles convert as usual.
    const Case cases[] = {
        {"identity points along +Z", {0, 0, 0, 1}, 30, 10, {0, 0, 1}, 30 * ECS_DEG_TO_RAD, 10 * ECS_DEG_TO_RAD},
        {"90 degrees about +Y points along +X", {0, h, 0, h}, 45, 0, {1, 0, 0}, 45 * ECS_DEG_TO_RAD, 0},
        {"an unnormalised quaternion counts as its unit form", {0, 2 * h, 0, 2 * h}, 45, 0, {1, 0, 0},
         45 * ECS_DEG_TO_RAD, 0},
        {"outer 0 is 0.001 degrees", {0, 0, 0, 1}, 0, 0, {0, 0, 1}, 0.0000174533f, 0},
        {"a zero quaternion has no direction", {0, 0, 0, 0}, 20, 5, {0, 0, 0}, 20 * ECS_DEG_TO_RAD,
         5 * ECS_DEG_TO_RAD},
    };
    for (const Case& c : cases) {
        const EcsSpotLight spot = {{1, 0.5f, 0.25f, 0.1f}, 7, 3, c.outer_deg, c.inner_deg};
        const WorldTransform t = world_at({1, 2, 3}, c.rotation);
        const RendererLocalLightDesc d = ecs_spot_light_desc(&spot, &t);
        EXPECT_NEAR(d.direction.x, c.direction.x, 1e-6f) << c.what;
        EXPECT_NEAR(d.direction.y, c.direction.y, 1e-6f) << c.what;
        EXPECT_NEAR(d.direction.z, c.direction.z, 1e-6f) << c.what;
        // Floats near 0.5 are about 6e-8 apart, so a tolerance of 1e-10 means an exact match for
        // the large angles, while the tiny 0.0000174533 still has a little room for rounding.
        EXPECT_NEAR(d.cone_outer, c.outer_rad, 1e-10f) << c.what;
        EXPECT_NEAR(d.cone_inner, c.inner_rad, 1e-10f) << c.what;
        EXPECT_EQ(d.position.z, 3.0f);
        EXPECT_EQ(d.radius, 7.0f);
        EXPECT_EQ(d.color.y, 0.5f);
        EXPECT_EQ(d.intensity, 3.0f);
    }
    const EcsPointLight point = {{0.2f, 0.4f, 0.6f, 1}, 5, 9};
    // The same quarter turn that sends a spot light to +X, so a conversion that applied it would
    // leave 1 in direction.x instead of 0.
    const WorldTransform t = world_at({4, 5, 6}, {0, h, 0, h});
    const RendererLocalLightDesc d = ecs_point_light_desc(&point, &t);
    EXPECT_EQ(d.direction.x, 0.0f) << "a point light ignores the rotation";
    EXPECT_EQ(d.cone_outer, 0.0f);
    EXPECT_EQ(d.position.x, 4.0f);
    EXPECT_EQ(d.color.z, 0.6f);
}

// The parameter colours have three components and the component's colours have four, so the
// conversion has to supply the alpha. It must be 1 both for the colour set here and for
// bloom_tint, which keeps its default.
TEST(EcsRendererLights, PostProcessingFromParamsMakesColoursOpaque) {
    PostProcessingParams p = post_processing_params_defaults();
    p.flash_color = {0.1f, 0.2f, 0.3f};
    p.dof_blade_count = 7;
    p.debug_nan = 1;
    p.canvas_texture = 99;
    const EcsPostProcessing c = ecs_post_processing_from_params(&p);
    EXPECT_EQ(c.flash_color.r, 0.1f);
    EXPECT_EQ(c.flash_color.b, 0.3f);
    EXPECT_EQ(c.flash_color.a, 1.0f);
    EXPECT_EQ(c.bloom_tint.a, 1.0f);
    EXPECT_EQ(c.dof_blade_count, 7u);
    EXPECT_EQ(c.debug_nan, 1u);
    // These two fields keep their defaults, so they are compared with the source record and not
    // with literals that would have to follow the defaults.
    EXPECT_EQ(c.vignette_center.x, p.vignette_center.x);
    EXPECT_EQ(c.bloom_clamp, p.bloom_clamp);
}

// Adds lights to the bridge fixture. A test calls start_with_lights() first: until then no bridge
// runs and the ids in `scene` are all zero, so no scene component can be set through them.
class BridgeLightsGpu : public BridgeGpu {
protected:
    void start_with_lights() {
        RendererInitDesc d = desc();
        d.max_lights = 16;
        start_bridge(d);
        // Every light, settings and post-processing component in these tests is set through these
        // ids, which are looked up once the bridge has started.
        scene = ecs_scene_ids(w);
    }
    // Reads the count from the clustered lights' own entries, so it shows what reached the
    // renderer and not what the world holds. Without a lights feature it returns 0.
    u32 live_lights() {
        LightsFeature* f = renderer_lights_state(r);
        return f ? f->clusters.entries.count : 0;
    }
    EcsSceneIds scene = {};
};

// Two entities carry three light components between them. A count of 2 means that the first entity
// gave one light; 3 would mean that both of its kinds were sent.
TEST_F(BridgeLightsGpu, APointAndASpotOnOneEntityGiveOneSpotAndOneWarning) {
    start_with_lights();
    ASSERT_NE(renderer_lights_state(r), nullptr);
    // The capture covers everything from here on, so the counts below add up over all later ticks
    // of the test.
    TestLogCapture log;
    const EcsEntity both = ecs_new_entity(w);
    const WorldTransform t = world_at({0, 2, 0});
    const EcsPointLight point = {{1, 1, 1, 1}, 4, 2};
    const EcsSpotLight spot = {{1, 1, 1, 1}, 4, 2, 30, 10};
    ecs_set(w, both, ids.world, &t);
    ecs_set(w, both, scene.point_light, &point);
    ecs_set(w, both, scene.spot_light, &spot);
    // The control: a point light alone must still be drawn, and it is the one light left when the
    // other entity is deleted.
    const EcsEntity lone = ecs_new_entity(w);
    ecs_set(w, lone, ids.world, &t);
    ecs_set(w, lone, scene.point_light, &point);
    // Several ticks, so that a warning repeated on each frame would give a count above 1.
    tick(3);
    EXPECT_EQ(live_lights(), 2u) << "one light for each entity";
    const EcsLocalLightInstance* held = get<EcsLocalLightInstance>(both, ids.local_light_instance);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(ecs_handle_set(held->light));
    std::string warn = "ecs renderer: entity " + std::to_string(both) +
                       " has an EcsPointLight and an EcsSpotLight; the spot is drawn";
    EXPECT_EQ(log.count(LOG_WARN, "EcsPointLight and an EcsSpotLight"), 1) << log.text();
    EXPECT_TRUE(log.has(LOG_WARN, "renderer", warn)) << log.text();

    // Moving the entity updates its light in place; deleting it releases the light.
    ecs_renderer_set_transform(w, both, (const LocalTransform*)&t);
    tick();
    EXPECT_EQ(live_lights(), 2u);
    EXPECT_EQ(log.count(LOG_WARN, "EcsPointLight and an EcsSpotLight"), 1);
    // The entity goes with its components still on it, so the light has to be released by the
    // deletion itself: the count drops from 2 to 1 after one tick.
    ecs_delete(w, both);
    tick();
    EXPECT_EQ(live_lights(), 1u);
}

// The renderer takes four directional lights. The intensities run from 1 to 5, so each value in
// the settings tells which light it came from: slots 0 to 3 must hold 1 to 4, and the light of
// intensity 5 is left out.
TEST_F(BridgeLightsGpu, FiveDirectionalLightsInOneTableSendTheFirstFour) {
    start_with_lights();
    // Each entity gets the same two components in the same order, which puts all five rows in one
    // table. The limit therefore has to hold inside a table, not just between tables.
    for (u32 i = 0; i < 5; ++i) {
        const EcsEntity e = ecs_new_entity(w);
        const WorldTransform t = world_at({0, 0, 0});
        const EcsDirectionalLight l = {{1, 1, 1, 1}, (f32)(i + 1), 0, 0, 0, 0, 0};
        ecs_set(w, e, ids.world, &t);
        ecs_set(w, e, scene.directional_light, &l);
    }
    tick(2);
    EXPECT_EQ(r->settings->light_count, 4u);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(r->settings->light_intensity[i], (f32)(i + 1)) << i;
}

// The component may change the look of the picture but not the canvas texture, which the
// renderer's own record must keep when the component is applied. The component starts as a copy of
// that record, and two fields are then changed to show that it really was applied.
TEST_F(BridgeLightsGpu, PostProcessingKeepsTheRenderersCanvasTexture) {
    start_with_lights();
    PostProcessingParams base = *renderer_get_post_processing(r);
    // Both 32-bit halves are non-zero (5 and 7), so cutting the value to 32 bits or losing the low
    // half would fail the comparison.
    base.canvas_texture = 0x500000007ull;
    renderer_set_post_processing(r, &base);
    EcsPostProcessing c = ecs_post_processing_from_params(&base);
    c.grain = 0.25f;
    // The channels all differ, so the 0.25 expected in flash_color.y can only have come from the
    // green one.
    c.flash_color = {0.5f, 0.25f, 0.125f, 0.0f};
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, scene.post_processing, &c);
    tick(2);
    const PostProcessingParams* now = renderer_get_post_processing(r);
    EXPECT_EQ(now->grain, 0.25f);
    EXPECT_EQ(now->flash_color.y, 0.25f);
    const u64 canvas = now->canvas_texture;  // the record is packed: no reference to the field
    EXPECT_EQ(canvas, 0x500000007ull);
}

TEST_F(BridgeLightsGpu, AMistypedEnvironmentIsLoggedOnceAndTheRestApplies) {
    start_with_lights();
    // A model without meshes is enough here: the asset exists and its type is known, but it is not
    // an environment.
    const std::vector<u8> bytes = model_blob({}, 0, 0, {});
    const AssetHandle not_env = add_model("m/not_env.qvm", bytes);
    TestLogCapture log;
    EcsSceneSettings s = {};
    s.ambient_color = {1, 1, 1, 1};
    s.ambient_intensity = 0.75f;
    s.env.handle = not_env;
    // The hash names the asset's actual type, so the refusal must come from comparing it with the
    // environment type, not from an asset that can't be found.
    s.env.typehash = reflect_type_hash("ModelBlobAsset");
    s.skybox = 1;
    const EcsEntity e = ecs_new_entity(w);
    ecs_set(w, e, scene.scene_settings, &s);
    // The wrong reference is there on all three ticks, yet the warning must be logged once.
    tick(3);
    EXPECT_EQ(r->settings->ambient_intensity, 0.75f) << "the other settings are applied";
    EXPECT_EQ(r->settings->shadow.env_cubemap.generation, 0u);
    EXPECT_EQ(log.count(LOG_WARN, "not HdrEnvironmentBlobAsset"), 1) << log.text();
    const EcsSceneSettingsRuntime* rt = get<EcsSceneSettingsRuntime>(e, ids.scene_settings_runtime);
    ASSERT_NE(rt, nullptr);
    // env_cubemap packs the slot in the low 32 bits and the generation in the high 32 bits.
    // Generation 0 means that no cubemap is held.
    EXPECT_EQ(rt->env_cubemap >> 32, 0u);
    // A change elsewhere in the component applies again without a second warning.
    s.ambient_intensity = 0.5f;
    ecs_set(w, e, scene.scene_settings, &s);
    tick();
    EXPECT_EQ(r->settings->ambient_intensity, 0.5f);
    EXPECT_EQ(log.count(LOG_WARN, "not HdrEnvironmentBlobAsset"), 1);
}

}  // namespace

namespace {

// An environment asset: the header, then the reference to its cubemap's KTX data by path.
struct TestEnvironmentBlob {
    BlobAssetHeader header;
    BlobAssetRef cubemap;
    // Room for 31 characters and the terminator. A path must stay within that, because
    // add_environment() takes the length from its argument and not from this copy.
    char path[32];
};

// Registers the environment and its cubemap data in separate steps, so that a test can have an
// environment whose data isn't there yet and supply it later.
class BridgeEnvironmentGpu : public BridgeLightsGpu {
protected:
    // A ready environment whose cubemap is the KTX file at ktx_path (registered or not).
    AssetHandle add_environment(const char* path, const char* ktx_path) {
        // The memory comes from the asset system and goes to asset_register_blob(); the fixture
        // doesn't free it.
        TestEnvironmentBlob* b = (TestEnvironmentBlob*)asset_try_alloc(assets, sizeof(TestEnvironmentBlob));
        memset(b, 0, sizeof *b);
        snprintf(b->path, sizeof b->path, "%s", ktx_path);
        // The offset counts from the cubemap reference, not from the start of the blob. A char
        // array needs no padding, so here it equals the size of the reference itself.
        b->cubemap.path.offset = (i32)(offsetof(TestEnvironmentBlob, path) - offsetof(TestEnvironmentBlob, cubemap));
        b->cubemap.path.len = (u32)strlen(ktx_path);
        return asset_register_blob(assets, path, b, sizeof *b, nullptr);
    }
    // A 4 x 4 RGBA8 cubemap as KTX data, registered at path.
    void add_ktx(const char* path, u8 shade) {
        // 4 x 4 pixels of 4 bytes give 64 bytes, all set to the shade.
        std::vector<u8> face(4 * 4 * 4, shade);
        KtxCubeLevel level = {};
        // The six faces share one buffer, which therefore has to outlive the ktx_write_cubemap()
        // call.
        for (u32 f = 0; f < 6; ++f) level.faces[f] = face.data();
        level.face_size = (u32)face.size();
        level.width = level.height = 4;
        std::vector<u8> file(4096);
        // The pixels take 6 * 64 = 384 bytes, so 4096 leaves plenty for the headers. The writer
        // fills the buffer and returns the size used before resize() runs, and shrinking a vector
        // keeps its contents.
        file.resize(ktx_write_cubemap(KTX_GL_RGBA8, KTX_GL_RGBA, KTX_GL_UNSIGNED_BYTE, &level, 1, file.data(),
                                      (u32)file.size()));
        // The vector dies when this function returns, so the registered blob needs its own copy in
        // asset memory.
        void* p = asset_try_alloc(assets, file.size());
        memcpy(p, file.data(), file.size());
        asset_register_blob(assets, path, p, (u32)file.size(), nullptr);
    }
    EcsSceneSettings settings_of(AssetHandle env) {
        EcsSceneSettings s = {};
        s.ambient_intensity = 0.5f;
        s.env.handle = env;
        s.env.typehash = reflect_type_hash("HdrEnvironmentBlobAsset");
        s.env_intensity = 1.5f;
        s.skybox = 1;
        return s;
    }
    // Unpacks the stored cubemap handle. An entity without the runtime component gives a zero
    // texture, so a generation of 0 covers both "nothing resolved yet" and "nothing held".
    GpuTexture held(EcsEntity e) {
        const EcsSceneSettingsRuntime* rt = get<EcsSceneSettingsRuntime>(e, ids.scene_settings_runtime);
        return rt ? GpuTexture{(u32)rt->env_cubemap, (u32)(rt->env_cubemap >> 32)} : GpuTexture{};
    }
};

// Follows one entity through three stages: an environment without cubemap data, the data arriving
// with no change to the component, and a switch to another environment. The handle from held() is
// compared between stages to tell a kept cubemap from a new one.
TEST_F(BridgeEnvironmentGpu, ALateCubemapArrivesWithoutAChangeAndAChangedEnvironmentReplacesIt) {
    start_with_lights();
    const AssetHandle first = add_environment("env/first.qenv", "env/first.ktx");
    const EcsEntity e = ecs_new_entity(w);
    const EcsSceneSettings s = settings_of(first);
    ecs_set(w, e, scene.scene_settings, &s);
    tick(3);
    EXPECT_EQ(held(e).generation, 0u) << "the cubemap's data is not there yet";
    EXPECT_EQ(r->settings->shadow.env_cubemap.generation, 0u);
    EXPECT_EQ(r->settings->ambient_intensity, 0.5f) << "the rest applies meanwhile";
    const SkyState* sky = feature_state<SkyState>(r, SKY_FEATURE_NAME);
    ASSERT_NE(sky, nullptr);
    // Needed for the later comparison of skybox_material with default_material, which would also
    // hold if both were 0.
    ASSERT_NE(sky->default_material, 0u);
    EXPECT_EQ(sky->skybox_material, 0u) << "no skybox without the cube";

    // The data arrives; the component stays as it was.
    add_ktx("env/first.ktx", 40);
    // No ecs_set() comes before this tick, so the waiting environment must be tried again without
    // a change to trigger it.
    tick();
    const GpuTexture made = held(e);
    ASSERT_NE(made.generation, 0u);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(made, &info));
    // One layer for each cube face.
    EXPECT_EQ(info.layer_count, 6u);
    EXPECT_EQ(r->settings->shadow.env_cubemap.slot, made.slot);
    EXPECT_EQ(r->settings->shadow.env_intensity, 1.5f);
    EXPECT_EQ(sky->skybox_material, sky->default_material) << "the skybox once the cube is there";
    // Only the flag differs from `s`, so what happens to the skybox can't come from a change of
    // environment.
    EcsSceneSettings no_skybox = s;
    no_skybox.skybox = 0;
    ecs_set(w, e, scene.scene_settings, &no_skybox);
    tick();
    EXPECT_EQ(sky->skybox_material, 0u) << "the flag off takes the skybox away";
    ecs_set(w, e, scene.scene_settings, &s);
    tick();
    EXPECT_EQ(sky->skybox_material, sky->default_material);
    tick(2);
    EXPECT_EQ(held(e).slot, made.slot) << "kept while the environment stays";
    EXPECT_EQ(held(e).generation, made.generation);

    // Another environment: a cubemap of its own, the old one released.
    add_ktx("env/second.ktx", 200);
    const AssetHandle second = add_environment("env/second.qenv", "env/second.ktx");
    const EcsSceneSettings changed = settings_of(second);
    ecs_set(w, e, scene.scene_settings, &changed);
    tick();
    const GpuTexture remade = held(e);
    ASSERT_NE(remade.generation, 0u);
    // A freed slot may be used again with a new generation, so one of the two numbers may match;
    // only the pair tells the textures apart.
    EXPECT_FALSE(remade.slot == made.slot && remade.generation == made.generation);
    EXPECT_EQ(r->settings->shadow.env_cubemap.generation, remade.generation);
    // The old texture is looked up only after four more frames, which leaves time for a release
    // that waits for frames to pass. The new one must survive the same frames.
    for (u32 i = 0; i < 4; ++i) frame_read(RendererFrameDesc{});
    EXPECT_FALSE(gpu_get_texture_info(made, &info)) << "the first cubemap is released";
    EXPECT_TRUE(gpu_get_texture_info(remade, &info));
}

}  // namespace
