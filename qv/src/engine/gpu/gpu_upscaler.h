// Temporal upscaler and the small capability queries beside it.
//
// The hardware upscaler is offered only where the vendor's runtime exists; on
// this platform it never does, so the layer answers as on an adapter of any
// other vendor: no loader thread, the queries say unsupported, creation returns
// the null handle without a log line, and the renderer keeps its own upscaler.
//
//   gpu_temporal_upscaler_preload();                 // at renderer start-up
//   if (!gpu_temporal_upscaler_loading() && gpu_supports_temporal_upscale()) ...
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_texture.h"

#define GPU_MSG_UPSCALE_INVALID_HANDLE "gpu_temporal_upscale: invalid upscaler handle"

// Quality levels of gpu_temporal_upscale_optimal_settings; any other value is balanced.
#define GPU_UPSCALE_QUALITY_NATIVE 0u
#define GPU_UPSCALE_QUALITY_MAX_QUALITY 1u
#define GPU_UPSCALE_QUALITY_BALANCED 2u
#define GPU_UPSCALE_QUALITY_MAX_PERFORMANCE 3u
#define GPU_UPSCALE_QUALITY_ULTRA_PERFORMANCE 4u

struct GpuTemporalUpscalerDesc {
    u32 input_width;
    u32 input_height;
    u32 output_width;
    u32 output_height;
    u32 min_input_width;    // hardware input range; 0 when the back end has none (as here)
    u32 min_input_height;
    u32 color_format;       // GpuTextureFormat
    u32 motion_format;      // GpuTextureFormat
    u32 output_format;      // GpuTextureFormat
    u32 options;            // not read by this back end
    b32 depth_inverted;     // reversed depth
    f32 motion_scale_x;
    f32 motion_scale_y;
};

struct GpuTemporalUpscaleParams {
    GpuTexture color;
    GpuTexture depth;
    GpuTexture motion;
    f32 jitter_x;           // pixels
    f32 jitter_y;
    b32 reset;              // history must be discarded
    f32 pre_exposure;
    u32 input_width;        // ignored: the values fixed at creation hold
    u32 input_height;
    f32 motion_scale_x;
    f32 motion_scale_y;
};

struct GpuTemporalUpscaleSettings {
    u32 optimal_width;
    u32 optimal_height;
    u32 min_width;
    u32 min_height;
    u32 max_width;
    u32 max_height;
};

// Starts loading the vendor runtime where there is one; here it only marks the
// attempt made.
void gpu_temporal_upscaler_preload();
// 1 while a background load runs; never blocks. Always 0 here.
b32 gpu_temporal_upscaler_loading();
// 1 when the hardware upscaler can be used. Always 0 here.
b32 gpu_supports_temporal_upscale();
// 1 with the settings filled; 0 (settings untouched) when unavailable.
b32 gpu_temporal_upscale_optimal_settings(u32 quality, u32 output_width, u32 output_height,
                                          GpuTemporalUpscaleSettings* out);
// The null handle, silently, when the upscaler is unavailable.
GpuTemporalUpscaler gpu_make_temporal_upscaler(const GpuTemporalUpscalerDesc* desc);
// Records one evaluation; a null or stale handle is a fatal assertion.
void gpu_temporal_upscale(GpuTemporalUpscaler upscaler, const GpuTemporalUpscaleParams* params);
// The output texture, or the null texture for a null or stale handle.
GpuTexture gpu_temporal_upscaler_output(GpuTemporalUpscaler upscaler);
// A null or stale handle is ignored.
void gpu_destroy_temporal_upscaler(GpuTemporalUpscaler upscaler);
// 0: this back end has no hardware input range; the outputs are left alone.
b32 gpu_upscaler_input_size_range(u32 output_width, u32 output_height, u32* min_width, u32* min_height,
                                  u32* max_width, u32* max_height);

// Capability queries.
b32 gpu_supports_texture_format(u32 format);  // GpuTextureFormat; 1 for every format
b32 gpu_supports_viewport_index();            // the device enabled viewport-index output
// 1 when R32, RG32 and RGBA32 float textures can all be sampled with filtering; 0 without a device.
b32 gpu_supports_float32_filter();
