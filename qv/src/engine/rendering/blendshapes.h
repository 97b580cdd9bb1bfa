// Morph targets on the GPU: every loaded mesh's deltas in one storage buffer ("blendshapes_vtx:
// data"), laid out so a vertex finds its deltas in one contiguous run, and per model instance a
// slice of weights in a double-buffered stream buffer ("blendshapes_vtx: weights").
//
//   BlendshapeSystem* bs = blendshapes_create(&desc, &alloc, neutral_storage_buffer);
//   u64 set = blendshapes_add_submesh(bs, mesh_blob, header_offsets);   // 0: no targets
//   u64 inst = blendshapes_instance_create(bs, set);
//   blendshapes_set_weights(bs, inst, weights, blendshapes_target_count(bs, set));
//   blendshapes_set_frame_parity(bs, frame_counter);   // renderer update
//   blendshapes_flush(bs);                             // draw frame, after the geometry pool
//
// No lock: one thread at a time; the flush runs on the main lane inside the draw frame.
#pragma once

#include "qv/src/engine/gpu/gpu_staged_buffer.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/mesh_blob.h"
#include "qv/src/lib/offset_allocator.h"

#define BLENDSHAPES_MSG_WEIGHTS_OVERFLOW "blendshapes: weights pool overflow (bump max_targets)"
#define BLENDSHAPES_MSG_WEIGHT_COUNT "blendshapes_set_weights: count (%) != asset target_count (%)"
#define BLENDSHAPES_MSG_SUBMESH_TWICE "blendshapes_add_submesh: mesh '%': target % lists submesh % twice"
#define BLENDSHAPES_MSG_AFFECTED_COUNT "blendshapes_decode_target_submesh: % affected vertices, at most %"

// Affected vertices one target may list for one submesh (a submesh's 16-bit index range).
#define BLENDSHAPES_MAX_AFFECTED 65536u

#define BLENDSHAPES_NO_OFFSET 0xFFFFFFFFu

struct BlendshapeSystemDesc {
    u32 max_sets;       // initial set capacity and the data buffer's allocation slots (default 64)
    u32 max_instances;  // initial instance capacity and the weights pool's slots (default 256)
    u32 max_targets;    // weights in each half of the weights buffer (default 4096)
    u32 header_words;   // data words meant for vertex headers (default 65536)
    u32 max_deltas;     // delta records the data buffer is sized for, 4 words each (default 262144)
};

struct BlendshapeSet {
    const MeshBlobAsset* mesh;  // the set's identity
    u32 submesh_count;
    u32 target_count;
    u32* header_offsets;        // per submesh; BLENDSHAPES_NO_OFFSET without deltas
    u32 data_token;             // BLENDSHAPES_NO_OFFSET when the set has no words
};

struct BlendshapeInstance {
    u64 set;
    u32 weights_offset;
    u32 target_count;
    OffsetAllocation weights;
    u32 dirty;
};

struct BlendshapeDelta {
    u32 count;
    u16* indices;
    vec3* deltas;
};

struct BlendshapeSystem {
    Allocator allocator;
    HandleArray sets;
    HandleArray instances;
    GpuStagedBuffer data;
    GpuStreamBuffer weights;
    OffsetAllocator weights_pool;
    u32 max_targets;
    u32 parity;
    b32 gpu_created;
    GpuBuffer neutral;
    u32 data_words;
    u32 data_max_allocs;
};

BlendshapeSystemDesc blendshapes_desc_defaults(const BlendshapeSystemDesc* desc);
// desc may be null. The system keeps a copy of allocator; neutral is bound before the buffers exist.
BlendshapeSystem* blendshapes_create(const BlendshapeSystemDesc* desc, Allocator* allocator, GpuBuffer neutral);
// Destroys the GPU buffers and frees the system's memory; null allowed.
void blendshapes_destroy(BlendshapeSystem* bs);
// The set of mesh (the same one again for the same blob), writing each submesh's header offset to
// out_offsets; 0 when the mesh has no targets (out untouched) or a mistyped array (logged; out all
// BLENDSHAPES_NO_OFFSET).
u64 blendshapes_add_submesh(BlendshapeSystem* bs, const MeshBlobAsset* mesh, u32* out_offsets);
// Decodes one target's affected vertices and deltas (arrays from allocator); 0 for a mistyped array
// or more than BLENDSHAPES_MAX_AFFECTED affected vertices (logged).
b32 blendshapes_decode_target_submesh(BlendshapeDelta* out, const BlendshapeTargetSubmesh* target,
                                      Allocator* allocator);
void blendshapes_remove_set(BlendshapeSystem* bs, u64 set);
// 0 for a stale set. Weights start at zero in both halves.
u64 blendshapes_instance_create(BlendshapeSystem* bs, u64 set);
void blendshapes_instance_release(BlendshapeSystem* bs, u64 instance);
// count must equal the set's target count (fatal otherwise); a stale handle is ignored.
void blendshapes_set_weights(BlendshapeSystem* bs, u64 instance, const f32* weights, u32 count);
void blendshapes_instance_mark_dirty(BlendshapeSystem* bs, u64 instance);
void blendshapes_set_frame_parity(BlendshapeSystem* bs, u64 frame_counter);
// Inside the draw frame: the data's dirty ranges, then the dirty instances' current weights.
void blendshapes_flush(BlendshapeSystem* bs);
void blendshapes_create_gpu(BlendshapeSystem* bs);
void blendshapes_destroy_gpu(BlendshapeSystem* bs);

u32 blendshapes_target_count(const BlendshapeSystem* bs, u64 set);
// First weight slot of an instance, 0 when stale.
u32 blendshapes_weight_offset(const BlendshapeSystem* bs, u64 instance);
GpuBuffer blendshapes_data_buffer(BlendshapeSystem* bs);
GpuBuffer blendshapes_weights_buffer(BlendshapeSystem* bs);
GpuStreamBuffer* blendshapes_weights_stream(BlendshapeSystem* bs);
u32 blendshapes_current_base(const BlendshapeSystem* bs);
u32 blendshapes_previous_base(const BlendshapeSystem* bs);
