// The temporal upscaler's back end: the scene rendered at the reduced render size, jittered every
// frame, is reconstructed at the output size. The hardware upscaler of the GPU layer is used where
// it exists (never on this platform); otherwise the software upscaler runs its passes, in a
// desktop variant (compute depth clip, three-target resolve) or a mobile one (graphics depth clip,
// lighter formats). The "qv_taau" feature (features/taa.h) owns one state record and drives it.
//
//   TaauDesc d = {};  d.render_width = 640; d.render_height = 360; d.output_width = 1280; ...
//   taau_init(&state, &d);
//   taau_jitter(&state, projection);                 // once per frame, before drawing
//   GpuTexture out = taau_render(&state, &inputs);   // AFTER_RESOLVE: output size, R11G11B10F
//   taau_destroy(&state);
//
// Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_texture.h"

#define TAAU_MSG_HARDWARE "taau: hardware upscaler %x% -> %x%, input range %x%..%x%"
#define TAAU_MSG_SOFTWARE "taau: software % upscaler %x% -> %x% (hardware %)"
#define TAAU_MSG_HARDWARE_FAILED "taau: hardware upscaler creation failed %x% -> %x%, software % upscaler instead"
#define TAAU_MSG_HARDWARE_RESIZED "taau: hardware upscaler %x% -> %x%"

#define TAAU_DEFAULT_SHARPNESS 0.5f

struct TaauDesc {
    u32 render_width, render_height;
    u32 output_width, output_height;
    f32 render_scale;  // the renderer's scale, kept; the phase count follows render width / output width
    f32 sharpness;     // not above 0 = default 0.5
    u32 no_hardware;
    u32 prefer_mobile;
    u32 force_desktop;
    u32 upscaler_linear_depth;
};

struct TaauInputs {
    GpuTexture scene_color;     // G-buffer target 0, after the transparent draws
    GpuTexture motion_vectors;  // target 1, RG16F
    GpuTexture linear_depth;    // target 3, R32F
    GpuTexture reactive_mask;   // target 4, R8
    GpuTexture opaque_color;    // target 5, before the transparent draws
    GpuTexture depth;
    f32 frame_time_ms;
    f32 near_plane, far_plane;
    f32 tan_half_x, tan_half_y;  // the larger near-plane extent magnitude of each axis
    f32 exposure;                // multiplier; not above 0 counts as 1
};

struct TaauState {
    u32 render_width, render_height, output_width, output_height;
    f32 scale;
    u32 phases;
    f32 sharpness;
    GpuTemporalUpscaler upscaler;
    u32 hardware;
    u32 range_valid;
    u32 min_width, min_height, max_width, max_height;
    u32 linear_depth, no_hardware, prefer_mobile, force_desktop;
    u32 mobile;
    // Software resources (render size unless noted)
    GpuBuffer recon_prev_depth;  // "taau recon-prev-depth": one u32 per render pixel
    GpuBuffer exposure;          // "taau exposure": 2 x f32
    GpuTexture dilated[2];
    // The luminance pyramid: level 0 and every even level in luma_mip, odd levels in luma_mip_odd
    // (a level is made by sampling the one before, which must not sit in the texture written).
    GpuTexture luma_mip, luma_mip_odd;
    u32 luma_mip_count;
    GpuTexture new_locks;
    GpuTexture dilated_reactive, gen_reactive;  // desktop
    GpuTexture prev_pre_alpha[2], prev_post_alpha[2];
    GpuTexture prepared;
    GpuTexture accumulation[2];
    GpuRenderTarget resolve[2];    // output size: desktop "taau resolve mrt", mobile "taau mobile resolve mrt"
    GpuRenderTarget depthclip[2];  // mobile "taau mobile depthclip"
    u32 dilated_index;
    u32 output_index;
    u32 history_valid;
    u32 frame_counter;
    f32 jitter_x, jitter_y;  // render pixels
    f32 last_exposure, exposure_ratio, reset_exposure;
    GpuComputePipeline scatter, tcr_autogen, luma_pyramid, luma_downsample, exposure_pass, depth_clip, lock;
    GpuPipeline resolve_pipeline;      // `taau` or `taau_mobile`
    GpuPipeline depth_clip_mobile;
};

// Zeroes the state and builds the hardware or the software back end (logged at INFO, tag "rendering").
void taau_init(TaauState* s, const TaauDesc* desc);
// Nothing when all four sizes are unchanged; else rebuilds the size-dependent resources.
void taau_resize(TaauState* s, u32 render_width, u32 render_height, u32 output_width, u32 output_height);
// The upscaled image (output size); a null texture while a software pipeline compiles.
GpuTexture taau_render(TaauState* s, const TaauInputs* in);
// Offsets the projection (16 floats, storage order) by this frame's jitter; returns it in render pixels.
void taau_jitter(TaauState* s, f32 projection[16], f32 out_jitter[2]);
// 1 when the hardware upscaler is (now) in use.
b32 taau_try_hardware(TaauState* s);
void taau_destroy(TaauState* s);
