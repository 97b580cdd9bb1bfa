// The temporal feature: "qv_taa" (temporal anti-aliasing at the render size) or "qv_taau" (the
// temporal upscaler, features/taau.h), fixed when start-up adds it to a G-buffer renderer. It
// jitters the main projection by a sub-pixel Halton (2, 3) offset every frame and, at
// AFTER_RESOLVE, hands the accumulated image on as the post colour.
//
//   RendererTemporalSettings t = {};  t.no_hardware = 1;
//   RendererFeatureHandle h = renderer_taa_add(r, &r->allocator, &t);   // start-up, main thread
//   renderer_taa_set_enabled(r, 0);                  // the "rperf" key "taa": the pass stops
//
// The TAA back end (taa_*) is usable on its own: taa_init, taa_jitter once per frame with the
// camera's projection, taa_render with the frame's inputs inside the frame. Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_texture.h"
#include "qv/src/engine/rendering/features/taau.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/memory.h"

struct Renderer;

#define TAA_DEFAULT_PHASES 16u
#define TAA_MAX_PHASES 256u
#define TAA_DEFAULT_SHARPNESS 0.4f
#define TAA_HISTORY_NAME "taa history"
#define TAA_SHARPEN_NAME "taa: cas_out"
#define TEMPORAL_MSG_PROMOTED "upscale: promoted to hardware"

// Flag word of the feature state (at RENDERER_TEMPORAL_FLAGS_OFFSET): the renderer's default
// temporal mip bias applies while it is nonzero.
#define TEMPORAL_FLAG_ACCUMULATES 1u  // frames are accumulated from jittered samples

// The feature's read declarations: scene depth (RENDERER_READS_DEPTH) and the bits 4, 8 and 16,
// which the registry only records; the second word as the registry keeps it.
#define TEMPORAL_READS 29u
#define TEMPORAL_READS_EXTRA 16u

struct RendererTemporalSettings {
    u32 no_hardware;            // 1: never the hardware upscaler
    u32 prefer_mobile;          // the upscaler's mobile variant
    u32 force_desktop;          // the upscaler's desktop variant, whatever the platform
    u32 upscaler_linear_depth;  // the hardware upscaler reads linear depth
    u32 promote_when_loaded;    // hardware wanted while its library loads: switch once it has loaded
};

struct TaaDesc {
    u32 width, height;
    u32 phases;       // 0 = default 16; above 256 clamped to 256
    f32 sharpness;    // not above 0 = default 0.4
    u32 sharpen_off;  // 0: the sharpen pass and its texture are made
    u32 no_hardware;
};

struct TaaInputs {
    GpuTexture scene_color;     // resolved HDR colour (G-buffer target 0)
    GpuTexture motion_vectors;  // target 1, RG16F
    GpuTexture gbuffer2;        // target 2, RGBA8
    GpuTexture depth;
    f32 exposure;               // multiplier; not above 0 counts as 1
};

// Slot 0 of `taa`, 48 bytes; the shader's reading is documented in qv/shaders/taa.ps.hlsl.
struct TaaUniforms {
    f32 reset;  // 1.0 on a frame without valid history
    f32 constants[6];  // 0.03125, 0.125, 1.5, 1.0, 64.0, 0.005
    f32 exposure_ratio;
    u32 jitter_index;  // frame counter mod phases
    u32 frames;        // frames blended since the history was reset
    u32 reserved[2];
};
static_assert(sizeof(TaaUniforms) == 48, "TaaUniforms is the shader's 48-byte block");

struct TaaState {
    u32 width, height;  // history and input size (the render size)
    u32 phases;
    GpuTemporalUpscaler upscaler;
    u32 hardware;  // 1: the hardware upscaler runs at 1:1 (no history targets or pipelines then)
    GpuRenderTarget history[2];
    u32 history_index;  // written this frame; the other holds last frame's result
    u32 history_valid;
    u32 frames_blended;  // frames since the history was last reset
    GpuTexture sharpen_output;
    GpuPipeline taa_pipeline;
    GpuComputePipeline cas_pipeline;
    u32 frame_counter;  // frames rendered since the last camera cut
    f32 jitter_x, jitter_y;  // pixels, each in [-0.5, 0.5)
    f32 last_exposure;
    f32 reset_exposure;
    f32 sharpness;
    u32 sharpen;
    f32 constants[6];  // in the creation order 1.5, 1.0, 64.0, 0.005, 0.03125, 0.125
};

// The feature's state. The enable switch is the first word ("rperf" writes it) and the flag word
// sits at RENDERER_TEMPORAL_FLAGS_OFFSET (the mip bias reads it).
struct TemporalFeature {
    u32 enabled;
    u32 flags;  // TEMPORAL_FLAG_*
    u32 taau;   // the upscaler back end, fixed at add time
    RendererFeatureHandle handle;
    Allocator* allocator;
    u32 promotion_pending;
    f32 previous_time;  // the last frame's clock, seconds
    b32 has_previous_time;
    f32 frame_ms;       // the step the upscaler last took, milliseconds (16.6 on its first frame)
    TaaState taa;
    TaauState upscaler;
    u32 lighting_seen;  // renderer_lighting_changes when the history was last checked
};

// The settings start-up passes: the renderer's upscaling switches, hardware refused while its
// library still loads (then promoted once it has loaded).
RendererTemporalSettings renderer_temporal_settings(const Renderer* r);
// Start-up only, on a G-buffer renderer: "qv_taau" when the renderer runs the temporal upscaler,
// else "qv_taa". 0 when registration fails (nothing stays behind).
RendererFeatureHandle renderer_taa_add(Renderer* r, Allocator* allocator, const RendererTemporalSettings* settings);
// Switches the pass of "qv_taa" (else "qv_taau"); nothing when neither exists.
void renderer_taa_set_enabled(Renderer* r, u32 enabled);
// The active back end's hardware flag; 0 without the feature.
u32 renderer_taa_uses_hardware(Renderer* r);
// The state of "qv_taa", else "qv_taau", else null.
TemporalFeature* temporal_find(Renderer* r);

// Back end
void taa_init(TaaState* s, const TaaDesc* desc);  // null desc = all fields 0
void taa_destroy(TaaState* s);
void taa_resize(TaaState* s, u32 width, u32 height);
// Offsets the projection (16 floats, storage order) by this frame's jitter and sets the history index.
void taa_jitter(TaaState* s, f32 projection[16]);
// Inside a frame, outside a pass: the anti-aliased image (the sharpened one when sharpening is on);
// a null texture while a pipeline compiles.
GpuTexture taa_render(TaaState* s, const TaaInputs* in);
void taa_set_sharpen(TaaState* s, u32 on);
void taa_set_sharpness(TaaState* s, f32 sharpness);
// The history's exposure ratio for a frame of exposure multiplier `exposure` (not above 0 counts
// as 1): exposure / *last_exposure while the history is valid and both are positive, else 1;
// *last_exposure becomes the exposure.
f32 temporal_exposure_ratio(f32 exposure, u32 history_valid, f32* last_exposure);
// The Halton (2, 3) point of sequence index i (i >= 1), each coordinate in [0, 1).
void temporal_halton(u32 i, f32* hx, f32* hy);
