/*
 * Sub-allocates submesh vertices (32-bit words) and indices (16-bit) from two staged buffers, and
 * hands out ranges made of offsets and tokens. An add either decodes and uploads at once, or
 * reserves space and queues the blob for a drain that several lanes can share through one atomic
 * cursor. Freed space is queued with its frame number and goes back to the buffers only after the
 * retire distance. Adds and frees must stay outside a drain, and the drain must run before the
 * flush in geometry_pool_retire that is to carry its data.
 */
#include "qv/src/engine/rendering/geometry_pool.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/offset_allocator.h"
#include "qv/src/lib/thread_context.h"

#define GEOMETRY_POOL_DEFAULT_NAME "geometry pool"
#define GEOMETRY_POOL_LIST_CAPACITY 256u

// Indexes the four arenas. Each staged buffer and each growing list has one to itself, so growth
// in one never runs into blocks of another. The loops in create and destroy count to 4 and must
// follow any change here.
enum { POOL_ARENA_VERTEX, POOL_ARENA_INDEX, POOL_ARENA_PENDING, POOL_ARENA_FREES };

// A zero field selects the default. Reserve sizes are passed on as given, zero included.
GeometryPoolDesc geometry_pool_desc_defaults(const GeometryPoolDesc* desc) {
    GeometryPoolDesc d = *desc;
    if (!d.vertex_bytes) d.vertex_bytes = QV_MB(8);
    if (!d.index_bytes) d.index_bytes = QV_MB(4);
    if (!d.max_allocs) d.max_allocs = GPU_STAGED_DEFAULT_MAX_ALLOCS;
    if (!d.name) d.name = GEOMETRY_POOL_DEFAULT_NAME;
    return d;
}

// The counts and drain_cursor are not set here, so the block must arrive zeroed. The staged
// buffers are given pointers to arena_allocators inside the pool, so the pool must stay at its
// address.
GeometryPool* geometry_pool_create(const GeometryPoolDesc* desc, Allocator* allocator) {
    const GeometryPoolDesc d = geometry_pool_desc_defaults(desc);
    GeometryPool* pool = (GeometryPool*)allocator->alloc(allocator->user, sizeof(GeometryPool), 16, 1);
    pool->allocator = *allocator;
    for (u32 i = 0; i < 4; ++i) {
        pool->arenas[i] = QV_ARENA_CREATE(QV_MB(4), QV_KB(4));
        pool->arenas[i]->name = "renderer: geometry pool";
        arena_allocator(&pool->arena_allocators[i], pool->arenas[i]);
    }
    GpuStagedBufferDesc v = {};
    v.kind = 2;
    v.stride = 4;
    // Sizes convert from bytes to elements and a remainder is dropped: 8 MiB gives 2097152 words.
    v.count = (u32)(d.vertex_bytes / 4);
    v.reserve = (u32)(d.vertex_reserve_bytes / 4);
    v.max_allocs = d.max_allocs;
    v.uav = 1;
    v.name = d.name;
    v.allocator = &pool->arena_allocators[POOL_ARENA_VERTEX];
    gpu_staged_buffer_create(&pool->vertices, &v);
    GpuStagedBufferDesc ix = {};
    ix.kind = 1;
    ix.stride = 2;
    ix.count = (u32)(d.index_bytes / 2);
    ix.reserve = (u32)(d.index_reserve_bytes / 2);
    ix.max_allocs = d.max_allocs;
    ix.name = d.name;
    ix.allocator = &pool->arena_allocators[POOL_ARENA_INDEX];
    gpu_staged_buffer_create(&pool->indices, &ix);
    pool->pending = (GeometryPendingDecode*)arena_push(pool->arenas[POOL_ARENA_PENDING],
                                                       GEOMETRY_POOL_LIST_CAPACITY * sizeof(GeometryPendingDecode), 16, 1);
    pool->pending_capacity = GEOMETRY_POOL_LIST_CAPACITY;
    pool->frees = (GeometryDeferredFree*)arena_push(pool->arenas[POOL_ARENA_FREES],
                                                    GEOMETRY_POOL_LIST_CAPACITY * sizeof(GeometryDeferredFree), 16, 1);
    pool->free_capacity = GEOMETRY_POOL_LIST_CAPACITY;
    return pool;
}

// The buffers go first, because their allocators draw on the arenas destroyed next. Queued decodes
// and frees are dropped without being run.
void geometry_pool_destroy(GeometryPool* pool) {
    if (!pool) return;
    gpu_staged_buffer_destroy(&pool->vertices);
    gpu_staged_buffer_destroy(&pool->indices);
    for (u32 i = 0; i < 4; ++i) arena_destroy(pool->arenas[i]);
    // Copied out because pool->allocator lies in the block being freed. An allocator without a
    // free function keeps the block.
    Allocator a = pool->allocator;
    if (a.free) a.free(a.user, pool);
}

// Doubles a list (8 from 0) until count fits; the list's own arena holds it.
template <typename T>
static void pool_list_reserve(Arena* arena, T** items, u32* capacity, u32 count) {
    // With the starting capacity of 256, the 257th entry grows the list to 512. The list may move,
    // so pointers to entries must not be held across an add.
    if (count <= *capacity) return;
    u32 cap = *capacity ? *capacity : 8;
    while (cap < count) cap *= 2;
    *items = (T*)arena_realloc(arena, *items, (u64)cap * sizeof(T), 1);
    *capacity = cap;
}

// Queues tokens stamped with the current frame. With has_index 0 the index token is ignored on
// release, as when only the vertices were replaced.
static void pool_defer_free(GeometryPool* pool, u32 vertex_token, u32 index_token, u32 has_index) {
    pool_list_reserve(pool->arenas[POOL_ARENA_FREES], &pool->frees, &pool->free_capacity, pool->free_count + 1);
    GeometryDeferredFree* f = &pool->frees[pool->free_count++];
    f->vertex_token = vertex_token;
    f->index_token = index_token;
    f->has_vertex = 1;
    f->has_index = has_index;
    f->frame = gpu_get_frame_index();
}

// Compares by value, so the caller's own copy of a range finds its queue entry. Returns -1 for a
// range that was uploaded directly or has already been drained.
static i32 pool_find_pending(const GeometryPool* pool, const GeometryRange* range) {
    for (u32 i = 0; i < pool->pending_count; ++i)
        if (pool->pending[i].range.vertex_token == range->vertex_token &&
            pool->pending[i].range.vertex_first == range->vertex_first)
            return (i32)i;
    return -1;
}

// Sizes only: the offsets and tokens stay zero until space is allocated.
GeometryRange geometry_range_from_submesh_blob(const SubMeshBlobAsset* blob) {
    GeometryRange r = {};
    r.layout = geometry_layout_from_blob(blob);
    r.index_count = r.layout.index_count;
    r.vertex_words = r.layout.words_per_vertex * r.layout.vertex_count;
    return r;
}

GeometryVertexFormat geometry_vertex_format(const GeometryRange* range) { return geometry_layout_format(&range->layout); }

// Returns null with out zeroed when the blob is refused. The deferred form keeps the blob pointer,
// so the blob must stay alive and unchanged until the drain.
GeometryRange* geometry_pool_add_blob(GeometryRange* out, GeometryPool* pool, const SubMeshBlobAsset* blob,
                                      int deferred) {
    memset(out, 0, sizeof(*out));
    if (deferred) {
        // A running drain has already read the count and holds pointers into the list, so a new
        // entry would be missed or could move the list under a lane.
        QV_ASSERT_MSG(atomic_load_acquire(&pool->drain_cursor) == 0, GEOMETRY_POOL_MSG_ADD_DURING_DRAIN);
        // What can be refused without decoding is refused now; a decode that fails later leaves
        // a range of degenerate triangles.
        if (!geometry_check_submesh_blob(blob)) return nullptr;
        GeometryRange r = geometry_range_from_submesh_blob(blob);
        r.vertex_first = gpu_staged_buffer_alloc(&pool->vertices, r.vertex_words, &r.vertex_token);
        r.index_first = gpu_staged_buffer_alloc(&pool->indices, r.index_count, &r.index_token);
        // The drain writes through raw pointers and marks nothing itself, so the ranges are marked
        // here, before their contents exist.
        gpu_staged_buffer_mark_dirty(&pool->vertices, r.vertex_first, r.vertex_words);
        gpu_staged_buffer_mark_dirty(&pool->indices, r.index_first, r.index_count);
        pool_list_reserve(pool->arenas[POOL_ARENA_PENDING], &pool->pending, &pool->pending_capacity,
                          pool->pending_count + 1);
        pool->pending[pool->pending_count++] = GeometryPendingDecode{r, blob};
        *out = r;
        return out;
    }
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    PackedSubmesh p;
    GeometryRange* result = nullptr;
    // The upload must come before the scratch memory is released, since the packed arrays may live
    // in it.
    if (geometry_decode_mesh_vertices(&p, blob, nullptr, &s.allocator)) result = geometry_upload_encoded(out, pool, &p);
    tctx_temp_end(&s.temp);
    return result;
}

GeometryRange* geometry_upload_encoded(GeometryRange* out, GeometryPool* pool, const PackedSubmesh* p) {
    GpuStagedAlloc v =
        gpu_staged_buffer_append(&pool->vertices, p->vertices, p->layout.vertex_count * p->layout.words_per_vertex);
    GpuStagedAlloc ix = gpu_staged_buffer_append(&pool->indices, p->indices, p->layout.index_count);
    out->vertex_first = v.first;
    out->vertex_words = v.count;
    out->vertex_token = v.token;
    out->index_first = ix.first;
    out->index_count = ix.count;
    out->index_token = ix.token;
    out->layout = p->layout;
    return out;
}

GeometryRange* geometry_upload_submesh(GeometryRange* out, GeometryPool* pool, const SubMeshDesc* desc) {
    ScratchScope s;
    tctx_scratch_begin(&s, nullptr);
    PackedSubmesh p;
    geometry_encode_submesh(&p, desc, &s.allocator);
    geometry_upload_encoded(out, pool, &p);
    tctx_temp_end(&s.temp);
    return out;
}

// The range stays allocated until its retire frame, so frames still using it keep their data.
// Other copies of the range become stale at once.
void geometry_pool_free(GeometryPool* pool, const GeometryRange* range) {
    QV_ASSERT_MSG(atomic_load_acquire(&pool->drain_cursor) == 0, GEOMETRY_POOL_MSG_FREE_DURING_DRAIN);
    i32 k = pool_find_pending(pool, range);
    // Unqueued so that no drain writes into space that is about to be released. The last entry
    // fills the gap: removing entry 0 of 3 moves entry 2 to slot 0, so queue order is not kept.
    if (k >= 0) pool->pending[k] = pool->pending[--pool->pending_count];
    pool_defer_free(pool, range->vertex_token, range->index_token, 1);
}

// The words must hold new_words_per_vertex for each existing vertex; vertex count and indices stay
// as they are. Only the range passed in is updated, so other copies still name the old vertices.
void geometry_pool_replace_vertices(GeometryPool* pool, GeometryRange* range, const u32* words,
                                    u32 new_words_per_vertex) {
    // A queued entry has its own copy of the range, and its drain would still write to the old
    // place.
    QV_ASSERT_MSG(pool_find_pending(pool, range) < 0, GEOMETRY_POOL_MSG_REPLACE_PENDING);
    GpuStagedAlloc v = gpu_staged_buffer_append(&pool->vertices, words, new_words_per_vertex * range->layout.vertex_count);
    pool_defer_free(pool, range->vertex_token, 0, 0);
    range->vertex_first = v.first;
    range->vertex_words = v.count;
    range->vertex_token = v.token;
    range->layout.words_per_vertex = new_words_per_vertex;
}

// A lane's least share of deferred decodes, in vertex words: enough decoding that waking a lane for
// it pays (bench_rendering_geometry prints the decode rate a lane reaches).
#define GEOMETRY_DRAIN_MIN_WORDS_PER_LANE 8192u

u64 geometry_pool_pending_words(const GeometryPool* pool) {
    u64 words = 0;
    for (u32 k = 0; k < pool->pending_count; ++k) words += pool->pending[k].range.vertex_words;
    return words;
}

u32 geometry_pool_drain_width(const GeometryPool* pool) {
    if (!pool->pending_count) return 1;
    return lane_job_width(geometry_pool_pending_words(pool), GEOMETRY_DRAIN_MIN_WORDS_PER_LANE);
}

// Run by any number of lanes at once. Each fetch-add hands an index to exactly one lane, and
// ranges do not overlap, so the writes need no lock. The cursor overshoots: 3 entries and 2 lanes
// leave it at 5, hence the reset in geometry_pool_drain_end.
void geometry_pool_drain_claims(GeometryPool* pool) {
    const u32 count = pool->pending_count;
    u32* vwords = (u32*)gpu_staged_buffer_ptr(&pool->vertices);
    u16* iwords = (u16*)gpu_staged_buffer_ptr(&pool->indices);
    for (;;) {
        u32 k = atomic_fetch_add(&pool->drain_cursor, 1u);
        if (k >= count) break;
        const GeometryPendingDecode* e = &pool->pending[k];
        // Scratch is opened and closed per entry, so a lane holds the working memory of one
        // submesh at a time.
        ScratchScope s;
        tctx_scratch_begin(&s, nullptr);
        PackedSubmesh p;
        u32* dst = vwords + e->range.vertex_first;
        u16* idst = iwords + e->range.index_first;
        if (geometry_decode_mesh_vertices(&p, e->blob, dst, &s.allocator)) {
            // Vertices are decoded straight into the buffer, but indices are copied from p, which
            // must happen before the scratch ends.
            memcpy(idst, p.indices, (u64)e->range.index_count * 2);
        } else {
            // Nothing of a bad blob reaches the GPU: zero words, degenerate triangles.
            memset(dst, 0, (u64)e->range.vertex_words * 4);
            memset(idst, 0, (u64)e->range.index_count * 2);
            // A running total that the drain never resets; the owner of the failed range is not
            // told.
            atomic_fetch_add(&pool->failed_decodes, 1u);
        }
        tctx_temp_end(&s.temp);
    }
}

// The count is cleared before the release store, so a thread that reads cursor 0 with acquire also
// sees the empty list.
void geometry_pool_drain_end(GeometryPool* pool) {
    pool->pending_count = 0;
    atomic_store_release(&pool->drain_cursor, 0u);
}

static void drain_job(void* user) { geometry_pool_drain_claims((GeometryPool*)user); }

void geometry_pool_drain(GeometryPool* pool) {
    ThreadContext* ctx = tctx_get();
    // In a wide scope every lane must make this call. Without the second sync, lane 0 could reset
    // the cursor while another lane is still claiming, and that lane would decode entries again.
    if (ctx && ctx->lane_count > 1) {
        // Every lane of a wide scope claims; the lanes meet before and after.
        lane_sync(ctx, __FILE__, __LINE__);
        geometry_pool_drain_claims(pool);
        lane_sync(ctx, __FILE__, __LINE__);
        if (ctx->lane == 0) geometry_pool_drain_end(pool);
        return;
    }
    if (!pool->pending_count) return;
    const u32 width = ctx ? geometry_pool_drain_width(pool) : 1;
    if (width > 1) lane_job_run(width, drain_job, pool);
    else geometry_pool_drain_claims(pool);
    geometry_pool_drain_end(pool);
}

// Frees what is due and fills each gap from the end without advancing i. For A due, B not due, C
// due: A goes, C takes slot 0 and goes, B takes slot 0 and stays.
void geometry_pool_release_due(GeometryPool* pool, u64 frame) {
    u32 i = 0;
    while (i < pool->free_count) {
        const GeometryDeferredFree f = pool->frees[i];
        // Adding to the stored frame instead of subtracting avoids unsigned wrap when the given
        // frame is the older one. Were the distance 3, a free from frame 10 would be released at
        // 13.
        if (frame < f.frame + GEOMETRY_POOL_RETIRE_FRAMES) {
            ++i;
            continue;
        }
        if (f.has_vertex) gpu_staged_buffer_free(&pool->vertices, f.vertex_token);
        if (f.has_index) gpu_staged_buffer_free(&pool->indices, f.index_token);
        pool->frees[i] = pool->frees[--pool->free_count];  // examined next
    }
}

void geometry_pool_retire(GeometryPool* pool) {
    geometry_pool_release_due(pool, gpu_get_frame_index());
    gpu_staged_buffer_flush(&pool->vertices);
    gpu_staged_buffer_flush(&pool->indices);
}

GpuBuffer geometry_pool_vertex_buffer(GeometryPool* pool) { return gpu_staged_buffer_handle(&pool->vertices); }
GpuBuffer geometry_pool_index_buffer(GeometryPool* pool) { return gpu_staged_buffer_handle(&pool->indices); }

// Words written through this pointer need geometry_pool_mark_vertices_dirty afterwards to be
// included in a flush.
u32* geometry_pool_vertex_ptr(GeometryPool* pool, u32 word) { return (u32*)gpu_staged_buffer_ptr(&pool->vertices) + word; }

void geometry_pool_mark_vertices_dirty(GeometryPool* pool, const GeometryRange* range) {
    gpu_staged_buffer_mark_dirty(&pool->vertices, range->vertex_first,
                                 range->layout.words_per_vertex * range->layout.vertex_count);
}

// Space waiting in the deferred list does not count as free yet. The two sizes differ in unit:
// 4-byte words and 2-byte indices.
GeometryPoolStats geometry_pool_stats(const GeometryPool* pool) {
    GeometryPoolStats s = {};
    s.free_vertex_words = pool->vertices.allocator->free_storage;
    s.free_index_elements = pool->indices.allocator->free_storage;
    s.deferred_frees = pool->free_count;
    s.pending_decodes = pool->pending_count;
    return s;
}

GeometryPoolBuffers geometry_pool_buffers(GeometryPool* pool) {
    GeometryPoolBuffers b = {};
    b.vertex_buffer = geometry_pool_vertex_buffer(pool);
    b.index_buffer = geometry_pool_index_buffer(pool);
    b.vertex_capacity = pool->vertices.capacity;
    b.index_capacity = pool->indices.capacity;
    b.vertex_ptr = (u32*)gpu_staged_buffer_ptr(&pool->vertices);
    b.index_ptr = (u16*)gpu_staged_buffer_ptr(&pool->indices);
    return b;
}

// In use means allocated, so ranges awaiting a decode or a deferred free are included.
GeometryPoolInfo* geometry_pool_info(GeometryPoolInfo* out, GeometryPool* pool) {
    out->vertex_buffer = geometry_pool_vertex_buffer(pool);
    out->index_buffer = geometry_pool_index_buffer(pool);
    out->vertex_words_in_use = pool->vertices.allocator->size - pool->vertices.allocator->free_storage;
    out->index_elements_in_use = pool->indices.allocator->size - pool->indices.allocator->free_storage;
    out->vertex_ptr = (u32*)gpu_staged_buffer_ptr(&pool->vertices);
    out->index_ptr = (u16*)gpu_staged_buffer_ptr(&pool->indices);
    return out;
}
