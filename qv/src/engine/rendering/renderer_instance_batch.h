// Instance batches: many copies of one submesh with one opaque material drawn from a block of
// slots whose transforms the caller rewrites each frame, without a renderer instance per copy.
// The slots live in a region of the draw-data and transform buffers reserved at start-up
// (max_batch_instances plus an eighth); the frame's visibility build draws each batch's live
// count in its material's pass and clears it.
//
//   InstanceBatchDesc d = {};  d.submesh = sub;  d.capacity = 256;
//   u64 b = renderer_create_instance_batch(r, &d);
//   renderer_instance_batch_write(r, b, 0, transforms, n);   // every frame the slots draw
//   renderer_instance_batch_set_count(r, b, n);
//
// Main thread, outside the frame's visibility build.
#pragma once

#include "qv/src/engine/rendering/renderer_instances.h"
#include "qv/src/lib/handle.h"
#include "qv/src/lib/offset_allocator.h"

struct Renderer;

#define RENDERER_MSG_BATCH_DISABLED "instance batch: RendererInitDesc.max_batch_instances is 0"
#define RENDERER_MSG_BATCH_CAPACITY "instance batch: capacity % outside [1, max_batch_instances %]"
#define RENDERER_MSG_BATCH_SUBMESH "instance batch: invalid submesh"
#define RENDERER_MSG_BATCH_MATERIAL "instance batch: no valid material"
#define RENDERER_MSG_BATCH_TRANSPARENT "instance batch: transparent materials are not supported"
#define RENDERER_MSG_BATCH_TABLE_FULL "instance batch: max_instance_batches (%) reached"
#define RENDERER_MSG_BATCH_NO_FIT "instance batch: % instances do not fit max_batch_instances"
#define RENDERER_MSG_BATCH_RESERVE "instance batch: buffer reserve short for % instances"

struct InstanceBatchDesc {
    u64 submesh;
    u64 material;         // 0: the submesh's material
    u32 capacity;         // 1 .. max_batch_instances
    b32 cast_shadows;
    u8 shadow_cascades;   // 0: all four
    b32 keep_previous;    // the next write supplies the last one as the previous transform
    b32 projection_override;
};

struct RendererInstanceBatch {
    u16 draw_template;
    u64 material;
    u32 capacity;
    u64 allocation;       // in the batch region: offset (slots) low, node high
    u32 first_record;     // slot 0's draw-data record
    u32 first_word;       // slot 0's transform record, in words
    u32 live_count;
    u32 frame_count;      // the live count the last visibility build drew (the shadow pass casts it)
    u8 shadow_cascades;
    u32 cast_shadows;
    u32 keep_previous;
    u32 previous_valid;
};

struct RendererBatches {
    HandleArray batches;
    OffsetAllocator region;
    u32 region_size;         // slots; 0: batches disabled
    u32 first_record;        // the region's first draw-data record
    u32 first_transform;     // the region's first transform record
    u32* saved;              // keep_previous: 6 packed words per region slot (made with the first such batch)
    u32 frame_instances;     // batch instances of the last build (statistics)
};

// The batch table and region (renderer start-up; everything lives in the renderer's memory).
void renderer_batches_init(Renderer* r);

u64 renderer_create_instance_batch(Renderer* r, const InstanceBatchDesc* desc);
void renderer_instance_batch_write(Renderer* r, u64 batch, u32 first, const RendererTransform* transforms, u32 count);
void renderer_instance_batch_set_count(Renderer* r, u64 batch, u32 count);
// The slot's 12-word transform record; null for a stale handle or a slot past the capacity.
u32* renderer_instance_batch_record(Renderer* r, u64 batch, u32 slot);
void renderer_destroy_instance_batch(Renderer* r, u64 batch);
RendererInstanceBatch* renderer_instance_batch_get(Renderer* r, u64 batch);
