// Staged and stream buffers of the GPU layer.
#include "qv/src/engine/gpu/gpu_staged_buffer.h"

#include <string.h>

#include "qv/src/engine/gpu/vulkan/vulkan_barrier.h"
#include "qv/src/engine/gpu/vulkan/vulkan_upload.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/offset_allocator.h"

// Keeps element tables that the CPU edits in step with device-local buffers, in two ways. For a
// staged buffer, an allocation picks a place in a mapped upload buffer, marking merges element
// ranges into a short sorted list, and a flush snapshots those ranges into upload memory and
// records copies from there. For a stream buffer, marks widen one range per page and set a
// countdown, and each flush copies runs of marked pages straight from the current frame slot's
// mapped copy. Both give the memory tracker the address of one of their fields, so a registered
// struct has to stay in place until it is destroyed.
#define GPU_MSG_STAGED_BUFFER_FLUSH_UPLOAD_BYTES_FAILED "gpu_staged_buffer_flush: upload of % bytes failed"
#define GPU_MSG_STAGED_BUFFER_CREATE_ALLOCATOR_OUT_MEMORY "gpu_staged_buffer_create: allocator out of memory"
#define GPU_MSG_STAGED_OUT_OF_ALLOC_SLOTS \
    "staged buffer '%' OUT OF ALLOC SLOTS: requested % (fits in free region of %), but max_allocs=% is exhausted. bump max_allocs / max_submesh_instances."
#define GPU_MSG_STAGED_OUT_OF_CAPACITY \
    "staged buffer '%' OUT OF CAPACITY: requested %, largest free=%, total size=%, total free=%. bump capacity / vertex_buffer_size / index_buffer_size."
#define GPU_MSG_STAGED_BUFFER_GROW_FAILED_NEEDED_ELEMENTS \
    "staged buffer '%' grow failed (needed % elements, committed %, reserve %)"
#define GPU_MSG_STAGED_BUFFER_CURSOR_OVERFLOW_REQUESTED_CURSOR \
    "staged buffer '%' cursor overflow: requested %, cursor=%, capacity=%"
#define GPU_MSG_STAGED_BUFFER_FREE_INVALID_ALLOC_TOKEN "gpu_staged_buffer_free: invalid alloc token"
#define GPU_MSG_STREAM_BUFFER_CREATE_ALLOCATOR_OUT_MEMORY "gpu_stream_buffer_create: allocator out of memory"

static const char* staged_name(const GpuStagedBuffer* sb) { return sb->name ? sb->name : "(unnamed)"; }

static u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }
static u32 max_u32(u32 a, u32 b) { return a > b ? a : b; }

// ---------------------------------------------------------------------------
// Staged buffers

GpuStagedBufferDesc gpu_staged_buffer_desc_defaults(const GpuStagedBufferDesc* desc) {
    GpuStagedBufferDesc d = *desc;
    if (d.max_allocs == 0) d.max_allocs = GPU_STAGED_DEFAULT_MAX_ALLOCS;
    return d;
}

GpuStreamBufferDesc gpu_stream_buffer_desc_defaults(const GpuStreamBufferDesc* desc) {
    GpuStreamBufferDesc d = *desc;
    if (d.dirty_frames == 0) d.dirty_frames = GPU_STREAM_DEFAULT_DIRTY_FRAMES;
    return d;
}

void gpu_staged_buffer_create(GpuStagedBuffer* sb, const GpuStagedBufferDesc* desc) {
    const GpuStagedBufferDesc resolved = gpu_staged_buffer_desc_defaults(desc);
    const GpuStagedBufferDesc* d = &resolved;
    memset(sb, 0, sizeof(*sb));
    sb->capacity = max_u32(d->count, d->reserve);
    sb->stride = d->stride;
    sb->uav = d->uav;
    sb->name = d->name;
    // A reserve at or below count has no effect: count 1024 with reserve 512 gives a capacity of
    // 1024 and a reserve size of 0.
    u32 reserve_bytes = d->reserve > d->count ? d->reserve * d->stride : 0;
    GpuBufferDesc bd = {};
    bd.kind = d->kind;
    bd.usage = GPU_BUFFER_PERSISTENT;
    bd.size = d->count * d->stride;
    bd.label = d->name;
    bd.reserve_size = reserve_bytes;
    sb->upload = gpu_make_buffer(&bd);
    bd.usage = d->uav ? GPU_BUFFER_GPU_WRITE : GPU_BUFFER_STATIC;
    sb->gpu = gpu_make_buffer(&bd);
    // Without a reserve the whole capacity is usable at once. With one, the usable part follows
    // the size the device-local buffer reports, in whole elements: 65536 bytes at stride 48 hold
    // 1365.
    if (d->reserve <= d->count) {
        sb->committed = sb->capacity;
    } else {
        sb->committed = d->stride ? min_u32(sb->capacity, gpu_get_buffer_size(sb->gpu) / d->stride) : 0;
    }
    if (d->allocator) {
        sb->allocator = (OffsetAllocator*)d->allocator->alloc(d->allocator->user, sizeof(OffsetAllocator), 16, 1);
        QV_ASSERT_MSG(sb->allocator, GPU_MSG_STAGED_BUFFER_CREATE_ALLOCATOR_OUT_MEMORY);
        // The allocator hands out offsets over the whole capacity, not just the committed part, so
        // gpu_staged_buffer_alloc has to grow the buffers after it has received an offset.
        oa_init(sb->allocator, sb->capacity, d->max_allocs, d->allocator);
    }
}

void gpu_staged_buffer_destroy(GpuStagedBuffer* sb) {
    if (sb->tracker_registered) gpu_memory_tracker_unregister(&sb->in_use);
    sb->tracker_registered = 0;
    gpu_destroy_buffer(sb->upload);
    gpu_destroy_buffer(sb->gpu);
    sb->upload = GpuBuffer{0};
    sb->gpu = GpuBuffer{0};
}

// Asks for double the committed size, for n if that is more, and for the capacity at most. With
// 1024 committed of 8192, n = 1500 asks for 2048 elements and n = 3000 for 3000. The products are
// 64-bit, so doubling cannot wrap before the cap is applied.
b32 gpu_staged_buffer_ensure_capacity(GpuStagedBuffer* sb, u32 n) {
    if (n <= sb->committed) return 1;
    if (sb->committed >= sb->capacity) return 0;
    u64 bytes = (u64)sb->capacity * sb->stride;
    u64 wanted = (u64)2 * sb->committed * sb->stride;
    if ((u64)n * sb->stride > wanted) wanted = (u64)n * sb->stride;
    if (wanted < bytes) bytes = wanted;
    if (!gpu_buffer_grow(sb->upload, (u32)bytes) || !gpu_buffer_grow(sb->gpu, (u32)bytes)) return 0;
    sb->committed = min_u32(sb->capacity, gpu_get_buffer_size(sb->gpu) / sb->stride);
    return 1;
}

u32 gpu_staged_buffer_alloc(GpuStagedBuffer* sb, u32 count, u32* out_token) {
    // Registration waits for the first allocation and needs a name. The tracker is given the
    // address of in_use, the same one gpu_staged_buffer_destroy later unregisters.
    if (!sb->tracker_registered && sb->name) {
        gpu_memory_tracker_register(sb->name, &sb->in_use, sb->stride);
        sb->tracker_registered = 1;
    }
    u64 stride = sb->stride;
    if (sb->allocator) {
        OffsetAllocator* oa = sb->allocator;
        OffsetAllocation a = oa_alloc(oa, count);
        if (a == OA_NO_SPACE) {
            // The report packs the largest free region into the high 32 bits and the total free
            // into the low 32, both in elements. If a large enough region exists, space was not
            // the problem and the allocation slots ran out: a request for 100 with a largest
            // region of 500 trips the first assert, with a largest region of 60 the second.
            u64 report = oa_storage_report(oa);
            u32 largest = (u32)(report >> 32);
            u32 total_free = (u32)report;
            QV_ASSERT_MSG(largest < count,
                          GPU_MSG_STAGED_OUT_OF_ALLOC_SLOTS,
                          staged_name(sb), fmt_bytes(count * stride), fmt_bytes(largest * stride), oa->max_allocs);
            QV_ASSERT_MSG(0,
                          GPU_MSG_STAGED_OUT_OF_CAPACITY,
                          staged_name(sb), fmt_bytes(count * stride), fmt_bytes(largest * stride),
                          fmt_bytes(oa->size * stride), fmt_bytes(total_free * stride));
        }
        u32 offset = oa_offset(a);
        QV_ASSERT_MSG(gpu_staged_buffer_ensure_capacity(sb, offset + count),
                      GPU_MSG_STAGED_BUFFER_GROW_FAILED_NEEDED_ELEMENTS, staged_name(sb),
                      offset + count, sb->committed, sb->capacity);
        *out_token = oa_node(a);
        return offset;
    }
    // The sum is 64-bit because a 32-bit one could wrap to a small number and pass the check.
    // Nothing lowers the cursor, so elements taken this way stay taken.
    QV_ASSERT_MSG((u64)sb->cursor + count <= sb->capacity,
                  GPU_MSG_STAGED_BUFFER_CURSOR_OVERFLOW_REQUESTED_CURSOR, staged_name(sb),
                  fmt_bytes(count * stride), fmt_bytes(sb->cursor * stride), fmt_bytes(sb->capacity * stride));
    QV_ASSERT_MSG(gpu_staged_buffer_ensure_capacity(sb, sb->cursor + count),
                  GPU_MSG_STAGED_BUFFER_GROW_FAILED_NEEDED_ELEMENTS, staged_name(sb),
                  sb->cursor + count, sb->committed, sb->capacity);
    u32 first = sb->cursor;
    sb->cursor += count;
    *out_token = GPU_STAGED_NO_TOKEN;
    return first;
}

GpuStagedAlloc gpu_staged_buffer_append(GpuStagedBuffer* sb, const void* data, u32 count) {
    GpuStagedAlloc a = {};
    a.count = count;
    a.first = gpu_staged_buffer_alloc(sb, count, &a.token);
    // Null data still allocates and marks the range; the caller then fills it through
    // gpu_staged_buffer_ptr before the flush.
    if (data && count) {
        // Fetched after the allocation, because that may have grown the upload buffer.
        u8* mapped = (u8*)gpu_buffer_mapped_ptr(sb->upload);
        memcpy(mapped + (u64)a.first * sb->stride, data, (u64)count * sb->stride);
    }
    gpu_staged_buffer_mark_dirty(sb, a.first, count);
    return a;
}

void gpu_staged_buffer_free(GpuStagedBuffer* sb, u32 token) {
    QV_ASSERT_MSG(sb->allocator, GPU_MSG_STAGED_FREE_APPEND_ONLY);
    QV_ASSERT_MSG(token != GPU_STAGED_NO_TOKEN && token < sb->allocator->max_allocs,
                  GPU_MSG_STAGED_BUFFER_FREE_INVALID_ALLOC_TOKEN);
    // The token is the allocator's node index, and the node still knows its offset, so the full
    // allocation value can be rebuilt: token 5 at offset 300 becomes 0x000000050000012C. This
    // holds only while the token names a live allocation.
    u32 offset = sb->allocator->nodes[token].data_offset;
    oa_free(sb->allocator, ((u64)token << 32) | offset);
}

// Keeps the dirty list sorted, without overlaps, and with neighbours more than gap elements apart;
// the search and the merge below both rely on that. Empty ranges and ranges whose end would wrap
// are ignored.
void gpu_staged_buffer_mark_dirty(GpuStagedBuffer* sb, u32 first, u32 count) {
    if (count == 0 || first + count < first) return;
    u32 end = first + count;
    // Ranges at most 1024 bytes apart are joined, trading a few unchanged bytes for fewer copies.
    // At stride 64 the gap is 16 elements, so marking [20, 30) next to [0, 10) leaves one range
    // [0, 30).
    u32 gap = sb->stride ? 1024 / sb->stride : 0;
    GpuStagedRange* r = sb->dirty;
    u32 n = sb->dirty_count;
    // Marks in ascending order touch only the last range, so the search starts there when it can.
    // The earlier ranges end well before it and would be skipped anyway.
    u32 i = (n > 0 && r[n - 1].first <= first) ? n - 1 : 0;
    while (i < n && (u64)r[i].end + gap < first) i++;
    u32 j = i;
    while (j < n && r[j].first <= (u64)end + gap) j++;
    // Entries i to j - 1 touch the new range and collapse into entry i. With i = 1 and j = 4,
    // entries 1 to 3 become one and the tail moves down by two.
    if (j > i) {
        r[i].first = min_u32(r[i].first, first);
        // The last absorbed range may reach further than the new one, so the larger end is kept.
        r[i].end = max_u32(r[j - 1].end, end);
        u32 removed = j - i - 1;
        if (removed) {
            memmove(&r[i + 1], &r[j], (n - j) * sizeof(GpuStagedRange));
            sb->dirty_count = n - removed;
        }
        return;
    }
    // No range is near enough, so a slot is opened at i to keep the order. With 16 ranges already
    // present this fills the spare 17th entry.
    memmove(&r[i + 1], &r[i], (n - i) * sizeof(GpuStagedRange));
    r[i] = GpuStagedRange{first, end};
    n++;
    // Over the limit, the two neighbours with the smallest gap are joined, which adds the fewest
    // unchanged elements to the flush and brings the count back to 16.
    if (n > GPU_STAGED_DIRTY_RANGES) {
        u32 best = 0;
        u32 best_gap = 0xFFFFFFFFu;
        for (u32 d = 0; d + 1 < n; ++d) {
            u32 g = r[d + 1].first - r[d].end;
            if (g < best_gap) {
                best_gap = g;
                best = d;
            }
        }
        r[best].end = r[best + 1].end;
        memmove(&r[best + 1], &r[best + 2], (n - best - 2) * sizeof(GpuStagedRange));
        n--;
    }
    sb->dirty_count = n;
}

void gpu_staged_buffer_mark_range(GpuStagedBuffer* sb, u32 first, u32 end) {
    // The test comes before the subtraction, since a reversed pair would otherwise turn into a
    // huge unsigned count.
    if (end > first) gpu_staged_buffer_mark_dirty(sb, first, end - first);
}

// Records one copy between two transitions and leaves the buffer readable, or writable by shaders
// for a GPU_BUFFER_GPU_WRITE buffer. The tracked state is updated as commands are recorded, so the
// next range of the same flush starts from the right one.
void gpu_staged_buffer_upload_range(VkCommandBuffer list, GpuBuffer gpu, u32 dst_offset, VkBuffer source,
                                    u64 source_offset, u32 bytes) {
    VulkanBuffer* b = vulkan_resolve_buffer(gpu.id, "gpu_staged_buffer_flush");
    if (!b) {
        return;
    }
    if (b->state != GPU_STATE_COPY_DEST) vulkan_record_buffer_transition(list, b->buffer, b->state, GPU_STATE_COPY_DEST);
    VkBufferCopy c = {source_offset, dst_offset, bytes};
    vkCmdCopyBuffer(list, source, b->buffer, 1, &c);
    u32 after = b->usage == GPU_BUFFER_GPU_WRITE ? GPU_STATE_UNORDERED_ACCESS : GPU_STATE_GENERIC_READ;
    vulkan_record_buffer_transition(list, b->buffer, GPU_STATE_COPY_DEST, after);
    b->state = after;
}

void gpu_staged_buffer_flush(GpuStagedBuffer* sb) {
    GpuDeviceState* dev = g_gpu;
    u32 n = sb->dirty_count;
    sb->dirty_count = 0;
    if (!dev || n == 0) return;
    VkCommandBuffer list = vulkan_frame_list_for_transfer();
    if (!list) return;
    u8* mapped = (u8*)gpu_buffer_mapped_ptr(sb->upload);
    Arena* arena = dev->staging_arena.frames[dev->frame_slot];
    for (u32 k = 0; k < n; ++k) {
        const GpuStagedRange r = sb->dirty[k];
        u32 bytes = (r.end - r.first) * sb->stride;
        const u8* source = mapped + (u64)r.first * sb->stride;
        // The range is copied into this frame's staging arena first, so the CPU may go on editing
        // the upload buffer while the GPU has yet to run the copy. The extra 16 bytes leave room
        // for the alignment of the push.
        if (gpu_arena_reserve_bytes(bytes) + 16 <= arena_remaining(arena)) {
            u8* p = (u8*)arena_push(arena, bytes, 16, 0);
            memcpy(p, source, bytes);
            // The source offset is counted from the start of the whole staging buffer, not from
            // this frame's arena.
            gpu_staged_buffer_upload_range(list, sb->gpu, r.first * sb->stride, dev->staging_arena.memory.buffer,
                                           (u64)(p - dev->staging_arena.memory.mapped), bytes);
            continue;
        }
        // A range too large for what is left of the arena gets an upload buffer of its own.
        VulkanMappedBuffer m;
        if (vulkan_committed_buffer_create(bytes, VULKAN_HEAP_UPLOAD, 0, &m) != VK_SUCCESS) {
            QV_ERROR("gpu", GPU_MSG_STAGED_BUFFER_FLUSH_UPLOAD_BYTES_FAILED, bytes);
            continue;
        }
        memcpy(m.mapped, source, bytes);
        gpu_staged_buffer_upload_range(list, sb->gpu, r.first * sb->stride, m.buffer, 0, bytes);
        // The recorded copy has not run yet, so the temporary buffer must outlive this call and
        // its release is deferred.
        gpu_defer_release_object(vulkan_buffer_object(m.buffer, m.memory));
    }
}

void* gpu_staged_buffer_ptr(GpuStagedBuffer* sb) { return gpu_buffer_mapped_ptr(sb->upload); }

GpuBuffer gpu_staged_buffer_handle(GpuStagedBuffer* sb) { return sb->gpu; }

// ---------------------------------------------------------------------------
// Stream buffers

static u32 pages_of(u32 elements) { return (elements + GPU_STREAM_PAGE_ELEMENTS - 1) / GPU_STREAM_PAGE_ELEMENTS; }

void gpu_stream_buffer_create(GpuStreamBuffer* s, const GpuStreamBufferDesc* desc) {
    const GpuStreamBufferDesc resolved = gpu_stream_buffer_desc_defaults(desc);
    const GpuStreamBufferDesc* d = &resolved;
    memset(s, 0, sizeof(*s));
    // The page tables cover the full capacity from the start, so gpu_stream_buffer_ensure_count
    // never has to reallocate them.
    u32 capacity = max_u32(d->count, d->reserve);
    u32 pages = pages_of(capacity);
    Allocator* al = d->allocator;
    if (pages) {
        s->page_counters = (u8*)al->alloc(al->user, pages, 16, 1);
        s->page_first = (u32*)al->alloc(al->user, (u64)pages * 4, 16, 1);
        s->page_end = (u32*)al->alloc(al->user, (u64)pages * 4, 16, 1);
        QV_ASSERT_MSG(s->page_counters && s->page_first && s->page_end, GPU_MSG_STREAM_BUFFER_CREATE_ALLOCATOR_OUT_MEMORY);
    }
    s->stride = d->stride;
    s->count = d->count;
    s->capacity = capacity;
    s->page_count = pages_of(d->count);
    s->dirty_frames = d->dirty_frames;
    s->name = d->name;
    for (u32 p = 0; p < pages; ++p) {
        if (p < s->page_count) {
            // Pages in use start marked for a single flush, with the last one cut at count: for
            // 5000 elements page 1 covers [4096, 5000).
            s->page_counters[p] = 1;
            s->page_first[p] = p * GPU_STREAM_PAGE_ELEMENTS;
            s->page_end[p] = min_u32((p + 1) * GPU_STREAM_PAGE_ELEMENTS, d->count);
        } else {
            // This is the empty range: any first is lower and any end is higher, so the first mark
            // replaces both values.
            s->page_first[p] = 0xFFFFFFFFu;
            s->page_end[p] = 0;
        }
    }
    GpuBufferDesc bd = {};
    bd.kind = d->kind;
    bd.usage = GPU_BUFFER_PERSISTENT;
    bd.size = d->count * d->stride;
    bd.stride = d->stride;
    bd.label = d->name;
    // The mapped copies get no reserve and are replaced when the buffer grows; only the
    // device-local buffer reserves room.
    for (u32 i = 0; i < 3; ++i) {
        s->upload[i] = gpu_make_buffer(&bd);
        s->mapped[i] = s->upload[i].id ? (u8*)gpu_buffer_mapped_ptr(s->upload[i]) : nullptr;
    }
    bd.usage = GPU_BUFFER_GPU_WRITE;
    bd.reserve_size = d->reserve > d->count ? capacity * d->stride : 0;
    s->gpu = gpu_make_buffer(&bd);
}

// The page tables are not freed here; they stay with the description's allocator.
void gpu_stream_buffer_destroy(GpuStreamBuffer* s) {
    if (s->tracker_registered) gpu_memory_tracker_unregister(&s->high_water);
    s->tracker_registered = 0;
    for (u32 i = 0; i < 3; ++i) gpu_destroy_buffer(s->upload[i]);
    gpu_destroy_buffer(s->gpu);
}

b32 gpu_stream_buffer_ensure_count(GpuStreamBuffer* s, u32 n) {
    if (n <= s->count) return 1;
    if (n > s->capacity) {
        QV_ERROR("gpu", GPU_MSG_STREAM_BEYOND_RESERVE,
                 s->name ? s->name : "unlabeled", n, s->capacity);
        return 0;
    }
    // Doubles or goes straight to n, within the capacity: from 4096 elements, n = 5000 asks for
    // 8192, or for 6000 if that is the capacity.
    u32 target = max_u32(2 * s->count, n);
    if (!gpu_buffer_grow(s->gpu, min_u32(s->capacity, target) * s->stride)) return 0;
    u32 new_count = min_u32(s->capacity, gpu_get_buffer_size(s->gpu) / s->stride);
    GpuBufferDesc bd = {};
    bd.kind = 2;
    bd.usage = GPU_BUFFER_PERSISTENT;
    bd.size = new_count * s->stride;
    bd.stride = s->stride;
    bd.label = s->name;
    // Each mapped copy is replaced by a larger one holding the old elements, so pointers taken
    // earlier from gpu_stream_buffer_ptr are stale after growth.
    for (u32 i = 0; i < 3; ++i) {
        GpuBuffer fresh = gpu_make_buffer(&bd);
        if (!fresh.id) return 0;
        u8* p = (u8*)gpu_buffer_mapped_ptr(fresh);
        if (s->mapped[i]) memcpy(p, s->mapped[i], (u64)s->count * s->stride);
        vulkan_buffer_drop(s->upload[i]);
        s->upload[i] = fresh;
        s->mapped[i] = p;
    }
    // Raised only once all three copies are replaced. If one fails midway, the old count stands
    // and every copy still holds that many elements.
    s->count = new_count;
    s->page_count = pages_of(new_count);
    return 1;
}

// Lowers / raises a word shared between lanes to v when v is beyond it.
static void lower_to(u32* word, u32 v) {
    u32 cur = atomic_load_relaxed(word);
    // A failed exchange reloads cur, so the loop ends once another lane has stored a value at
    // least as low as v.
    while (v < cur && !atomic_cas_weak(word, &cur, v)) {
    }
}
static void raise_to(u32* word, u32 v) {
    u32 cur = atomic_load_relaxed(word);
    while (v > cur && !atomic_cas_weak(word, &cur, v)) {
    }
}

void gpu_stream_buffer_mark_dirty(GpuStreamBuffer* s, u32 first, u32 n) {
    if (n == 0) return;
    u32 end = first + n;
    // Splits the range at page borders: first 4000 with n = 200 marks [4000, 4096) in page 0 and
    // [4096, 4200) in page 1. Using end - 1 keeps a range that ends exactly on a border out of the
    // next page. The range must lie within the capacity, which is all the page tables cover.
    for (u32 p = first / GPU_STREAM_PAGE_ELEMENTS; p <= (end - 1) / GPU_STREAM_PAGE_ELEMENTS; ++p) {
        u32 lo = max_u32(first, p * GPU_STREAM_PAGE_ELEMENTS);
        u32 hi = min_u32(end, (p + 1) * GPU_STREAM_PAGE_ELEMENTS);
        lower_to(&s->page_first[p], lo);
        raise_to(&s->page_end[p], hi);
        // Marking a page again restarts its countdown, so the newest change also gets the full
        // number of flushes.
        atomic_store_relaxed(&s->page_counters[p], s->dirty_frames);
    }
    // Lanes may mark at once: the high-water mark only rises.
    raise_to(&s->high_water, end);
}

void gpu_stream_buffer_write(GpuStreamBuffer* s, u32 first, const void* data, u32 n) {
    if (n == 0) return;
    if (!gpu_stream_buffer_ensure_count(s, first + n)) return;
    // Later flushes read from whichever slot is current, so all three copies need the new
    // elements.
    for (u32 i = 0; i < 3; ++i) memcpy(s->mapped[i] + (u64)first * s->stride, data, (u64)n * s->stride);
    gpu_stream_buffer_mark_dirty(s, first, n);
}

void* gpu_stream_buffer_ptr(GpuStreamBuffer* s) {
    GpuDeviceState* dev = g_gpu;
    return s->mapped[dev ? dev->frame_slot : 0];
}

// Page counters and ranges are read and reset here with plain accesses, so lanes must have
// finished marking before the flush starts.
void gpu_stream_buffer_flush(GpuStreamBuffer* s) {
    GpuDeviceState* dev = g_gpu;
    if (!dev) return;
    if (!s->tracker_registered && s->name) {
        gpu_memory_tracker_register(s->name, &s->high_water, s->stride);
        s->tracker_registered = 1;
    }
    b32 in_frame = dev->in_frame;
    VulkanCommandAllocator allocator = {};
    VkCommandBuffer list = VK_NULL_HANDLE;
    if (in_frame) {
        list = vulkan_frame_list_for_transfer();
    } else if (vulkan_acquire_allocator(GPU_LIST_DIRECT, &allocator)) {
        VkCommandBufferBeginInfo bi = {};
        bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(allocator.list, &bi);
        list = allocator.list;
    }
    // Leaves before any counter is touched, so the pages stay marked for a later flush.
    if (!list) return;
    GpuBuffer src = s->upload[dev->frame_slot];
    b32 open = 0;
    u32 run_first = 0, run_end = 0;
    // Runs one step past the last page; that step counts as clean and closes a run still open at
    // the end.
    for (u32 p = 0; p <= s->page_count; ++p) {
        b32 dirty = p < s->page_count && s->page_counters[p] != 0;
        if (dirty) {
            if (!open) {
                run_first = s->page_first[p];
                open = 1;
            }
            // Neighbouring dirty pages share one copy, including whatever lies between their
            // ranges: [10, 20) in page 0 and [5000, 5010) in page 1 are copied as [10, 5010).
            run_end = s->page_end[p];
            // The range is emptied only when the countdown ends, since the remaining flushes must
            // copy it again from their own slots.
            if (--s->page_counters[p] == 0) {
                s->page_first[p] = 0xFFFFFFFFu;
                s->page_end[p] = 0;
            }
            continue;
        }
        if (open) {
            u32 end = min_u32(run_end, s->count);
            if (end > run_first) {
                gpu_copy_buffer(list, s->gpu, run_first * s->stride, src, run_first * s->stride,
                                (end - run_first) * s->stride);
            }
            open = 0;
        }
    }
    if (!in_frame) vulkan_submit_one_shot(nullptr, allocator);
}

GpuBuffer gpu_stream_buffer_handle(GpuStreamBuffer* s) { return s->gpu; }
