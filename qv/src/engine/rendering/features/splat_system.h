// Splat system: draws one Gaussian-splat scene into the renderer's frame. It holds the packed
// scene in GPU buffers, selects each frame which splats to draw (splat_lod.h), turns them into
// screen-space view records with a preprocess pass, sorts them front to back (splat_sort.h),
// rasterises them as instanced quads into the off-screen "splat layer" and composites the layer
// over the HDR image (with depth and motion for the temporal passes when the renderer has a
// G-buffer or the temporal upscaler). Registered with the renderer as the feature "splats".
//
//   SplatSystemInitDesc d = {width, height, max_splats, 0, 0};
//   splat_system_init(&s, &d);
//   if (splat_system_attach_to_renderer(&s, renderer)) ...
//   splat_system_set_scene(&s, records, splats, chunks, chunk_count, sh, has_sh, 0);
//   ...every frame: splat_system_prepare(&s, &camera); renderer_update(...);
//   splat_system_shutdown(&s);
//
// Main thread only.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_pipeline.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/features/splat_lod.h"
#include "qv/src/engine/rendering/features/splat_sort.h"
#include "qv/src/engine/rendering/renderer_feature.h"

struct Camera;
struct Renderer;

#define SPLAT_SYSTEM_MSG_MAX_SPLATS "splat_system_init: max_splats must be > 0"
#define SPLAT_SYSTEM_MSG_DIMS "splat_system_init: render dims must be > 0"
#define SPLAT_SYSTEM_MSG_MAX_VISIBLE "splat_system_init: max_visible % exceeds max_splats %"
#define SPLAT_SYSTEM_MSG_MSAA \
    "splat_system: MSAA renderer (sample_count %) is unsupported; splats require sample_count 1 (gbuffer TAA/TAAU)"
#define SPLAT_SYSTEM_MSG_CAPACITY "splat_system_set_scene: % splats exceeds capacity %"
#define SPLAT_SYSTEM_MSG_RECORD_SLICE "splat upload: slice [%, %) past the % byte record array"
#define SPLAT_SYSTEM_MSG_SH_SLICE "splat upload: SH slice [%, %) past the % byte array"
#define SPLAT_SYSTEM_MSG_STAGING "splat upload: slice of % exceeds the % staging buffer"
#define SPLAT_SYSTEM_MSG_BACKLOG "splat upload: % bytes of waiting slices exceed the % byte backlog"
#define SPLAT_SYSTEM_MSG_LOD_BLOCKS "splat lod: % blocks exceeds cap %"
#define SPLAT_SYSTEM_MSG_MAIN_THREAD "splat_system_prepare: main thread only"

#define SPLAT_STAGING_BYTES (4u << 20)
#define SPLAT_STAGING_RING 3u
#define SPLAT_VIEW_RECORD_BYTES 28u

struct SplatSystemInitDesc {
    u32 width, height;
    u32 max_splats;      // capacity of the scene buffers, above 0
    u32 max_visible;     // capacity of everything per visible splat; 0 = max_splats
    b32 allow_readback;  // passed to the buffers the tests read back
};

// Values 1 and 3 to 8 that are not above 0 take their defaults.
struct SplatRenderParams {
    f32 max_radius;      // pixels; wider splats are skipped (2048)
    f32 min_radius;      // pixels; narrower splats are skipped (0: none)
    f32 alpha_cutoff;    // (1/255)
    f32 extent;          // quad extent in standard deviations (√8)
    f32 opacity_factor;  // (1)
    f32 scale_factor;    // (1)
    f32 blur;            // px² added to the projected covariance (0.3)
    f32 depth_alpha;     // alpha at which a splat writes the depth output (0.7)
    b32 antialias;       // keep each splat's integral when the blur widens it (0)
    f32 near_cull;       // view distance below which splats are skipped (0: the camera plane)
    f32 far_cull;        // view distance beyond which splats are skipped (0: none)
};

struct SplatDofParams {
    b32 enabled;
    f32 focus_distance;
    f32 focal_length;  // 0.05
    f32 f_number;      // 2.8
    f32 max_blur;      // pixels, 64
};

enum SplatCompositeMode : u32 {
    SPLAT_COMPOSITE_PLAIN = 0,
    SPLAT_COMPOSITE_GBUFFER = 1,
    SPLAT_COMPOSITE_TAAU = 2,
};

// A backlog position that names no slice.
#define SPLAT_NO_SLICE (~0ull)

// Staging buffers of one scene buffer's uploads. A buffer is written again only once the frame
// whose list copies from it has finished; slices that find every buffer taken by the open frame
// (or come between frames) wait in the backlog, in order, for the next frame that has one free.
struct SplatUploadRing {
    GpuBuffer staging[SPLAT_STAGING_RING];
    u64 frame[SPLAT_STAGING_RING];  // gpu_get_frame_index() of the frame that reads the buffer
    u32 next;                       // the buffer used longest ago
    Arena* backlog;                 // waiting slices: {offset, size, next} and the bytes, oldest first
    u64 backlog_head;               // position of the oldest waiting slice; SPLAT_NO_SLICE when none
    u64 backlog_tail;               // position of the newest, which links the next one pushed
};

struct SplatSystem {
    SplatSystemInitDesc desc;  // max_visible resolved
    u32 width, height;
    // The scene
    u32 splat_count, draw_count, chunk_count;
    b32 has_sh;
    GpuBuffer records, chunks, sh;
    // Made at start-up
    GpuBuffer view_records, counters, draw_args, depth_transmittance, wg_map, quad_indices;
    GpuRenderTarget layer;
    SplatSort sort;
    GpuComputePipeline preprocess, clear, indirect_args;
    GpuPipeline raster, raster_nodepth, composite;
    SplatRenderParams params;
    SplatDofParams dof;
    mat4 transform;
    mat4 mvp, prev_mvp;
    b32 has_prev;
    vec3 camera_position;  // world space, of the frame prepared last
    u32 composite_mode;
    b32 composite_built;
    Renderer* renderer;
    b32 attached;
    RendererFeatureHandle feature;
    b32 depth_output;
    Arena* arena;              // the level-of-detail state and map
    SplatLodState* lod;
    SplatWorkgroupEntry* map;  // lod map entries, CPU side
    u32 map_capacity, map_entries;
    SplatUploadRing record_ring, sh_ring;
    // Per frame
    mat4 model_view;
    u8 preprocess_block[240];
};

void splat_system_init(SplatSystem* s, const SplatSystemInitDesc* desc);
// The feature handle; 0 (and an ERROR) for a multisampled renderer.
RendererFeatureHandle splat_system_attach_to_renderer(SplatSystem* s, Renderer* renderer);
void splat_system_set_scene(SplatSystem* s, const void* records, u32 splat_count, const void* chunks, u32 chunk_count,
                            const void* sh, b32 has_sh, u32 draw_count);
// Slices of at most 4 MiB into the scene's records (spherical harmonics), copied on the open
// frame's list; the bytes may be reused at once. Slices beyond the staging buffers free in this
// frame, or given between frames, land in order with the next prepares (a new scene drops them).
void splat_system_upload_records(SplatSystem* s, u32 offset, const void* data, u32 size);
void splat_system_upload_sh(SplatSystem* s, u32 offset, const void* data, u32 size);
void splat_system_set_lod(SplatSystem* s, const SplatLodRange* table, u32 block_count, u32 level_count,
                          const f32* chunk_bounds);
void splat_system_set_budget(SplatSystem* s, u32 splats);
void splat_system_set_min_lod(SplatSystem* s, u32 level);
void splat_system_set_params(SplatSystem* s, const SplatRenderParams* params);
void splat_system_set_dof(SplatSystem* s, const SplatDofParams* params);
void splat_system_set_depth_output(SplatSystem* s, b32 on);
void splat_system_resize(SplatSystem* s, u32 width, u32 height);
void splat_system_prepare(SplatSystem* s, const Camera* camera);
GpuTexture splat_system_get_layer_texture(const SplatSystem* s);
void splat_system_shutdown(SplatSystem* s);

// The composite mode a renderer asks for (0 without depth output).
u32 splat_system_composite_mode(const Renderer* renderer, b32 depth_output);
// Defaults filled in for values that are not above 0.
SplatRenderParams splat_render_params_resolved(const SplatRenderParams* params);
