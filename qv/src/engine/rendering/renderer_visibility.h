// The frame's visibility and instance build: each lane of the kernel culls its slice of the
// renderer's instances against the camera, the visible opaque ones are grouped by draw template
// into the frame's draw buckets, and the transparent ones are sorted back to front by one 64-bit
// key; the slots land in the instance index buffer ("_InstanceIndices") that the geometry shaders
// read. The opaque and transparent passes then draw them.
//
//   renderer_prepare_frame(r, frame);                 // every lane of the scope, after the drain
//   ...opaque pass: renderer_draw_opaque_instances(r, frame->camera);
//   ...transparent pass: renderer_draw_transparent_instances(r, frame->camera);
//
// The kernel takes no lock: each lane writes only its own lists; the main lane merges them.
#pragma once

#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/engine/rendering/cpu_cull.h"
#include "qv/src/engine/rendering/draw_buckets.h"
#include "qv/src/engine/rendering/renderer_instance_batch.h"
#include "qv/src/engine/rendering/renderer_pipeline_registry.h"
#include "qv/src/lib/memory.h"

struct Arena;
struct Renderer;
struct RendererFrameDesc;
struct Camera;

#define RENDERER_MSG_INDEX_RESERVE                                                                       \
    "renderer: instance indices need % (visible % + transparent %) but the reserve is short -- raise "   \
    "max_visible_instances or max_passes_per_instance. dropping this frame's draws"
#define RENDERER_MSG_TRANSPARENT_EXCESS "renderer: % transparent draws past the % per frame the sort key indexes; dropped"
#define RENDERER_MSG_LANE_LIST_FULL \
    "renderer: % % draws past a lane's list of % dropped this frame -- raise %"

#define RENDERER_TRANSPARENT_SORT_MAX 65536u
#define RENDERER_MAX_LANES 64u

// One visible transparent draw; the last five fields come from the instance's draw template.
struct RendererTransparentDraw {
    u64 key;
    u32 slot;
    u32 pipeline_row;
    u32 first_index;
    u32 index_count;
    u64 material;
    u64 binding_id;
};

// One visible opaque draw of a lane: the instance's draw-data slot and its lane bucket.
struct RendererDrawEntry {
    u32 slot;
    u32 bucket;
};

// A lane's lists, bounded by their capacities; appends past them are counted and dropped. The
// lane's draw buckets have the global buckets' key and ceiling; after the kernel a lane bucket's
// `first` and `count` address its slots in bucket_slots.
struct RendererLaneLists {
    Arena* arena;
    Allocator allocator;  // over arena: the lane buckets grow in it
    RendererDrawBuckets buckets;
    u32* bucket_slots;    // entry_capacity slots gathered per lane bucket
    u16* template_bucket; // per draw template: its base-pass lane bucket this frame (0xFFFF = none yet)
    u32 template_capacity;
    RendererDrawEntry* entries;
    u32 entry_count, entry_capacity;
    RendererTransparentDraw* transparent;
    u32 transparent_count, transparent_capacity;
    u32 entries_dropped, transparent_dropped;
};

struct RendererPrepareStats {
    u64 prologue_ns, kernel_ns, merge_ns, total_ns;
    u32 instances, visible_indices, batch_instances, transparent_draws, buckets;
    u32 lanes;  // lanes of the visibility kernel
};

// A formatted per-bucket GPU scope name, cached by key = row << 32 | first index (0xFFFFFFFF for
// the row's shared ".rest" name).
struct RendererScopeName {
    u64 key;
    const char* name;
};

#define RENDERER_BUCKET_SCOPE_TRIANGLES 30000u

struct RendererVisibility {
    CpuCullFrusta camera;          // the frame's camera frustum (count 0 without a camera)
    RendererLaneLists lanes[RENDERER_MAX_LANES];
    u32 lane_count;                // lanes of the last prepare's kernel
    u32 job_width;                 // lanes of the last prepare's job (the drain may take more)
    GpuStreamBuffer instance_indices;
    u32* frame_indices;            // this frame's slots as written into instance_indices
    u32 index_capacity;
    // Main lane, per frame
    u16* lane_bucket_global;       // per lane bucket, in lane order: its global bucket
    u32 lane_bucket_capacity;
    u16* bucket_order;             // draw order of the frame's buckets
    u32 bucket_order_capacity;
    u32 visible_count;             // opaque indices written
    u32 transparent_count;         // sorted transparent draws
    u32 transparent_base;          // index-buffer position of the first transparent draw
    RendererTransparentDraw* transparent;  // gathered, then read in sorted order
    u64* transparent_keys;
    u64* transparent_tmp;
    u32* transparent_sorted;       // indices into transparent, back to front
    u32 transparent_capacity;
    GpuStagedBuffer view_identity; // "renderer: view identity indices": 0, 1, 2 ... per instance slot
    u32 view_identity_count;
    b32 view_draw_logged;          // renderer_draw_instances' errors, once for the renderer's life
    RendererPipelineTargetVariant* depth_variants;  // the shared depth pipeline per view pass layout
    u32 depth_variant_count, depth_variant_capacity;
    RendererBatches batches;
    RendererPrepareStats stats;
    RendererScopeName* scope_names;
    u32 scope_name_count, scope_name_capacity;
};

// Called by renderer_init / renderer_destroy.
void renderer_visibility_create(Renderer* r);
void renderer_visibility_destroy(Renderer* r);

// Every lane of the current scope, once per frame, after the geometry drain and before the draw
// frame. Each lane of the visibility kernel culls its slice of the instances, groups the opaque
// draws into its buckets by draw key, gathers their slots per bucket and collects the transparent
// draws with their sort keys; the main lane merges. A wide scope culls on all its lanes; a scope
// of one lane (the engine's frame) as a lane job as wide as the instances call for, on one lane
// without waking any below a lane's minimum share.
void renderer_prepare_frame(Renderer* r, const RendererFrameDesc* frame);
// The same with the geometry drain's decodes in the kernel's lane job: one meeting for both.
void renderer_prepare_frame_drained(Renderer* r, const RendererFrameDesc* frame);
// The lane bucket of (pipeline row, first index, index count, binding id), made when absent with
// the material, order and extra-pass flag given; RENDERER_BUCKET_NONE past the ceiling (reported
// once through the lane's own latch).
u16 renderer_lane_bucket_get(RendererLaneLists* l, u32 pipeline_row, u32 first_index, u32 index_count, u64 material,
                             u64 binding_id, i32 order, u32 extra_pass);
// Main lane: this frame's scene-colour copy target when the copy is switched on, asked for or read
// by a live transparent-phase feature, and the frame has transparent work; else none.
void renderer_scene_copy_target_update(Renderer* r);
// The GPU scope of a global draw bucket at profiling level 2: "m.%#%.%" (row name after its last
// '/', row, first index) for a bucket of RENDERER_BUCKET_SCOPE_TRIANGLES triangles or more, else
// the row's shared "m.%#%.rest". Formatted once and cached for the renderer's life.
const char* renderer_bucket_scope_name(Renderer* r, const RendererDrawBucket* bucket);
// The opaque pass's scope for a pipeline row at profiling level 1: "b.%#%" (row name, row),
// formatted once and cached with the bucket names.
const char* renderer_row_scope_name(Renderer* r, u32 pipeline_row);
// With GPU profiling on and a name: ends the open pass on the HDR target, switches the timing
// scope to `name` and begins the pass again keeping its contents; 1 then, else 0 (nothing done).
b32 renderer_restart_pass_scope(Renderer* r, const char* name);
// Main lane, inside the renderer's opaque / transparent pass. The transparent walk runs the
// HDR_TRANSPARENT phase (renderer_run_transparent_phase) before the first projection-override
// draw, or after the last draw when there is none.
void renderer_draw_opaque_instances(Renderer* r);
// The depth pre-pass's pipeline for the renderer's targets ("standard_static_depth", or
// "standard_static_depth_normal" when the pre-pass writes normals); start-up.
GpuPipeline renderer_make_prepass_pipeline(Renderer* r);
// Inside the pre-pass: every global bucket but extra passes and materials that skip the
// pre-pass, with the pre-pass pipeline, the scene block in slot 0 and the geometry tables.
void renderer_draw_prepass_instances(Renderer* r, GpuPipeline pipeline);
void renderer_draw_transparent_instances(Renderer* r, const RendererFrameDesc* frame);
#define RENDERER_MSG_DRAW_STATS "gpu_profile draw: %#%.% order % extra % tris/inst % inst % tris %"
#define RENDERER_DRAW_STATS_MIN_TRIANGLES 30000u
// Logs, at info level, every global bucket of the frame with at least 30000 triangles: its
// pipeline row's name and index, first index, order, extra-pass flag, triangles per instance,
// instances and triangles (the draw frame calls it once per renderer, at profiling level 2).
void renderer_log_draw_stats(Renderer* r);
// 1 when a transparent draw of the frame samples the scene depth.
b32 renderer_transparent_reads_depth(Renderer* r);

// Applies the material's pipeline, its uniform blocks, buffers and draw parameters; 0 when the
// row is missing or its pipeline is not ready yet (main lane, inside the frame's pass).
b32 renderer_bind_instance_draw(Renderer* r, u32 pipeline_row, u64 material);
// The geometry tables of the shared depth pipeline ("standard_static_depth" and its normals form):
// index buffer, draw data, instance indices, vertex data, material data, transforms, bone palette,
// blendshape deltas and weights. 0 when the bindings were refused.
b32 renderer_apply_depth_tables(Renderer* r);

// Priority clamped to -16384..16383 plus 16384 in bits 48..62; the complement of the depth's
// order-preserving form in bits 16..47 (farther first; +0 and -0 alike); bits 0..15 zero.
u64 renderer_transparent_sort_key(i16 priority, f32 depth);
// Gathers the lanes' transparent draws in lane order (at most RENDERER_TRANSPARENT_SORT_MAX, the
// excess logged once) with their running index in bits 0..15, sorts them on bits 16..63 and writes
// the order into sorted. keys and tmp hold room for the gathered count; returns it.
u32 renderer_transparent_merge(const RendererLaneLists* lanes, u32 lane_count, RendererTransparentDraw* gathered,
                               u64* keys, u64* tmp, u32* sorted, u32 capacity);
// Appends with the lists' bounds: 0 (and one more dropped) when full.
b32 renderer_lane_push_entry(RendererLaneLists* l, u32 slot, u32 bucket);
b32 renderer_lane_push_transparent(RendererLaneLists* l, const RendererTransparentDraw* d);
// Logs the lanes' dropped appends of this frame (one line per kind) and clears the counts.
void renderer_lane_report_dropped(RendererLaneLists* lanes, u32 lane_count);
