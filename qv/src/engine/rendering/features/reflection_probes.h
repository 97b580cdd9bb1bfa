// "qv_reflection_probes": local reflection captures. A fixed pool of probes, each captured as a
// cube from its capture position (one face per view pass, the scene's instances drawn through
// renderer_draw_instances over the sky's environment), then prefiltered by roughness into an
// octahedral tile of one shared atlas ("qv_probes") and projected to nine spherical-harmonic
// coefficients (`_QvProbeSh`). Lit materials read the probe list from the block `_QvProbes`.
//
//   RendererReflectionProbesInitDesc init = {};  init.reflection_size = 128;
//   renderer_reflection_probes_add(r, &r->allocator, &init);
//   RendererReflectionProbeDesc d;  renderer_reflection_probe_desc_defaults(&d);
//   d.position = vec3{0, 2, 0};
//   u64 probe = renderer_create_reflection_probe(r, &d);      // captured over the next frames
//   renderer_reflection_probes_set_capture_list(r, 0, &list);  // what the captures draw
//
// Probes capture once (on creation, when a capture-relevant setting changes or on request; at most
// `faces_per_frame` faces a frame) or every frame. Every function looks the feature up by name and
// does nothing (or answers 0) when it is absent. Main thread, outside draw_frame.
#pragma once

#include "qv/src/engine/gpu/gpu_buffer.h"
#include "qv/src/engine/gpu/gpu_compute.h"
#include "qv/src/engine/gpu/gpu_render_target.h"
#include "qv/src/engine/rendering/renderer_feature.h"
#include "qv/src/lib/math_types.h"

struct Renderer;
struct Allocator;
struct RendererView;
struct Arena;

#define REFLECTION_PROBES_FEATURE_NAME "qv_reflection_probes"
#define REFLECTION_PROBES_MAX 64u
#define REFLECTION_PROBES_ATLAS_LIMIT 8192u
#define REFLECTION_PROBES_LIST_COUNT 32u
#define REFLECTION_PROBES_BLOCK_BYTES 6176u
#define REFLECTION_PROBES_HEADER_BYTES 32u
#define REFLECTION_PROBES_RECORD_BYTES 96u
#define REFLECTION_PROBES_SH_BYTES 144u  // nine vec4 a probe
#define REFLECTION_PROBES_SH_MAX_FACE 16u

#define REFLECTION_PROBES_MSG_SIZE "renderer_reflection_probes_add: reflection_size % must be a power of two >= 4"
#define REFLECTION_PROBES_MSG_TILE "renderer_reflection_probes_add: one % px tile exceeds the 8192 atlas"
#define REFLECTION_PROBES_MSG_FIT "renderer_reflection_probes_add: % probes of % fit an 8192 atlas at reflection_size %"
#define REFLECTION_PROBES_MSG_FULL \
    "renderer_create_reflection_probe: all % probes are in use (RendererReflectionProbesInitDesc.reflection_count)"
#define REFLECTION_PROBES_MSG_BIT "renderer_reflection_probes_set_capture_list: bit % is past %"

// Flags of a probe record in `_QvProbes`.
#define REFLECTION_PROBE_FLAG_CAPTURED 1u
#define REFLECTION_PROBE_FLAG_BOX 2u
#define REFLECTION_PROBE_FLAG_AMBIENT_COLOR 4u
#define REFLECTION_PROBE_FLAG_AMBIENT_DISABLED 8u

// Zero fields take their defaults.
struct RendererReflectionProbesInitDesc {
    u32 reflection_size;  // cube face size in pixels; 0 = 256; a power of two >= 4
    u32 reflection_count; // probes; 0 = 64, at most 64 (fewer when they do not fit the atlas)
    u32 mip_count;        // prefiltered mips; 0 = 8
    u32 sample_count;     // base prefilter sample count; 0 = 32
    u32 faces_per_frame;  // face captures a frame for capture-once probes; 0 = 6
};

QV_REFLECT() enum RendererReflectionProbeAmbient : u32 {
    REFLECTION_PROBE_AMBIENT_ENVIRONMENT = 0,
    REFLECTION_PROBE_AMBIENT_DISABLED = 1,
    REFLECTION_PROBE_AMBIENT_COLOR = 2,
};

QV_REFLECT() enum RendererReflectionProbeUpdate : u32 {
    REFLECTION_PROBE_UPDATE_ONCE = 0,
    REFLECTION_PROBE_UPDATE_ALWAYS = 1,
};

struct RendererReflectionProbeDesc {
    vec3 position;
    vec3 size;              // box size; default (20, 20, 20)
    vec3 origin_offset;     // capture position = position + origin_offset
    f32 intensity;          // default 1
    f32 blend_distance;     // default 1
    f32 max_distance;
    vec3 projection_size;   // 0 = the box size
    b32 box_projection;
    b32 interior;           // no sky behind the captured faces
    b32 enable_shadows;
    u32 ambient_mode;       // RendererReflectionProbeAmbient
    vec3 ambient_color;     // sRGB
    f32 ambient_color_energy;  // default 1
    u32 cull_mask;          // capture lists drawn; 0 = all 32
    u32 update_mode;        // RendererReflectionProbeUpdate
};

// A render list a capture draws: `count` instance handles (their low word the instance index).
// The feature keeps the pointer; the caller keeps the list alive while it is set.
struct RendererReflectionProbeCaptureList {
    const u64* items;
    u32 count;
};

// The atlas layout derived from the init desc.
struct ReflectionProbesLayout {
    u32 face_size;
    u32 probe_count;    // what fits the atlas
    u32 full_mips;      // of the scratch cube: face size down to 1
    u32 mips;           // prefiltered mips in the atlas
    u32 border;         // 2^(mips - 1)
    u32 tile;           // 2 x (face size + border)
    u32 tiles_per_row;  // ceil(sqrt(probe count))
    u32 atlas;          // tiles per row x tile
};

struct ReflectionProbeSlot {
    RendererReflectionProbeDesc desc;
    u32 generation;        // incremented by each create on the slot
    b32 in_use;
    u32 pending;           // captures to do
    u32 face;              // next face 0..5
    f32 face0_exposure;    // the exposure multiplier when face 0 was captured
    b32 captured;
    f32 capture_exposure;  // the exposure of the last completed capture
};

// The five pipelines' records, in the order of ReflectionProbesState::compute.
enum ReflectionProbesCompute : u32 {
    REFLECTION_PROBES_FACE_COPY = 0,
    REFLECTION_PROBES_MIP_DOWNSAMPLE = 1,
    REFLECTION_PROBES_OCT_PREFILTER = 2,
    REFLECTION_PROBES_SH_PROJECT = 3,
    REFLECTION_PROBES_COMPUTE_COUNT = 4,
};

struct ReflectionProbesState {
    Allocator* allocator;
    RendererFeatureHandle handle;
    RendererReflectionProbesInitDesc desc;  // defaults resolved
    ReflectionProbesLayout layout;
    ReflectionProbeSlot slots[REFLECTION_PROBES_MAX];
    RendererReflectionProbeCaptureList lists[REFLECTION_PROBES_LIST_COUNT];
    b32 list_dirty;
    b32 unlimited;        // renderer_reflection_probes_add_captures lifted the face budget
    b32 resources;        // the GPU resources below exist
    GpuTexture atlas;     // "reflection_probes: atlas"
    GpuTexture scratch;   // "reflection_probes: scratch_cube"
    GpuBuffer sh;         // "reflection probe SH"
    GpuRenderTarget face; // "reflection probe face"
    GpuPipeline background;
    GpuComputePipeline compute[REFLECTION_PROBES_COMPUTE_COUNT];
    u64 block_builds;     // `_QvProbes` rebuilds
    u64 faces_captured;
    u64 captures_finished;
};

// Layout of `face_size` faces for `probe_count` probes with at most `mip_count` prefiltered mips;
// 0 when even one tile exceeds the atlas limit (the count is then 0).
b32 reflection_probes_layout(ReflectionProbesLayout* out, u32 face_size, u32 probe_count, u32 mip_count);
// The roughness prefiltered into atlas mip i of `mips` and its sample count from the base count.
f32 reflection_probes_mip_roughness(u32 mip, u32 mips);
u32 reflection_probes_mip_samples(u32 base_samples, f32 roughness);
// position + origin_offset, and max over the axes of |half size| + |origin offset|, max_distance, 0.02.
vec3 reflection_probe_capture_position(const RendererReflectionProbeDesc* d);
f32 reflection_probe_capture_radius(const RendererReflectionProbeDesc* d);
// The instances of the capture lists `cull_mask` selects (0 = all 32), each once, in ascending
// handle order in memory from `arena`; returns their count.
u32 reflection_probes_capture_instances(const ReflectionProbesState* s, u32 cull_mask, Arena* arena,
                                        const u64** out);
// The capture view of face f (+X, -X, +Y, -Y, +Z, -Z): 90 degrees square from the capture
// position, near plane 0.01, far plane the capture radius, relative to the main view's origin.
void reflection_probe_face_view(Renderer* r, const RendererReflectionProbeDesc* d, u32 face, u32 size,
                                RendererView* out);
// Opens the view pass of a capture face on `target`, cleared to (0, 0, 0, 1) and the far depth.
void reflection_probe_begin_face(Renderer* r, GpuRenderTarget target);
// The instances culled to the view, drawn into the open view pass (shadows read when `shadows`).
void reflection_probe_draw_instances(Renderer* r, const RendererView* view, const u64* instances, u32 count,
                                     b32 shadows);
// `_QvProbes` from the live probes (REFLECTION_PROBES_BLOCK_BYTES into out); returns the count.
u32 reflection_probes_build_block(const ReflectionProbesState* s, u32 atlas_index, u8* out);
// Nine spherical-harmonic coefficients (RGB) of a cube's radiance, texels weighted by their solid
// angle: the CPU form of probe_sh_project. `texel(face, x, y, rgb)` gives a face texel.
void reflection_probes_project_sh(u32 face_size, void (*texel)(void* user, u32 face, u32 x, u32 y, f32 rgb[3]),
                                  void* user, f32 out[9][3]);
// The octahedral direction of a point (u, v) in [0, 1]^2 of a probe's map (the inverse of the
// material side's encoding); outside the square the map folds back over its edges.
vec3 reflection_probes_oct_direction(f32 u, f32 v);

RendererFeatureHandle renderer_reflection_probes_add(Renderer* r, Allocator* allocator,
                                                     const RendererReflectionProbesInitDesc* desc);
void renderer_reflection_probe_desc_defaults(RendererReflectionProbeDesc* out);
// A probe from the first free slot with one capture pending; 0 without the feature or slots.
u64 renderer_create_reflection_probe(Renderer* r, const RendererReflectionProbeDesc* desc);
void renderer_update_reflection_probe(Renderer* r, u64 probe, const RendererReflectionProbeDesc* desc);
void renderer_destroy_reflection_probe(Renderer* r, u64 probe);
void renderer_reflection_probe_request_capture(Renderer* r, u64 probe);
void renderer_reflection_probes_request_all(Renderer* r);
// n more captures for every live capture-once probe; non-zero n lifts the face budget until
// nothing is pending.
void renderer_reflection_probes_add_captures(Renderer* r, u32 n);
u32 renderer_reflection_probes_pending_faces(Renderer* r);
void renderer_reflection_probes_set_capture_list(Renderer* r, u32 bit, const RendererReflectionProbeCaptureList* list);
GpuTexture renderer_get_reflection_probe_atlas(Renderer* r);
// The feature's state, null when it is absent (tests and tools).
ReflectionProbesState* renderer_reflection_probes_state(Renderer* r);
