// "qv_clouds": cloud noise, top-down cloud shadow map and the volumetric cloud march (clouds.h).
#include "qv/src/engine/rendering/features/clouds.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/camera.h"
#include "qv/src/engine/rendering/features/atmosphere.h"
#include "qv/src/engine/rendering/features/feature_common.h"
#include "qv/src/engine/rendering/render_helpers.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/engine/rendering/renderer_settings.h"

// ---------------------------------------------------------------------------
// Parameters, levels and presets

CloudsParams clouds_default_params() {
    // Fields not assigned below, such as wind, ground_height and ambient_overcast, keep what the
    // empty initialiser gives them. The layer rows are positional, so they must follow the field
    // order of CloudLayerParams.
    CloudsParams p = {};
    const CloudDensityProfile profile = {0.0f, 0.0f, 0.75f, 0.25f};
    const CloudLayerParams layers[CLOUDS_MAX_LAYERS] = {
        {750.0f, 650.0f, 0.2f, 1.0f, 1.0f, 1.0f, 0.35f, 0.6f, profile, 1},
        {1000.0f, 1200.0f, 0.2f, 1.0f, 1.0f, 1.0f, 0.35f, 0.6f, profile, 1},
        {7500.0f, 500.0f, 0.003f, 0.4f, 0.0f, 1.0f, 0.35f, 0.5f, profile, 0},
        {0.0f, 0.0f, 0.2f, 1.0f, 1.0f, 1.0f, 0.35f, 0.6f, profile, 0},
    };
    memcpy(p.layers, layers, sizeof layers);
    p.coverage = 0.3f;
    p.scattering_coefficient = 1.0f;
    p.absorption_coefficient = 0.0f;
    p.weather_tile_size = 100000.0f;
    p.shape_tile_size = 3333.3333f;
    p.shape_detail_tile_size = 166.66667f;
    p.turbulence_tiles = 20.0f;
    p.turbulence_displacement = 350.0f;
    p.scatter_anisotropy = vec3{0.7f, -0.2f, 0.5f};
    p.sky_light_scale = 1.0f;
    p.ground_bounce_scale = 1.0f;
    p.multi_scattering_octaves = 8;
    p.powder_scale = 0.8f;
    p.powder_exponent = 150.0f;
    p.shadow_far = 50000.0f;
    return p;
}

// A forced level from 1 to 5 wins; 0 or anything above 5 falls back to the quality setting.
// Quality 0 and 1 give level 1, 2 gives 4, and 3 or more gives 5, so levels 2 and 3 are reached
// only by forcing them.
u32 clouds_level(u32 forced_level, u32 quality) {
    if (forced_level >= 1 && forced_level <= 5) return forced_level;
    if (quality >= 3) return 5;
    return quality == 2 ? 4u : 1u;
}

// Level 1 has no volumetric march. rebuild then hands march_build a size of 0 x 0, which releases
// the march textures, and before_shadows selects mode 1.
b32 clouds_level_march(u32 level) { return level >= 2; }

// Level 1 shares the 512 size with levels 4 and 5. That is also the size noise_create starts with,
// so these levels cause no reallocation on the first rebuild.
u32 clouds_level_shadow_size(u32 level) { return level == 2 || level == 3 ? 256u : 512u; }

CloudMarchPreset clouds_preset(u32 level) {
    static const CloudMarchPreset presets[4] = {
        {{200, 100.0f, 1000.0f, 100000.0f, 1.01f, 1e-4f, 1e-4f, 0.1f, 1, 0, 100.0f, 2.0f}, 2, 256, 25, 100.0f, 1000.0f, 1},
        {{500, 50.0f, 1000.0f, 200000.0f, 1.01f, 1e-4f, 1e-4f, 0.01f, 2, 1, 100.0f, 2.0f}, 3, 256, 50, 100.0f, 1000.0f, 1},
        {{500, 50.0f, 1000.0f, 200000.0f, 1.01f, 1e-5f, 1e-5f, 0.01f, 2, 3, 100.0f, 2.0f}, 3, 512, 50, 100.0f, 1000.0f, 1},
        {{500, 10.0f, 1000.0f, 200000.0f, 1.01f, 1e-5f, 1e-5f, 0.01f, 2, 3, 100.0f, 2.0f}, 3, 1024, 50, 100.0f, 1000.0f, 1},
    };
    // Levels 2 to 5 map to rows 0 to 3. Levels above 5 are clamped to 5 so the lookup stays inside
    // the table.
    static const u32 index[6] = {2, 2, 0, 1, 2, 3};  // by level; level 1 (march off) keeps preset 2
    return presets[index[level <= 5 ? level : 5]];
}

// Picks which pixel of a 4 x 4 block frame f samples, by interleaving its low four bits. Frames 0
// to 4 give (0,0), (2,2), (2,0), (0,2), (1,1). All 16 positions are visited once in 16 frames,
// neighbours in time lie far apart, and higher bits of f have no effect.
void clouds_sub_pixel(u32 out[2], u32 f) {
    const u32 p = ((f & 1u) << 1) | ((f >> 2) & 1u);
    const u32 q = p ^ (((f >> 3) & 1u) | (f & 2u));
    out[0] = q;
    out[1] = p;
}

// Snaps the map centre down to a whole multiple of the texel size, so the sampling grid stays
// fixed in the world while the camera moves and the shadow does not shimmer. With a texel of 10, a
// camera at 37 gives 30 and one at -3 gives -10. A size of 0 is treated as 1 to avoid dividing by
// zero.
f32 clouds_shadow_center(f32 camera, u32 size) {
    const f32 texel = 2.0f * CLOUDS_SHADOW_EXTENT / (f32)(size ? size : 1u);
    return texel * floorf(camera / texel);
}

// Spreads the layer structs into the per-field arrays of the shared block, then finds the empty
// height ranges between layers. With the default layers at 750-1400, 1000-2200 and 7500-8000, the
// bounds become 750 to 8000 and the single gap is 2200 to 7500.
void clouds_fill_layers(QvClouds* o, const CloudsParams* p) {
    u32 on_count = 0;
    f32 lowest = 0.0f, highest = 0.0f;
    f32 bottoms[CLOUDS_MAX_LAYERS], tops[CLOUDS_MAX_LAYERS];
    for (u32 i = 0; i < CLOUDS_MAX_LAYERS; ++i) {
        const CloudLayerParams* l = &p->layers[i];
        // A layer counts as on only with a positive height. One that is off still fills its array
        // slots, but with zero density and no shadow, and it takes no part in the bounds or gaps.
        const b32 on = l->height > 0.0f;
        o->min_layer_heights[i] = l->altitude;
        o->max_layer_heights[i] = l->altitude + l->height;
        o->density_scales[i] = on ? l->density_scale : 0.0f;
        o->shape_amounts[i] = l->shape_amount;
        o->shape_detail_amounts[i] = l->shape_detail_amount;
        o->weather_exponents[i] = l->weather_exponent;
        o->shape_altering_biases[i] = l->shape_altering_bias;
        o->coverage_filter_widths[i] = l->coverage_filter_width;
        o->profile_exp_terms[i] = l->density_profile.exp_term;
        o->profile_exponents[i] = l->density_profile.exponent;
        o->profile_linear_terms[i] = l->density_profile.linear_term;
        o->profile_constant_terms[i] = l->density_profile.constant_term;
        o->shadow_layer_mask[i] = on && l->shadow ? 1.0f : 0.0f;
        o->min_interval_heights[i] = o->max_interval_heights[i] = 0.0f;
        if (!on) continue;
        const f32 top = l->altitude + l->height;
        lowest = on_count ? fminf(lowest, l->altitude) : l->altitude;
        highest = on_count ? fmaxf(highest, top) : top;
        // Insertion by altitude, each layer keeping its top.
        u32 k = on_count++;
        // The strict comparison leaves layers of equal altitude in index order. The gap search
        // below needs bottoms in ascending order.
        while (k > 0 && bottoms[k - 1] > l->altitude) {
            bottoms[k] = bottoms[k - 1];
            tops[k] = tops[k - 1];
            --k;
        }
        bottoms[k] = l->altitude;
        tops[k] = top;
    }
    if (lowest > highest) lowest = 0.0f;
    o->min_height = lowest;
    o->max_height = highest;
    u32 intervals = 0;
    // Sweeps upward with the highest top met so far. A gap exists only where the next bottom lies
    // above that top, so overlapping or touching layers produce none. With no layer on, the loop
    // does not run and all intervals stay 0 to 0.
    f32 running = on_count ? tops[0] : 0.0f;
    for (u32 k = 1; k < on_count; ++k) {
        if (bottoms[k] > running && intervals < 3) {
            o->min_interval_heights[intervals] = running;
            o->max_interval_heights[intervals] = bottoms[k];
            ++intervals;
        }
        // The maximum matters when a thin layer lies inside a taller one: taking its own lower top
        // would report a gap that the taller layer still fills.
        running = fmaxf(running, tops[k]);
    }
    o->scatter_anisotropy[0] = p->scatter_anisotropy.x;
    o->scatter_anisotropy[1] = p->scatter_anisotropy.y;
    o->scatter_anisotropy[2] = p->scatter_anisotropy.z;
    o->pad_anisotropy = 0.0f;
    o->coverage = p->coverage;
    o->scattering_coefficient = p->scattering_coefficient;
    o->absorption_coefficient = p->absorption_coefficient;
    o->turbulence_displacement = p->turbulence_displacement;
    for (u32 k = 0; k < 3; ++k) {
        // Sizes become repeats per world unit, so the tile sizes must not be zero.
        // turbulence_tiles is a repeat count already and is passed on without inversion.
        o->shape_repeat[k] = 1.0f / p->shape_tile_size;
        o->shape_detail_repeat[k] = 1.0f / p->shape_detail_tile_size;
        o->shape_offset[k] = o->shape_detail_offset[k] = 0.0f;
    }
    o->weather_repeat[0] = o->weather_repeat[1] = 1.0f / p->weather_tile_size;
    o->turbulence_repeat[0] = o->turbulence_repeat[1] = p->turbulence_tiles;
    o->sky_light_scale = p->sky_light_scale;
    // Must agree with the 512-texel weather texture made in noise_create.
    o->weather_texels = 512.0f;
    o->ground_bounce_scale = p->ground_bounce_scale;
    o->multi_scattering_octaves = p->multi_scattering_octaves;
}

// The result is in weather tiles, not world units: a wind of 10 at t = 1000 with a tile of 100000
// gives -0.1. Nothing is accumulated; the offset follows from t and the current wind alone.
void clouds_weather_offset(f32 out[2], const CloudsParams* p, f32 t) {
    out[0] = p->wind.x * (-t / p->weather_tile_size);
    out[1] = p->wind.y * (-t / p->weather_tile_size);
}

// Henyey-Greenstein phase function for anisotropy g and scattering angle cosine c, normalised to
// integrate to 1 over the sphere. With g = 0 it is 1 / (4 pi), about 0.0796, in all directions.
f32 clouds_hg(f32 g, f32 c) {
    // The floor keeps the division finite when g and c both approach 1, where the bracket goes to
    // zero.
    const f32 d = fmaxf(powf(1.0f + g * g - 2.0f * g * c, 1.5f), 1e-7f);
    return (1.0f - g * g) / (4.0f * 3.14159265f * d);
}

// Blends two lobes: a[0] and a[1] are their anisotropies and a[2] is the weight of the second. The
// default (0.7, -0.2, 0.5) mixes a forward and a weak backward lobe equally.
f32 clouds_phase(const f32 a[3], f32 c) { return (1.0f - a[2]) * clouds_hg(a[0], c) + a[2] * clouds_hg(a[1], c); }

// Approximates multiple scattering by adding octaves, each with half the anisotropy, extinction
// and weight of the one before. One octave is plain single scattering, phase times exp(-sigma);
// eight have weights that add up to about 1.99. Zero octaves return 0.
f32 clouds_multi_scattering(const f32 a[3], u32 octaves, f32 c, f32 sigma) {
    f32 sum = 0.0f, k = 1.0f;
    for (u32 o = 0; o < octaves; ++o, k *= 0.5f) {
        // Only the two anisotropies fade towards isotropic; the blend weight a[2] stays as it is.
        const f32 scaled[3] = {a[0] * k, a[1] * k, a[2]};
        sum += clouds_phase(scaled, c) * expf(-sigma * k) * k;
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Noise resources

namespace {

CloudsState* clouds_of(Renderer* r) { return feature_state<CloudsState>(r, CLOUDS_FEATURE_NAME); }

GpuTexture storage_3d(const char* name, u32 size) {
    GpuStorageTextureDesc d = {};
    d.kind = GPU_TEXTURE_KIND_3D;
    d.format = GPU_TEXTURE_FORMAT_RGBA8;
    d.width = d.height = d.depth = size;
    d.name = name;
    return gpu_make_storage_texture(&d);
}

GpuTexture make_shadow_map(u32 size) {
    return render_storage_texture("clouds: shadow", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA16F, size, size, 1);
}

// A zero generation marks an empty handle. The handle is cleared after release, so a second call
// does nothing and march_exists can tell that the texture is gone.
void destroy_texture(GpuTexture* t) {
    if (t->generation) gpu_destroy_texture(*t);
    *t = GpuTexture{};
}

void destroy_pipeline(GpuComputePipeline* p) {
    if (p->id) gpu_destroy_compute_pipeline_counted(*p);
    *p = GpuComputePipeline{};
}

void noise_create(CloudNoise* n) {
    memset(n, 0, sizeof *n);
    // The order is a contract: noise_generate and noise_shadow_pass pick pipelines by index, 0
    // shape, 1 detail, 2 weather, 3 turbulence, 4 weather mips, 5 shadow.
    GpuComputePipelineDesc* (*const records[CLOUDS_NOISE_PIPELINES])() = {
        clouds_generate_shape_desc,      clouds_generate_detail_desc, clouds_generate_weather_desc,
        clouds_generate_turbulence_desc, clouds_weather_mip_desc,     clouds_shadow_desc,
    };
    for (u32 i = 0; i < CLOUDS_NOISE_PIPELINES; ++i) n->pipelines[i] = gpu_make_compute_pipeline_counted(records[i]());
    // These sizes are repeated as literals in noise_generate, in its size arguments and group
    // counts, and must change together with them.
    n->shape = storage_3d("clouds: shape", 128);
    n->shape_detail = storage_3d("clouds: shape_detail", 32);
    n->weather = render_storage_texture("clouds: weather", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA8, 512, 512,
                                        CLOUDS_WEATHER_MIPS);
    n->turbulence =
        render_storage_texture("clouds: turbulence", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA8, 128, 128, 1);
    n->shadow_map = make_shadow_map(512);
    n->weather_mips = CLOUDS_WEATHER_MIPS;
    n->shadow_map_size = 512;
}

void noise_destroy(CloudNoise* n) {
    for (GpuComputePipeline& p : n->pipelines) destroy_pipeline(&p);
    destroy_texture(&n->shape);
    destroy_texture(&n->shape_detail);
    destroy_texture(&n->weather);
    destroy_texture(&n->turbulence);
    destroy_texture(&n->shadow_map);
}

// A pipeline may exist and still not be ready to dispatch, so both the id and the status are
// tested.
b32 ready(GpuComputePipeline p) { return p.id && gpu_compute_pipeline_status(p) == GPU_PIPELINE_READY; }

// Fills mip 0 of one noise texture and leaves it readable. The group counts must cover the whole
// texture for the shader's group size: 128 texels over 32 groups leaves 4 per group on an axis,
// and 512 over 64 leaves 8.
void generate_pass(GpuComputePipeline p, GpuComputeBindings* b, GpuTexture target, u32 size, u32 gx, u32 gy,
                   u32 gz) {
    const CloudsGenerateParams params = {size, {0, 0, 0}};
    gpu_texture_transition_subresource(target, 0, 1, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(p);
    gpu_apply_compute_uniforms(0, &params, sizeof params);
    gpu_apply_compute_bindings(b);
    gpu_dispatch(gx, gy, gz);
    gpu_texture_transition_subresource(target, 0, 1, GPU_RESOURCE_USAGE_READ);
}

void noise_generate(CloudNoise* n) {
    if (n->generated) return;
    // All or nothing: until every noise pipeline is ready, the call returns without work and
    // before_shadows tries again next frame. Consumers test only the one generated flag, so no
    // partly filled set may be marked as done.
    for (const GpuComputePipeline& p : n->pipelines)
        if (!ready(p)) return;
    GpuComputeBindings b;
    generate_pass(n->pipelines[0], clouds_generate_shape_bindings(&b, {n->shape}), n->shape, 128, 32, 32, 32);
    generate_pass(n->pipelines[1], clouds_generate_detail_bindings(&b, {n->shape_detail}), n->shape_detail, 32, 8, 8,
                  8);
    generate_pass(n->pipelines[3], clouds_generate_turbulence_bindings(&b, {n->turbulence}), n->turbulence, 128, 32,
                  32, 1);
    generate_pass(n->pipelines[2], clouds_generate_weather_bindings(&b, {n->weather}), n->weather, 512, 64, 64, 1);
    gpu_apply_compute_pipeline(n->pipelines[4]);
    // Builds the chain from top to bottom, each level from the one above. Level j - 1 must already
    // be readable: generate_pass leaves level 0 so, and each pass of the loop does the same for
    // its own level.
    for (u32 j = 1; j < n->weather_mips; ++j) {
        const u32 params[4] = {j - 1, 0, 0, 0};
        gpu_apply_compute_uniforms(0, params, sizeof params);
        clouds_weather_mip_bindings(&b, {n->weather, n->weather});
        // The same texture is bound as source and target, so the storage view must name level j
        // explicitly, and only that subresource changes state.
        b.storage_textures[0].mip = j;
        b.texture_mips[0] = j;  // level j - 1 alone while level j is written
        gpu_texture_transition_subresource(n->weather, j, 1, GPU_RESOURCE_USAGE_WRITE);
        gpu_apply_compute_bindings(&b);
        // Rounds up to whole 8-texel groups and never below one. Level 1 has 256 texels and takes
        // 32 groups; level 7 has 4 texels and still takes one.
        const u32 s = 512u >> j, g = ((s ? s : 1u) + 7) / 8;
        gpu_dispatch(g, g, 1);
        gpu_texture_transition_subresource(n->weather, j, 1, GPU_RESOURCE_USAGE_READ);
    }
    n->generated = 1;
}

// The new map has a new handle and undefined contents. The caller must publish it again, and
// noise_shadow_pass redraws it in the next before_shadows. The noise itself does not depend on
// this size, so generated stays set.
void noise_shadow_resize(CloudNoise* n, u32 size) {
    if (size == n->shadow_map_size) return;
    destroy_texture(&n->shadow_map);
    n->shadow_map = make_shadow_map(size);
    n->shadow_map_size = size;
}

// Draws the top-down map around the camera. n->image must be filled in before the call, because
// the shader gets a copy of it.
void noise_shadow_pass(CloudNoise* n, f32 camera_x, f32 camera_z, b32 volumetric) {
    if (!n->generated) return;
    const u32 s = n->shadow_map_size;
    // The snapped centre is kept in the state because write_shadow_block must publish the same
    // centre the map was drawn with.
    n->shadow_center[0] = clouds_shadow_center(camera_x, s);
    n->shadow_center[1] = clouds_shadow_center(camera_z, s);
    CloudsShadowParams params = {};
    params.clouds = n->image;
    params.center[0] = n->shadow_center[0];
    params.center[1] = n->shadow_center[1];
    params.extent = CLOUDS_SHADOW_EXTENT;
    params.size = s;
    params.volumetric = volumetric ? 1u : 0u;
    params.steps = CLOUDS_SHADOW_STEPS;
    gpu_texture_transition(n->shadow_map, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(n->pipelines[5]);
    gpu_apply_compute_uniforms(0, &params, sizeof params);
    clouds_shadow_apply_bindings({n->shadow_map, n->weather, n->shape, n->shape_detail, n->turbulence});
    gpu_dispatch((s + 7) / 8, (s + 7) / 8, 1);
    gpu_texture_transition(n->shadow_map, GPU_RESOURCE_USAGE_READ);
}

// ---------------------------------------------------------------------------
// March resources

GpuTexture march_texture(u32 w, u32 h) {
    return render_storage_texture("clouds: clouds_rgba16f", GPU_TEXTURE_KIND_2D, GPU_TEXTURE_FORMAT_RGBA16F, w, h, 1);
}

void march_destroy_textures(CloudMarch* m) {
    destroy_texture(&m->quarter_a);
    destroy_texture(&m->quarter_b);
    destroy_texture(&m->resolved);
    destroy_texture(&m->history);
    destroy_texture(&m->bsm);
}

// Brings the march resources to a render size and preset. Textures are recreated only if the size
// or the cascade layout changed; other preset values merely take effect on the next march. A zero
// width or height releases the textures but keeps the pipelines, fallback depth and zero buffer
// for a later return.
void march_build(CloudMarch* m, u32 w, u32 h, const CloudMarchPreset* preset) {
    // Must be evaluated before m->preset is overwritten, since it compares the old layout with the
    // new one.
    const b32 same = w == m->width && h == m->height && preset->bsm_cascades == m->preset.bsm_cascades &&
                     preset->bsm_size == m->preset.bsm_size;
    m->preset = *preset;
    // Dropped even if the textures survive, so samples taken with the previous settings are not
    // blended into the new image.
    m->history_valid = 0;
    if (same) return;
    march_destroy_textures(m);
    m->width = w;
    m->height = h;
    if (!w || !h) {
        m->width = m->height = 0;
        return;
    }
    // The three pipelines are created together, so the id of the first one answers for all.
    if (!m->march.id) {
        m->march = gpu_make_compute_pipeline_counted(clouds_march_desc());
        m->bsm_pipeline = gpu_make_compute_pipeline_counted(clouds_bsm_desc());
        m->resolve = gpu_make_compute_pipeline_counted(clouds_resolve_desc());
    }
    // A 1 x 1 depth target that after_depth_prepass binds when the frame has no scene depth, since
    // the march shader's depth slot must hold something.
    if (!m->fallback_depth.id) {
        GpuRenderTargetDesc d = {};
        d.name = "clouds fallback depth";
        d.width = d.height = 1;
        d.depth_only = 1;
        m->fallback_depth = gpu_make_render_target(&d);
    }
    if (!m->zero_sh.id) {
        // Nine elements of 16 bytes, bound in place of the sky's SH buffer when there is none.
        static const u8 zeros[144] = {};
        GpuBufferDesc d = {};
        d.kind = 2;
        d.usage = GPU_BUFFER_STATIC;
        d.size = sizeof zeros;
        d.stride = 16;
        d.data = zeros;
        d.label = "clouds zero sky SH";
        m->zero_sh = gpu_make_buffer(&d);
    }
    // One texel stands for a 4 x 4 block, rounded up so a partial block at the edge is covered: a
    // width of 1921 gives 481. march_passes repeats this rounding for its dispatch and must match.
    const u32 qw = (w + 3) / 4, qh = (h + 3) / 4;
    m->quarter_a = march_texture(qw, qh);
    m->quarter_b = march_texture(qw, qh);
    m->resolved = march_texture(w, h);
    m->history = march_texture(w, h);
    // Cascades lie side by side in one texture, so three of 512 make it 1536 x 512. Without
    // cascades a 1 x 1 texture remains, because the march binds this slot either way.
    m->bsm = preset->bsm_cascades ? march_texture(preset->bsm_cascades * preset->bsm_size, preset->bsm_size)
                                  : march_texture(1, 1);
}

void march_destroy(CloudMarch* m) {
    march_destroy_textures(m);
    destroy_pipeline(&m->march);
    destroy_pipeline(&m->bsm_pipeline);
    destroy_pipeline(&m->resolve);
    if (m->fallback_depth.id) gpu_destroy_render_target(m->fallback_depth);
    m->fallback_depth = GpuRenderTarget{};
    if (m->zero_sh.id) gpu_destroy_buffer(m->zero_sh);
    m->zero_sh = GpuBuffer{};
}

// The test for whether the volumetric path can run: resolved is live exactly when march_build last
// saw a nonzero size and its creation succeeded.
b32 march_exists(const CloudMarch* m) { return m->resolved.generation != 0; }

// ---------------------------------------------------------------------------
// Rebuild

void publish_shadow(Renderer* r, CloudsState* s) {
    renderer_feature_set_output(&r->features, s->handle, "qv_cloud_shadow", gpu_texture_id(s->noise.shadow_map));
}

// The single place where level, quality and render size turn into resources. It also publishes
// outputs again, since recreated textures carry new handles, and restates which pipelines the
// feature requires.
void rebuild(Renderer* r, CloudsState* s) {
    const u32 level = clouds_level(s->forced_level, s->quality);
    s->march_on = clouds_level_march(level);
    const u32 size = clouds_level_shadow_size(level);
    if (size != s->noise.shadow_map_size) {
        noise_shadow_resize(&s->noise, size);
        publish_shadow(r, s);
    }
    // Stays 0 x 0 with the march off, which tells march_build to release its textures.
    u32 w = 0, h = 0;
    if (s->march_on) renderer_get_render_size(r, &w, &h);
    const CloudMarchPreset preset = clouds_preset(level);
    march_build(&s->march, w, h, &preset);
    // With the march off, the output shows the weather map, so the name is still backed by a live
    // texture.
    const GpuTexture shown = march_exists(&s->march) ? s->march.resolved : s->noise.weather;
    renderer_feature_set_output(&r->features, s->handle, "qv_clouds", gpu_texture_id(shown));
    s->required_count = 0;
    for (const GpuComputePipeline& p : s->noise.pipelines) s->required[s->required_count++] = p.id;
    // The march pipelines join the list once they have been created. They outlive a switch to
    // level 1, so they remain listed from then on.
    if (s->march.march.id) {
        s->required[s->required_count++] = s->march.bsm_pipeline.id;
        s->required[s->required_count++] = s->march.march.id;
        s->required[s->required_count++] = s->march.resolve.id;
    }
    renderer_feature_require(&r->features, s->handle, nullptr, 0, s->required, s->required_count);
}

// ---------------------------------------------------------------------------
// Before the shadows: the shared description and the top-down shadow map

f32 planet_radius(Renderer* r) {
    SkyAtmosphereParams a;
    renderer_get_atmosphere_params(&a, r);
    // The atmosphere works in kilometres and the clouds in metres, so 6360 km becomes 6,360,000.
    return a.bottom_radius_km * 1000.0f;
}

// Sunlight arriving at the given altitude. Without an enabled atmosphere it is the light disk's
// colour times intensity; with one, the main light is exposed and then dimmed by transmittance and
// by how much of the sun clears the horizon. An invalid main light leaves zero.
void sun_radiance(f32 out[3], Renderer* r, const f32 sun[3], f32 altitude) {
    out[0] = out[1] = out[2] = 0.0f;
    const AtmosphereState* a = feature_state<AtmosphereState>(r, ATMOSPHERE_FEATURE_NAME);
    if (!a || !a->enabled) {
        const RendererMainLight disk = renderer_get_main_light_disk(r);
        for (u32 k = 0; k < 3; ++k) out[k] = disk.color[k] * disk.intensity;
        return;
    }
    const RendererMainLight light = renderer_get_main_light(r);
    if (!light.valid) return;
    const f32 radius = sky_atmosphere_altitude_to_radius(&a->sky, altitude);
    f32 t[3];
    // sun is a unit vector pointing at the sun, so sun[1] serves as the cosine of its zenith
    // angle.
    sky_atmosphere_transmittance(t, &a->sky, radius, sun[1], ATMOSPHERE_SUN_SAMPLES);
    const f32 v = sky_atmosphere_sun_visibility(&a->sky, radius, sun[1]);
    for (u32 k = 0; k < 3; ++k) out[k] = light.color[k] * light.intensity * r->exposure_multiplier * t[k] * v;
}

// Publishes where the shadow map lies. Until the noise exists the block is all zero with enabled
// at 0, so the map's undefined contents are not announced. Multiplying an offset from the centre
// by inv_extent reaches 1 at the map's edge, as the extent is half its side.
void write_shadow_block(Renderer* r, CloudsState* s) {
    QvCloudShadow block = {};
    const QvClouds* img = &s->noise.image;
    if (s->noise.generated) {
        memcpy(block.sun_direction, img->sun_direction, sizeof block.sun_direction);
        block.enabled = 1;
        block.center[0] = s->noise.shadow_center[0];
        block.center[1] = s->noise.shadow_center[1];
        block.inv_extent = 1.0f / CLOUDS_SHADOW_EXTENT;
        block.tex_idx = img->shadow_idx;
        block.min_height = img->min_height;
        block.max_height = img->max_height;
    }
    renderer_set_uniforms(r, s->handle, "_QvCloudShadow", &block, sizeof block);
}

void before_shadows(Renderer* r, void* context, void* user) {
    CloudsState* s = (CloudsState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    if (!p || !p->camera) return;
    noise_generate(&s->noise);
    // Without a valid light the sun points straight down, that is, it sits below the horizon.
    f32 sun[3] = {0.0f, -1.0f, 0.0f};
    const RendererMainLight light = renderer_get_main_light(r);
    if (light.valid) {
        const f32* d = light.direction;
        const f32 len = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // The light's direction is the way it travels, so it is negated to point at the sun. A
        // zero-length direction keeps the default instead of dividing by zero.
        if (len > 0.0f)
            for (u32 k = 0; k < 3; ++k) sun[k] = -d[k] / len;
    }
    if (s->noise.generated) {
        QvClouds* img = &s->noise.image;
        // lit_apply is set in after_depth_prepass, later in the frame than this, so last frame's
        // value has to be saved across the memset.
        const u32 lit_apply = img->lit_apply;
        memset(img, 0, sizeof *img);
        clouds_fill_layers(img, &s->params);
        const f32 radius = planet_radius(r);
        memcpy(img->sun_direction, sun, sizeof sun);
        img->bottom_radius = radius;
        const Camera* cam = p->camera;
        const RendererView* view = &r->settings->main_view;
        // Adds the view origin's height to the camera's own and measures from ground_height. The
        // result is held at 1 or more below, which keeps the eye outside the planet sphere.
        const f32 height = (f32)view->origin[1] - s->params.ground_height + cam->pos.y;
        img->camera[0] = cam->pos.x;
        img->camera[1] = radius + fmaxf(height, 1.0f);
        img->camera[2] = cam->pos.z;
        // The sun is evaluated once, at the middle of the cloud shell: 4375 for the default layers
        // from 750 to 8000.
        sun_radiance(img->sun_illuminance, r, sun, 0.5f * (img->min_height + img->max_height));
        clouds_weather_offset(img->weather_offset, &s->params, p->frame_time);
        const b32 marching = march_exists(&s->march);
        img->mode = marching ? 2u : 1u;
        // Indices are fetched anew each frame, because rebuild may have replaced the textures
        // behind them.
        img->weather_idx = gpu_get_texture_srv_index(s->noise.weather);
        img->shadow_idx = gpu_get_texture_srv_index(s->noise.shadow_map);
        const f32 h = marching ? (f32)s->march.height : (f32)(view->height ? view->height : p->height);
        const f32 p11 = view->proj.m[5];
        // Approximate angle covered by one pixel. A 90 degree vertical field of view has p11 = 1,
        // so 1080 rows give about 0.00185. A missing height or projection gives 0.
        img->pixel_angle = h > 0.0f && p11 != 0.0f ? 2.0f / (h * p11) : 0.0f;
        img->color_idx = marching ? gpu_get_texture_srv_index(s->march.resolved) : 0u;
        img->lit_apply = marching ? lit_apply : 0u;
        // Comes after the image is complete, since the pass copies it, and before
        // write_shadow_block, which reads the centre set here.
        noise_shadow_pass(&s->noise, cam->pos.x, cam->pos.z, marching && s->march.preset.volumetric_shadow);
    }
    renderer_set_uniforms(r, s->handle, "_QvClouds", &s->noise.image, sizeof s->noise.image);
    write_shadow_block(r, s);
}

// ---------------------------------------------------------------------------
// After the depth pre-pass: cascaded cloud shadows, the march and the resolve

vec3 v3(f32 x, f32 y, f32 z) { return vec3{x, y, z}; }
f32 dot3(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 cross3(vec3 a, vec3 b) { return v3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x); }
vec3 norm3(vec3 a) {
    const f32 l = sqrtf(dot3(a, a));
    return l > 0.0f ? v3(a.x / l, a.y / l, a.z / l) : a;
}

// Cascade matrices over cloud space (world x, height above the ground, world z): orthographic
// projections of side 2R around each slice's bounding sphere, seen along the sun.
void fit_cascades(CloudMarch* m, const CloudsParams* params, const RendererView* view, vec3 eye, const f32 sun[3],
                  f32 depth_range) {
    // Capped by the size of the cascade and split arrays.
    const u32 c = m->preset.bsm_cascades < CLOUDS_MAX_CASCADES ? m->preset.bsm_cascades : CLOUDS_MAX_CASCADES;
    // Far is kept at least twice near, so the logarithmic split has a real range to divide.
    const f32 n = fmaxf(view->near_plane, 0.01f), f = fmaxf(params->shadow_far, 2.0f * n);
    const f32 tx = view->proj.m[0] != 0.0f ? 1.0f / view->proj.m[0] : 1.0f;
    const f32 ty = view->proj.m[5] != 0.0f ? 1.0f / view->proj.m[5] : 1.0f;
    // Squared tangent of the angle from the view axis to a frustum corner: at distance d the
    // corners lie d * sqrt(k) off the axis.
    const f32 k = tx * tx + ty * ty;
    const vec3 z = v3(-sun[0], -sun[1], -sun[2]);  // the way the light travels
    // With the sun almost vertical, the usual up vector would be nearly parallel to it and the
    // cross product would collapse, so the x axis takes over.
    const vec3 up = fabsf(sun[1]) > 0.99f ? v3(1.0f, 0.0f, 0.0f) : v3(0.0f, 1.0f, 0.0f);
    const vec3 x = norm3(cross3(up, z)), y = cross3(z, x);
    f32 prev = n;
    for (u32 i = 0; i < c; ++i) {
        const f32 s = (f32)(i + 1) / (f32)c;
        const f32 lin = n + (f - n) * s, lg = n * powf(f / n, s);
        // Blends 40 percent linear with 60 percent logarithmic spacing. With near 0.1, far 50000
        // and two cascades, the first split mixes 25000 and about 71 into roughly 10042; the last
        // split lands on far.
        const f32 d = lin + (lg - lin) * 0.6f;
        // The point on the view axis equally far from the slice's near and far corners, but not
        // beyond its far plane. For a slice from 100 to 300 with k = 0.25 the centre is 250, and
        // both corner distances come to about 158.
        const f32 centre = fminf((prev + d) * 0.5f * (1.0f + k), d);
        const f32 ra = sqrtf((prev - centre) * (prev - centre) + prev * prev * k);
        const f32 rb = sqrtf((d - centre) * (d - centre) + d * d * k);
        // The sphere's size depends on the slice and field of view, not on where the camera looks,
        // so the texel size holds steady while the camera turns.
        const f32 radius = fmaxf(fmaxf(ra, rb), 1.0f);
        const vec3 cw = v3(eye.x + view->forward.x * centre, eye.y + view->forward.y * centre,
                           eye.z + view->forward.z * centre);
        const f32 texel = 2.0f * radius / (f32)m->preset.bsm_size;
        // Moving the centre in whole texels along the sun's x and y keeps shadow edges from
        // crawling as the camera moves. Depth along the sun needs no such snapping.
        const f32 cx = texel * floorf(dot3(cw, x) / texel), cy = texel * floorf(dot3(cw, y) / texel);
        const f32 cz = dot3(cw, z);
        // clip = ((p.x - cx) / R, (p.y - cy) / R, 0.5 + (p.z - cz) / (2 D), 1) in the sun's basis.
        mat4 M = {};
        const f32 ir = 1.0f / radius, iz = 0.5f / depth_range;
        M.m[0] = x.x * ir, M.m[4] = x.y * ir, M.m[8] = x.z * ir, M.m[12] = -cx * ir;
        M.m[1] = y.x * ir, M.m[5] = y.y * ir, M.m[9] = y.z * ir, M.m[13] = -cy * ir;
        M.m[2] = z.x * iz, M.m[6] = z.y * iz, M.m[10] = z.z * iz, M.m[14] = 0.5f - cz * iz;
        M.m[15] = 1.0f;
        m->cascades[i] = M;
        m->splits[i] = d;
        prev = d;
    }
}

void write_matrix(mat4* dst, const mat4* m) { renderer_scene_write_matrix((u32*)dst->m, 0, m); }

// Records one frame of the volumetric path: cascaded shadow maps, a march of one pixel per 4 x 4
// block, a resolve against history, and a second resolve that forms the picture. Each stage reads
// what the previous one wrote, so the transitions between them must stay in step.
void march_passes(Renderer* r, CloudsState* s, const RendererPhaseParams* p, const f32 light_scale[3],
                  GpuTexture depth, GpuBuffer sh, GpuTexture aerial, const f32 flat_ambient[3]) {
    CloudMarch* m = &s->march;
    CloudNoise* n = &s->noise;
    // Leaves before touching frame or history_valid, so the sampling pattern and history resume
    // unchanged once everything is ready.
    if (!ready(m->march) || !ready(m->bsm_pipeline) || !ready(m->resolve) || !n->generated) return;
    const RendererView* view = &r->settings->main_view;
    // History counts only if an earlier march completed and the view does not ask for a reset, as
    // its contents would belong to another picture.
    const b32 history = m->history_valid && !view->history_reset;
    const QvClouds* img = &n->image;
    // Cloud-space eye and the shadow-casting layers' shell.
    const vec3 eye = v3(img->camera[0], img->camera[1] - img->bottom_radius, img->camera[2]);
    // Only layers that cast shadows shape this shell, so high thin layers do not stretch it. With
    // the defaults it spans 750 to 2200, although the clouds reach 8000.
    f32 cast_low = 0.0f, cast_high = 0.0f;
    b32 any = 0;
    for (u32 i = 0; i < CLOUDS_MAX_LAYERS; ++i) {
        if (img->shadow_layer_mask[i] == 0.0f) continue;
        cast_low = any ? fminf(cast_low, img->min_layer_heights[i]) : img->min_layer_heights[i];
        cast_high = any ? fmaxf(cast_high, img->max_layer_heights[i]) : img->max_layer_heights[i];
        any = 1;
    }
    const f32 shadow_top = img->bottom_radius + cast_high;
    const f32 shadow_bottom = img->bottom_radius + fminf(cast_low, cast_high);
    const u32 cascades = m->preset.bsm_cascades < CLOUDS_MAX_CASCADES ? m->preset.bsm_cascades : CLOUDS_MAX_CASCADES;
    if (cascades) {
        // The depth range extends this far to either side of each cascade's centre, enough to
        // reach from the shadow distance up to the highest cloud.
        fit_cascades(m, &s->params, view, eye, img->sun_direction, fmaxf(img->max_height, 1.0f) + s->params.shadow_far);
        CloudsBsmParams b = {};
        b.clouds = *img;
        for (u32 i = 0; i < cascades; ++i) {
            mat4 inv;
            // The shadow pass needs texel to world, hence the inverse; the march further down gets
            // the forward matrices of the same cascades.
            mat4_inverse(&inv, &m->cascades[i]);
            write_matrix(&b.inv_light_view_proj[i], &inv);
        }
        b.cascade_count = cascades;
        b.size = m->preset.bsm_size;
        b.shadow_top = shadow_top;
        b.shadow_bottom = shadow_bottom;
        b.max_iterations = m->preset.bsm_max_iterations;
        b.min_step = m->preset.bsm_min_step;
        b.max_step = m->preset.bsm_max_step;
        b.tail_scale = 2.0f;
        gpu_texture_transition(m->bsm, GPU_RESOURCE_USAGE_WRITE);
        gpu_apply_compute_pipeline(m->bsm_pipeline);
        gpu_apply_compute_uniforms(0, &b, sizeof b);
        clouds_bsm_apply_bindings({m->bsm, n->weather, n->shape, n->shape_detail, n->turbulence});
        gpu_dispatch((cascades * b.size + 7) / 8, (b.size + 7) / 8, 1);
        gpu_texture_transition(m->bsm, GPU_RESOURCE_USAGE_READ);
    }

    CloudsMarchParams mp = {};
    mp.clouds = *img;
    write_matrix(&mp.inv_view_proj_rot, &view->inv_view_proj_rotation);
    // Without history the current matrix is used, which makes the reprojection show no motion.
    mat4 prev = history ? view->prev_view_proj : view->view_proj;
    const vec3 cp = view->position;
    // Folds the current camera position into the translation column, so the matrix accepts points
    // relative to the camera. Updating in place works because each row reads only its own old
    // entry.
    for (u32 row = 0; row < 4; ++row)
        prev.m[12 + row] = prev.m[row] * cp.x + prev.m[4 + row] * cp.y + prev.m[8 + row] * cp.z + prev.m[12 + row];
    write_matrix(&mp.prev_view_proj, &prev);
    for (u32 i = 0; i < cascades; ++i) write_matrix(&mp.light_view_proj[i], &m->cascades[i]);
    for (u32 i = 0; i < 4; ++i) mp.cascade_splits[i] = i < cascades ? m->splits[i] : 0.0f;
    mp.camera_forward[0] = view->forward.x;
    mp.camera_forward[1] = view->forward.y;
    mp.camera_forward[2] = view->forward.z;
    mp.depth_a = view->proj.m[10];
    mp.depth_b = view->proj.m[14];
    memcpy(mp.flat_ambient, flat_ambient, sizeof mp.flat_ambient);
    // A scale of zero cancels whichever resource is absent. For the aerial volume, the turbulence
    // texture fills the slot and its contents drop out through this factor.
    for (u32 k = 0; k < 3; ++k) {
        mp.sh_scale[k] = sh.id ? light_scale[k] : 0.0f;
        mp.aerial_sun[k] = aerial.generation ? light_scale[k] : 0.0f;
    }
    mp.cascade_count = cascades;
    // Together with aerial_slices below this describes a volume of 32 slices of 4 km, 128 km deep,
    // and has to agree with how the atmosphere fills it.
    mp.aerial_km_per_slice = 4.0f;
    mp.full_size[0] = m->width;
    mp.full_size[1] = m->height;
    // The resolve below gets a copy of the same offset, so it knows which pixel of each block was
    // marched this frame.
    clouds_sub_pixel(mp.sub_pixel, m->frame);
    mp.steps = m->preset.steps;
    mp.powder_scale = s->params.powder_scale;
    mp.powder_exponent = s->params.powder_exponent;
    mp.shadow_top = shadow_top;
    mp.max_shadow_filter = 0.0f;
    mp.has_depth = p->scene_depth.generation ? 1u : 0u;
    mp.frame = m->frame;
    mp.aerial_slices = 32.0f;
    mp.ambient_overcast[0] = s->params.ambient_overcast.x;
    mp.ambient_overcast[1] = s->params.ambient_overcast.y;
    mp.ambient_overcast[2] = s->params.ambient_overcast.z;
    mp.ambient_overcast[3] = s->params.ambient_overcast.w;
    const u32 qw = (m->width + 3) / 4, qh = (m->height + 3) / 4;
    gpu_texture_transition(m->quarter_a, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(m->quarter_b, GPU_RESOURCE_USAGE_WRITE);
    gpu_texture_transition(depth, GPU_RESOURCE_USAGE_READ);
    gpu_apply_compute_pipeline(m->march);
    gpu_apply_compute_uniforms(0, &mp, sizeof mp);
    // Without the atmosphere's SH buffer the zero buffer stands in (its scale is zero then).
    clouds_march_apply_bindings({sh.id ? sh : m->zero_sh, m->quarter_a, m->quarter_b, n->weather, n->shape, n->shape_detail,
                                 n->turbulence, m->bsm, aerial.generation ? aerial : n->turbulence, depth});
    gpu_dispatch((qw + 7) / 8, (qh + 7) / 8, 1);
    gpu_texture_transition(m->quarter_a, GPU_RESOURCE_USAGE_READ);
    gpu_texture_transition(m->quarter_b, GPU_RESOURCE_USAGE_READ);

    // The first resolve, with pass_kind at 0, merges this frame's samples with the history. It
    // reads history while writing resolved, so the history can be replaced only afterwards.
    CloudsResolveParams rp = {};
    rp.full_size[0] = m->width;
    rp.full_size[1] = m->height;
    memcpy(rp.sub_pixel, mp.sub_pixel, sizeof rp.sub_pixel);
    rp.variance_gamma = 2.0f;
    rp.history_valid = history ? 1u : 0u;
    gpu_texture_transition(m->resolved, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_pipeline(m->resolve);
    gpu_apply_compute_uniforms(0, &rp, sizeof rp);
    clouds_resolve_apply_bindings({m->resolved, m->quarter_a, m->quarter_b, m->history});
    gpu_dispatch((m->width + 7) / 8, (m->height + 7) / 8, 1);
    gpu_texture_transition(m->resolved, GPU_RESOURCE_USAGE_READ);
    // The copy must happen before the second resolve overwrites resolved; otherwise reconstructed
    // pixels would feed back into later frames as if they were marched samples.
    gpu_copy_texture(m->history, m->resolved);
    gpu_texture_transition(m->history, GPU_RESOURCE_USAGE_READ);
    // The history keeps the samples; the picture is their reconstruction.
    rp.pass_kind = 1;
    gpu_texture_transition(m->resolved, GPU_RESOURCE_USAGE_WRITE);
    gpu_apply_compute_uniforms(0, &rp, sizeof rp);
    clouds_resolve_apply_bindings({m->resolved, m->quarter_a, m->quarter_b, m->history});
    gpu_dispatch((m->width + 7) / 8, (m->height + 7) / 8, 1);
    gpu_texture_transition(m->resolved, GPU_RESOURCE_USAGE_READ);
    // Advances the sampling position only after a completed march, so no position in the 16-frame
    // cycle is skipped.
    m->frame++;
    m->history_valid = 1;
}

// Collects the lighting and depth inputs for the march. It depends on before_shadows having filled
// the image this frame; mode 2 shows that it chose the volumetric path.
void after_depth_prepass(Renderer* r, void* context, void* user) {
    CloudsState* s = (CloudsState*)user;
    const RendererPhaseParams* p = (const RendererPhaseParams*)context;
    if (!p || !p->camera || !march_exists(&s->march) || s->noise.image.mode != 2) return;
    const RendererMainLight light = renderer_get_main_light(r);
    f32 scale[3] = {0.0f, 0.0f, 0.0f};
    if (light.valid)
        for (u32 k = 0; k < 3; ++k) scale[k] = light.color[k] * light.intensity * r->exposure_multiplier;
    const AtmosphereState* a = feature_state<AtmosphereState>(r, ATMOSPHERE_FEATURE_NAME);
    const b32 atmosphere = a && a->enabled;
    GpuBuffer sh = {};
    sh.id = atmosphere ? renderer_get_atmosphere_sh_buffer(r) : 0;
    GpuTexture aerial = atmosphere ? a->sky.aerial : GpuTexture{};
    const u32* scene = renderer_scene_block(r);
    f32 ambient[4];
    // The scene block is an array of 32-bit words, so the floats are copied out bit by bit rather
    // than converted. The fourth component then scales the other three.
    memcpy(ambient, &scene[RENDERER_SCENE_WORD_AMBIENT], sizeof ambient);
    const f32 flat[3] = {ambient[0] * ambient[3], ambient[1] * ambient[3], ambient[2] * ambient[3]};
    const b32 has_depth = p->scene_depth.generation != 0;
    const GpuTexture depth = has_depth ? p->scene_depth : gpu_get_render_target_depth_texture(s->march.fallback_depth);
    march_passes(r, s, p, scale, depth, sh, aerial, flat);
    // Uploaded a second time so that shaders later in this frame see the new flag. It is set only
    // with real scene depth, not with the fallback target.
    s->noise.image.lit_apply = has_depth ? 1u : 0u;
    renderer_set_uniforms(r, s->handle, "_QvClouds", &s->noise.image, sizeof s->noise.image);
}

// ---------------------------------------------------------------------------
// Callbacks

void resize(Renderer* r, const RendererFeatureSizes*, void* user) { rebuild(r, (CloudsState*)user); }

// Only the history is dropped; textures and the frame counter remain, and the next march starts a
// fresh accumulation.
void camera_cut(Renderer*, u32, void* user) { ((CloudsState*)user)->march.history_valid = 0; }

// A forced level still overrides the new quality, but the rebuild runs regardless and resets the
// history.
void set_quality(Renderer* r, u32 level, void* user) {
    CloudsState* s = (CloudsState*)user;
    s->quality = level;
    rebuild(r, s);
}

b32 is_active(void* user) { return ((const CloudsState*)user)->enabled; }

// Releases GPU objects first, then the state itself. It works on a partly set up state, because
// the release helpers skip empty handles.
void free_state(CloudsState* s) {
    march_destroy(&s->march);
    noise_destroy(&s->noise);
    // The allocator pointer is stored inside the block being cleared, so it has to be read first.
    Allocator* a = s->allocator;
    memset(s, 0, sizeof *s);
    if (a->free) a->free(a->user, s);
}

// Neutral lighting slots: no clouds over the sky and no cloud shadow (the lit and sky shaders would
// otherwise keep reading the last frame's, whose texture entries may no longer exist).
void detach(Renderer* r, const CloudsState* s) {
    const QvClouds none = {};
    const QvCloudShadow no_shadow = {};
    renderer_set_uniforms(r, s->handle, "_QvClouds", &none, sizeof none);
    renderer_set_uniforms(r, s->handle, "_QvCloudShadow", &no_shadow, sizeof no_shadow);
}

void destroy(Renderer* r, void* user) {
    CloudsState* s = (CloudsState*)user;
    // Without a handle the feature has no uniform slots to neutralise.
    if (s->handle) detach(r, s);
    free_state(s);
}

}  // namespace

// ---------------------------------------------------------------------------
// Public operations

RendererFeatureHandle renderer_clouds_add(Renderer* r, Allocator* allocator, const CloudsParams* params) {
    // Creates the state and noise resources, registers the callbacks, then builds the
    // level-dependent part. Returns 0 if allocation or registration fails. The allocator must
    // outlive the feature, since free_state uses it. Null params select the defaults.
    CloudsState* s = feature_alloc<CloudsState>(allocator);
    if (!s) return 0;
    s->allocator = allocator;
    s->enabled = 1;
    s->params = params ? *params : clouds_default_params();
    noise_create(&s->noise);
    for (const GpuComputePipeline& p : s->noise.pipelines) s->required[s->required_count++] = p.id;
    RendererFeatureDesc d = {};
    d.name = CLOUDS_FEATURE_NAME;
    d.user_data = s;
    d.record[RENDERER_PHASE_BEFORE_SHADOWS] = before_shadows;
    d.record[RENDERER_PHASE_AFTER_DEPTH_PREPASS] = after_depth_prepass;
    d.resize = resize;
    d.camera_cut = camera_cut;
    d.destroy = destroy;
    d.set_quality = set_quality;
    d.is_active = is_active;
    d.reads = RENDERER_READS_DEPTH;
    d.outputs[0] = {"qv_clouds", MAT_TEXTURE_2D, TEX_DEFAULT_BLACK};
    d.outputs[1] = {"qv_cloud_shadow", MAT_TEXTURE_2D, TEX_DEFAULT_WHITE};
    d.lighting_slots = 0;
    d.order = -999998;
    s->handle = renderer_add_feature(&r->features, &d);
    // Registration failed, so everything made so far is released here.
    if (!s->handle) {
        free_state(s);
        return 0;
    }
    // Both calls need the handle. The explicit publish is required because rebuild publishes the
    // shadow map only when its size changes, and at 512 it does not.
    publish_shadow(r, s);
    rebuild(r, s);
    return s->handle;
}

void renderer_get_clouds_params(CloudsParams* out, Renderer* r) {
    const CloudsState* s = clouds_of(r);
    *out = s ? s->params : clouds_default_params();
}

// Takes effect at the next before_shadows, which reads the parameters again each frame, so no
// rebuild is needed. A missing feature or null params leaves everything as it was.
void renderer_set_clouds_params(Renderer* r, const CloudsParams* params) {
    CloudsState* s = clouds_of(r);
    if (s && params) s->params = *params;
}

// Switching off clears the uniforms at once, so shaders stop using the last clouds. Switching on
// needs no upload here, as the next before_shadows writes them again. GPU resources are kept
// either way.
void renderer_clouds_set_enabled(Renderer* r, b32 on) {
    CloudsState* s = clouds_of(r);
    if (!s) return;
    s->enabled = on ? 1u : 0u;
    if (!on) detach(r, s);
}

// Level 0 hands control back to the quality setting. Values above 5 and the level already in force
// are ignored, which avoids resetting the history for nothing.
void renderer_clouds_set_level(Renderer* r, u32 level) {
    CloudsState* s = clouds_of(r);
    if (!s || level > 5 || level == s->forced_level) return;
    s->forced_level = level;
    rebuild(r, s);
}

// The handle is empty without the feature and while the march is off. A resize or level change can
// replace the texture, so callers should ask again instead of keeping it.
GpuTexture renderer_clouds_image(Renderer* r) {
    const CloudsState* s = clouds_of(r);
    return s ? s->march.resolved : GpuTexture{};
}

// A change of shadow size replaces this texture as well. Its contents mean something only after
// the noise is generated and a shadow pass has run.
GpuTexture renderer_clouds_shadow_texture(Renderer* r) {
    const CloudsState* s = clouds_of(r);
    return s ? s->noise.shadow_map : GpuTexture{};
}

GpuTexture renderer_clouds_weather_texture(Renderer* r) {
    const CloudsState* s = clouds_of(r);
    return s ? s->noise.weather : GpuTexture{};
}

// A view of the live state, or null without the feature. It becomes invalid when the feature is
// destroyed.
const CloudsState* renderer_clouds_state(Renderer* r) { return clouds_of(r); }
