// The terrain through the renderer's own frame (renderer_update into an sRGB output): a chunk made
// from a known heightmap, drawn with the terrain_blend material, its depth read back against the
// CPU heights and its lit colour against the standard lit model evaluated on the CPU, at one and
// four samples; with the view selection's morphing the heights stay within the chunk's level error.
#include <math.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/features/clouds.h"
#include "qv/src/engine/rendering/features/reflection_probes.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/engine/rendering/renderer_settings.h"
#include "qv/src/engine/rendering/features/shadows.h"
#include "qv/src/engine/rendering/features/ssr.h"
#include "qv/src/engine/rendering/features/taa.h"
#include "qv/src/engine/rendering/features/terrain.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_material.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/engine/rendering/renderer_shadows.h"
#include "tests/qv/engine/rendering/depth_copy.h"
#include "tests/qv/engine/rendering/lit_frame_check.h"
#include "tests/qv/engine/rendering/lit_scene.h"
#include "tests/qv/engine/rendering/reference_image.h"
#include "tests/qv/engine/rendering/renderer_output_fixture.h"
#include "qv/src/lib/formats/png_write.h"
#include "qv/src/lib/json_parser.h"
#include "tests/support/test_arena.h"

namespace {

constexpr u32 kTerrainW = 160, kTerrainH = 96;
constexpr u32 kRes = 65;
constexpr f32 kTerrainSize = 64.0f, kBase = -2.0f, kScale = 8.0f;
constexpr f32 kColor[3] = {0.55f, 0.5f, 0.4f};  // sRGB, the material's "color"
constexpr f32 kSmoothness = 0.3f;

// A gentle hill range: sample values between 0.2 and 0.8 of the range.
std::vector<u16> hill_heights(u32 res = kRes) {
    std::vector<u16> h((size_t)res * res);
    for (u32 j = 0; j < res; ++j)
        for (u32 i = 0; i < res; ++i) {
            const f32 v = 0.5f + 0.2f * sinf((f32)i * 0.15f) * cosf((f32)j * 0.12f) + 0.1f * sinf((f32)(i + j) * 0.07f);
            h[i + (size_t)j * res] = (u16)(v * 65535.0f);
        }
    return h;
}

vec4 mul4(const mat4& m, vec4 v) {
    const f32 in[4] = {v.x, v.y, v.z, v.w};
    f32 out[4] = {};
    for (u32 r = 0; r < 4; ++r)
        for (u32 c = 0; c < 4; ++c) out[r] += m.m[4 * c + r] * in[c];
    return vec4{out[0], out[1], out[2], out[3]};
}

// Samples of the renderer, and whether its depth pre-pass writes normals.
struct TerrainFrameMode {
    u32 samples;
    u32 normals;
    const char* name;
};

class TerrainFrameGpu : public RendererOutputTest, public testing::WithParamInterface<TerrainFrameMode> {
protected:
    TerrainFrameGpu() : RendererOutputTest(kTerrainW, kTerrainH, GPU_TEXTURE_FORMAT_RGBA8_SRGB) {}
    void SetUp() override {
        RendererOutputTest::SetUp();
        aim(vec3{4.0f, 16.0f, 42.0f}, vec3{0.0f, 0.0f, 0.0f}, 55.0f);
    }
    // The camera at pos looking at target, with a vertical field of view of fov degrees.
    void aim(vec3 pos, vec3 target, f32 fov) {
        CameraDesc cd = {};
        cd.position = pos;
        cd.target = target;
        cd.fov = fov;
        camera_init(&camera, &cd);
        camera_update_matrices(&camera, kTerrainW, kTerrainH);
    }
    void TearDown() override {
        if (t && r) terrain_detach(t, r);
        terrain_system_destroy(t);
        RendererOutputTest::TearDown();
    }
    // A renderer with a depth pre-pass, the lit scene's lights, and the terrain attached.
    void start(u32 samples, TerrainSystemDesc sd, const std::function<void(TerrainChunk*)>& edit = nullptr,
               const ColorF32& color = ColorF32{kColor[0], kColor[1], kColor[2], 1.0f}, u32 shadows = 0,
               u32 prepass_normals = 0) {
        RendererInitDesc d = desc();
        d.shadows_enabled = shadows;
        d.prepass_normals = prepass_normals;
        d.sample_count = samples;
        d.depth_prepass = 1;
        if (configure) configure(&d);
        if (probes) {  // one capture of 64-pixel faces
            d.reflection_probes_enabled = 1;
            d.reflection_probes.reflection_size = 64;
            d.reflection_probes.reflection_count = 1;
        }
        r = renderer_init(&d);
        scene.light(r);
        if (shadows) {  // the scene's light, casting
            RendererDirectionalLight l = {};
            memcpy(l.direction, light_direction, 12);
            l.color[0] = l.color[1] = l.color[2] = 1.0f;
            l.intensity = LitScene::kLightIntensity;
            l.cast_shadows = 1;
            l.shadow_strength = 1.0f;
            renderer_set_directional_lights(r, &l, 1);
        }
        t = terrain_system_create(&arena.allocator, sd);
        material = renderer_create_material(r, terrain_blend_material_desc(r));
        material_set_color4(&r->materials, material, "color", &color);  // sRGB: the setter makes it linear
        material_set_float(&r->materials, material, "smoothness", kSmoothness);
        TerrainChunkDesc cd = {};
        cd.heights = heights.data();
        cd.resolution = res;
        cd.world_width = cd.world_depth = size;
        cd.height_scale = scale;
        cd.origin = vec2{-size * 0.5f, -size * 0.5f};
        cd.base_height = kBase;
        cd.material = material;
        chunk = terrain_chunk_create(t, &cd);
        if (edit) edit(terrain_get_chunk(t, chunk));
        terrain_update(t, r);
        terrain_attach(t, r);
    }
    RendererFrameDesc frame_desc() {
        terrain_set_camera(t, &camera, distance, ratio);
        return lit_frame_desc(&camera);
    }
    std::vector<u8> read() { return frame_read(frame_desc()); }
    void until_ready() {
        for (u32 i = 0; i < 3; ++i) frames_until_ready(frame_desc());
    }
    // A depth texture after a frame, copied into an R32F texture (the scene depth of a single-sample
    // renderer by default).
    std::vector<f32> read_depth(GpuTexture depth = {}) {
        if (!depth.generation) depth = gpu_get_render_target_depth_texture(r->hdr_target);
        GpuTextureInfo info = {};
        EXPECT_TRUE(gpu_get_texture_info(depth, &info));
        DepthCopy copy(info.width, info.height);
        gpu_begin_frame();
        renderer_update(r, &frame_desc_ref());
        copy.record(depth);
        gpu_end_frame();
        gpu_wait_idle();
        return copy.read();
    }
    const RendererFrameDesc& frame_desc_ref() {
        frame = frame_desc();
        return frame;
    }
    // The world point a pixel's depth stands for.
    vec3 unproject(u32 x, u32 y, f32 depth) const {
        const vec2 ndc = camera_pixel_to_ndc((f32)x + 0.5f, (f32)y + 0.5f, kTerrainW, kTerrainH);
        const vec4 p = mul4(camera.inv_view_proj, vec4{ndc.x, ndc.y, depth, 1.0f});
        return vec3{p.x / p.w, p.y / p.w, p.z / p.w};
    }
    // Where the pixel's ray meets the CPU heightfield; 0 when it misses.
    b32 cpu_hit(f32 px, f32 py, vec3* out) const {
        vec3 o, d;
        camera_screen_ray(&camera, px, py, kTerrainW, kTerrainH, &o, &d);
        f32 hit = 0.0f;
        if (!terrain_raycast(t, o, d, 1e4f, &hit)) return 0;
        *out = vec3{o.x + d.x * hit, o.y + d.y * hit, o.z + d.z * hit};
        return 1;
    }
    // Pixels whose ray and its eight neighbours' rays (`reach` pixels out) all meet the terrain.
    b32 interior(u32 x, u32 y, vec3* out, f32 reach = 1.5f) const {
        if (!cpu_hit((f32)x + 0.5f, (f32)y + 0.5f, out)) return 0;
        vec3 q;
        for (i32 dy = -1; dy <= 1; ++dy)
            for (i32 dx = -1; dx <= 1; ++dx)
                if (!cpu_hit((f32)x + 0.5f + reach * (f32)dx, (f32)y + 0.5f + reach * (f32)dy, &q)) return 0;
        return 1;
    }

    // Every interior pixel's depth lands on the surface `hf` within `tolerance` (world height); a
    // surface that may stand below the CPU one moves the skyline: `reach` keeps off it.
    void expect_depth_on(const std::vector<f32>& depth, const TerrainHeightfield& hf, f32 tolerance, f32 reach) {
        u32 compared = 0, off = 0, background = 0;
        f32 worst = 0.0f;
        for (u32 y = 0; y < kTerrainH; ++y)
            for (u32 x = 0; x < kTerrainW; ++x) {
                vec3 cpu;
                const b32 hit = cpu_hit((f32)x + 0.5f, (f32)y + 0.5f, &cpu);
                const f32 dv = depth[(size_t)y * kTerrainW + x];
                if (!hit) {
                    background += dv == 0.0f;  // reversed depth: cleared to 0
                    continue;
                }
                if (!interior(x, y, &cpu, reach)) continue;
                ++compared;
                ASSERT_GT(dv, 0.0f) << "pixel " << x << "," << y << " shows terrain on the CPU but nothing was drawn";
                const vec3 p = unproject(x, y, dv);
                const f32 diff = fabsf(p.y - terrain_heightfield_height(&hf, p.x, p.z, nullptr));
                worst = fmaxf(worst, diff);
                off += diff > tolerance;
            }
        EXPECT_GT(compared, kTerrainW * kTerrainH / 3) << "the terrain fills most of the image";
        EXPECT_GT(background, 0u) << "the sky above the skyline stays clear";
        EXPECT_EQ(off, 0u) << "worst " << worst << " m over " << compared << " pixels";
    }

    // Every interior pixel against the standard lit model at the CPU surface point (the
    // heightfield's normal by central differences, the material's colour and smoothness), the
    // first light's intensity scaled by `sun(p)` (1 without), the lit colour then passed through
    // `over(p, rgb)`; pixels where `skip(p)` holds are left out. The pixels compared.
    u32 expect_lit_model(const std::vector<u8>& px, const std::function<f32(vec3)>& sun = nullptr,
                         const std::function<b32(vec3)>& skip = nullptr,
                         const std::function<void(vec3, f32*)>& over = nullptr) {
        const TerrainHeightfield hf = terrain_get_heightfield(t, chunk);
        const StandardSceneParams lights = scene.scene_params(camera);
        u32 compared = 0, wrong = 0;
        f32 worst = 0.0f;
        for (u32 y = 0; y < kTerrainH; ++y)
            for (u32 x = 0; x < kTerrainW; ++x) {
                vec3 p;
                if (!interior(x, y, &p) || (skip && skip(p))) continue;
                StandardShadeInput in = {};
                for (u32 c = 0; c < 3; ++c) in.base_color[c] = lit_srgb_to_linear(kColor[c]);
                in.smoothness = kSmoothness;
                const vec3 n = terrain_heightfield_normal(&hf, p.x, p.z);
                memcpy(in.normal, &n, 12);
                const vec3 v = {camera.pos.x - p.x, camera.pos.y - p.y, camera.pos.z - p.z};
                const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
                in.to_eye[0] = v.x / len;
                in.to_eye[1] = v.y / len;
                in.to_eye[2] = v.z / len;
                StandardSceneParams lit = lights;
                if (sun) lit.lights[0].intensity *= sun(p);
                f32 want[3];
                standard_lit_shade(&in, &lit, want);
                if (over) over(p, want);
                ++compared;
                for (u32 c = 0; c < 3; ++c) {
                    const f32 w = want[c] > 1.0f ? 1.0f : want[c];
                    const f32 diff = fabsf(lit_pixel_linear(px, kTerrainW, x, y, c) - w);
                    worst = fmaxf(worst, diff / w);
                    wrong += diff > 0.04f * w + 0.005f;
                }
            }
        EXPECT_LE(wrong, compared * 3 / 200) << wrong << " values off of " << compared * 3;
        EXPECT_LT(worst, 0.15f);
        return compared;
    }

    TestArena arena{QV_MB(64)};
    std::vector<u16> heights = hill_heights();
    u32 res = kRes;  // the chunk start() makes: samples per side, world size and height scale
    f32 size = kTerrainSize, scale = kScale;
    Camera camera;
    LitScene scene{1};
    TerrainSystem* t = nullptr;
    u32 chunk = 0;
    u64 material = 0;
    f32 distance = 2000.0f;  // every node of the finest level, outside any morph zone
    f32 ratio = 0.0f;        // the LOD ratio; 0 = the system's
    f32 light_direction[3] = {LitScene::kLightDirection[0], LitScene::kLightDirection[1], LitScene::kLightDirection[2]};
    RendererFrameDesc frame = {};
    b32 probes = 0;  // start() with the reflection captures
    std::function<void(RendererInitDesc*)> configure;  // start()'s last word on the renderer
};

// The colour: every interior pixel against the standard lit model at the CPU surface point (the
// heightfield's normal by central differences, the material's colour and smoothness).
TEST_P(TerrainFrameGpu, LitColourFollowsTheCpuShading) {
    start(GetParam().samples, TerrainSystemDesc{8, 4, 0, 0}, nullptr, ColorF32{kColor[0], kColor[1], kColor[2], 1.0f}, 0,
          GetParam().normals);
    EXPECT_EQ(r->prepass_normals, GetParam().normals);
    until_ready();
    EXPECT_GT(expect_lit_model(read()), kTerrainW * kTerrainH / 3);
}

INSTANTIATE_TEST_SUITE_P(Modes, TerrainFrameGpu,
                         testing::Values(TerrainFrameMode{1, 0, "msaa1"}, TerrainFrameMode{4, 0, "msaa4"},
                                         TerrainFrameMode{1, 1, "prepass_normals"}),
                         [](const testing::TestParamInfo<TerrainFrameMode>& i) { return std::string(i.param.name); });

class TerrainDepthGpu : public TerrainFrameGpu {
protected:
    // A fresh renderer and terrain (sd, with shadows) at the fixture's view distance and LOD ratio,
    // with hard-edged shadows and little ambient light, so that the sun's share tells the shadow
    // (max_shadow_distance 0: the renderer's own); drawn until its pipelines are ready.
    void restart_under_dim_light(TerrainSystemDesc sd, f32 max_shadow_distance = 0.0f) {
        TearDown();
        RendererOutputTest::SetUp();
        start(1, sd, nullptr, ColorF32{kColor[0], kColor[1], kColor[2], 1.0f}, 1);
        renderer_set_shadow_filter(r, SHADOW_FILTER_HARD);
        RendererSceneSettings dim = {};
        dim.ambient_color[0] = dim.ambient_color[1] = dim.ambient_color[2] = dim.ambient_color[3] = 1.0f;
        dim.ambient_intensity = 0.05f;
        dim.max_shadow_distance = max_shadow_distance;
        renderer_set_scene_settings(r, &dim);
        until_ready();
    }
    // The ground's pixels sorted by the CPU's ray toward the sun (lit or shadowed, away from the
    // shadow's edges: the ray test of the point and of points 3 m around it agree), and how many
    // of each the frame with shadows shows dark against the frame without.
    struct ShadowCounts {
        u32 lit, dark_lit, shade, dark_shade;
    };
    // Each interior pixel is judged at the surface point it shows: where the CPU's ray meets the
    // heights, or, given the frame's depth (drawn), where the drawn surface stands (a coarse node
    // stands off the heights: its pixel shows, and is shaded and shadowed as, the heights under
    // its own point, which may lie metres from the CPU's along a shadow's edge).
    ShadowCounts count_shadow(const std::vector<u8>& shadowed, const std::vector<u8>& plain,
                              const std::function<b32(f32, f32)>& cpu_lit, const TerrainHeightfield* hf,
                              vec3 to_sun, const std::vector<f32>* drawn = nullptr) const {
        ShadowCounts k = {};
        for (u32 y = 0; y < kTerrainH; ++y)
            for (u32 x = 0; x < kTerrainW; ++x) {
                vec3 p;
                if (!interior(x, y, &p, 2.5f)) continue;
                if (drawn) p = unproject(x, y, (*drawn)[(size_t)y * kTerrainW + x]);
                const b32 here = cpu_lit(p.x, p.z);
                b32 same = 1;
                for (const vec2 o : {vec2{3, 0}, vec2{-3, 0}, vec2{0, 3}, vec2{0, -3}})
                    same &= cpu_lit(p.x + o.x, p.z + o.y) == here;
                if (!same) continue;
                f32 a = 0.0f, b = 0.0f;
                for (u32 ch = 0; ch < 3; ++ch) {
                    a += lit_pixel_linear(shadowed, kTerrainW, x, y, ch);
                    b += lit_pixel_linear(plain, kTerrainW, x, y, ch);
                }
                const b32 dark = a < 0.85f * b - 0.004f;
                const vec3 n = terrain_heightfield_normal(hf, p.x, p.z);
                if (!here && n.x * to_sun.x + n.y * to_sun.y + n.z * to_sun.z < 0.1f) continue;  // unlit anyway
                if (here) {
                    ++k.lit;
                    k.dark_lit += dark;
                } else {
                    ++k.shade;
                    k.dark_shade += dark;
                }
            }
        return k;
    }
};

// The heights the GPU reads for the grid vertices: the heightmap sampled bilinearly at vertex c's
// place c / (res - 1) across the chunk, texel coordinate c x res / (res - 1) - 0.5.
std::vector<u16> resampled(const std::vector<u16>& h) {
    std::vector<u16> out(h.size());
    const f32 k = (f32)kRes / (f32)(kRes - 1);
    for (u32 r = 0; r < kRes; ++r)
        for (u32 c = 0; c < kRes; ++c) {
            const f32 u = fminf(fmaxf((f32)c * k - 0.5f, 0.0f), (f32)(kRes - 1));
            const f32 v = fminf(fmaxf((f32)r * k - 0.5f, 0.0f), (f32)(kRes - 1));
            const u32 i0 = (u32)u, j0 = (u32)v, i1 = i0 + 1 < kRes ? i0 + 1 : kRes - 1, j1 = j0 + 1 < kRes ? j0 + 1 : kRes - 1;
            const f32 fu = u - (f32)i0, fv = v - (f32)j0;
            auto at = [&](u32 i, u32 j) { return (f32)h[i + (size_t)j * kRes]; };
            const f32 a = at(i0, j0) + (at(i1, j0) - at(i0, j0)) * fu, b = at(i0, j1) + (at(i1, j1) - at(i0, j1)) * fu;
            out[c + (size_t)r * kRes] = (u16)lroundf(a + (b - a) * fv);
        }
    return out;
}

// Finest nodes everywhere (a grid cell per sample, no morphing): the surface is the triangulated
// resampled heightmap exactly, and the CPU heights to within the slope over half a sample.
TEST_F(TerrainDepthGpu, DepthLandsOnTheCpuHeights) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    until_ready();
    ASSERT_GT(t->draw_count, 0u);
    for (u32 k = 0; k < t->draw_count; ++k) EXPECT_EQ(t->draws[k].size[0], 8.0f) << "finest nodes only";
    const std::vector<f32> depth = read_depth();
    const std::vector<u16> gpu_heights = resampled(heights);
    TerrainHeightfield sampled = terrain_get_heightfield(t, chunk);
    expect_depth_on(depth, sampled, 0.25f, 1.5f);  // the heights as stored
    sampled.heights = gpu_heights.data();
    expect_depth_on(depth, sampled, 0.02f, 1.5f);  // the heights as sampled
}

// Opposite edges of very different heights: flat ground at 0 m in front of the camera and a ridge
// rising to 18 m along the far edge, seen from below the ridge's top. The chunk's edges stand on
// their own samples (the heightmap read is clamped at the last texels), so the near edge rises into
// no wall of the far edge's heights and the far edge keeps its own; the whole picture's depth
// lands on the CPU heights.
TEST_F(TerrainDepthGpu, TheChunksEdgesStandOnTheirOwnHeights) {
    scale = 20.0f;
    const f32 flat = -kBase / scale;  // the sample value of ground at 0 m
    for (u32 j = 0; j < kRes; ++j)
        for (u32 i = 0; i < kRes; ++i) {
            const f32 z = (f32)j - 32.0f, rise = fminf(fmaxf((-6.0f - z) / 10.0f, 0.0f), 1.0f);  // world z, 0..1
            const f32 v = flat + (1.0f - flat) * rise * rise * (3.0f - 2.0f * rise);
            heights[i + (size_t)j * kRes] = (u16)(v * 65535.0f);
        }
    aim(vec3{0.0f, 9.0f, 40.0f}, vec3{0.0f, 2.0f, -10.0f}, 55.0f);
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    until_ready();
    const std::vector<f32> depth = read_depth();
    const std::vector<u16> gpu_heights = resampled(heights);
    TerrainHeightfield sampled = terrain_get_heightfield(t, chunk);
    sampled.heights = gpu_heights.data();
    expect_depth_on(depth, sampled, 0.05f, 1.5f);
}

// A short view distance: nodes of every level, their far parts morphing onto the coarser grid.
// The surface then stays within the coarsest drawn level's error (plus the sampling margin).
TEST_F(TerrainDepthGpu, MorphedNodesStayWithinTheLevelError) {
    distance = 90.0f;
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    until_ready();
    u32 coarsest = 3;
    for (u32 k = 0; k < t->draw_count; ++k)
        for (u32 level = 0; level < 4; ++level)
            if (t->draws[k].size[0] == 8.0f * (f32)(8u >> level) && level < coarsest) coarsest = level;
    ASSERT_LT(coarsest, 3u) << "some nodes are coarser than the finest";
    const TerrainChunk* c = terrain_get_chunk(t, chunk);
    EXPECT_LT(c->level_error[coarsest], 0.5f) << "a tolerance that still tells the surface apart";
    expect_depth_on(read_depth(), terrain_get_heightfield(t, chunk), c->level_error[coarsest] + 0.25f, 4.0f);
}

// The shadow maps: every cascade holds the terrain's depth as seen from the light. Hardly a point
// of the terrain lies farther from the light than what its cascade stored (that would be a hole in
// the map), and most points are what it stored, within the depth of the cascade's level error and
// the slope-scaled bias; the rest lie in the shadow of a hill.
TEST_F(TerrainDepthGpu, CascadesHoldTheTerrainSeenFromTheLight) {
    start(1, TerrainSystemDesc{8, 4, 0, 0}, nullptr, ColorF32{kColor[0], kColor[1], kColor[2], 1.0f}, 1);
    until_ready();
    const GpuTexture atlas = renderer_shadow_atlas_depth(r);
    ASSERT_NE(atlas.generation, 0u);
    GpuTextureInfo info = {};
    ASSERT_TRUE(gpu_get_texture_info(atlas, &info));
    const std::vector<f32> stored = read_depth(atlas);
    const RendererShadowViews* views = renderer_shadow_views_get(r);
    ASSERT_GT(views->view_count, 0u);
    const TerrainHeightfield hf = terrain_get_heightfield(t, chunk);
    const f32* light = LitScene::kLightDirection;
    const f32 ll = sqrtf(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);
    u32 seeing = 0;
    for (u32 j = 0; j < views->view_count; ++j) {
        const f32* vp = views->viewport[j];
        const f32 step = fmaxf(views->world_size[j] / 48.0f, 0.1f);
        const TerrainChunk* c = terrain_get_chunk(t, chunk);
        const f32 extent = 2.0f * views->world_size[j] / (f32)views->resolution[j];
        const f32 slack = c->level_error[terrain_lod_for_error(c, 4, extent)] + extent + 0.1f;
        u32 inside = 0, same = 0, holes = 0;
        const f32 edge = kTerrainSize * 0.5f - fmaxf(4.0f * extent, 1.0f);  // edge texels hold some of the world beyond
        for (f32 z = -edge; z <= edge; z += step)
            for (f32 x = -edge; x <= edge; x += step) {
                const vec3 p = {x, terrain_heightfield_height(&hf, x, z, nullptr), z};
                b32 seen = 1;  // by the camera: the maps need not hold what nobody sees
                for (const vec4& pl : camera.frustum.planes) seen &= pl.x * p.x + pl.y * p.y + pl.z * p.z + pl.w >= 0.0f;
                if (!seen) continue;
                const vec4 clip = mul4(views->view_proj[j], vec4{p.x, p.y, p.z, 1.0f});
                if (clip.w <= 0.0f || fabsf(clip.x) > clip.w * 0.98f || fabsf(clip.y) > clip.w * 0.98f) continue;
                if (clip.z < 0.0f || clip.z > clip.w) continue;  // outside the view's depth range
                vec2 at;
                camera_world_to_screen(&views->view_proj[j], p, vp[2], vp[3], &at);
                const u32 px = (u32)(vp[0] + at.x), py = (u32)(vp[1] + at.y);
                if (px >= info.width || py >= info.height) continue;
                const f32 bias = views->bias[j].x;
                const f32 depth = clip.z / clip.w + bias;
                // The depth of the same point moved `slack` toward the light: the tolerance.
                const vec3 q = {p.x - light[0] / ll * slack, p.y - light[1] / ll * slack, p.z - light[2] / ll * slack};
                const vec4 qc = mul4(views->view_proj[j], vec4{q.x, q.y, q.z, 1.0f});
                const f32 tol = fabsf(qc.z / qc.w + bias - depth);
                // The slope-scaled bias moves stored depths away from the light by a few texels' worth.
                const f32 window = 3.0f * tol + 0.003f;
                const f32 s = stored[(size_t)py * info.width + px];
                ++inside;
                same += fabsf(s - depth) <= window;
                holes += s < depth - window;
            }
        if (inside < 100) continue;  // a cascade near the camera may hold only air
        ++seeing;
        EXPECT_LE(holes, inside / 100) << "cascade " << j << " of " << inside << " points";
        EXPECT_GT(same, inside * 7 / 10) << "cascade " << j;
    }
    EXPECT_GE(seeing, 2u) << "the terrain in the cascades";
}

// The terrain shadowing itself under a low sun, drawn at the finest level and at the coarsest (one
// node of 8 m cells, its far part morphed onto 16 m ones): away from the edges of the CPU shadow
// (the CPU ray test of the point and of points 6 m around it agree) the lit ground is no darker
// than the frame without shadows, and the shadowed ground is dark. The coarse ground reads its
// shadow on the heights it stands for, or it would lie under the finer caster.
TEST_F(TerrainDepthGpu, ALowSunShadowsOnlyWhatTheCpuRayTestShadows) {
    const f32 sun[3] = {0.9f, -0.14f, 0.35f};  // about 8 degrees over the horizon
    memcpy(light_direction, sun, sizeof sun);
    // Lower hills, and a round one 4 m over them whose shadow falls across the ground behind it.
    for (u32 j = 0; j < kRes; ++j)
        for (u32 i = 0; i < kRes; ++i) {
            const f32 dx = (f32)i - 18.0f, dz = (f32)j - 34.0f;
            const f32 v = 0.4f * (f32)heights[i + (size_t)j * kRes] / 65535.0f + 0.55f * expf(-(dx * dx + dz * dz) / 100.0f);
            heights[i + (size_t)j * kRes] = (u16)(v * 65535.0f);
        }
    const f32 sl = sqrtf(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    const vec3 to_sun = {-sun[0] / sl, -sun[1] / sl, -sun[2] / sl};
    const TerrainHeightfield* hf = nullptr;
    TerrainHeightfield field;
    // 1 lit, 0 shadowed, by the ray from the surface point to the sun.
    auto cpu_lit = [&](f32 x, f32 z) {
        const vec3 p = {x, terrain_heightfield_height(hf, x, z, nullptr) + 0.02f, z};
        return terrain_heightfield_raycast(hf, p, to_sun, 200.0f) < 0.0f;
    };
    // The coarse surface rounds the hill off: it casts a smaller shadow than the CPU's.
    struct Case {
        f32 distance;
        u32 coarsest;
        f32 dark_share;  // of the CPU's shadowed pixels
        const char* what;
    };
    for (const Case& c : {Case{2000.0f, 0, 0.9f, "finest"}, Case{24.0f, 1, 0.5f, "coarsest"}}) {
        SCOPED_TRACE(c.what);
        distance = c.distance;
        restart_under_dim_light(TerrainSystemDesc{8, 4, 0, 0});
        for (u32 k = 0; k < t->draw_count; ++k)
            EXPECT_EQ(t->draws[k].size[0], c.coarsest ? 64.0f : 8.0f) << "the level the case draws";
        field = terrain_get_heightfield(t, chunk);
        hf = &field;
        const std::vector<u8> shadowed = read();
        renderer_set_shadows_enabled(r, 0);
        const std::vector<u8> plain = read();
        const ShadowCounts k = count_shadow(shadowed, plain, cpu_lit, hf, to_sun);
        const u32 lit = k.lit, dark_lit = k.dark_lit, shade = k.shade, dark_shade = k.dark_shade;
        EXPECT_GT(lit, kTerrainW * kTerrainH / 4);
        EXPECT_EQ(dark_lit, 0u) << "of " << lit << " lit pixels";
        EXPECT_GT(shade, 100u) << "the hills shadow the ground behind them";
        EXPECT_GE((f32)dark_shade, c.dark_share * (f32)shade) << "of " << shade << " shadowed pixels";
    }
}

// A 128 m chunk of 2 m samples, gentle ground with a round hill over it, drawn by the view at one
// level alone and outside every morph zone: 2 m cells (the finest), 4, 8, 16 and 32 m. Under a sun
// 8 degrees up with a hill 5 m high, and under a sun 12 degrees up from an azimuth of -35 degrees
// with a hill 7 m high, at every level the ground the CPU's ray toward the sun calls shadowed is
// dark and the ground it calls lit is as bright as the frame without shadows (away from the
// shadow's edges: the ray test of the point and of points 3 m around it agree), judged at the
// point each pixel's drawn surface stands for, however far that lies from the heights.
TEST_F(TerrainDepthGpu, TheShadowOfAHillFallsAtEveryLevel) {
    size = 128.0f;
    const f32 deg = 3.14159265f / 180.0f;
    struct Scene {
        vec3 sun;             // where the light goes
        f32 hill_i, hill_j;   // the hill's top, in samples
        f32 height;           // m
        f32 dark_share;       // of the CPU's shadowed pixels
        const char* what;
    };
    const Scene scenes[] = {
        // Its shadow falls toward +x and a little +z, onto the middle of the view.
        {{0.9f, -0.14f, 0.35f}, 22.0f, 30.0f, 5.0f, 0.97f, "a sun 8 degrees up"},
        // The light going toward +x and 35 degrees toward -z; the hill's top at (-16, 2) m. Its
        // shadow's far end is shorter than the CPU's (the hill's top rounds off in the coarser
        // cascades), and a rim of its own back slope by the terminator stays lit (the receivers
        // stand a texel off their surface): some of the CPU's shadowed pixels are not dark.
        {{cosf(12.0f * deg) * cosf(35.0f * deg), -sinf(12.0f * deg), -cosf(12.0f * deg) * sinf(35.0f * deg)}, 24.0f,
         33.0f, 7.0f, 0.65f, "a sun 12 degrees up from azimuth -35 degrees"},
    };
    aim(vec3{0.0f, 60.0f, 80.0f}, vec3{-6.0f, 0.0f, -4.0f}, 24.0f);  // the hill and its shadow
    TerrainHeightfield hf;
    vec3 to_sun = {};
    // 1 lit, 0 shadowed, by the ray from the surface point to the sun.
    auto cpu_lit = [&](f32 x, f32 z) {
        const vec3 p = {x, terrain_heightfield_height(&hf, x, z, nullptr) + 0.02f, z};
        return terrain_heightfield_raycast(&hf, p, to_sun, 400.0f) < 0.0f;
    };
    // With five levels of 4-cell nodes and LOD ratio 5, the ranges of depth d are
    // D x (1, 156, 31, 6, 1) / 781 from the coarsest: each distance puts the whole chunk (62 to
    // 170 m from the camera) in one depth's range, short of its morph zone.
    struct Case {
        f32 distance, ratio, cell;
    };
    for (const Scene& scene : scenes) {
        for (u32 j = 0; j < kRes; ++j)
            for (u32 i = 0; i < kRes; ++i) {
                const f32 dx = (f32)i - scene.hill_i, dz = (f32)j - scene.hill_j;
                const f32 ground = 0.3f + 0.02f * sinf((f32)i * 0.3f) * cosf((f32)j * 0.25f);
                const f32 v = ground + scene.height / kScale * expf(-(dx * dx + dz * dz) / 32.0f);
                heights[i + (size_t)j * kRes] = (u16)(v * 65535.0f);
            }
        memcpy(light_direction, &scene.sun, sizeof light_direction);
        const f32 sl = sqrtf(scene.sun.x * scene.sun.x + scene.sun.y * scene.sun.y + scene.sun.z * scene.sun.z);
        to_sun = vec3{-scene.sun.x / sl, -scene.sun.y / sl, -scene.sun.z / sl};
        for (const Case& c : {Case{20000.0f, 2.0f, 2.0f}, Case{34000.0f, 5.0f, 4.0f}, Case{6600.0f, 5.0f, 8.0f},
                              Case{1400.0f, 5.0f, 16.0f}, Case{270.0f, 5.0f, 32.0f}}) {
            SCOPED_TRACE(testing::Message() << scene.what << ", " << c.cell << " m cells");
            distance = c.distance;
            ratio = c.ratio;
            restart_under_dim_light(TerrainSystemDesc{4, 5, 0, 0}, 250.0f);
            ASSERT_GT(t->draw_count, 0u);
            const f32 far = sqrtf(64.0f * 64.0f + 144.0f * 144.0f + 60.0f * 60.0f);  // the chunk's farthest corner
            for (u32 k = 0; k < t->draw_count; ++k) {
                ASSERT_EQ(t->draws[k].size[0], 4.0f * c.cell) << "the level the case draws";
                ASSERT_GT(t->draws[k].morph_start, far) << "no vertex morphs";
            }
            hf = terrain_get_heightfield(t, chunk);
            const std::vector<u8> shadowed = read();
            const std::vector<f32> drawn = read_depth();
            renderer_set_shadows_enabled(r, 0);
            const std::vector<u8> plain = read();
            const ShadowCounts k = count_shadow(shadowed, plain, cpu_lit, &hf, to_sun, &drawn);
            const u32 lit = k.lit, dark_lit = k.dark_lit, shade = k.shade, dark_shade = k.dark_shade;
            EXPECT_GT(lit, kTerrainW * kTerrainH / 4);
            EXPECT_EQ(dark_lit, 0u) << "of " << lit << " lit pixels";
            EXPECT_GT(shade, 150u) << "the hill shadows the ground behind it";
            EXPECT_GE((f32)dark_shade, scene.dark_share * (f32)shade) << "of " << shade << " shadowed pixels";
            if (c.cell == 16.0f && &scene == &scenes[0])
                rendering_expect_reference(shadowed, kTerrainW, kTerrainH, "terrain_hill_shadow_16m");
        }
    }
}

// A 256 m chunk of 32 m to 256 m nodes seen within 300 m from several places, so that nodes of
// two levels lie side by side with the coarser one's edge morphing toward its own parent: no
// pixel that shows terrain on every side (left, right, above and below it in the picture) and
// whose ray meets the CPU surface shows the clear colour.
TEST_F(TerrainDepthGpu, NodesOfMixedLevelsMeetWithoutHoles) {
    res = 129;
    size = 256.0f;
    scale = 40.0f;
    heights = hill_heights(res);
    distance = 300.0f;
    start(1, TerrainSystemDesc{16, 4, 0, 0});
    const vec3 eyes[] = {{-200, 60, 200}, {-150, 50, 150}, {-100, 40, 0}, {30, 35, 60}, {0, 45, 100}};
    for (const vec3 eye : eyes) {
        SCOPED_TRACE(testing::Message() << "eye " << eye.x << ", " << eye.y << ", " << eye.z);
        aim(eye, vec3{0.0f, 5.0f, -60.0f}, 55.0f);
        until_ready();
        RendererFrameDesc fd = frame_desc();
        fd.clear_color[0] = fd.clear_color[2] = 1.0f;  // magenta: no terrain colour
        fd.clear_color[1] = 0.0f;
        const std::vector<u8> px = frame_read(fd);
        u32 sizes = 0;
        for (u32 k = 0; k < t->draw_count; ++k) sizes |= (u32)t->draws[k].size[0];
        EXPECT_GT(__builtin_popcount(sizes), 1) << "nodes of more than one level";
        auto clear = [&](u32 x, u32 y) {
            const u8* c = &px[(y * kTerrainW + x) * 4];
            return c[0] > 200 && c[1] < 60 && c[2] > 200;
        };
        u32 inside = 0, holes = 0;
        for (u32 y = 0; y < kTerrainH; ++y)
            for (u32 x = 0; x < kTerrainW; ++x) {
                vec3 p;
                if (!clear(x, y) || !interior(x, y, &p, 3.0f)) continue;
                b32 up = 0, down = 0, left = 0, right = 0;
                for (u32 k = 0; k < y; ++k) up |= !clear(x, k);
                for (u32 k = y + 1; k < kTerrainH; ++k) down |= !clear(x, k);
                for (u32 k = 0; k < x; ++k) left |= !clear(k, y);
                for (u32 k = x + 1; k < kTerrainW; ++k) right |= !clear(k, y);
                if (!(up && down && left && right)) continue;
                ++holes;
                ADD_FAILURE() << "a hole at pixel " << x << "," << y << " over " << p.x << ", " << p.y << ", " << p.z;
            }
        for (u32 y = 0; y < kTerrainH; ++y)
            for (u32 x = 0; x < kTerrainW; ++x) inside += !clear(x, y);
        EXPECT_GT(inside, kTerrainW * kTerrainH / 16) << "the terrain in the picture";
        EXPECT_EQ(holes, 0u);
    }
}

// The feature: registered by attach with its three record functions, the chunks' boxes reported
// to the shadow cache once by the next prepare and again by detach; the grid buffers bound to the
// chunk's material; the renderer's quality reaching the system.
std::vector<aabb>& reported_boxes() {
    static std::vector<aabb> boxes;
    return boxes;
}
void collect_box(void*, const aabb* b) { reported_boxes().push_back(*b); }

TEST_F(TerrainDepthGpu, AttachDrawsAndReportsUntilDetached) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    reported_boxes().clear();
    r->caster_bounds_changed = collect_box;
    const RendererFeatureHandle h = renderer_find_feature(&r->features, "terrain");
    ASSERT_NE(h, 0u);
    const RendererFeatureSlot* slot = renderer_feature_slot(&r->features, h);
    EXPECT_NE(slot->record[RENDERER_PHASE_SHADOW], nullptr);
    EXPECT_NE(slot->record[RENDERER_PHASE_HDR_OPAQUE], nullptr);
    EXPECT_NE(slot->record[RENDERER_PHASE_DEPTH_PREPASS], nullptr) << "the renderer has a depth pre-pass";
    EXPECT_EQ(slot->order, -999999);
    EXPECT_EQ(slot->view_mask, 1u);

    const u32 want_ranges[6] = {384, 0, 96, 192, 288, 96};  // grid_dim 8: quadrants of 4 x 4 cells
    u32 ranges[6];
    terrain_get_index_ranges(t, ranges);
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(ranges[i], want_ranges[i]) << i;
    EXPECT_NE(terrain_get_vertex_buffer(t).id, 0u);
    EXPECT_NE(terrain_get_index_buffer(t).id, 0u);
    EXPECT_NE(terrain_get_chunk(t, chunk)->node_buffer.id, 0u);
    const RendererMaterial* m = renderer_material_shared(&r->materials, material);
    ASSERT_NE(m, nullptr);
    u64 vertices = 0, draws = 0;
    for (u32 i = 0; i < m->ext_buf_count; ++i) {
        if (m->ext_bufs[i].name_hash == fnv1a32_cstr("_TerrainVertices")) vertices = m->ext_bufs[i].buffer;
        if (m->ext_bufs[i].name_hash == fnv1a32_cstr("_TerrainDraws")) draws = m->ext_bufs[i].buffer;
    }
    EXPECT_EQ(vertices, terrain_get_vertex_buffer(t).id);
    EXPECT_EQ(draws, gpu_stream_buffer_handle(&t->draw_stream).id);

    renderer_set_quality(r, 3);
    frame_read(frame_desc());
    ASSERT_EQ(reported_boxes().size(), 1u) << "the chunk present at attach";
    const aabb want = {vec3{-32.0f, kBase, -32.0f}, vec3{32.0f, kBase + kScale, 32.0f}};
    EXPECT_EQ(memcmp(&reported_boxes()[0], &want, sizeof want), 0);
    EXPECT_EQ(t->max_distance, 6000.0f);
    EXPECT_EQ(t->lod_ratio, 1.5f);
    frame_read(frame_desc());
    EXPECT_EQ(reported_boxes().size(), 1u) << "nothing changed since";
    EXPECT_GT(t->draw_count, 0u);

    terrain_detach(t, r);
    EXPECT_EQ(renderer_find_feature(&r->features, "terrain"), 0u);
    ASSERT_EQ(reported_boxes().size(), 2u) << "detach reports every ready chunk";
    EXPECT_EQ(memcmp(&reported_boxes()[1], &want, sizeof want), 0);
    EXPECT_FALSE(t->dirty_valid);
    r->caster_bounds_changed = nullptr;
}

// A chunk finished while no renderer was given has its draw records and textures; the first update
// with the renderer writes its material and binds the grid buffers.
TEST_F(TerrainDepthGpu, AChunkFinishedWithoutTheRendererGetsItsMaterialLater) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    const u64 second = renderer_create_material(r, terrain_blend_material_desc(r));
    TerrainChunkDesc cd = {};
    cd.heights = heights.data();
    cd.resolution = kRes;
    cd.world_width = cd.world_depth = kTerrainSize;
    cd.height_scale = kScale;
    cd.origin = vec2{kTerrainSize * 0.5f, -kTerrainSize * 0.5f};
    cd.material = second;
    const u32 index = terrain_chunk_create(t, &cd);
    const TerrainChunk* c = terrain_get_chunk(t, index);
    auto origin_x = [&] {
        f32 v;
        memcpy(&v, renderer_material_words(&r->materials, renderer_material_shared(&r->materials, second)) + 18, 4);
        return v;
    };
    terrain_update(t, nullptr);
    EXPECT_TRUE(c->ready);
    EXPECT_NE(c->node_buffer.id, 0u);
    EXPECT_NE(c->heightmap.generation, 0u);
    EXPECT_EQ(origin_x(), 0.0f) << "no renderer: the material is untouched";
    terrain_update(t, r);
    EXPECT_EQ(origin_x(), kTerrainSize * 0.5f) << "\"chunk_world_origin\"";
    const RendererMaterial* m = renderer_material_shared(&r->materials, second);
    u32 bound = 0;
    for (u32 i = 0; i < m->ext_buf_count; ++i) bound += m->ext_bufs[i].buffer == terrain_get_vertex_buffer(t).id;
    EXPECT_EQ(bound, 1u) << "\"_TerrainVertices\"";
    terrain_chunk_remove(t, index);
    renderer_release_material(&r->materials, second);
}

// Chunks removed right after the update that made them, between frames and inside one, and one
// frame later: their buffers and textures go only once the GPU no longer reads them, so the
// validation layer stays silent, and the remaining chunk still draws.
TEST_F(TerrainDepthGpu, ChunksRemovedBeforeTheirUploadsLandGoQuietly) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    until_ready();
    std::vector<u64> materials;  // a chunk writes its textures into its own material
    auto add = [&](f32 x) {
        materials.push_back(renderer_create_material(r, terrain_blend_material_desc(r)));
        TerrainChunkDesc cd = {};
        cd.heights = heights.data();
        cd.resolution = kRes;
        cd.world_width = cd.world_depth = kTerrainSize;
        cd.height_scale = kScale;
        cd.origin = vec2{x, -kTerrainSize * 0.5f};
        cd.material = materials.back();
        return terrain_chunk_create(t, &cd);
    };
    // Between frames, after the device went idle.
    gpu_wait_idle();
    u32 c = add(kTerrainSize * 0.5f);
    terrain_update(t, r);
    terrain_chunk_remove(t, c);
    frame_read(frame_desc());
    // Inside a frame, before and after the renderer records.
    gpu_begin_frame();
    c = add(kTerrainSize * 0.5f);
    terrain_update(t, r);
    terrain_chunk_remove(t, c);
    c = add(-kTerrainSize * 1.5f);
    terrain_update(t, r);
    renderer_update(r, &frame_desc_ref());
    terrain_chunk_remove(t, c);
    gpu_end_frame();
    // Made in one frame, drawn, removed in the next.
    c = add(kTerrainSize * 0.5f);
    terrain_update(t, r);
    frame_read(frame_desc());
    gpu_begin_frame();
    terrain_chunk_remove(t, c);
    renderer_update(r, &frame_desc_ref());
    gpu_end_frame();
    for (u32 i = 0; i < 4; ++i) frame_read(frame_desc());
    EXPECT_GT(t->draw_count, 0u) << "the first chunk still draws";
    for (u64 m : materials) renderer_release_material(&r->materials, m);
}

// Two layers blended by one splatmap whose columns hold, in four bands of 16 texels, the weights
// (1, 0), (0.25, 0.25), (0, 1) and (0, 0): layer 0, the even mix (the weights are normalised),
// layer 1, and layer 0 alone where no weight is set. Flat ground, a white material.
class TerrainLayersGpu : public TerrainFrameGpu {
protected:
    // An encoded RGBA8 image of w x h texels from f(x, y).
    std::vector<u8> png(u32 w, u32 h, const std::function<u32(u32, u32)>& f) {
        std::vector<u32> px((size_t)w * h);
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) px[(size_t)y * w + x] = f(x, y);
        const String s = png_encode_rgba8(px.data(), w, h, &arena.allocator);
        return std::vector<u8>(s.value, s.value + s.len);
    }
    std::vector<u8> splat = png(64, 64, [](u32 x, u32) -> u32 {
        const u32 band = x / 16;
        return band == 0 ? 0xFF0000FFu : band == 1 ? 0xFF004040u : band == 2 ? 0xFF00FF00u : 0xFF000000u;
    });
    std::vector<u8> red = png(4, 4, [](u32, u32) { return 0xFF2020E0u; });   // sRGB (224, 32, 32)
    std::vector<u8> blue = png(4, 4, [](u32, u32) { return 0xFFC04020u; });  // sRGB (32, 64, 192)
    // The red and blue layers over the splatmap (flat ground, a white material), each layer's mask
    // map given when not empty.
    void start_layers(const std::vector<u8>& mask0 = {}, const std::vector<u8>& mask1 = {}) {
        std::fill(heights.begin(), heights.end(), (u16)32768);
        start(1, TerrainSystemDesc{8, 4, 0, 0}, [&](TerrainChunk* c) {
            c->splatmaps[0] = TerrainTextureSource{splat.data(), (u32)splat.size(), 0};
            c->splatmap_count = 1;
            c->layers[0].albedo = TerrainTextureSource{red.data(), (u32)red.size(), 1};
            c->layers[1].albedo = TerrainTextureSource{blue.data(), (u32)blue.size(), 1};
            if (!mask0.empty()) c->layers[0].mask = TerrainTextureSource{mask0.data(), (u32)mask0.size(), 0};
            if (!mask1.empty()) c->layers[1].mask = TerrainTextureSource{mask1.data(), (u32)mask1.size(), 0};
            c->layers[0].uv_scale = c->layers[1].uv_scale = 1.0f;
            c->layer_count = 2;
        }, ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
        until_ready();
    }
    // Every interior pixel of each band (off its seams) against the lit model of the two layers
    // mixed with layer 1's share `w1[band]`.
    void expect_bands(const std::vector<u8>& px, const f32 (&w1)[4]) {
        const StandardSceneParams lights = scene.scene_params(camera);
        const f32 layer_srgb[2][3] = {{224 / 255.0f, 32 / 255.0f, 32 / 255.0f}, {32 / 255.0f, 64 / 255.0f, 192 / 255.0f}};
        u32 per_band[4] = {}, wrong = 0;
        for (u32 y = 0; y < kTerrainH; ++y)
            for (u32 x = 0; x < kTerrainW; ++x) {
                vec3 p;
                if (!interior(x, y, &p)) continue;
                const f32 texel = (p.x + kTerrainSize * 0.5f) / kTerrainSize * 64.0f;  // splatmap column
                const u32 band = (u32)texel / 16;
                if (band > 3 || fmodf(texel, 16.0f) < 1.5f || fmodf(texel, 16.0f) > 14.5f) continue;  // off the seams
                StandardShadeInput in = {};
                for (u32 c = 0; c < 3; ++c)
                    in.base_color[c] = lit_srgb_to_linear(layer_srgb[0][c]) * (1.0f - w1[band]) +
                                       lit_srgb_to_linear(layer_srgb[1][c]) * w1[band];
                in.smoothness = kSmoothness;
                in.normal[1] = 1.0f;
                const vec3 v = {camera.pos.x - p.x, camera.pos.y - p.y, camera.pos.z - p.z};
                const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
                in.to_eye[0] = v.x / len;
                in.to_eye[1] = v.y / len;
                in.to_eye[2] = v.z / len;
                f32 want[3];
                standard_lit_shade(&in, &lights, want);
                ++per_band[band];
                for (u32 c = 0; c < 3; ++c) {
                    const f32 w = want[c] > 1.0f ? 1.0f : want[c];
                    if (fabsf(lit_pixel_linear(px, kTerrainW, x, y, c) - w) > 0.04f * w + 0.006f) {
                        ++wrong;
                        ADD_FAILURE() << "pixel " << x << "," << y << " band " << band << " channel " << c << ": "
                                      << lit_pixel_linear(px, kTerrainW, x, y, c) << ", the model " << w;
                        if (wrong > 8) return;
                    }
                }
            }
        for (u32 b = 0; b < 4; ++b) EXPECT_GT(per_band[b], 100u) << "band " << b;
    }
};

TEST_F(TerrainLayersGpu, LayersBlendByNormalisedSplatWeights) {
    start_layers();
    expect_bands(read(), {0.0f, 0.5f, 1.0f, 0.0f});
    // The arrays of the layers and splatmaps: made once, and none for normal maps nobody has.
    const GpuTexture albedo = terrain_get_layer_albedo_array(t, chunk);
    EXPECT_NE(albedo.generation, 0u);
    EXPECT_EQ(gpu_texture_id(terrain_get_layer_albedo_array(t, chunk)), gpu_texture_id(albedo));
    EXPECT_NE(terrain_get_splatmap_array(t, chunk).generation, 0u);
    EXPECT_EQ(terrain_get_layer_normal_array(t, chunk).generation, 0u);
    EXPECT_EQ(terrain_get_layer_mask_array(t, chunk).generation, 0u);
    EXPECT_EQ(gpu_texture_id(terrain_get_layer_albedo(t, chunk, 1)), gpu_texture_id(terrain_get_chunk(t, chunk)->layer_albedo[1]));
    EXPECT_EQ(terrain_get_layer_uv_scale(t, chunk, 0), 1.0f);
}

// The layers' mask maps hold their splat weights back: an opaque mask scales its layer's weight by
// its red channel, a transparent one (alpha 0) changes nothing. Red's mask at 64/255 leaves the
// even band 0.0627 : 0.25 (blue's share 0.7994); at 0 the even band is blue alone and red's own
// band, every weight gone, falls back to layer 0 alone (red). Blue has no mask map: in the mask
// array of the per-binding form its layer reads zero, which keeps its weight.
TEST_F(TerrainLayersGpu, MasksHoldTheSplatWeightsBack) {
    struct Case {
        const char* name;
        u32 mask0;  // RGBA texel of red's mask map, 0xAABBGGRR
        b32 none;   // no mask map at all
        f32 w1[4];
    } cases[] = {{"quarter", 0xFF000040u, 0, {0.0f, 0.25f / (0.25f * 64.0f / 255.0f + 0.25f), 1.0f, 0.0f}},
                 {"zero", 0xFF000000u, 0, {0.0f, 1.0f, 1.0f, 0.0f}},
                 {"transparent", 0x00000000u, 0, {0.0f, 0.5f, 1.0f, 0.0f}},
                 {"none", 0, 1, {0.0f, 0.5f, 1.0f, 0.0f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const u32 texel = c.mask0;
        const std::vector<u8> mask = c.none ? std::vector<u8>{} : png(4, 4, [&](u32, u32) { return texel; });
        start_layers(mask);
        expect_bands(read(), c.w1);
        EXPECT_EQ(terrain_get_layer_mask_array(t, chunk).generation != 0, !c.none) << "the per-binding form's mask array";
        terrain_detach(t, r);
        terrain_system_destroy(t);
        t = nullptr;
        renderer_destroy(r);
        r = nullptr;
    }
}

// A layer's normal map turns the surface normal: in tangent space x goes along world x and y along
// world z on flat ground. One white layer whose map leans every normal toward -x, away from the
// light (which falls toward -x): the ground darkens by almost half.
TEST_F(TerrainLayersGpu, LayerNormalMapsTurnTheNormal) {
    std::fill(heights.begin(), heights.end(), (u16)32768);
    std::vector<u8> white = png(4, 4, [](u32, u32) { return 0xFFFFFFFFu; });
    std::vector<u8> leaning = png(4, 4, [](u32, u32) { return 0xFFE58033u; });  // (51, 128, 229)
    start(1, TerrainSystemDesc{8, 4, 0, 0}, [&](TerrainChunk* c) {
        c->layers[0].albedo = TerrainTextureSource{white.data(), (u32)white.size(), 1};
        c->layers[0].normal = TerrainTextureSource{leaning.data(), (u32)leaning.size(), 0};
        c->layers[0].uv_scale = 1.0f;
        c->layer_count = 1;
    }, ColorF32{kColor[0], kColor[1], kColor[2], 1.0f});
    until_ready();
    const std::vector<u8> px = read();
    const StandardSceneParams lights = scene.scene_params(camera);
    const f32 t[3] = {51 / 255.0f * 2 - 1, 128 / 255.0f * 2 - 1, 229 / 255.0f * 2 - 1};
    const f32 tl = sqrtf(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    const f32 n[3] = {t[0] / tl, t[2] / tl, t[1] / tl};
    u32 compared = 0, wrong = 0;
    for (u32 y = 0; y < kTerrainH; ++y)
        for (u32 x = 0; x < kTerrainW; ++x) {
            vec3 p;
            if (!interior(x, y, &p)) continue;
            StandardShadeInput in = {};
            for (u32 c = 0; c < 3; ++c) in.base_color[c] = lit_srgb_to_linear(kColor[c]);
            in.smoothness = kSmoothness;
            memcpy(in.normal, n, 12);
            const vec3 v = {camera.pos.x - p.x, camera.pos.y - p.y, camera.pos.z - p.z};
            const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
            in.to_eye[0] = v.x / len;
            in.to_eye[1] = v.y / len;
            in.to_eye[2] = v.z / len;
            f32 want[3];
            standard_lit_shade(&in, &lights, want);
            ++compared;
            for (u32 c = 0; c < 3; ++c) {
                const f32 w = want[c] > 1.0f ? 1.0f : want[c];
                wrong += fabsf(lit_pixel_linear(px, kTerrainW, x, y, c) - w) > 0.04f * w + 0.006f;
            }
        }
    EXPECT_GT(compared, kTerrainW * kTerrainH / 3);
    EXPECT_LE(wrong, compared * 3 / 200) << wrong << " values off of " << compared * 3;
    const GpuTexture normals = terrain_get_layer_normal_array(this->t, chunk);
    EXPECT_NE(normals.generation, 0u) << "a layer has a normal map";
    EXPECT_EQ(gpu_texture_id(terrain_get_layer_normal_array(this->t, chunk)), gpu_texture_id(normals));
}


// The terrain material reads the lighting inputs of the lit materials.
class TerrainLightingGpu : public TerrainFrameGpu {
protected:
    void TearDown() override {
        if (published.generation) gpu_destroy_texture(published);
        TerrainFrameGpu::TearDown();
    }
    // A stand-in feature that publishes `texture` as its one output and sets lighting block `block`.
    template <typename Block>
    void stand_in(const char* output, u32 fallback, const GpuTexture& texture, const char* block_name, const Block& block) {
        published = texture;
        RendererFeatureDesc fd = {};
        fd.name = "test_stand_in";
        fd.outputs[0] = {output, MAT_TEXTURE_2D, fallback};
        const RendererFeatureHandle h = renderer_add_feature(&r->features, &fd);
        ASSERT_NE(h, 0u);
        renderer_feature_set_output(&r->features, h, output, gpu_texture_id(texture));
        renderer_set_uniforms(r, h, block_name, &block, sizeof block);
    }
    // A uniform 8 x 8 RGBA float image.
    static GpuTexture uniform_image(const f32 (&texel)[4]) {
        std::vector<f32> image(8 * 8 * 4);
        for (u32 i = 0; i < image.size(); ++i) image[i] = texel[i % 4];
        return gpu_make_texture_rgba_float(8, 8, image.data(), 1);
    }
    GpuTexture published = {};
};

// A stand-in for the clouds' shadow: a feature that publishes a top-down map over the chunk, the
// sun's transmittance 64/255 over x < 0 and 1 over x > 0, with the sun straight above. Under the
// map's dark half the first light reaches the ground at a quarter of its intensity, elsewhere
// whole: every pixel against the lit model with the light so scaled.
TEST_F(TerrainLightingGpu, TerrainUnderTheCloudShadowLosesTheSunWhereTheMapSays) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    std::vector<u32> texels(16 * 16);
    for (u32 i = 0; i < 16 * 16; ++i) texels[i] = i % 16 < 8 ? 0xFF404040u : 0xFFFFFFFFu;
    QvCloudShadow block = {};
    block.sun_direction[1] = 1.0f;
    block.enabled = 1;
    block.inv_extent = 1.0f / (kTerrainSize * 0.5f);  // the map spans the chunk, centred on the origin
    block.min_height = -100.0f;
    block.max_height = 1000.0f;
    stand_in("qv_cloud_shadow", TEX_DEFAULT_WHITE, gpu_make_texture_rgba8(16, 16, texels.data(), 0), "_QvCloudShadow",
             block);
    until_ready();
    const f32 dark = 64.0f / 255.0f, texel = kTerrainSize / 16.0f;
    const std::vector<u8> px = read();
    u32 shaded = 0;
    const u32 compared = expect_lit_model(
        px,
        [&](vec3 p) {
            shaded += p.x < 0.0f;
            return p.x < 0.0f ? dark : 1.0f;
        },
        [&](vec3 p) { return fabsf(p.x) < texel; });  // the map's bilinear seam
    EXPECT_GT(compared, kTerrainW * kTerrainH / 3);
    EXPECT_GT(shaded, compared / 5) << "both halves are in the picture";
    EXPECT_LT(shaded, compared * 4 / 5);
}

// A stand-in for the marched clouds in front of the surfaces: a feature that publishes a clouds
// image of light (0.2, 0.05, 0) and transmittance 0.5 with the march on against the scene depth.
// Every terrain pixel is its lit colour x 0.5 + that light.
TEST_F(TerrainLightingGpu, CloudsInFrontVeilTheTerrain) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    const f32 texel[4] = {0.2f, 0.05f, 0.0f, 0.5f};
    QvClouds block = {};
    block.mode = 2;
    block.lit_apply = 1;
    stand_in("qv_clouds", TEX_DEFAULT_BLACK, uniform_image(texel), "_QvClouds", block);
    until_ready();
    EXPECT_GT(expect_lit_model(read(), nullptr, nullptr,
                               [&](vec3, f32* rgb) {
                                   for (u32 c = 0; c < 3; ++c) rgb[c] = rgb[c] * texel[3] + texel[c];
                               }),
              kTerrainW * kTerrainH / 3);
}

// A stand-in for the screen-space reflections: a feature that publishes a reflection image of
// (0.5, 0.3, 0.1) at full coverage, valid, with a roughness cutoff of 1. The reflection takes the
// place of the ambient light's specular part: every pixel gains Fa x (reflection - ambient), Fa
// the ambient Fresnel 0.04 + (0.3 - 0.04)(1 - n.v)^5 of the material's roughness 0.7.
TEST_F(TerrainLightingGpu, ScreenSpaceReflectionsTakeThePlaceOfTheAmbientSpecular) {
    start(1, TerrainSystemDesc{8, 4, 0, 0});
    const f32 texel[4] = {0.5f, 0.3f, 0.1f, 1.0f};
    QvReflectionInput block = {};
    block.last_frame_valid = 1;
    block.inv_width = 1.0f / (f32)kTerrainW;
    block.inv_height = 1.0f / (f32)kTerrainH;
    block.roughness_cutoff = 1.0f;
    stand_in("qv_ssr", TEX_DEFAULT_BLACK, uniform_image(texel), "_QvReflectionInput", block);
    until_ready();
    const TerrainHeightfield hf = terrain_get_heightfield(t, chunk);
    const StandardSceneParams lights = scene.scene_params(camera);
    EXPECT_GT(expect_lit_model(read(), nullptr, nullptr,
                               [&](vec3 p, f32* rgb) {
                                   const vec3 n = terrain_heightfield_normal(&hf, p.x, p.z);
                                   vec3 v = {camera.pos.x - p.x, camera.pos.y - p.y, camera.pos.z - p.z};
                                   const f32 len = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
                                   const f32 nv = fmaxf((n.x * v.x + n.y * v.y + n.z * v.z) / len, 1e-4f);
                                   const f32 fa = 0.04f + (0.3f - 0.04f) * powf(1.0f - nv, 5.0f);
                                   for (u32 c = 0; c < 3; ++c)
                                       rgb[c] += fa * (texel[c] - lights.ambient_color[c] * lights.ambient_intensity);
                               }),
              kTerrainW * kTerrainH / 3);
}

// A smooth metal terrain under a capture: before the capture it mirrors the scene's ambient
// light; once the probe around it has captured a green wall standing beyond the chunk, the far
// ground mirrors the wall (and the picture matches its reference).
TEST_F(TerrainLightingGpu, TerrainReflectsTheCapture) {
    std::fill(heights.begin(), heights.end(), (u16)32768);  // flat, at height 2
    probes = 1;
    start(1, TerrainSystemDesc{8, 4, 0, 0}, nullptr, ColorF32{0.95f, 0.95f, 0.95f, 1.0f});
    material_set_float(&r->materials, material, "metallic", 1.0f);
    material_set_float(&r->materials, material, "smoothness", 0.95f);
    LitScene wall(1);
    wall.shapes = {LitShape{0, vec3{0, 16, -75}, vec3{40, 14, 1}, {0.2f, 0.9f, 0.25f}, 0.0f, 0.1f}};
    wall.build(r);
    until_ready();
    const std::vector<u8> before = read();
    const RendererReflectionProbeCaptureList list = {wall.instances.data(), (u32)wall.instances.size()};
    renderer_reflection_probes_set_capture_list(r, 0, &list);
    RendererReflectionProbeDesc d;
    renderer_reflection_probe_desc_defaults(&d);
    d.position = vec3{0, 2, 0};
    d.size = vec3{kTerrainSize + 8.0f, 30.0f, kTerrainSize + 8.0f};
    d.max_distance = 300.0f;
    ASSERT_NE(renderer_create_reflection_probe(r, &d), 0u);
    std::vector<u8> after;
    for (u32 i = 0; i < 600; ++i) {
        after = read();
        const ReflectionProbesState* st = renderer_reflection_probes_state(r);
        if (st && st->slots[0].captured && !st->slots[0].pending && renderer_pipelines_ready(r) && i > 2) break;
    }
    after = read();
    u32 far = 0, was_green = 0, green = 0;
    for (u32 y = 0; y < kTerrainH; ++y)
        for (u32 x = 0; x < kTerrainW; ++x) {
            vec3 p;
            if (!interior(x, y, &p) || p.z > -8.0f) continue;  // the ground beyond the middle
            ++far;
            const u8* a = &before[(y * kTerrainW + x) * 4];
            const u8* b = &after[(y * kTerrainW + x) * 4];
            was_green += a[1] > a[0] + 30 && a[1] > a[2] + 30;
            green += b[1] > b[0] + 30 && b[1] > b[2] + 30 && b[1] > a[1] + 20;
        }
    EXPECT_GT(far, 300u);
    EXPECT_EQ(was_green, 0u) << "no wall in the ambient light";
    EXPECT_GT(green, far * 9 / 10) << "the far ground mirrors the captured wall";
    rendering_expect_reference(after, kTerrainW, kTerrainH, "terrain_capture_mirror");
}

// The terrain in the renderer's modes, each through its own variant of the terrain material.
class TerrainModesGpu : public TerrainFrameGpu {
protected:
    // A new renderer (and terrain) in the mode `how` sets.
    void restart(const std::function<void(RendererInitDesc*)>& how, const ColorF32& color = ColorF32{kColor[0], kColor[1],
                                                                                                        kColor[2], 1.0f}) {
        TearDown();
        RendererOutputTest::SetUp();
        configure = how;
        start(1, TerrainSystemDesc{8, 4, 0, 0}, nullptr, color);
    }
    // One frame, then the bytes of colour target `index` of the renderer's scene targets.
    std::vector<u8> frame_target(u32 index, u32 texel_bytes) {
        const GpuTexture tex = gpu_get_render_target_color_texture(r->hdr_target, index);
        gpu_begin_frame();
        renderer_update(r, &frame_desc_ref());
        gpu_queue_texture_read(tex, 0, nullptr);
        gpu_end_frame();
        gpu_wait_idle();
        std::vector<u8> out((size_t)r->view.render_width * r->view.render_height * texel_bytes);
        EXPECT_TRUE(gpu_get_texture_read(tex, 0, out.data(), (u32)out.size()));
        return out;
    }
    void step() { RendererOutputTest::frame(frame_desc()); }
    // The fragment outputs of the chunk material's pipeline.
    u32 output_mask() {
        const RendererMaterial* m = renderer_material_shared(&r->materials, material);
        return m ? renderer_pipeline_row(&r->pipelines, m->pipeline_index)->desc->fs_output_mask : ~0u;
    }
};

// The plain pipeline writes the colour alone (mask 1); with the G-buffer (0x7) the frame is lit
// as the CPU model says, the normal target holds the CPU heightfield's normal under every terrain
// pixel and the velocity target nothing for the still camera; with the temporal upscaler at half
// the size (0x2b: colour, velocity, linear depth, opaque colour) the picture settles on the lit
// model and the depth target holds each pixel's distance from the camera to the CPU surface along
// its ray, on every frame of the jitter cycle.
TEST_F(TerrainModesGpu, GbufferAndUpscalerVariantsWriteTheirTargets) {
    restart(nullptr);
    until_ready();
    EXPECT_EQ(output_mask(), 1u) << "the plain variant";
    EXPECT_GT(expect_lit_model(read()), kTerrainW * kTerrainH / 3);

    restart([](RendererInitDesc* d) { d->gbuffer_enabled = 1; });
    renderer_taa_set_enabled(r, 0);  // the picture unjittered, as the CPU model sees it
    until_ready();
    EXPECT_EQ(output_mask(), 0x7u) << "colour, velocity and normal";
    EXPECT_GT(expect_lit_model(read()), kTerrainW * kTerrainH / 3);
    const std::vector<u8> normal = frame_target(2, 4), velocity = frame_target(1, 4);
    const TerrainHeightfield hf = terrain_get_heightfield(t, chunk);
    u32 ground = 0, along = 0, still = 0;
    for (u32 y = 0; y < kTerrainH; ++y)
        for (u32 x = 0; x < kTerrainW; ++x) {
            vec3 p;
            if (!interior(x, y, &p)) continue;
            ++ground;
            const vec3 want = terrain_heightfield_normal(&hf, p.x, p.z);
            const u8* n = &normal[((size_t)y * kTerrainW + x) * 4];
            const f32 got[3] = {n[0] / 255.0f * 2 - 1, n[1] / 255.0f * 2 - 1, n[2] / 255.0f * 2 - 1};
            along += fabsf(got[0] - want.x) < 0.03f && fabsf(got[1] - want.y) < 0.03f && fabsf(got[2] - want.z) < 0.03f &&
                     fabsf((f32)n[3] - kSmoothness * 255.0f) <= 1.0f;
            u16 v[2];
            memcpy(v, &velocity[((size_t)y * kTerrainW + x) * 4], 4);
            still += (v[0] & 0x7fffu) < 0x1400u && (v[1] & 0x7fffu) < 0x1400u;  // below 2^-10 uv
        }
    EXPECT_GT(ground, kTerrainW * kTerrainH / 3);
    EXPECT_GE(along, ground * 99 / 100) << "the terrain's normals and smoothness in the normal target";
    EXPECT_EQ(still, ground) << "a still camera: no motion";

    restart([](RendererInitDesc* d) {
        d->gbuffer_enabled = 1;
        d->render_scale = 0.5f;
    });
    ASSERT_TRUE(r->temporal_upscaler_active);
    until_ready();
    EXPECT_EQ(output_mask(), 0x2bu) << "colour, velocity, linear depth and the opaque colour";
    for (u32 i = 0; i < 60; ++i) step();
    EXPECT_GT(expect_lit_model(read()), kTerrainW * kTerrainH / 3);
    const u32 w = r->view.render_width, h = r->view.render_height;
    ASSERT_EQ(w, kTerrainW / 2);
    // The distance from the camera to where the ray through (px, py) of the render size meets the
    // CPU surface (the screen ray starts on the near plane, the target measures from the camera).
    auto surface_distance = [&](f32 px, f32 py, f32* out) {
        vec3 o, dir;
        camera_screen_ray(&camera, px, py, w, h, &o, &dir);
        f32 at = 0.0f;
        if (!terrain_raycast(t, o, dir, 1e4f, &at)) return false;
        const vec3 q = {o.x + dir.x * at - camera.pos.x, o.y + dir.y * at - camera.pos.y, o.z + dir.z * at - camera.pos.z};
        *out = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z);
        return true;
    };
    // Each frame of one whole jitter cycle: which phase a read lands on depends on how many frames
    // the pipelines took to be ready, so every phase must hold.
    RendererJitterPhases cycle;
    const u32 phases = renderer_jitter_phase_count(&cycle, w, kTerrainW);
    ASSERT_EQ(phases, 32u);
    for (u32 frame_index = 0; frame_index < phases; ++frame_index) {
        const std::vector<u8> depth_bytes = frame_target(3, 4);
        const vec2 jitter = renderer_get_jitter(&r->settings->jitter);
        u32 rays = 0, drawn = 0, on = 0;
        f32 worst = 0.0f;
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                vec3 hit;
                f32 at = 0.0f;
                if (!surface_distance((f32)x + 0.5f, (f32)y + 0.5f, &at) || !interior(2 * x + 1, 2 * y + 1, &hit, 3.0f))
                    continue;
                ++rays;
                f32 d;
                memcpy(&d, &depth_bytes[((size_t)y * w + x) * 4], 4);
                if (!(d > 0.0f)) continue;
                ++drawn;
                // The sample is jittered within its pixel (by up to half a pixel each way): the
                // distance is that of a ray through the pixel's footprint, between the nearest and
                // farthest surface its corners' rays meet.
                f32 lo = at, hi = at;
                for (u32 k = 0; k < 4; ++k) {
                    f32 ca = 0.0f;
                    if (!surface_distance((f32)x + (f32)(k & 1), (f32)y + (f32)(k >> 1), &ca)) continue;
                    lo = fminf(lo, ca);
                    hi = fmaxf(hi, ca);
                }
                const f32 off = d < lo ? lo - d : d > hi ? d - hi : 0.0f;
                worst = fmaxf(worst, off);
                on += off < 0.25f;
            }
        EXPECT_GT(rays, w * h / 3);
        EXPECT_EQ(drawn, rays) << "every terrain pixel writes its distance; frame " << frame_index;
        EXPECT_GE(on, rays * 98 / 100) << "at the surface's place along its ray; worst " << worst << " m, frame "
                                       << frame_index << " of the cycle, jitter " << jitter.x << ", " << jitter.y;
    }
}

// The real screen-space reflections over the terrain: flat mirror ground (white metal) before a
// red slab standing on it shows the slab where the CPU's mirrored ray from the ground meets the
// slab's face, in the colour the frame shows that point in; with the reflections off the ground
// mirrors the ambient light instead.
TEST_F(TerrainModesGpu, TheTerrainMirrorsTheSceneThroughScreenSpaceReflections) {
    std::fill(heights.begin(), heights.end(), (u16)32768);  // flat, at height 2
    const f32 ground = kBase + kScale * 32768.0f / 65535.0f;
    aim(vec3{0.0f, 7.0f, 34.0f}, vec3{0.0f, 3.0f, -8.0f}, 55.0f);
    restart(
        [](RendererInitDesc* d) {
            d->gbuffer_enabled = 1;
            d->prepass_normals = 1;
            d->ssr_enabled = 1;
        },
        ColorF32{1.0f, 1.0f, 1.0f, 1.0f});
    ASSERT_NE(renderer_find_feature(&r->features, "qv_ssr"), 0u);
    material_set_float(&r->materials, material, "metallic", 1.0f);
    material_set_float(&r->materials, material, "smoothness", 0.95f);
    renderer_taa_set_enabled(r, 0);
    renderer_set_quality(r, 3);
    const vec3 lo = {-12.0f, ground, -10.0f}, hi = {12.0f, ground + 8.0f, -8.0f};  // the slab
    LitScene slab(1);
    slab.shapes = {LitShape{0, vec3{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f},
                            vec3{(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f}, {0.9f, 0.1f, 0.1f}, 0.0f, 0.3f}};
    slab.build(r);
    until_ready();
    for (u32 i = 0; i < 4; ++i) step();
    const std::vector<u8> on = read();
    // The ground pixels whose mirrored ray (and those of the pixels two around them) meets the
    // slab's front face, each with the pixel that shows the point it meets.
    struct Reflected {
        u32 ground, slab;
    };
    std::vector<Reflected> seen;
    for (u32 y = 2; y + 2 < kTerrainH; ++y)
        for (u32 x = 2; x + 2 < kTerrainW; ++x) {
            b32 all = 1;
            u32 face = 0;
            for (i32 dy = -1; dy <= 1 && all; ++dy)
                for (i32 dx = -1; dx <= 1 && all; ++dx) {
                    vec3 o, d;
                    camera_screen_ray(&camera, (f32)x + 0.5f + 2.0f * dx, (f32)y + 0.5f + 2.0f * dy, kTerrainW, kTerrainH, &o, &d);
                    const f32 k = d.y < 0.0f ? (ground - o.y) / d.y : -1.0f;
                    const vec3 p = {o.x + d.x * k, ground, o.z + d.z * k};
                    const f32 along = d.z < 0.0f ? (hi.z - o.z) / d.z : -1.0f;  // the camera's ray at the face's plane
                    all = k > 0.0f && fabsf(p.x) < kTerrainSize * 0.5f - 2.0f && p.z > hi.z + 1.0f &&
                          p.z < kTerrainSize * 0.5f - 2.0f && (along < 0.0f || along > k || o.y + d.y * along > hi.y);
                    const f32 t_face = (hi.z - p.z) / d.z;  // the mirrored ray keeps d.z < 0
                    const vec3 q = {p.x + d.x * t_face, p.y - d.y * t_face, hi.z};
                    all = all && q.x > lo.x + 0.5f && q.x < hi.x - 0.5f && q.y > lo.y + 0.3f && q.y < hi.y - 0.3f;
                    if (!all || dx || dy) continue;
                    vec2 s;
                    camera_world_to_screen(&camera.view_proj, q, (f32)kTerrainW, (f32)kTerrainH, &s);
                    all = s.x >= 0.0f && s.y >= 0.0f && s.x < (f32)kTerrainW && s.y < (f32)kTerrainH;
                    face = (u32)s.y * kTerrainW + (u32)s.x;
                }
            if (all) seen.push_back(Reflected{y * kTerrainW + x, face});
        }
    ASSERT_GT(seen.size(), 200u) << "the slab in the mirror ground";
    auto matches = [](const std::vector<u8>& px, const Reflected& m) {
        b32 same = 1;
        for (u32 c = 0; c < 3; ++c) {
            const f32 a = lit_srgb_to_linear(px[m.ground * 4 + c] / 255.0f), b = lit_srgb_to_linear(px[m.slab * 4 + c] / 255.0f);
            same &= fabsf(a - b) < 0.1f * b + 0.02f;
        }
        return same;
    };
    u32 reflected = 0;
    for (const Reflected& m : seen) reflected += matches(on, m);
    EXPECT_GE(reflected, seen.size() * 9 / 10) << "of " << seen.size() << " ground pixels show the slab";
    renderer_ssr_set_enabled(r, 0);
    step();
    const std::vector<u8> off = read();
    u32 still = 0;
    for (const Reflected& m : seen) still += matches(off, m);
    EXPECT_LT(still, seen.size() / 10) << "without the reflections the ground mirrors the ambient light";
    rendering_expect_reference(on, kTerrainW, kTerrainH, "terrain_ssr_mirror");
}

}  // namespace
