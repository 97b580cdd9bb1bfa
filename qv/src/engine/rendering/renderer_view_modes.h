// View modes: a diagnostic image in place of, or over, the lit frame (unlit colour, surface
// normals, level of detail, overdraw heat, wireframe). Modes 1 to 3 need a renderer made with
// RendererInitDesc.view_modes (its scene pipelines read the shader view mode in scene word 83);
// modes 2 to 5 are drawn by the built-in feature qv_view_modes, which draws every visible
// instance once more with an override pipeline into a transient target after the resolve and
// lays that target over the output in the overlay.
//
//   if (renderer_set_view_mode(r, renderer_view_mode_from_name("overdraw"))) ...
//
// Main thread; the override pipelines are made outside draw_frame.
#pragma once

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/gpu/gpu_pipeline_desc.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Renderer;

#define RENDERER_MSG_VIEW_MODE_UNSUPPORTED "renderer: view mode '%' is not supported on this platform"
#define RENDERER_MSG_VIEW_MODE_NEEDS_INIT "renderer: view mode '%' needs RendererInitDesc.view_modes"
#define RENDERER_MSG_VIEW_MODE_IN_FRAME "renderer: a view mode's pipeline is made outside draw_frame"
#define RENDERER_VIEW_MODE_TARGET_NAME "view_mode"

enum RendererViewMode : u32 {
    RENDERER_VIEW_MODE_LIT = 0,
    RENDERER_VIEW_MODE_UNLIT = 1,
    RENDERER_VIEW_MODE_NORMALS = 2,
    RENDERER_VIEW_MODE_LOD = 3,
    RENDERER_VIEW_MODE_OVERDRAW = 4,
    RENDERER_VIEW_MODE_WIREFRAME = 5,
    RENDERER_VIEW_MODE_COUNT = 6,
};

// 1 when the mode is now current; 0 when refused (logged at error level).
u32 renderer_set_view_mode(Renderer* r, i32 mode);
u32 renderer_get_view_mode(const Renderer* r);
// Exact, case-sensitive; RENDERER_VIEW_MODE_COUNT for null or an unknown name.
u32 renderer_view_mode_from_name(const char* name);
// "" above 5.
const char* renderer_view_mode_name(u32 mode);
b32 renderer_view_mode_valid(u32 mode);
b32 renderer_view_mode_supported(const Renderer* r, u32 mode);
b32 renderer_view_mode_uses_pass(u32 mode);
// The current mode when it is 1, 2 or 3, else 0 (what scene word 83 carries).
u32 renderer_view_mode_shader_mode(const Renderer* r);
// GPU_TEXTURE_FORMAT_R16F for overdraw, else GPU_TEXTURE_FORMAT_RGBA8.
u32 renderer_view_mode_format(u32 mode);
b32 renderer_view_modes_enabled(const Renderer* r);
// The description of the mode's override pipeline (a copy of the built-in record, set up for
// one colour target of the mode's format without depth).
void renderer_view_mode_pipeline_desc(u32 mode, GpuPipelineDesc* out);
// The mode's override pipeline, made on first use; fatal inside draw_frame.
GpuPipeline renderer_view_mode_pipeline(Renderer* r, u32 mode);
// Registers qv_view_modes (renderer_init does, right after qv_final).
RendererFeatureHandle renderer_view_modes_add(Renderer* r);
