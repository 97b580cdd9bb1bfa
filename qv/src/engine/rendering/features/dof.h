// Depth of field ("qv_dof"): blurs the post-processing colour by each pixel's circle of
// confusion (CoC), from a thin-lens camera or an artist's focus range (the `dof_` fields of the
// renderer's PostProcessingParams). A tile-based gather: CoC at full size, min/max reduced to
// 8 x 8-pixel tiles, dilated, turned into tile lists with indirect dispatch arguments; only the
// tiles that need blur gather near and far layers at half size, the others are copied.
//
//   renderer_dof_add(r, &r->allocator);            // start-up does this with dof_enabled
//   PostProcessingParams p = *renderer_get_post_processing(r);
//   p.dof_mode = DOF_MODE_PHYSICAL;  p.dof_focus_distance = 4.0f;  renderer_set_post_processing(r, &p);
//
// Model (dof_*.cs.hlsl). The signed CoC in output pixels (positive near, negative far) is
//   physical: s x depth + b = k / 2 x (F / D - 1) for a pixel at view distance D, clamped to +-m;
//   range: 0 inside [start, end], else -m x saturate((D - end) / (end - start)) beyond and
//     m x saturate((start - D) / start) before, D = P[14] / (depth + P[10]).
// A tile needs blur when its dilated largest |CoC| exceeds 0.5 pixel; its half-size pixels gather
// the half-size colour (rgb, CoC) on rings of the tile's span radius (2, 3 or 4 rings by the
// quality factor, the bokeh polygon by the blade terms): a far tap counts where its own |CoC| / 2
// reaches the tap's distance and it lies behind the centre, a near tap where its CoC / 2 reaches
// it; the layers are 3 x 3-filtered and blended over the sharp colour: far by
// saturate(|CoC| - 0.5) of the pixel, near by the layer's coverage (its taps counting by
// saturate(CoC - 0.5)). The far layer's filter and its read at full size take only half-size
// texels at least as far as the pixel (CoC no nearer than its own + 0.5), so an in-focus edge
// before a blurred background stays sharp.
//
// Main lane only; public calls do nothing (and answer 0) when the feature is absent.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/rendering/post_processing.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Renderer;

#define DOF_PIPELINE_COUNT 15u
#define DOF_CONSTANTS_BYTES 144u
#define DOF_LIST_INFO_BYTES 48u
// Byte offsets of the three indirect dispatch triples in "dof list info".
#define DOF_ARGS_BLUR 8u
#define DOF_ARGS_COPY 20u
#define DOF_ARGS_DOWNSAMPLE 32u

// `DofConstants`, the 144-byte block of the CoC, downsample, blur, postfilter, combine and copy passes.
struct DofConstants {
    f32 size[2];
    f32 half_size[2];
    f32 inv_size[2];
    f32 inv_half_size[2];
    f32 tiles[2];
    f32 inv_tiles[2];
    f32 coc_scale, coc_bias;  // physical mode; 0 in range mode
    f32 max_coc;              // m
    f32 mode;                 // 1 physical, 2 range
    f32 range_start, range_end;
    f32 range_max_coc;        // m in range mode, else 0
    f32 override_flag;        // never set here
    f32 p14, p10;
    f32 depth_scale[2];       // render size / output size
    f32 blade_count;          // 0 below 3
    f32 blade_curvature;      // clamp(1 - curvature, 0, 1)
    f32 blade_rotation;       // radians
    f32 blade_cos;            // cos(pi / count), 1 without blades
    f32 quality_factor;       // 2 low, 3 medium, 4 high
    f32 debug_view;
    f32 color_mips;
    f32 max_coc_again;
    f32 view_params[2];
    f32 _pad[2];
};
static_assert(sizeof(DofConstants) == DOF_CONSTANTS_BYTES, "_DofConstants");

struct DofState {
    u32 width, height;
    u32 half_width, half_height;
    u32 quarter_width, quarter_height;
    u32 tiles_x, tiles_y;
    u32 color_mips;
    GpuTexture coc, coc_minmax_half, coc_minmax_quarter, color_mip_chain;
    GpuTexture tiles, tiles_dilate_x, tiles_dilated, tiles_span_x, tiles_span, tiles_dist_x, tiles_dist;
    GpuTexture near_layer, far_layer, near_filtered, far_filtered, output;
    GpuBuffer list_rows, list_info, tile_list;
    GpuComputePipeline pipelines[DOF_PIPELINE_COUNT];  // in the order of DofPipeline
    RendererFeatureHandle handle;
    Allocator* allocator;
    Renderer* renderer;
    u32 quality;  // DofQuality used when the scene asks for DEFAULT
};

enum DofPipeline : u32 {
    DOF_PIPE_COC = 0,
    DOF_PIPE_COC_R32F,
    DOF_PIPE_DOWNSAMPLE,
    DOF_PIPE_DOWNSAMPLE_MIP,
    DOF_PIPE_TILES,
    DOF_PIPE_DILATE,
    DOF_PIPE_DILATE_GATHER,
    DOF_PIPE_BLUR,
    DOF_PIPE_POSTFILTER,
    DOF_PIPE_COMBINE,
    DOF_PIPE_TILE_DISTANCE,
    DOF_PIPE_LIST_COUNT,
    DOF_PIPE_LIST_PREFIX,
    DOF_PIPE_LIST_SCATTER,
    DOF_PIPE_COPY,
};

// The sizes of an output of width x height (0 counts as 1) into the state's size fields.
void dof_compute_sizes(DofState* s, u32 width, u32 height);
// Bytes of "dof tile list" and "dof list rows" for the state's tile counts.
u32 dof_tile_list_bytes(const DofState* s);
u32 dof_list_rows_bytes(const DofState* s);
// The block for the settings, the camera projection (16 floats, storage order), the output and
// render sizes, the state's colour mips, the quality used and the renderer's view parameters.
DofConstants dof_fill_constants(const PostProcessingParams* settings, const f32 projection[16], u32 width,
                                u32 height, u32 render_width, u32 render_height, u32 color_mips, u32 quality,
                                const f32 view_params[2]);
// The quality factor of a DofQuality (after DEFAULT was replaced).
f32 dof_quality_factor(u32 quality);
// Dilation radius r and distance d of a block (tiles).
u32 dof_dilate_radius(f32 max_coc);
u32 dof_distance(const DofState* s, f32 max_coc);

// Public (main lane, outside draw_frame).
RendererFeatureHandle renderer_dof_add(Renderer* r, Allocator* allocator);
u32 renderer_dof_quality(Renderer* r);
void renderer_dof_set_quality(Renderer* r, DofQuality quality);

// Back end (the feature's own).
b32 dof_create_resources(DofState* s, u32 width, u32 height);
void dof_init(DofState* s, u32 width, u32 height);
void dof_resize(DofState* s, u32 width, u32 height);
// Records the passes (inside a frame, outside a pass); the output texture.
GpuTexture dof_render(DofState* s, const DofConstants* c, GpuTexture color, GpuTexture depth, b32 r32f_depth);
void dof_destroy(DofState* s);
