// The post-processing parameters the renderer keeps for its final pass and the effects that read
// them (tone mapping, colour grade, vignette, bloom, depth of field, screen effects). Colours are
// linear RGB. renderer_set_post_processing replaces the whole record.
#pragma once

#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() enum TonemapMode : u32 {
    TONEMAP_NONE = 0,
    TONEMAP_LINEAR = 1,
    TONEMAP_REINHARD = 2,
    TONEMAP_CINEON = 3,
    TONEMAP_ACES = 4,
    TONEMAP_AGX = 5,
    TONEMAP_NEUTRAL = 6,
    TONEMAP_GT = 7,
    TONEMAP_ACES_FITTED = 8,
};

QV_REFLECT() enum VignetteMode : u32 {
    VIGNETTE_PRE_TONEMAP = 0,
    VIGNETTE_POST_TONEMAP = 1,
};

QV_REFLECT() enum DofMode : u32 {
    DOF_MODE_OFF = 0,
    DOF_MODE_PHYSICAL = 1,
    DOF_MODE_RANGE = 2,
};

QV_REFLECT() enum DofQuality : u32 {
    DOF_QUALITY_DEFAULT = 0,
    DOF_QUALITY_LOW = 1,
    DOF_QUALITY_MEDIUM = 2,
    DOF_QUALITY_HIGH = 3,
};

#pragma pack(push, 4)
QV_REFLECT() struct PostProcessingParams {
    f32 exposure;  // start value 1
    f32 contrast;
    f32 brightness;
    f32 saturation;
    f32 gamma;
    TonemapMode tonemap_mode;
    f32 post_exposure;
    f32 hue_shift;
    vec3 color_filter;  // linear; start value (1, 1, 1)
    f32 white_balance_temperature;
    f32 white_balance_tint;
    vec3 vignette_color;
    vec2 vignette_center;  // start value (0.5, 0.5)
    f32 vignette_intensity;
    f32 vignette_smoothness;  // start value 0.2
    b32 vignette_rounded;
    f32 bloom_intensity;
    f32 bloom_threshold;
    f32 bloom_scatter;
    f32 bloom_clamp;  // start value 65472
    vec3 bloom_tint;  // linear; start value (1, 1, 1)
    vec3 split_shadows;
    vec3 split_highlights;
    f32 split_balance;
    vec3 mixer_red;
    vec3 mixer_green;
    vec3 mixer_blue;
    f32 display_saturation;
    vec3 display_shadow_tint;
    f32 display_shadow_range;
    vec3 display_highlight_tint;
    f32 display_highlight_start;
    f32 display_s_curve;
    VignetteMode vignette_mode;
    f32 vignette_inner;
    f32 vignette_outer;
    f32 chromatic_aberration;
    f32 canvas_strength;
    f32 canvas_tile_px;
    vec3 edge_tint_color;
    f32 edge_tint_amount;
    f32 edge_tint_pulse;
    f32 edge_tint_pulse_rate;
    f32 edge_tint_inner;
    f32 edge_tint_outer;
    f32 desaturate;
    vec3 desaturate_tint;
    f32 flash;
    vec3 flash_color;
    f32 fade;
    f32 grain;
    DofMode dof_mode;
    f32 dof_focus_distance;
    f32 dof_focal_length;
    f32 dof_aperture;  // f-number
    u32 dof_blade_count;
    f32 dof_blade_curvature;
    f32 dof_blade_rotation;  // degrees
    f32 dof_max_coc_pixels;
    f32 dof_range_start;
    f32 dof_range_end;
    f32 dof_range_max_radius;
    DofQuality dof_quality;
    u32 dof_debug_view;
    vec3 display_gain;
    vec3 display_lift;
    vec3 display_midtone_tint;
    f32 dither;
    f32 speed_blur;
    vec3 edge_tint2_color;
    f32 edge_tint2_amount;
    f32 edge_tint2_pulse;
    f32 edge_tint2_pulse_rate;
    f32 edge_tint2_inner;
    f32 edge_tint2_outer;
    b32 debug_nan;
    u64 canvas_texture;  // texture handle; 0 = none
};
#pragma pack(pop)
static_assert(sizeof(PostProcessingParams) == 452, "PostProcessingParams is 452 bytes");

// The start values: exposure 1, colour filter and bloom tint white, vignette centred with
// smoothness 0.2, bloom clamp 65472 (the largest half float), everything else 0.
PostProcessingParams post_processing_params_defaults();
