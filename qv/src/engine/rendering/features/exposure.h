// Auto exposure ("qv_exposure"): measures the resolved HDR frame on the GPU (a histogram of
// log2 luminance over a half-resolution grid, or 8 x 8 averages at the lowest quality), adapts
// the measured EV100 over time, reads it back and hands it to the renderer as the EV100 of the
// following frames. Shaders see the adapted state as the buffer "_QvExposureState" (element 1 the
// EV100) and the `_QvExposureInput` lighting slot.
//
//   renderer_exposure_add(r, &r->allocator, nullptr);     // defaults: -1..16 EV, centre metering
//   AutoExposureParams p;  renderer_get_exposure_params(&p, r);  p.compensation_ev = 1;
//   renderer_set_exposure_params(r, &p);
//
// Model (exposure_*.cs.hlsl): EV100 = log2(L x 100 / 12.5), L the luminance with the frame's
// exposure undone; each pixel counts into one of the two histogram bins around its EV100, chosen
// by a per-pixel dither so that bin centres keep the mean; the target is the weighted mean of the
// bins from the one holding the lower percentile of the weighted count to the one holding the
// upper, widened by one bin on each side, clamped to the limits, plus the compensation; the kept
// EV100 moves towards it by 1 - e^(-dt x speed) per measurement, or jumps there on a reset.
//
// Main lane only; public calls do nothing when the feature is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/reflect.h"

struct Renderer;

QV_REFLECT() enum AutoExposureMethod : i32 {
    AUTO_EXPOSURE_AVERAGE = 0,
    AUTO_EXPOSURE_HISTOGRAM = 1,
};

QV_REFLECT() enum AutoExposureMetering : i32 {
    AUTO_EXPOSURE_METER_AVERAGE = 0,
    AUTO_EXPOSURE_METER_SPOT = 1,
    AUTO_EXPOSURE_METER_CENTER = 2,
};

QV_REFLECT() struct AutoExposureParams {
    f32 limit_min_ev;          // -1; lower end of the histogram range
    f32 limit_max_ev;          // 16; upper end
    f32 compensation_ev;       // 0
    f32 speed_dark_to_light;   // 3; adaptation speed when the scene gets brighter
    f32 speed_light_to_dark;   // 1
    f32 percentile_low;        // 0.4; darker pixels are left out of the mean
    f32 percentile_high;       // 0.9; brighter pixels are left out of the mean
    AutoExposureMetering metering;  // AUTO_EXPOSURE_METER_CENTER
};

#define EXPOSURE_HISTOGRAM_BINS 128u
#define EXPOSURE_PARAMS_BYTES 80u
#define EXPOSURE_INPUT_BYTES 16u

// The "_Params" block of the four exposure shaders (80 bytes).
struct ExposureParams {
    f32 size[2];
    f32 inv_pre_exposure;
    f32 dt;
    f32 limit_min;
    f32 limit_max;
    f32 compensation;
    f32 speed_dark_to_light;
    f32 speed_light_to_dark;
    f32 hist_scale;
    f32 hist_bias;
    f32 pct_min;
    f32 pct_max;
    u32 metering;
    u32 reset;
    u32 tiles_x;
    u32 tile_count;
    u32 _pad0, _pad1, _pad2;
};
static_assert(sizeof(ExposureParams) == EXPOSURE_PARAMS_BYTES, "_Params of the exposure shaders");

// The `_QvExposureInput` lighting slot.
struct QvExposureInput {
    u32 enabled;
    f32 inv_pre_exposure;
    u32 _pad0, _pad1;
};
static_assert(sizeof(QvExposureInput) == EXPOSURE_INPUT_BYTES, "_QvExposureInput");

// The feature's state record.
struct AutoExposureState {
    AutoExposureMethod method;
    AutoExposureParams params;
    GpuBuffer state;      // "auto exposure state": four f32, element 1 the adapted EV100
    GpuBuffer histogram;  // "auto exposure histogram": 128 u32 bins, zero between frames
    GpuBuffer tiles;      // "auto exposure tiles": 8 bytes a tile, made by the first average frame
    u32 tile_capacity;
    GpuComputePipeline histogram_pass, histogram_reduce;
    GpuComputePipeline average_pass, average_reduce;
    b32 reset;
    RendererFeatureHandle handle;
    Allocator* allocator;
    b32 enabled;
    b32 read_pending;
    b32 has_prev_time;
    f32 prev_time;
    GpuComputePipeline required[2];
};

void auto_exposure_params_default(AutoExposureParams* out);
// The "_Params" block for a frame of width x height.
ExposureParams auto_exposure_fill_params(const AutoExposureParams* params, u32 width, u32 height, f32 exposure,
                                         f32 dt, b32 reset);
// The histogram pass's group counts: one thread per 2 x 2 pixels, 16 x 8 threads a group.
void auto_exposure_histogram_groups(u32 width, u32 height, u32 out[2]);

// Public (main lane, outside draw_frame).
RendererFeatureHandle renderer_exposure_add(Renderer* r, Allocator* allocator, const AutoExposureParams* params);
void renderer_exposure_set_enabled(Renderer* r, b32 enabled);
GpuBuffer renderer_exposure_state_buffer(Renderer* r);
void renderer_get_exposure_params(AutoExposureParams* out, Renderer* r);
void renderer_set_exposure_params(Renderer* r, const AutoExposureParams* params);

// Back end (the feature's own).
void auto_exposure_init(AutoExposureState* s, AutoExposureMethod method);
void auto_exposure_make_pipelines(AutoExposureState* s);
void auto_exposure_set_method(AutoExposureState* s, AutoExposureMethod method);
b32 auto_exposure_ready(const AutoExposureState* s);
// Records the measuring passes (inside a frame, outside a pass).
void auto_exposure_dispatch(AutoExposureState* s, GpuTexture color, u32 width, u32 height, f32 exposure, f32 dt);
void auto_exposure_destroy(AutoExposureState* s);
