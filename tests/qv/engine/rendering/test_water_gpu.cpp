// Water: the block the feature builds from its parameters (limits on the waves and settings), the
// quality's settings, the public functions without the feature, the probe against the wave sum on
// the CPU, and a water plane through the renderer's own frame over the lit scene (against a
// committed reference image, at one and four samples), and still water seen through the height fog
// against the fog model and across quality.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/fog.h"
#include "qv/src/engine/rendering/features/water.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "tests/qv/engine/rendering/fog_check.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"

namespace {

// ---- The block

TEST(WaterInput, WavesAndSettingsAreBroughtIntoRange) {
    WaterParams p;
    water_params_defaults(&p);
    p.wave_count = 12;
    for (u32 i = 0; i < WATER_MAX_WAVES; ++i) p.waves[i] = WaterWave{0.0f, 5.0f, 0.1f * (f32)(i + 1)};
    p.waves[1] = WaterWave{90.0f, 0.0f, -2.0f};  // toward +x, no wavelength, negative amplitude
    p.detail_tile = 0.0f;
    p.reflection_distance = -5.0f;
    QvWaterInput in;
    water_input_build(&in, &p, 2.5f, 1, 64);

    EXPECT_EQ(in.wave_count, 8u) << "12 waves are uploaded as 8";
    // The amplitudes of waves 0 and 2..7 (wave 1's negative one counts as 0).
    f32 expected_height = 0.0f;
    for (u32 i = 0; i < WATER_MAX_WAVES; ++i)
        if (i != 1) expected_height += 0.1f * (f32)(i + 1);
    EXPECT_NEAR(in.max_wave_height, expected_height, 1e-5f);

    EXPECT_NEAR(in.waves[1][0], 1.0f, 1e-6f) << "90 degrees: sin";
    EXPECT_NEAR(in.waves[1][1], 0.0f, 1e-6f) << "90 degrees: cos";
    EXPECT_EQ(in.waves[1][2], 0.001f) << "wavelength 0";
    EXPECT_EQ(in.waves[1][3], 0.0f) << "negative amplitude";
    EXPECT_NEAR(in.waves[0][0], 0.0f, 1e-6f);
    EXPECT_NEAR(in.waves[0][1], 1.0f, 1e-6f);
    EXPECT_EQ(in.detail_tile, 0.001f);
    EXPECT_EQ(in.reflection_distance, 0.001f);
    EXPECT_EQ(in.time, 2.5f);
    EXPECT_EQ(in.high, 1u);
    EXPECT_EQ(in.reflection_steps, 64u);
}

TEST(WaterInput, WavesPastTheCountAreZero) {
    WaterParams p;
    water_params_defaults(&p);
    p.wave_count = 2;
    QvWaterInput in;
    water_input_build(&in, &p, 0.0f, 0, 32);
    EXPECT_EQ(in.wave_count, 2u);
    EXPECT_NEAR(in.max_wave_height, 0.35f + 0.2f, 1e-6f);
    for (u32 i = 2; i < WATER_MAX_WAVES; ++i)
        for (u32 c = 0; c < 4; ++c) EXPECT_EQ(in.waves[i][c], 0.0f) << i << " " << c;
    EXPECT_NEAR(in.waves[1][0], sinf(30.0f * 0.017453292f), 1e-6f);
    EXPECT_NEAR(in.waves[1][1], cosf(30.0f * 0.017453292f), 1e-6f);
}

// ---- Through the renderer

constexpr u32 kWaterW = 256, kWaterH = 144;

// Small waves for the lit scene's scale (its spheres have a radius of 0.6).
WaterParams scene_waves() {
    WaterParams p;
    water_params_defaults(&p);
    const WaterWave waves[4] = {{0.0f, 6.0f, 0.06f}, {30.0f, 3.7f, 0.04f}, {-20.0f, 2.3f, 0.025f}, {75.0f, 1.4f, 0.012f}};
    memcpy(p.waves, waves, sizeof waves);
    p.detail_tile = 2.0f;
    return p;
}

class WaterFrame : public RendererOutputTest, public testing::WithParamInterface<u32> {
protected:
    WaterFrame() : RendererOutputTest(kWaterW, kWaterH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        camera = LitScene::camera(kWaterW, kWaterH);
    }
    // The scene (the lit test scene unless a test changes `scene`, `camera` or `water_y` first)
    // with a water plane `2 plane_half` wide at height water_y; screen: the scene colour copy is
    // switched on (the water refracts and reflects it).
    void start(u32 samples, b32 water = 1, b32 gbuffer = 0, b32 screen = 1) {
        RendererInitDesc d = desc();
        d.gbuffer_enabled = gbuffer;
        d.max_submesh_instances = 64;
        d.max_submeshes = 16;
        d.sample_count = samples;
        d.water_detail_enabled = water;
        d.water = scene_waves();
        d.scene_color_copy = screen;
        d.fog_enabled = fog;
        r = renderer_init(&d);
        scene.build(r);
        scene.light(r);
        if (water) {
            plane = make_plane(48, plane_half);
            const u64 mesh = create_submesh(r, &plane.desc);
            RendererInstanceDesc i = {};
            i.submesh = mesh;
            i.material = water_material = renderer_create_water_material(r, nullptr);
            i.position = vec3{0.0f, water_y, water_z};
            i.rotation = quat{0, 0, 0, 1};
            i.scale = vec3{1.0f, 1.0f, 1.0f};
            renderer_instantiate(r, &i);
        }
        frames_until_ready(frame());
    }
    RendererFrameDesc frame() const {
        RendererFrameDesc f = lit_frame_desc(&camera);
        f.frame_time = 0.75f;  // the waves' time: a fixed phase
        return f;
    }
    // A flat grid of n x n quads, 2 * half wide, in the xz plane facing +y.
    static LitScene::Mesh make_plane(u32 n, f32 half) {
        LitScene::Mesh m;
        for (u32 z = 0; z <= n; ++z)
            for (u32 x = 0; x <= n; ++x) {
                m.positions.push_back(vec3{-half + 2.0f * half * (f32)x / (f32)n, 0.0f, -half + 2.0f * half * (f32)z / (f32)n});
                m.normals.push_back(vec3{0.0f, 1.0f, 0.0f});
            }
        for (u32 z = 0; z < n; ++z)
            for (u32 x = 0; x < n; ++x) {
                const u16 a = (u16)(z * (n + 1) + x), b = (u16)(a + 1), c = (u16)(a + n + 1), d = (u16)(c + 1);
                for (u16 i : {a, c, b, b, c, d}) m.indices.push_back(i);
            }
        m.finish(half);
        return m;
    }

    Camera camera;
    LitScene scene;
    LitScene::Mesh plane;
    f32 water_y = -0.3f, water_z = -1.0f, plane_half = 7.0f;
    u64 water_material = 0;
    b32 fog = 0;  // the height fog feature
};

TEST_P(WaterFrame, AWaterPlaneCoversTheLowerScene) {
    start(GetParam());
    const std::vector<u8> px = frame_read(frame());
    const WaterDetail* detail = renderer_get_water_detail(r);
    ASSERT_NE(detail, nullptr);
    EXPECT_TRUE(detail->baked);
    QvWaterInput in;
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.wave_count, 4u);
    EXPECT_EQ(in.time, 0.75f);
    EXPECT_EQ(in.detail_idx, gpu_get_texture_srv_index(detail->texture));
    EXPECT_NEAR(in.max_wave_height, 0.06f + 0.04f + 0.025f + 0.012f, 1e-6f);
    EXPECT_EQ(in.temporal, 0u) << "no jitter without the temporal feature";
    // The water is blue-green where the ground (grey) lay: the bottom rows, below the shapes.
    u32 blue = 0, total = 0;
    for (u32 y = kWaterH - 12; y < kWaterH; ++y)
        for (u32 x = 20; x < kWaterW - 20; ++x) {
            const u8* p = &px[(y * kWaterW + x) * 4];
            ++total;
            if (p[2] > p[0] + 20 && p[1] > p[0]) ++blue;
        }
    EXPECT_GT(blue, total * 9 / 10);
    rendering_expect_reference(px, kWaterW, kWaterH, GetParam() > 1 ? "water_4x" : "water_1x");
}

INSTANTIATE_TEST_SUITE_P(Samples, WaterFrame, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return std::to_string(i.param) + "x"; });

// ---- What the water shows of the scene

vec3 add3(vec3 a, vec3 b, f32 k) { return vec3{a.x + b.x * k, a.y + b.y * k, a.z + b.z * k}; }

// Flat, still water without foam (no waves, no detail normals) over a scene of boxes, for the
// refraction and the reflection against the ray geometry on the CPU.
class StillWater : public WaterFrame {
protected:
    void start_still(u32 samples, const WaterMaterialParams& m, b32 screen = 1) {
        start(samples, 1, 0, screen);
        WaterParams still;
        water_params_defaults(&still);
        still.wave_count = 0;
        still.detail_strength = 0.0f;
        renderer_set_water_params(r, &still);
        renderer_set_water_material_params(r, water_material, &m);
    }
    static LitShape box(vec3 centre, vec3 half, f32 red, f32 green, f32 blue) {
        return LitShape{0, centre, half, {red, green, blue}, 0.0f, 0.3f};
    }
    void look(vec3 from, vec3 to) { camera = LitScene::look_at(from, to, 50.0f, kWaterW, kWaterH); }
    // Where the pixel centre's ray meets the water plane (false where it misses it).
    b32 water_point(u32 x, u32 y, vec3* p, vec3* d) const {
        vec3 o;
        camera_screen_ray(&camera, (f32)x + 0.5f, (f32)y + 0.5f, kWaterW, kWaterH, &o, d);
        if (d->y >= -1e-4f) return 0;
        *p = add3(o, *d, (water_y - o.y) / d->y);
        return fabsf(p->x) <= plane_half && fabsf(p->z - water_z) <= plane_half;
    }
    // The shape the camera sees through the image point (pixels), -1 = none.
    i32 seen(f32 px, f32 py) const {
        vec3 p, n;
        i32 face = -1;
        return scene.trace(camera, px, py, kWaterW, kWaterH, &p, &n, &face);
    }
    static i32 byte_at(const std::vector<u8>& px, u32 x, u32 y, u32 c) { return px[(y * kWaterW + x) * 4 + c]; }
};

// A red slab on the grey ground under a metre and more of clear water, seen from above at a slant.
class SlabUnderWater : public StillWater {
protected:
    static constexpr f32 kRefraction = 1.0f;  // max_refraction_distance; the water is deeper
    void start_slab(u32 samples, b32 screen = 1) {
        scene.shapes = {box(vec3{0.0f, -2.1f, -2.0f}, vec3{12.0f, 0.1f, 12.0f}, 0.5f, 0.5f, 0.5f),
                        box(vec3{0.0f, -1.9f, -2.0f}, vec3{1.0f, 0.1f, 1.0f}, 0.9f, 0.1f, 0.1f)};
        water_y = 0.0f;
        water_z = -2.0f;
        plane_half = 12.0f;
        look(vec3{0.0f, 3.5f, 3.0f}, vec3{0.0f, -2.0f, -2.5f});
        WaterMaterialParams m = {};
        m.smoothness = 0.95f;
        m.max_refraction_distance = kRefraction;
        start_still(samples, m, screen);
    }
    // Per pixel, 1 where the water shows the slab, 0 the ground, -1 no water: the ray refracted
    // into the water (ratio 1 / 1.33) is followed for `length` metres and the point where it ends
    // projects onto the picture of the scene read there (length 0: the straight view).
    std::vector<i8> slab_map(f32 length) const {
        const f32 eta = 1.0f / 1.33f;
        std::vector<i8> map(kWaterW * kWaterH, -1);
        for (u32 y = 0; y < kWaterH; ++y)
            for (u32 x = 0; x < kWaterW; ++x) {
                vec3 p, d;
                if (!water_point(x, y, &p, &d)) continue;
                const f32 cosi = -d.y, k = 1.0f - eta * eta * (1.0f - cosi * cosi);
                const vec3 rd = {eta * d.x, eta * d.y + (eta * cosi - sqrtf(k)), eta * d.z};
                vec2 at;
                camera_world_to_screen(&camera.view_proj, add3(p, rd, length), (f32)kWaterW, (f32)kWaterH, &at);
                map[y * kWaterW + x] = seen(at.x, at.y) == 1 ? 1 : 0;
            }
        return map;
    }
    // The slab's and the ground's mean red-over-green inside their predicted areas (five pixels
    // of the same kind around), whose midpoint tells them apart in the picture.
    static void contrast(const std::vector<u8>& px, const std::vector<i8>& map, f32* slab, f32* ground) {
        f32 sum[2] = {0.0f, 0.0f};
        u32 n[2] = {0, 0};
        for (u32 y = 2; y + 2 < kWaterH; ++y)
            for (u32 x = 2; x + 2 < kWaterW; ++x) {
                const i8 v = map[y * kWaterW + x];
                i32 same = 0;
                for (i32 dy = -2; dy <= 2; ++dy)
                    for (i32 dx = -2; dx <= 2; ++dx) same += map[(y + dy) * kWaterW + x + dx] == v;
                if (same != 25 || v < 0) continue;
                sum[v] += (f32)(byte_at(px, x, y, 0) - byte_at(px, x, y, 1));
                ++n[v];
            }
        ASSERT_GT(n[0], 200u);
        ASSERT_GT(n[1], 200u);
        *ground = sum[0] / (f32)n[0];
        *slab = sum[1] / (f32)n[1];
    }
    // Water pixels whose kind as drawn (slab above the threshold) is nowhere within one pixel of
    // them in the map; `checked` counts the water pixels.
    static u32 misplaced(const std::vector<u8>& px, const std::vector<i8>& map, f32 threshold, u32* checked) {
        u32 off = 0;
        *checked = 0;
        for (u32 y = 1; y + 1 < kWaterH; ++y)
            for (u32 x = 1; x + 1 < kWaterW; ++x) {
                if (map[y * kWaterW + x] < 0) continue;
                const i8 drawn = (f32)(byte_at(px, x, y, 0) - byte_at(px, x, y, 1)) > threshold ? 1 : 0;
                b32 near = 0;
                for (i32 dy = -1; dy <= 1; ++dy)
                    for (i32 dx = -1; dx <= 1; ++dx) near |= map[(y + dy) * kWaterW + x + dx] == drawn;
                ++*checked;
                off += !near;
            }
        return off;
    }
};

// The water shows the ground through the refracted ray, so that every pixel shows the slab or the
// ground as the CPU construction predicts within a pixel, and not as the straight view would.
TEST_P(SlabUnderWater, TheGroundShowsThroughRefracted) {
    start_slab(GetParam());
    const std::vector<u8> px = frame_read(frame());
    const std::vector<i8> bent = slab_map(kRefraction), straight = slab_map(0.0f);
    f32 slab = 0.0f, ground = 0.0f;
    contrast(px, bent, &slab, &ground);
    EXPECT_GT(slab - ground, 60.0f) << "the slab shows red through the clear water";
    u32 checked = 0;
    EXPECT_EQ(misplaced(px, bent, 0.5f * (slab + ground), &checked), 0u);
    EXPECT_GT(checked, kWaterW * kWaterH / 2);
    EXPECT_GT(misplaced(px, straight, 0.5f * (slab + ground), &checked), 100u)
        << "the refraction moves the slab's picture by more than a pixel";
    const WaterState* s = feature_state<WaterState>(r, WATER_FEATURE_NAME);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->screen.scene_published, 0u);
    EXPECT_EQ(s->screen.depth_published, gpu_texture_id(s->screen.depth));
    EXPECT_EQ(s->screen.width, kWaterW);
    EXPECT_EQ(s->screen.height, kWaterH);
}

INSTANTIATE_TEST_SUITE_P(Samples, SlabUnderWater, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return std::to_string(i.param) + "x"; });

// Without the scene colour copy nothing is published and the water blends over the scene: the
// slab shows where the straight view puts it.
TEST_F(SlabUnderWater, WithoutTheSceneCopyTheWaterBlendsOverTheScene) {
    start_slab(1, 0);
    const std::vector<u8> px = frame_read(frame());
    const WaterState* s = feature_state<WaterState>(r, WATER_FEATURE_NAME);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->screen.scene_published, 0u);
    EXPECT_EQ(s->screen.depth_published, 0u);
    const std::vector<i8> straight = slab_map(0.0f);
    f32 slab = 0.0f, ground = 0.0f;
    contrast(px, straight, &slab, &ground);
    EXPECT_GT(slab - ground, 10.0f);
    u32 checked = 0;
    EXPECT_EQ(misplaced(px, straight, 0.5f * (slab + ground), &checked), 0u);
}

// A red box stands in deep water in front of a low camera. Where the ray mirrored at the still
// surface meets the box (CPU), the water turns redder than in the same frame without the box;
// where no mirrored ray comes within three pixels of it, the water stays as it was.
TEST_P(StillWater, AnObjectIsReflected) {
    scene.shapes = {box(vec3{0.0f, 0.4f, -4.0f}, vec3{1.0f, 0.6f, 0.3f}, 0.9f, 0.1f, 0.1f)};
    water_y = 0.0f;
    water_z = -4.0f;
    plane_half = 12.0f;
    look(vec3{0.0f, 0.8f, 4.0f}, vec3{0.0f, 0.0f, -4.0f});
    WaterMaterialParams m;
    water_material_params_defaults(&m);
    m.foam_strength = 0.0f;
    start_still(GetParam(), m);
    const std::vector<u8> with_box = frame_read(frame());
    renderer_set_instance_visible(r, scene.instances[0], 0);
    const std::vector<u8> without = frame_read(frame());

    const LitShape& b = scene.shapes[0];
    // Whether the mirrored ray of the pixel centre meets the box, -1 where the pixel shows no water.
    std::vector<i8> mirrored(kWaterW * kWaterH, -1);
    for (u32 y = 0; y < kWaterH; ++y)
        for (u32 x = 0; x < kWaterW; ++x) {
            vec3 p, d;
            if (!water_point(x, y, &p, &d) || seen((f32)x + 0.5f, (f32)y + 0.5f) == 0) continue;
            const f32 o[3] = {p.x, p.y, p.z}, dir[3] = {d.x, -d.y, d.z};
            const f32 c[3] = {b.center.x, b.center.y, b.center.z}, h[3] = {b.half.x, b.half.y, b.half.z};
            f32 t0 = 0.0f, t1 = 1e30f;
            for (u32 a = 0; a < 3; ++a) {
                f32 ta = (c[a] - h[a] - o[a]) / dir[a], tb = (c[a] + h[a] - o[a]) / dir[a];
                if (ta > tb) std::swap(ta, tb);
                t0 = fmaxf(t0, ta);
                t1 = fminf(t1, tb);
            }
            mirrored[y * kWaterW + x] = t0 <= t1 ? 1 : 0;
        }
    u32 inside = 0, redder = 0, outside = 0, kept = 0;
    for (u32 y = 3; y + 3 < kWaterH; ++y)
        for (u32 x = 3; x + 3 < kWaterW; ++x) {
            const i8 here = mirrored[y * kWaterW + x];
            if (here < 0) continue;
            u32 hits = 0, water = 0;
            for (i32 dy = -3; dy <= 3; ++dy)
                for (i32 dx = -3; dx <= 3; ++dx) {
                    const i8 v = mirrored[(y + dy) * kWaterW + x + dx];
                    hits += v == 1;
                    water += v >= 0;
                }
            const i32 gain = byte_at(with_box, x, y, 0) - byte_at(without, x, y, 0);
            if (here == 1 && hits == 49) {
                ++inside;
                redder += gain >= 20;
            } else if (hits == 0 && water == 49) {
                ++outside;
                kept += abs(gain) <= 2 && abs(byte_at(with_box, x, y, 2) - byte_at(without, x, y, 2)) <= 2;
            }
        }
    ASSERT_GT(inside, 100u);
    ASSERT_GT(outside, 1000u);
    EXPECT_GE(redder, inside * 95 / 100) << redder << " of " << inside;
    EXPECT_GE(kept, outside * 99 / 100) << kept << " of " << outside;
}

// Still water alone under the height fog (nothing to refract or reflect but the sky): each water
// pixel is the one without fog seen through the fog between the eye and the surface point, by the
// model's integral at quality 1, and within 8 steps of that through the froxel volume at quality 3.
// Switching the fog off or on changes the lighting terms the water's draw compiles out, and the
// variant without them compiles in the background (the row's own pipeline, which tests the same
// words at run time, draws the same picture meanwhile). Each picture compared is read once the
// renderer's pipelines are all ready after its switch (and the froxel pass has run): what is
// compared is what the settled renderer draws, and no compile is left going when the test ends.
TEST_P(StillWater, TheWaterIsSeenThroughTheFog) {
    scene.shapes = {};
    water_y = 0.0f;
    water_z = -12.0f;
    plane_half = 16.0f;
    look(vec3{0.0f, 2.0f, 4.0f}, vec3{0.0f, 0.0f, -6.0f});
    fog = 1;
    WaterMaterialParams m;
    water_material_params_defaults(&m);
    m.foam_strength = 0.0f;
    start_still(GetParam(), m);
    renderer_set_quality(r, 1);
    renderer_height_fog_set_enabled(r, 0);
    frames_until_ready(frame());
    const std::vector<u8> off = frame_read(frame());
    HeightFogParams p;
    renderer_get_height_fog_params(&p, r);
    p.density = 0.12f;
    p.base_height = 0.3f;
    p.height_falloff = 0.6f;
    p.albedo = ColorF32{0.8f, 0.85f, 0.9f, 1.0f};
    p.anisotropy = 0.3f;
    renderer_set_height_fog_params(r, &p);
    renderer_height_fog_set_enabled(r, 1);
    frames_until_ready(frame());
    const std::vector<u8> low = frame_read(frame());
    const StandardSceneParams sp = scene.scene_params(camera);
    u32 compared = 0, wrong = 0, fogged = 0;
    f32 worst = 0.0f;
    for (u32 y = 1; y + 1 < kWaterH; ++y)
        for (u32 x = 1; x + 1 < kWaterW; ++x) {
            vec3 pt, d, q;
            b32 inside = 1;
            for (i32 dy = -1; dy <= 1; ++dy)
                for (i32 dx = -1; dx <= 1; ++dx) inside &= water_point(x + dx, y + dy, &q, &d);
            if (!inside || !water_point(x, y, &pt, &d)) continue;
            const vec3 v = {pt.x - camera.pos.x, pt.y - camera.pos.y, pt.z - camera.pos.z};
            const f32 t = height_fog_ray_transmittance(p, camera.pos.y, d, sqrtf(v.x * v.x + v.y * v.y + v.z * v.z));
            f32 light[3];
            height_fog_light(p, sp, d, light);
            ++compared;
            i32 moved = 0;
            for (u32 c = 0; c < 3; ++c) {
                const f32 want = lit_pixel_linear(off, kWaterW, x, y, c) * t + light[c] * (1.0f - t);
                f32 diff = 0.0f;
                if (!fog_byte_matches((u8)byte_at(low, x, y, c), want, 0.0f, 0.02f, c, &diff) && wrong++ < 3)
                    ADD_FAILURE() << "water at " << x << "," << y << " channel " << c << ": want " << want << ", got "
                                  << lit_pixel_linear(low, kWaterW, x, y, c) << " (t " << t << ")";
                worst = std::max(worst, diff);
                moved = std::max(moved, abs(byte_at(low, x, y, c) - byte_at(off, x, y, c)));
            }
            fogged += moved > 16;
        }
    EXPECT_EQ(wrong, 0u) << "worst " << worst << " sRGB steps over " << compared << " water pixels";
    EXPECT_GT(compared, kWaterW * kWaterH / 3);
    EXPECT_GT(fogged, compared / 2) << "the fog must show";

    // Through the froxel volume the same fog gives the same colour.
    renderer_set_quality(r, 3);
    renderer_height_fog_set_temporal(r, 0);
    const b32 ran = frames_until_holds(frame(), [&] {
        return renderer_pipelines_ready(r) && renderer_height_fog_state(r)->volume.has_run;
    });
    ASSERT_TRUE(ran) << "the froxel pass never ran (pipelines ready: " << renderer_pipelines_ready(r) << ")";
    const std::vector<u8> high = frame_read(frame());
    u32 apart = 0;
    i32 most = 0;
    for (u32 y = 0; y < kWaterH; ++y)
        for (u32 x = 0; x < kWaterW; ++x) {
            vec3 pt, d;
            if (!water_point(x, y, &pt, &d)) continue;
            for (u32 c = 0; c < 3; ++c) {
                const i32 diff = abs(byte_at(high, x, y, c) - byte_at(low, x, y, c));
                most = std::max(most, diff);
                apart += diff > 8;
            }
        }
    EXPECT_EQ(apart, 0u) << "worst " << most << " sRGB steps";
}

INSTANTIATE_TEST_SUITE_P(Samples, StillWater, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<u32>& i) { return std::to_string(i.param) + "x"; });

TEST_F(WaterFrame, QualitySetsTheDetailLevelAndReflectionSteps) {
    start(1);
    struct Case {
        u32 quality, high, steps;
    };
    const Case cases[] = {{0, 0, 32}, {1, 0, 32}, {2, 1, 32}, {3, 1, 64}};
    for (const Case& c : cases) {
        renderer_set_quality(r, c.quality);
        frame_read(frame());
        QvWaterInput in;
        renderer_get_water_input(&in, r);
        EXPECT_EQ(in.high, c.high) << c.quality;
        EXPECT_EQ(in.reflection_steps, c.steps) << c.quality;
    }
}

TEST_F(WaterFrame, ParametersAndTheSwitchReachTheNextFrame) {
    start(1);
    WaterParams p;
    renderer_get_water_params(&p, r);
    EXPECT_EQ(p.waves[0].amplitude, 0.06f) << "start-up passes the init desc's waves";
    p.wave_count = 1;
    p.steepness = 0.25f;
    renderer_set_water_params(r, &p);
    renderer_set_water_params(r, nullptr);  // nothing
    frame_read(frame());
    QvWaterInput in;
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.wave_count, 1u);
    EXPECT_EQ(in.steepness, 0.25f);
    // Switched off, the feature records nothing: the block stays as it was.
    renderer_set_water_enabled(r, 0);
    p.steepness = 0.5f;
    renderer_set_water_params(r, &p);
    frame_read(frame());
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.steepness, 0.25f);
    const WaterState* s = feature_state<WaterState>(r, WATER_FEATURE_NAME);
    EXPECT_EQ(s->screen.scene_published, 0u) << "switched off, the screen textures are withdrawn";
    EXPECT_EQ(s->screen.depth_published, 0u);
    renderer_set_water_enabled(r, 1);
    frame_read(frame());
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.steepness, 0.5f);
    EXPECT_NE(s->screen.scene_published, 0u) << "and published again by the next frame";
    EXPECT_EQ(s->screen.depth_published, gpu_texture_id(s->screen.depth));
}

// With the temporal feature the projection is jittered, and the block says so.
TEST_F(WaterFrame, AJitteredFrameIsTemporal) {
    start(1, 1, 1);
    ASSERT_NE(renderer_find_feature(&r->features, "qv_taa"), 0u);
    frame_read(frame());
    QvWaterInput in;
    renderer_get_water_input(&in, r);
    EXPECT_EQ(in.temporal, 1u);
}

TEST_F(WaterFrame, WithoutTheFeatureGettersAnswerDefaultsAndSettersDoNothing) {
    start(1, 0);
    EXPECT_EQ(renderer_find_feature(&r->features, WATER_FEATURE_NAME), 0u);
    WaterParams p, defaults;
    water_params_defaults(&defaults);
    memset(&p, 0xff, sizeof p);
    renderer_get_water_params(&p, r);
    EXPECT_EQ(memcmp(&p, &defaults, sizeof p), 0);
    renderer_set_water_params(r, &p);
    renderer_set_water_enabled(r, 0);
    QvWaterInput in;
    memset(&in, 0xff, sizeof in);
    renderer_get_water_input(&in, r);
    const QvWaterInput zeros = {};
    EXPECT_EQ(memcmp(&in, &zeros, sizeof in), 0);
    EXPECT_EQ(renderer_get_water_detail(r), nullptr);
}

// The baked detail: unit normals facing up, a height that varies, and opposite edges that continue
// each other (the step across the seam is no larger than steps inside the tile).
TEST_F(WaterFrame, TheDetailTextureTilesWithoutASeam) {
    start(1);
    const WaterDetail* detail = renderer_get_water_detail(r);
    ASSERT_NE(detail, nullptr);
    ASSERT_TRUE(detail->baked);
    constexpr u32 N = WATER_DETAIL_SIZE;
    gpu_begin_frame();
    gpu_queue_texture_read(detail->texture, 0, nullptr);
    gpu_end_frame();
    gpu_wait_idle();
    std::vector<u8> px(N * N * 4);
    ASSERT_TRUE(gpu_get_texture_read(detail->texture, 0, px.data(), (u32)px.size()));
    auto at = [&](u32 x, u32 y, u32 c) { return (f32)px[((y % N) * N + (x % N)) * 4 + c] / 255.0f; };
    u32 low_height = 0, high_height = 0;
    for (u32 y = 0; y < N; y += 5)
        for (u32 x = 0; x < N; x += 3) {
            const f32 n[3] = {at(x, y, 0) * 2 - 1, at(x, y, 1) * 2 - 1, at(x, y, 2) * 2 - 1};
            EXPECT_NEAR(sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 0.02f) << x << "," << y;
            EXPECT_GT(n[2], 0.0f) << x << "," << y;
            if (at(x, y, 3) < 0.4f) ++low_height;
            if (at(x, y, 3) > 0.6f) ++high_height;
        }
    EXPECT_GT(low_height, 0u);
    EXPECT_GT(high_height, 0u);
    // Height steps: across the seam (column N-1 to 0, row N-1 to 0) and inside the tile.
    f32 seam = 0.0f, inside = 0.0f;
    for (u32 i = 0; i < N; ++i) {
        seam = fmaxf(seam, fmaxf(fabsf(at(N - 1, i, 3) - at(0, i, 3)), fabsf(at(i, N - 1, 3) - at(i, 0, 3))));
        for (u32 k = 0; k + 1 < N; k += 17) inside = fmaxf(inside, fabsf(at(k, i, 3) - at(k + 1, i, 3)));
    }
    EXPECT_GT(inside, 0.0f);
    EXPECT_LE(seam, inside + 2.0f / 255.0f);
}

TEST_F(WaterFrame, TheMaterialCarriesItsParameters) {
    start(1);
    WaterMaterialParams p;
    water_material_params_defaults(&p);
    p.extinction[1] = 0.5f;
    p.scattering[2] = 0.25f;
    p.ambient_scattering = 0.75f;
    p.smoothness = 0.6f;
    p.max_refraction_distance = 2.0f;
    p.foam_strength = 0.3f;
    const u64 m = renderer_create_water_material(r, &p);
    ASSERT_NE(m, 0u);
    auto value = [&](const char* name, u32 i) {
        RendererMaterial* rec = nullptr;
        MaterialProperty* prop = nullptr;
        EXPECT_TRUE(material_find_property(&r->materials, m, name, &rec, &prop)) << name;
        f32 v[4] = {};
        if (prop) memcpy(v, prop->value, sizeof v);
        return v[i];
    };
    EXPECT_EQ(value("extinction", 1), 0.5f);
    EXPECT_EQ(value("extinction", 3), 0.0f);
    EXPECT_EQ(value("scattering", 2), 0.25f);
    EXPECT_EQ(value("scattering", 3), 0.75f) << "w: the ambient scattering";
    EXPECT_EQ(value("smoothness", 0), 0.6f);
    EXPECT_EQ(value("max_refraction_distance", 0), 2.0f);
    EXPECT_EQ(value("foam_strength", 0), 0.3f);
    // Null writes the defaults.
    renderer_set_water_material_params(r, m, nullptr);
    EXPECT_EQ(value("extinction", 1), 0.0584f);
    EXPECT_EQ(value("scattering", 3), 1.0f);
    EXPECT_EQ(value("smoothness", 0), 0.95f);
    EXPECT_EQ(value("foam_strength", 0), 1.0f);
}

// The surface the shaders describe (water_common.hlsli), on the CPU.
void cpu_surface(const QvWaterInput& in, f32 x, f32 z, f32 out[4]) {
    f32 o[3] = {0, 0, 0};
    const f32 q = in.wave_count ? in.steepness / (f32)in.wave_count : 0.0f;
    for (u32 i = 0; i < in.wave_count; ++i) {
        const f32* w = in.waves[i];
        if (w[3] <= 0.0f) continue;
        const f32 k = 6.28318530718f / w[2];
        const f32 phase = k * (w[0] * x + w[1] * z) - sqrtf(9.81f * k) * in.time;
        o[0] += w[0] * (q / k) * cosf(phase);
        o[1] += w[3] * sinf(phase);
        o[2] += w[1] * (q / k) * cosf(phase);
    }
    out[0] = x + o[0];
    out[1] = o[1];
    out[2] = z + o[2];
    out[3] = o[1];
}

TEST_F(WaterFrame, TheProbeFollowsTheWaveSum) {
    start(1);
    WaterDetail* detail = renderer_get_water_detail(r);
    ASSERT_NE(detail, nullptr);
    for (u32 i = 0; i < 600 && !water_probe_ready(detail); ++i) frame_read(frame());
    ASSERT_TRUE(water_probe_ready(detail));
    constexpr u32 kCount = 100;  // two groups, the second partly used
    std::vector<f32> points(kCount * 4, 0.0f);
    for (u32 i = 0; i < kCount; ++i) {
        points[i * 4] = -5.0f + 0.37f * (f32)i;
        points[i * 4 + 1] = 3.0f - 0.21f * (f32)i;
    }
    const GpuBuffer in_buf = render_storage_buffer(kCount * 16, 16, points.data(), 0, "test: water probe points");
    const GpuBuffer out_buf = render_storage_buffer(kCount * 16, 16, nullptr, 1, "test: water probe surface");
    WaterProbeInput block = {};
    const WaterParams waves = scene_waves();
    water_input_build(&block.water, &waves, 1.25f, 0, 32);
    gpu_begin_frame();
    water_probe_dispatch(detail, &block, in_buf, out_buf, kCount);
    gpu_queue_buffer_read(out_buf);
    gpu_end_frame();
    const std::vector<u32> words = gpu_test_fetch(out_buf, kCount * 4);
    std::vector<f32> got(kCount * 4);
    memcpy(got.data(), words.data(), kCount * 16);
    for (u32 i = 0; i < kCount; ++i) {
        f32 want[4];
        cpu_surface(block.water, points[i * 4], points[i * 4 + 1], want);
        for (u32 c = 0; c < 4; ++c) EXPECT_NEAR(got[i * 4 + c], want[c], 2e-4f) << i << " " << c;
    }
    gpu_destroy_buffer(in_buf);
    gpu_destroy_buffer(out_buf);
}

}  // namespace
