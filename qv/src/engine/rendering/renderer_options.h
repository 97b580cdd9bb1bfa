// Renderer-wide settings around its life: the render size and its resize notifications to the
// features, the texture mip bias that follows the render scale and the temporal anti-aliasing,
// pending quality changes, and the "rperf" console options.
//
//   RendererViewSettings* s = &renderer->view_settings;   // the renderer embeds one
//   renderer_rperf(s, "scale=50");                        // the "rperf" command's argument
//   renderer_apply_pending_resize(s);                      // between frames
//
// Main thread. The renderer record owns the targets and the render-size rule; it plugs them in
// through RendererViewHooks.
#pragma once

#include "qv/src/engine/rendering/renderer_feature.h"

#define RENDERER_MSG_MIP_BIAS_POSITIVE "renderer_set_temporal_mip_bias: % is positive; the temporal bias only sharpens"
#define RENDERER_MSG_RPERF_STATS "rperf stats: % opaque draw calls, % distinct binding sets, % textures, render %x%, lod bias %"
#define RENDERER_MSG_RPERF_UNKNOWN "rperf: unknown key '%'"
#define RENDERER_MSG_RPERF_DONE "rperf: % -> render %x%"

#define RENDERER_SCALE_MODE_CUSTOM 5u
// Temporal features keep a flag word right after their enable switch; nonzero selects the -0.5 bias.
#define RENDERER_TEMPORAL_FLAGS_OFFSET 4u
#define RENDERER_TEMPORAL_DEFAULT_MIP_BIAS -0.5f

struct RendererViewSettings;

// What the renderer record provides (a null function does nothing / answers 0).
struct RendererViewHooks {
    void* user;
    // The render size for the settings' output size, scale mode and custom scale (also sets render_scale).
    void (*compute_render_size)(void* user, RendererViewSettings* s);
    // Resizes the internal targets (and the second set when present) to the render size.
    void (*resize_targets)(void* user, u32 width, u32 height);
    // The upscaler's output size when the temporal upscaler is active; 0 otherwise.
    b32 (*upscaler_output)(void* user, u32* width, u32* height);
    // Figures of "rperf stats".
    u32 (*opaque_draw_calls)(void* user);
    u32 (*binding_sets)(void* user);
    u32 (*texture_count)(void* user);
};

// The renderer fields these operations use.
struct RendererViewSettings {
    RendererFeatureRegistry* features;
    RendererViewHooks hooks;
    u32 output_width, output_height;  // window size in logical pixels times the pixel ratio
    u32 render_width, render_height;  // internal targets
    f32 render_scale;                 // render width / output width
    u32 scale_mode;                   // RENDERER_SCALE_MODE_CUSTOM: custom_scale as is
    f32 custom_scale;
    b32 resize_pending;
    b32 in_draw_frame;
    f32 temporal_mip_bias;
    b32 temporal_mip_bias_set;
    f32 lod_bias;          // the mip bias handed to shaders
    b32 uniforms_dirty;
    b32 scene_copy;
    b32 skip_transparent;
    b32 gbuffer;           // the gbuffer renderer: a resize invalidates the view history
    b32 view_history_valid;
    b32 jitter_source;     // a jitter source is installed
};

// Recomputes the render size; on a change resizes the targets and tells every live feature
// (resize, then camera_cut of kind RENDERER_CAMERA_CUT_RESIZE).
void renderer_apply_resize(RendererViewSettings* s);
// renderer_apply_resize when a resize is pending and no frame is being drawn.
void renderer_apply_pending_resize(RendererViewSettings* s);
void renderer_update_mip_bias(RendererViewSettings* s);
// Logs and refuses a positive bias; else stores it and updates the mip bias.
void renderer_set_temporal_mip_bias(RendererViewSettings* s, f32 bias);
// set_quality of every live feature whose quality is pending.
void renderer_dispatch_quality(RendererViewSettings* s);
// The "rperf" option in arg ("key=value"); malformed arguments are ignored.
void renderer_rperf(RendererViewSettings* s, const char* arg);
