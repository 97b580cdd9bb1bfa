// Clustered local lights on the GPU: the light records and their handles, the froxel grid
// (square screen tiles x logarithmic depth slices) and the three compute passes that decide, per
// cluster, which light slots touch it. The lights feature (lights.h) owns one of these.
//
//   ClusterLightsGpuDesc d = {};  d.allocator = &a;  d.width = 1920;  d.height = 1080;  d.size_scale = 1;
//   ClusterLightsGpu c;  cluster_lights_gpu_init(&c, &d);          // 60 x 34 x 16 clusters
//   u64 h = cluster_lights_gpu_add_light(&c, &light);              // 0 past max_lights (logged)
//   gpu_begin_frame(); cluster_lights_gpu_build(&c, &camera); ... gpu_end_frame();
//
// Bitmask buffer ("_ClusterBitmask", u32 words): word 0 = bitmask words per cluster (W, from
// max_lights), word 1 = the cluster stride in words (W + ceil(W / 32) + 1); then per cluster
// (index = tile + slice * tiles, tile = ty * tiles_x + tx): W bitmask words (bit i of word w = light
// slot 32 w + i), ceil(W / 32) summary words (bit w = bitmask word w is not zero) and the number of
// lights in the cluster. Only the first `bitmask_words` (ClusterParams) words of each bitmask are
// written by a build; the lit shaders read no more. The tile stats value of a tile is the number of
// lights that meet the box around all of its live slices (its light count).
//
// Main lane only; nothing here locks.
#pragma once

#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/math_types.h"

struct Camera;

#define CLUSTER_GPU_MAX_LIGHTS_LIMIT 2097120u
#define CLUSTER_GPU_MAX_Z_SLICES 32u
#define CLUSTER_GPU_DEFAULT_MAX_LIGHTS 64u
#define CLUSTER_GPU_DEFAULT_TILE 32u
#define CLUSTER_GPU_DEFAULT_Z_SLICES 16u
#define CLUSTER_GPU_DEFAULT_MAX_DISTANCE 1000.0f
#define CLUSTER_GPU_TILE_STATS_HEAVY 1024u  // tiles above this many lights count as heavy
#define CLUSTER_GPU_BITMASK_HEADER_WORDS 2u

#define LIGHTS_CLUSTERS_MSG_GRID "cluster lights gpu: %x%x% grid (% clusters)"
#define LIGHTS_CLUSTERS_MSG_RESIZED "cluster lights resized: %x%x% grid (% clusters)"
#define LIGHTS_CLUSTERS_MSG_MAX_LIGHTS "cluster_lights_gpu_init: max_lights above CLUSTER_GPU_MAX_LIGHTS_LIMIT"
#define LIGHTS_CLUSTERS_MSG_Z_SLICES "cluster_lights_gpu_init: z_slices above CLUSTER_GPU_MAX_Z_SLICES"
#define LIGHTS_CLUSTERS_MSG_FULL "cluster lights gpu: all % light slots are in use; the light is not added"

// One light as the shaders read it (48 bytes). All zeros = no light.
struct ClusterLight {
    f32 position[3];
    f32 radius;       // a light with radius <= 0 is never drawn
    f32 color[3];     // linear
    f32 intensity;    // multiplied by the intensity scale when uploaded
    f32 spot_axis[3];  // unit axis / max(cos_inner - cos_outer, 0.0001); 0 for a point light
    f32 spot_offset;   // 1 + cos_outer / max(cos_inner - cos_outer, 0.0001); 0 for a point light
};
static_assert(sizeof(ClusterLight) == 48, "ClusterLight is the shaders' 48-byte record");

// A light entry: the record and its enabled flag (the dense item of the light handle array).
struct ClusterLightEntry {
    ClusterLight light;
    u32 enabled;
};

struct ClusterLightsGpuDesc {
    Allocator* allocator;  // required: the light entries
    u32 width, height;     // render size in pixels
    f32 size_scale;        // passed through to ClusterParams
    u32 max_lights;        // 0 = default 64; at most CLUSTER_GPU_MAX_LIGHTS_LIMIT
    u32 tile_size;         // pixels; 0 = default 32
    u32 z_slices;          // 0 = default 16; at most CLUSTER_GPU_MAX_Z_SLICES
    f32 max_distance;      // view-space units; not > 0 = default 1000
};
// The description as init uses it (defaults applied).
ClusterLightsGpuDesc cluster_lights_gpu_desc_defaults(const ClusterLightsGpuDesc* desc);

struct ClusterLightsGpu {
    Allocator* allocator;
    GpuStreamBuffer lights;  // "cluster light buffer": max_lights records, slot i = record i
    GpuBuffer bounds;        // "cluster light bounds": per slot a view-space sphere (float4)
    GpuBuffer bitmask;       // "cluster bitmask buffer"
    GpuBuffer tile_stats;    // "cluster tile stats": per screen tile a u32
    GpuBuffer depth_range;   // "cluster depth range": two halves of {min, max} view depth bits
    GpuComputePipeline bounds_pipeline, assign_pipeline, depth_range_pipeline;
    i32 depth_read;   // half the next build reads; -1 = none
    u32 depth_write;  // half the next depth-range pass writes
    HandleArray entries;  // ClusterLightEntry
    u32 max_lights;
    f32 intensity_scale;
    u32 tile_size, tiles_x, tiles_y, z_slices, cluster_count;
    u32 width, height;
    f32 size_scale;
    f32 max_distance;
    f32 near_plane, far_plane, clamped_far;  // of the last build
};

// The 48 bytes stored into "_QvClusters".
struct ClusterParams {
    u32 tiles_x, tiles_y, z_slices;
    f32 near_plane;
    f32 far_plane;  // the clamped far
    u32 width, height;
    u32 bitmask_words;  // in use: ceil(light slots used / 32), at most the buffer's words per cluster
    f32 size_scale;
    u32 zero[3];
};
static_assert(sizeof(ClusterParams) == 48, "ClusterParams fills the _QvClusters slot");

struct ClusterTileStats {
    u32 max_value;
    u32 heavy_tiles;  // tiles above CLUSTER_GPU_TILE_STATS_HEAVY
    u32 tile_count;   // 0 when no read-back was ready
};

// "_ClusterLightBoundsParams" (80 bytes).
struct ClusterLightBoundsParams {
    mat4 view;
    u32 light_count;
    u32 zero[3];
};
// "_ClusterAssignParams" (240 bytes).
struct ClusterAssignParams {
    mat4 view;
    f32 corners[8][4];  // view space, w = 0: near (lb, rb, lt, rt), then far
    u32 tiles_x, tiles_y, z_slices, light_count;
    f32 near_plane, far_plane;
    u32 bitmask_words;
    f32 slice_scale, slice_bias;
    f32 clamped_far;
    i32 depth_read;
    u32 zero;
};
// "_ClusterDepthRangeParams" (32 bytes).
struct ClusterDepthRangeParams {
    u32 width, height;
    f32 near_plane, far_plane;
    u32 write_index;
    u32 zero[3];
};
static_assert(sizeof(ClusterLightBoundsParams) == 80 && sizeof(ClusterAssignParams) == 240 &&
                  sizeof(ClusterDepthRangeParams) == 32,
              "the cluster passes' uniform blocks");

// ---------------------------------------------------------------------------
// The back end

void cluster_lights_gpu_init(ClusterLightsGpu* c, const ClusterLightsGpuDesc* desc);
// GPU objects only; the entries go with the caller's allocator.
void cluster_lights_gpu_destroy(ClusterLightsGpu* c);
// Recreates the grid-sized buffers when the tile counts change (the caller republishes the bitmask).
void cluster_lights_gpu_resize(ClusterLightsGpu* c, u32 width, u32 height, f32 size_scale);
// A handle (generation << 32 | slot); 0 when max_lights lights are live (logged at ERROR).
u64 cluster_lights_gpu_add_light(ClusterLightsGpu* c, const ClusterLight* light);
void cluster_lights_gpu_update_light(ClusterLightsGpu* c, u64 handle, const ClusterLight* light);
void cluster_lights_gpu_set_light_enabled(ClusterLightsGpu* c, u64 handle, b32 enabled);
void cluster_lights_gpu_remove_light(ClusterLightsGpu* c, u64 handle);
void cluster_lights_gpu_set_intensity_scale(ClusterLightsGpu* c, f32 scale);
// Not > 0 restores 1000.
void cluster_lights_gpu_set_max_distance(ClusterLightsGpu* c, f32 distance);
// Inside a frame: light bounds and assignment for the camera. 1 when the passes were recorded (0:
// no light slot used yet, or the pipelines are still compiling; the bitmask holds nothing then).
b32 cluster_lights_gpu_build(ClusterLightsGpu* c, const Camera* camera);
// Inside a frame: the min and max view depth of the depth texture, for the next build.
void cluster_lights_gpu_depth_range(ClusterLightsGpu* c, const Camera* camera, GpuTexture depth);
GpuBuffer cluster_lights_gpu_light_buffer(ClusterLightsGpu* c);
GpuBuffer cluster_lights_gpu_bitmask_buffer(const ClusterLightsGpu* c);
void cluster_lights_gpu_params(ClusterParams* out, const ClusterLightsGpu* c);
// Light slots ever used (the slot high-water mark).
u32 cluster_lights_gpu_slot_count(const ClusterLightsGpu* c);
// Words per cluster bitmask the buffer holds: ceil(max_lights / 32).
u32 cluster_lights_gpu_bitmask_capacity(const ClusterLightsGpu* c);
// Inside a frame.
void cluster_lights_gpu_queue_stats_read(ClusterLightsGpu* c);
// 1 when a read-back was ready (the values go through thread scratch memory); else 0 and zeros.
b32 cluster_lights_gpu_read_stats(ClusterLightsGpu* c, ClusterTileStats* out);

// ---------------------------------------------------------------------------
// Pure functions (any thread)

// Writes the spot words for a unit axis and the cosines of the inner and outer half-angles.
void cluster_light_set_spot(ClusterLight* light, const f32 axis[3], f32 cos_inner, f32 cos_outer);
// Slice scale and bias of n logarithmic slices between near and zfar.
void cluster_z_slice_params(u32 n, f32 near_plane, f32 zfar, f32* scale, f32* bias);
u32 cluster_z_slice_of_depth(f32 z, f32 near_plane, u32 n, f32 scale, f32 bias);
f32 cluster_z_slice_start(u32 i, f32 scale, f32 bias);
b32 cluster_cone_excludes_sphere(vec3 apex, vec3 axis, f32 range, f32 cos_a, vec3 centre, f32 radius);
void cluster_cone_bounding_sphere(vec3 apex, vec3 axis, f32 range, f32 cos_a, vec3* centre, f32* radius);
// sRGB-decodes r, g and b; keeps alpha.
void color_srgb_to_linear(const f32 in[4], f32 out[4]);
// Writes the light (intensity x scale) into the stream buffer at slot; null light = 48 zeros.
void cluster_light_upload(GpuStreamBuffer* lights, u32 slot, const ClusterLight* light, f32 intensity_scale);

// The view-space bounding sphere of an uploaded light (x, y, z, radius); radius < 0 = never drawn.
vec4 cluster_light_view_sphere(const ClusterLight* light, const mat4* view);
// The assignment pass on the CPU, word for word what cluster_assign writes into the bitmask
// buffer (header, the first params->bitmask_words words of each bitmask, summaries and counts)
// and into the tile stats, for the uploaded records `lights` (params->light_count of them).
// `depth_range` = {min, max} view depth, or null for none. bitmask holds
// cluster_reference_bitmask_words(...) words, stats tiles_x * tiles_y.
void cluster_assign_reference(const ClusterAssignParams* params, const ClusterLight* lights, u32 bitmask_capacity,
                              const f32* depth_range, u32* bitmask, u32* stats);
u32 cluster_reference_bitmask_words(u32 cluster_count, u32 bitmask_capacity);
// The assignment parameters the build uploads for a camera (its light count and depth read index
// as given).
void cluster_assign_params(ClusterAssignParams* out, const ClusterLightsGpu* c, const Camera* camera, u32 light_count,
                           i32 depth_read);
// Where surface point p receives light from an uploaded light: the unit direction toward the
// light and the factor (attenuation x spot term) that scales its intensity; 0 outside its range.
f32 cluster_light_falloff(const ClusterLight* light, const f32 p[3], f32 to_light[3]);
