// "qv_clouds": up to four layers of volumetric clouds over a spherical planet.
//
// Noise (made once on the GPU when its six pipelines are ready): a tileable Perlin-Worley shape
// volume (128^3), a Worley detail volume (32^3), a weather map (512^2 with ten levels: coverage,
// cloud type) and a turbulence map (128^2). Every frame before the shadows the feature fills the
// `_QvClouds` image (448 bytes, the lighting slot the sky, water and lit shaders sample) and renders
// the top-down cloud shadow map ("qv_cloud_shadow", 16384 world units square, whole-texel moves),
// which lit surfaces read through `_QvCloudShadow`. After the depth pre-pass, when the level turns
// the march on, it renders the cascaded cloud shadows (`clouds_bsm`), marches one pixel of every
// 4 x 4 block at a quarter of the size (`clouds_march`: fixed steps through the layer shell,
// Beer-Lambert extinction, two-lobe phase) and resolves to full size (`clouds_resolve`, two
// passes): each pixel keeps its last sample in the history (clipped to the neighbourhood while
// the view moves), and the picture is a 5 x 5 tent of those samples, which weighs the sixteen
// places of a block alike, so a still view converges without a 4-pixel pattern; "qv_clouds" is
// that picture (rgb in-scattered light x exposure, a the transmittance), or the weather map when
// the march is off.
//
//   renderer_clouds_add(r, allocator, nullptr);           // the default layers
//   renderer_clouds_set_level(r, 4);                      // 0 follows the renderer quality
//
// Every function looks the feature up by name; without it the setters do nothing and the getters
// answer the defaults or 0. Main thread, outside draw_frame.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"

struct Renderer;
struct Allocator;

#define CLOUDS_FEATURE_NAME "qv_clouds"
#define CLOUDS_MAX_LAYERS 4u
#define CLOUDS_NOISE_PIPELINES 6u
#define CLOUDS_MAX_REQUIRED 9u
#define CLOUDS_WEATHER_MIPS 10u
#define CLOUDS_SHADOW_EXTENT 8192.0f  // half the side of the square the shadow map covers
#define CLOUDS_SHADOW_STEPS 32u
#define CLOUDS_MAX_CASCADES 4u

QV_REFLECT() struct CloudDensityProfile {
    f32 exp_term;
    f32 exponent;
    f32 linear_term;
    f32 constant_term;
};

// A layer with height <= 0 is off. Lengths in metres.
QV_REFLECT() struct CloudLayerParams {
    f32 altitude;  // bottom above the ground
    f32 height;    // thickness
    f32 density_scale;
    f32 shape_amount;
    f32 shape_detail_amount;
    f32 weather_exponent;
    f32 shape_altering_bias;
    f32 coverage_filter_width;
    CloudDensityProfile density_profile;
    b32 shadow;  // the layer casts cloud shadows
};
static_assert(sizeof(CloudLayerParams) == 52, "CloudLayerParams is 52 bytes");

QV_REFLECT() struct CloudsParams {
    CloudLayerParams layers[CLOUDS_MAX_LAYERS];
    f32 coverage;                 // 0.3
    f32 scattering_coefficient;   // 1
    f32 absorption_coefficient;   // 0
    f32 weather_tile_size;        // 100000
    vec2 wind;                    // weather drift (x, z) per unit of frame time
    f32 shape_tile_size;          // 3333.3333
    f32 shape_detail_tile_size;   // 166.66667
    f32 turbulence_tiles;         // 20
    f32 turbulence_displacement;  // 350
    vec3 scatter_anisotropy;      // forward g, backward g, weight of the backward lobe
    f32 sky_light_scale;          // 1
    f32 ground_bounce_scale;      // 1
    u32 multi_scattering_octaves; // 8
    f32 powder_scale;             // 0.8
    f32 powder_exponent;          // 150
    f32 shadow_far;               // 50000
    f32 ground_height;            // 0
    vec4 ambient_overcast;        // passed to the march as is
};
static_assert(sizeof(CloudsParams) == 304, "CloudsParams is 304 bytes");

// `_QvClouds`, 448 bytes: the shared description of the clouds (one value per layer in x..w).
struct QvClouds {
    f32 min_layer_heights[4];
    f32 max_layer_heights[4];
    f32 density_scales[4];
    f32 shape_amounts[4];
    f32 shape_detail_amounts[4];
    f32 weather_exponents[4];
    f32 shape_altering_biases[4];
    f32 coverage_filter_widths[4];
    f32 profile_exp_terms[4];
    f32 profile_exponents[4];
    f32 profile_linear_terms[4];
    f32 profile_constant_terms[4];
    f32 shadow_layer_mask[4];
    f32 min_interval_heights[4];
    f32 max_interval_heights[4];
    f32 scatter_anisotropy[3];
    f32 pad_anisotropy;
    f32 sun_direction[3];  // toward the sun
    f32 bottom_radius;     // planet radius, metres
    f32 camera[3];         // x; planet radius + max(height above ground, 1); z
    f32 coverage;
    f32 sun_illuminance[3];
    f32 scattering_coefficient;
    f32 shape_repeat[3];
    f32 absorption_coefficient;
    f32 shape_offset[3];
    f32 turbulence_displacement;
    f32 shape_detail_repeat[3];
    f32 min_height;
    f32 shape_detail_offset[3];
    f32 max_height;
    f32 weather_repeat[2];
    f32 weather_offset[2];
    f32 turbulence_repeat[2];
    f32 sky_light_scale;
    u32 mode;  // 2 march on, 1 off, 0 before the noise exists
    u32 weather_idx;
    u32 shadow_idx;
    u32 shape_idx;
    u32 shape_detail_idx;
    f32 pixel_angle;
    f32 weather_texels;
    f32 ground_bounce_scale;
    u32 multi_scattering_octaves;
    u32 color_idx;
    u32 lit_apply;
    u32 pad0, pad1;
};
static_assert(sizeof(QvClouds) == 448, "_QvClouds is 448 bytes");

// `_QvCloudShadow`, 48 bytes: the top-down shadow map as lit surfaces read it.
struct QvCloudShadow {
    f32 sun_direction[3];
    u32 enabled;
    f32 center[2];
    f32 inv_extent;
    u32 tex_idx;
    f32 min_height;
    f32 max_height;
    u32 pad0, pad1;
};
static_assert(sizeof(QvCloudShadow) == 48, "_QvCloudShadow is 48 bytes");

struct CloudsGenerateParams {
    u32 size;
    u32 pad[3];
};

struct CloudsShadowParams {
    QvClouds clouds;
    f32 center[2];
    f32 extent;
    u32 size;
    u32 volumetric;
    u32 steps;
    u32 pad0, pad1;
};
static_assert(sizeof(CloudsShadowParams) == 480, "_CloudsShadowParams is 480 bytes");

// The march's step rules: the first twelve members of a preset, and of the march block.
struct CloudMarchSteps {
    u32 max_iterations;
    f32 min_step;
    f32 max_step;
    f32 max_ray_distance;
    f32 perspective_step_scale;
    f32 min_density;
    f32 min_extinction;
    f32 min_transmittance;
    u32 iterations_to_sun;
    u32 iterations_to_ground;
    f32 min_secondary_step;
    f32 secondary_step_scale;
};

struct CloudMarchPreset {
    CloudMarchSteps steps;
    u32 bsm_cascades;
    u32 bsm_size;
    u32 bsm_max_iterations;
    f32 bsm_min_step;
    f32 bsm_max_step;
    u32 volumetric_shadow;
};

struct CloudsBsmParams {
    QvClouds clouds;
    mat4 inv_light_view_proj[CLOUDS_MAX_CASCADES];
    u32 cascade_count;
    u32 size;
    f32 shadow_top;
    f32 shadow_bottom;
    u32 max_iterations;
    f32 min_step;
    f32 max_step;
    f32 tail_scale;
};
static_assert(sizeof(CloudsBsmParams) == 736, "_CloudsBsmParams is 736 bytes");

struct CloudsMarchParams {
    QvClouds clouds;
    mat4 inv_view_proj_rot;
    mat4 prev_view_proj;
    mat4 light_view_proj[CLOUDS_MAX_CASCADES];
    f32 cascade_splits[4];
    f32 camera_forward[3];
    f32 depth_a;
    f32 flat_ambient[3];
    f32 depth_b;
    f32 sh_scale[3];
    u32 cascade_count;
    f32 aerial_sun[3];
    f32 aerial_km_per_slice;
    u32 full_size[2];
    u32 sub_pixel[2];
    CloudMarchSteps steps;
    f32 powder_scale;
    f32 powder_exponent;
    f32 shadow_top;
    f32 max_shadow_filter;
    u32 has_depth;
    u32 frame;
    f32 aerial_slices;
    u32 pad0;
    f32 ambient_overcast[4];
};
static_assert(sizeof(CloudsMarchParams) == 1024, "_CloudsMarchParams is 1024 bytes");

struct CloudsResolveParams {
    u32 full_size[2];
    u32 sub_pixel[2];
    f32 variance_gamma;
    u32 history_valid;
    u32 pass_kind;  // 0 the samples (kept as the history), 1 the picture from them
    u32 pad1;
};
static_assert(sizeof(CloudsResolveParams) == 32, "_CloudsResolveParams is 32 bytes");

struct CloudNoise {
    GpuTexture shape, shape_detail, weather, turbulence, shadow_map;
    u32 weather_mips;
    u32 shadow_map_size;
    b32 generated;
    // clouds_generate_shape, _detail, _weather, _turbulence, clouds_weather_mip, clouds_shadow
    GpuComputePipeline pipelines[CLOUDS_NOISE_PIPELINES];
    QvClouds image;
    f32 shadow_center[2];
};

struct CloudMarch {
    u32 width, height;  // full resolution; 0 x 0 with the march off
    GpuTexture quarter_a, quarter_b, resolved, history, bsm;
    CloudMarchPreset preset;
    mat4 cascades[CLOUDS_MAX_CASCADES];
    f32 splits[CLOUDS_MAX_CASCADES];
    b32 history_valid;
    u32 frame;
    GpuComputePipeline march, bsm_pipeline, resolve;
    GpuRenderTarget fallback_depth;
    GpuBuffer zero_sh;
};

struct CloudsState {
    CloudsParams params;
    CloudNoise noise;
    CloudMarch march;
    RendererFeatureHandle handle;
    Allocator* allocator;
    u64 required[CLOUDS_MAX_REQUIRED];
    u32 required_count;
    b32 march_on;
    u32 forced_level;  // 0 follows the quality
    u32 quality;
    b32 enabled;
};

RendererFeatureHandle renderer_clouds_add(Renderer* r, Allocator* allocator, const CloudsParams* params);
void renderer_get_clouds_params(CloudsParams* out, Renderer* r);
void renderer_set_clouds_params(Renderer* r, const CloudsParams* params);
void renderer_clouds_set_enabled(Renderer* r, b32 on);
void renderer_clouds_set_level(Renderer* r, u32 level);
GpuTexture renderer_clouds_image(Renderer* r);
GpuTexture renderer_clouds_shadow_texture(Renderer* r);
GpuTexture renderer_clouds_weather_texture(Renderer* r);
// The live state, null without the feature (tests and tools).
const CloudsState* renderer_clouds_state(Renderer* r);

// Pure parts of the feature.
CloudsParams clouds_default_params();
// The level (1..5) of a forced level (0 = none) and a renderer quality (0..3).
u32 clouds_level(u32 forced_level, u32 quality);
b32 clouds_level_march(u32 level);
u32 clouds_level_shadow_size(u32 level);
CloudMarchPreset clouds_preset(u32 level);
// The pixel of each 4 x 4 block the march covers on frame f: out = (q, p).
void clouds_sub_pixel(u32 out[2], u32 frame);
// The shadow map centre coordinate for a camera coordinate: whole texels of 16384 / size.
f32 clouds_shadow_center(f32 camera, u32 size);
// The layers' part of the image (everything but the frame's sun, camera and indices), the altitude
// range and the empty intervals between layers.
void clouds_fill_layers(QvClouds* out, const CloudsParams* p);
// The weather drift for a frame time value t.
void clouds_weather_offset(f32 out[2], const CloudsParams* p, f32 t);
// Henyey-Greenstein, the two-lobe cloud phase and the multiple-scattering sum (as the shaders).
f32 clouds_hg(f32 g, f32 cos_theta);
f32 clouds_phase(const f32 anisotropy[3], f32 cos_theta);
f32 clouds_multi_scattering(const f32 anisotropy[3], u32 octaves, f32 cos_theta, f32 optical_depth);
