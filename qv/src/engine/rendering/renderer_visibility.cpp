/*
 * Culls the scene's instances against the camera on several lanes at once and turns the survivors
 * into indexed, instanced draws. Each lane writes only its own lists: opaque draws counted into
 * buckets by draw key, and transparent draws with a sort key. The main lane then merges the lists
 * into one index array, opaque bucket ranges first in draw order and the sorted transparent slots
 * behind them, and uploads it. The drawing functions read those ranges, so they rely on the
 * frame's preparation having run before them. Lane lists, buckets and counts are reused from frame
 * to frame.
 */
#include "qv/src/engine/rendering/renderer_visibility.h"
#include "qv/src/engine/rendering/renderer_models.h"

#include <string.h>

#include "qv/src/engine/gpu/gpu.h"
#include "qv/src/engine/rendering/builtin_pipelines.h"
#include "qv/src/engine/rendering/geometry_pool.h"
#include "qv/src/engine/rendering/renderer.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// ---------------------------------------------------------------------------
// Lists and keys

b32 renderer_lane_push_entry(RendererLaneLists* l, u32 slot, u32 bucket) {
    // A full list drops the draw and counts it, so the lane goes on culling. The caller must not
    // raise a bucket's count for a dropped entry.
    if (l->entry_count >= l->entry_capacity) {
        ++l->entries_dropped;
        return 0;
    }
    l->entries[l->entry_count++] = RendererDrawEntry{slot, bucket};
    return 1;
}

// Takes the material before the binding id, while renderer_draw_bucket_get takes them the other
// way round. Both are u64, so a swapped pair would compile without complaint.
u16 renderer_lane_bucket_get(RendererLaneLists* l, u32 pipeline_row, u32 first_index, u32 index_count, u64 material,
                             u64 binding_id, i32 order, u32 extra_pass) {
    return renderer_draw_bucket_get(&l->buckets, pipeline_row, first_index, index_count, binding_id, material, order,
                                    extra_pass);
}

// The draw is copied into the list, so the caller may pass a local. The return value is 0 when the
// list was full and the draw was only counted as dropped.
b32 renderer_lane_push_transparent(RendererLaneLists* l, const RendererTransparentDraw* d) {
    if (l->transparent_count >= l->transparent_capacity) {
        ++l->transparent_dropped;
        return 0;
    }
    l->transparent[l->transparent_count++] = *d;
    return 1;
}

// Adds up what the lanes dropped and logs one error per list kind instead of one per lane. The
// counters are cleared here and not in the kernel, so this must run once after each cull or the
// drops of several frames add up.
void renderer_lane_report_dropped(RendererLaneLists* lanes, u32 lane_count) {
    u32 entries = 0, transparent = 0, entry_cap = 0, transparent_cap = 0;
    for (u32 i = 0; i < lane_count; ++i) {
        entries += lanes[i].entries_dropped;
        transparent += lanes[i].transparent_dropped;
        // The last lane's capacity is the one reported; ensure_lanes gives every lane the same
        // sizes.
        entry_cap = lanes[i].entry_capacity;
        transparent_cap = lanes[i].transparent_capacity;
        lanes[i].entries_dropped = lanes[i].transparent_dropped = 0;
    }
    if (entries)
        QV_ERROR("rendering", RENDERER_MSG_LANE_LIST_FULL, entries, "opaque", entry_cap, "max_visible_instances");
    if (transparent)
        QV_ERROR("rendering", RENDERER_MSG_LANE_LIST_FULL, transparent, "transparent", transparent_cap,
                 "max_transparent_instances");
}

// Builds a key whose ascending order is priority first, then far to near. The clamped priority
// plus 16384 lies in 0 to 32767, so it fills bits 48 to 62 and leaves bit 63 free for the caller.
// The low 16 bits stay zero for the merge to use.
u64 renderer_transparent_sort_key(i16 priority, f32 depth) {
    i32 p = priority < -16384 ? -16384 : priority > 16383 ? 16383 : priority;
    u32 d;
    memcpy(&d, &depth, 4);
    // Turns the float's bits into an unsigned number that grows with depth, which the return line
    // inverts so that larger depths sort first. Depth 1.0 is 0x3F800000, becomes 0xBF800000 and
    // inverts to 0x407FFFFF; depth 2.0 inverts to 0x3FFFFFFF, which is smaller, so it is drawn
    // earlier.
    u32 s = (d & 0x80000000u) ? ~d : d ^ 0x80000000u;
    if (s == 0x7FFFFFFFu) s = 0x80000000u;  // negative zero sorts as positive zero
    return (u64)(u32)(p + 16384) << 48 | (u64)(u32)~s << 16;
}

// Copies the lanes' draws into one array, sorts small keys instead of the draws themselves, and
// returns how many were kept. Position i of `sorted` then names the draw in `gathered` to be drawn
// as the i-th.
u32 renderer_transparent_merge(const RendererLaneLists* lanes, u32 lane_count, RendererTransparentDraw* gathered,
                               u64* keys, u64* tmp, u32* sorted, u32 capacity) {
    u32 total = 0;
    for (u32 i = 0; i < lane_count; ++i) total += lanes[i].transparent_count;
    u32 limit = capacity < RENDERER_TRANSPARENT_SORT_MAX ? capacity : RENDERER_TRANSPARENT_SORT_MAX;
    if (total > RENDERER_TRANSPARENT_SORT_MAX)
        QV_ERROR("rendering", RENDERER_MSG_TRANSPARENT_EXCESS, total - RENDERER_TRANSPARENT_SORT_MAX,
                 RENDERER_TRANSPARENT_SORT_MAX);
    u32 n = 0;
    // Lanes are read in order, so when the limit is reached it is the later lanes' draws that are
    // left out, whatever their depth or priority.
    for (u32 i = 0; i < lane_count && n < limit; ++i) {
        const RendererLaneLists* l = &lanes[i];
        for (u32 k = 0; k < l->transparent_count && n < limit; ++k, ++n) {
            gathered[n] = l->transparent[k];
            // The low 16 bits carry the draw's position in `gathered` through the sort. The fourth
            // draw gets 3 there, and reading 3 back afterwards finds it. This works only while
            // positions fit in 16 bits.
            keys[n] = (gathered[n].key & ~0xFFFFull) | n;
        }
    }
    RadixSortDesc desc = {};
    // The sort starts above the position bits, which are payload and not part of the order.
    desc.lo_bit = 16;
    const RadixSortResult res = radix_sort_u64(keys, nullptr, tmp, nullptr, n, &desc);
    // The sorted keys are taken from the result's pointer, since the call is given two buffers and
    // reports which memory holds them.
    const u64* out = (const u64*)res.keys;
    for (u32 i = 0; i < n; ++i) sorted[i] = (u32)(out[i] & 0xFFFFu);
    return n;
}

// ---------------------------------------------------------------------------
// Creation

void renderer_visibility_create(Renderer* r) {
    // ensure_lanes and grow read a null pointer or a zero capacity as not made yet, so this block
    // has to start out zeroed.
    RendererVisibility* v = (RendererVisibility*)arena_push(r->arena, sizeof(RendererVisibility), 64, 1);
    r->visibility = v;
    // The worst case is every visible instance drawn in every pass. With 1000 instances, 3 passes
    // and 200 transparent draws the index array gets 3200 places.
    const u32 opaque = r->desc.max_visible_instances * r->max_passes_per_instance;
    v->index_capacity = opaque + r->max_transparent_instances;
    GpuStreamBufferDesc d = {};
    d.kind = 2;
    d.stride = 4;
    d.count = v->index_capacity;
    d.allocator = &r->allocator;
    d.name = "renderer: instance indices";
    gpu_stream_buffer_create(&v->instance_indices, &d);
    // Put into the shared buffer table, where prepass_tables later picks it up under the same
    // slot.
    r->pipelines.buffers[MAT_SRV_INSTANCE_INDICES] = gpu_stream_buffer_handle(&v->instance_indices);
    // The merge fills this array out of order, bucket by bucket, and then copies its used front to
    // the stream buffer in one go.
    v->frame_indices = (u32*)arena_push(r->arena, (u64)v->index_capacity * 4, 16, 0);
    {
        // Uploaded with the frame's other buffers (a buffer made with data would be copied by a
        // list of its own).
        const u32 n = r->desc.max_submesh_instances;
        GpuStagedBufferDesc bd = {};
        bd.kind = 2;
        bd.stride = 4;
        bd.count = n;
        bd.name = "renderer: view identity indices";
        gpu_staged_buffer_create(&v->view_identity, &bd);
        u32* ids = (u32*)gpu_staged_buffer_ptr(&v->view_identity);
        // Entry i holds i, so a lookup through this buffer gives back the position it was asked
        // for. The content never changes after this, and merge's flush sends it.
        for (u32 i = 0; i < n; ++i) ids[i] = i;
        gpu_staged_buffer_mark_dirty(&v->view_identity, 0, n);
        v->view_identity_count = n;
    }
    renderer_batches_init(r);
    v->transparent_capacity = r->max_transparent_instances;
    const u32 t = v->transparent_capacity;
    v->transparent = (RendererTransparentDraw*)arena_push(r->arena, (u64)t * sizeof(RendererTransparentDraw), 16, 0);
    // The three arrays below are scratch for renderer_transparent_merge and have the same length
    // as the draw array, which is the capacity that merge passes to it.
    v->transparent_keys = (u64*)arena_push(r->arena, (u64)t * 8, 16, 0);
    v->transparent_tmp = (u64*)arena_push(r->arena, (u64)t * 8, 16, 0);
    v->transparent_sorted = (u32*)arena_push(r->arena, (u64)t * 4, 16, 0);
}

// Does nothing when creation never ran or when called a second time, because the pointer is
// cleared at the end. Arrays pushed on the renderer's arena are not released here; they go with
// that arena.
void renderer_visibility_destroy(Renderer* r) {
    RendererVisibility* v = r->visibility;
    if (!v) return;
    gpu_stream_buffer_destroy(&v->instance_indices);
    gpu_staged_buffer_destroy(&v->view_identity);
    for (u32 i = 0; i < v->depth_variant_count; ++i) gpu_destroy_pipeline_counted(v->depth_variants[i].pipeline);
    // The allocator's free function is optional, so it is tested before each use.
    if (v->depth_variants && r->allocator.free) r->allocator.free(r->allocator.user, v->depth_variants);
    for (u32 i = 0; i < RENDERER_MAX_LANES; ++i) arena_destroy(v->lanes[i].arena);
    if (r->allocator.free) {
        // The strings go before the array that holds their pointers.
        for (u32 i = 0; i < v->scope_name_count; ++i) r->allocator.free(r->allocator.user, (void*)v->scope_names[i].name);
        if (v->scope_names) r->allocator.free(r->allocator.user, v->scope_names);
    }
    r->visibility = nullptr;
}

// Lists for lanes that have none yet (main lane, before the lanes cull).
static void ensure_lanes(Renderer* r, u32 lane_count) {
    RendererVisibility* v = r->visibility;
    // Every lane gets lists for the whole frame's limit and not for its share, since all visible
    // instances may fall into one lane's slice.
    const u32 entries = r->desc.max_visible_instances * r->max_passes_per_instance;
    const u32 transparent = r->max_transparent_instances;
    for (u32 i = 0; i < lane_count; ++i) {
        RendererLaneLists* l = &v->lanes[i];
        // A lane keeps its arena for the life of the renderer, so a later frame with more lanes
        // only builds the added ones.
        if (l->arena) continue;
        // The lane buckets grow by doubling inside the arena (a bucket per entry at most, and
        // the outgrown arrays stay behind), so their share is reserved four times over.
        const u64 bucket_bytes = (u64)entries * (sizeof(RendererDrawBucket) + 4) * 4;
        // The 4 bytes added to each entry are its place in bucket_slots.
        const u64 bytes = (u64)entries * (sizeof(RendererDrawEntry) + 4) +
                          (u64)transparent * sizeof(RendererTransparentDraw) + bucket_bytes;
        // Plus the per-template table: 2 bytes a template, regrown twice as large (at most 65535).
        l->arena = QV_ARENA_CREATE(bytes + QV_KB(64) + QV_KB(512), QV_KB(64));
        l->arena->name = "renderer: visibility list";
        renderer_draw_buckets_init(&l->buckets, arena_allocator(&l->allocator, l->arena));
        l->bucket_slots = (u32*)arena_push(l->arena, (u64)entries * 4, 16, 0);
        l->entries = (RendererDrawEntry*)arena_push(l->arena, (u64)entries * sizeof(RendererDrawEntry), 16, 0);
        l->entry_capacity = entries;
        l->transparent =
            (RendererTransparentDraw*)arena_push(l->arena, (u64)transparent * sizeof(RendererTransparentDraw), 16, 0);
        l->transparent_capacity = transparent;
    }
}

// ---------------------------------------------------------------------------
// The kernel

// View-space depth (distance in front of the camera) of a point, from the camera's view matrix.
static f32 view_depth(const Camera* cam, vec3 p) {
    // Uses the third row of a column-major matrix and negates it, as the camera looks down its
    // negative z axis. With an identity view the point (0, 0, -5) has depth 5; points behind the
    // camera come out negative.
    const f32* m = cam->view.m;
    return -(m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

// The lane's buckets of one opaque instance: its base pass and the extra passes its pass mask selects.
// The base pass's bucket is looked up once per template and lane, then read from the lane's table.
static void lane_opaque_entry(Renderer* r, RendererLaneLists* l, u32 template_index, u8 passes, u32 slot) {
    const RendererDrawTemplate* t = &r->templates.items[template_index];
    // The bucket's count goes up only when the entry was stored. lane_gather sizes the ranges from
    // the counts and fills them from the entries, so the two must agree.
    auto add = [l, slot](u16 k) {
        if (k != RENDERER_BUCKET_NONE && renderer_lane_push_entry(l, slot, k)) ++l->buckets.buckets[k].count;
    };
    // Bit 0 of the mask is the base pass and bit k + 1 is extra pass k. A mask of 5 selects the
    // base pass and extra pass 1, because 2 << 1 is 4.
    if (passes & 1) {
        u16* known = &l->template_bucket[template_index];
        if (*known == RENDERER_BUCKET_NONE)
            *known = renderer_lane_bucket_get(l, t->pipeline_row, t->first_index, t->index_count, t->material,
                                              t->binding_id, 0, 0);
        add(*known);
    }
    // Leaves before the material lookup when no extra pass can apply, which keeps instances with
    // only a base pass cheap.
    if (!t->extra_passes || !(passes & 0xFEu)) return;
    const RendererMaterial* m = renderer_material_shared(&r->materials, t->material);
    for (u32 k = 0; m && k < m->extra_pass_count; ++k)
        if (passes & (2u << k))
            add(renderer_lane_bucket_get(l, m->extra_pipeline[k], t->first_index, t->index_count, t->material,
                                         t->binding_id, m->extra_order[k], 1));
}

// Lane bucket counts to first positions, then each entry's slot into its bucket's range.
static void lane_gather(RendererLaneLists* l) {
    // A counting sort: ranges come from the counts, then `reserved` serves as each range's write
    // position. Counts 2 and 1 give first positions 0 and 2; entries with slots 7, 8, 9 in buckets
    // 0, 1, 0 end up as 7, 9, 8. Entries of one bucket keep their order.
    RendererDrawBucket* b = l->buckets.buckets;
    u32 at = 0;
    for (u32 k = 0; k < l->buckets.count; ++k) {
        b[k].first = at;
        b[k].reserved = 0;
        at += b[k].count;
    }
    for (u32 i = 0; i < l->entry_count; ++i) {
        RendererDrawBucket* bucket = &b[l->entries[i].bucket];
        l->bucket_slots[bucket->first + bucket->reserved++] = l->entries[i].slot;
    }
}

// The visibility kernel of lane `lane` of `lanes`: culls its slice of the instances, groups the
// opaque draws into the lane's buckets by draw key and gathers their slots per bucket, and collects
// the transparent draws with their sort keys. Writes only the lane's own lists.
static void visibility_kernel(Renderer* r, const Camera* cam, u32 lane, u32 lanes) {
    RendererVisibility* v = r->visibility;
    RendererLaneLists* l = &v->lanes[lane];
    // The lists restart each frame, but the dropped counters do not; renderer_lane_report_dropped
    // reads and clears them later.
    l->entry_count = 0;
    l->transparent_count = 0;
    renderer_draw_buckets_reset(&l->buckets);
    const u32 template_count = r->templates.count;
    // The old table needs no copy, since its used part is refilled below each frame. Doubling
    // leaves headroom: 100 templates get room for 200, and no new table is needed until the count
    // passes that.
    if (template_count > l->template_capacity) {
        l->template_capacity = template_count * 2;
        l->template_bucket = (u16*)arena_push(l->arena, (u64)l->template_capacity * 2, 16, 0);
    }
    // Buckets were just reset, so last frame's bucket numbers are meaningless. Filling with 0xFF
    // bytes makes each u16 0xFFFF, which has to be the value of RENDERER_BUCKET_NONE for the
    // lookup to treat it as unknown.
    if (template_count) memset(l->template_bucket, 0xFF, (u64)template_count * 2);
    RendererGeometry* g = r->geometry;
    const u32 count = g->instances.count;
    const LaneRange range = lane_slice(lane, lanes, count);
    const RendererInstance* items = (const RendererInstance*)g->instances.items;
    const u8 lists = r->active_render_lists;
    const b32 overrides = r->projection_override_count != 0;
    // One instance that passed the camera (or draws with its own projection): its draws.
    auto take = [&](u32 i, b32 override_projection) {
        const RendererInstance* inst = &items[i];
        if (!(inst->flags & RENDERER_INSTANCE_VISIBLE) || !(inst->mask & lists)) return;
        // The template index is checked against the same count that sized the lane's table, so an
        // out-of-range index skips the instance before it can be used to read either array.
        if (inst->draw_template >= template_count || !inst->pass_mask) return;
        // `i` is the instance's position in the packed array, which differs from its slot. The
        // slot is what `info` is indexed by and what the index buffer finally holds.
        const u32 slot = g->instances.item_slots[i];
        if (!(inst->flags & RENDERER_INSTANCE_TRANSPARENT)) {
            lane_opaque_entry(r, l, inst->draw_template, inst->pass_mask, slot);
            return;
        }
        if (!(inst->pass_mask & 1)) return;  // a blended draw is its base pass
        const RendererDrawTemplate* t = &r->templates.items[inst->draw_template];
        RendererTransparentDraw d = {};
        // One depth stands for the whole instance, taken at the centre of its world box. Large or
        // overlapping transparent objects are therefore ordered by their centres and not by their
        // surfaces.
        const vec3 c = aabb_center(&inst->world_bounds);
        // Bit 63 lies above the priority bits, so draws with their own projection sort behind all
        // others, whatever their priority or depth. renderer_draw_transparent_instances reads the
        // same bit.
        d.key = renderer_transparent_sort_key(g->info[slot].sort_priority, view_depth(cam, c)) |
                (override_projection ? 1ull << 63 : 0);
        d.slot = slot;
        d.pipeline_row = t->pipeline_row;
        d.first_index = t->first_index;
        d.index_count = t->index_count;
        d.material = t->material;
        d.binding_id = t->binding_id;
        renderer_lane_push_transparent(l, &d);
    };
    // Without a camera neither branch runs, and the lane ends with empty lists.
    if (cam && overrides) {
        // Instances drawn with their own projection are not culled by the camera's.
        for (u32 i = range.min; i < range.max; ++i) {
            const b32 override_projection = renderer_instance_uses_projection_override(r, g->instances.item_slots[i]);
            if (override_projection || cpu_cull_test_aabb(&v->camera, &items[i].world_bounds)) take(i, override_projection);
        }
    } else if (cam) {
        // The boxes a run at a time, tested side by side; the run's records stay in the cache for
        // the visible ones' draws.
        const u32 RUN = 256;
        // Has one place for each instance of a run, so even a run that is visible throughout fits.
        u32 seen[RUN];
        // The culling steps from box to box by the size of a whole instance, starting at the first
        // instance's box. The numbers it writes to `seen` are positions in the full array, as
        // `take` expects.
        const u8* bounds = (const u8*)&items[0].world_bounds;
        for (u32 at = range.min; at < range.max; at += RUN) {
            // Compares the remaining length instead of at + RUN. A slice from 100 to 700 is
            // handled as 100 to 356, 356 to 612 and 612 to 700.
            const u32 end = range.max - at > RUN ? at + RUN : range.max;
            const u32 n = cpu_cull_range(&v->camera, bounds, sizeof(RendererInstance), at, end, seen);
            for (u32 k = 0; k < n; ++k) take(seen[k], 0);
        }
    }
    // Has to come after the last `take`, when the bucket counts are final.
    lane_gather(l);
}

// ---------------------------------------------------------------------------
// The merge (main lane)

template <typename T>
static T* grow(Renderer* r, T* items, u32* capacity, u32 need) {
    // Returns the array with room for at least `need` items, which may be a new address, so
    // callers must store the result. A need of zero on an array never made returns null.
    if (need <= *capacity) return items;
    // Capacities double from 64, so a first need of 150 gives 256. The outgrown array stays in the
    // renderer's arena, and doubling keeps that leftover smaller than the live array.
    u32 cap = *capacity ? *capacity : 64;
    while (cap < need) cap *= 2;
    T* fresh = (T*)arena_push(r->arena, (u64)cap * sizeof(T), 16, 1);
    // Copies the old capacity, as the number of items in use is not known here.
    if (items) memcpy(fresh, items, (u64)*capacity * sizeof(T));
    *capacity = cap;
    return fresh;
}

// Buckets in draw order: order (signed), then pipeline row, then binding id; ties keep their order.
static b32 bucket_before(const RendererDrawBucket* a, const RendererDrawBucket* b) {
    // Base passes are given order 0, so an extra pass of order -1 is drawn before them and one of
    // order 1 after them.
    if (a->order != b->order) return a->order < b->order;
    // Puts buckets of one pipeline, and within it of one binding, next to each other, which lets
    // the opaque drawing loop skip rebinding.
    if (a->pipeline != b->pipeline) return a->pipeline < b->pipeline;
    return a->binding_key < b->binding_key;
}

// Calls fn(pass row, order, extra flag, template) for each pass of each batch with live instances.
template <typename F>
static void for_each_batch_pass(Renderer* r, F fn) {
    RendererBatches* batches = &r->visibility->batches;
    if (!batches->region_size) return;
    for (u32 i = 0; i < batches->batches.count; ++i) {
        RendererInstanceBatch* bt = (RendererInstanceBatch*)batches->batches.items + i;
        const RendererDrawTemplate* t = renderer_draw_template_get(&r->templates, bt->draw_template);
        // A batch with nothing live is passed over, so live_count must stay untouched until the
        // last walk of the frame is done.
        if (!bt->live_count || !t) continue;
        const RendererMaterial* m = nullptr;
        // The count includes the base pass, which is why extra pass arrays are read at k - 1 and
        // why `m` is used only when there is more than one pass.
        const u32 passes = renderer_material_pass_count(r, t->material, &m);
        fn(bt, t, t->pipeline_row, 0, 0u);
        for (u32 k = 1; k < passes; ++k) fn(bt, t, m->extra_pipeline[k - 1], m->extra_order[k - 1], 1u);
    }
}

// Works in two rounds over the same lane buckets and batches. The first only counts, so that each
// global bucket's range can be laid out without gaps; the second copies the slots into those
// ranges. Both rounds have to visit the lane buckets in the same order.
static void merge(Renderer* r) {
    RendererVisibility* v = r->visibility;
    RendererDrawBuckets* b = &r->buckets;
    const u32 lanes = v->lane_count;
    renderer_lane_report_dropped(v->lanes, lanes);

    // Opaque: the lanes' buckets join the global bucket of their key, then the batches' passes.
    u32 lane_buckets = 0;
    for (u32 i = 0; i < lanes; ++i) lane_buckets += v->lanes[i].buckets.count;
    // One flat array for all lanes, indexed by a counter that runs on across them. If lane 0 has 3
    // buckets, lane 1's first bucket is entry 3.
    v->lane_bucket_global = grow(r, v->lane_bucket_global, &v->lane_bucket_capacity, lane_buckets);
    renderer_draw_buckets_reset(b);
    for (u32 i = 0, at = 0; i < lanes; ++i) {
        const RendererDrawBuckets* lb = &v->lanes[i].buckets;
        for (u32 k = 0; k < lb->count; ++k, ++at) {
            const RendererDrawBucket* x = &lb->buckets[k];
            // In a bucket, key1 is the first index and key2 the index count, as the batch call
            // further down shows.
            const u16 g = renderer_draw_bucket_get(b, x->pipeline, x->key1, x->key2, x->binding_key, x->material,
                                                   x->order, x->extra_pass);
            // A failed lookup is stored as well, so the copy round skips the same bucket that was
            // not counted here.
            v->lane_bucket_global[at] = g;
            if (g != RENDERER_BUCKET_NONE) b->buckets[g].count += x->count;
        }
    }
    u32 batch_instances = 0;
    for_each_batch_pass(r, [&](RendererInstanceBatch* bt, const RendererDrawTemplate* t, u32 row, i32 order, u32 extra) {
        const u16 g = renderer_draw_bucket_get(b, row, t->first_index, t->index_count, t->binding_id, t->material,
                                               order, extra);
        if (g != RENDERER_BUCKET_NONE) b->buckets[g].count += bt->live_count;
        // An instance counts once in the statistics, by its base pass, however many passes it is
        // drawn in.
        if (!extra) batch_instances += bt->live_count;
    });
    v->bucket_order = grow(r, v->bucket_order, &v->bucket_order_capacity, b->count);
    // An insertion sort of bucket numbers. The buckets themselves must stay in place, because
    // lane_bucket_global refers to them by position. The comparison is strict, so equal buckets
    // keep the order in which they were added.
    for (u32 k = 0; k < b->count; ++k) {
        u32 at = k;
        while (at > 0 && bucket_before(&b->buckets[k], &b->buckets[v->bucket_order[at - 1]])) {
            v->bucket_order[at] = v->bucket_order[at - 1];
            --at;
        }
        v->bucket_order[at] = (u16)k;
    }
    u32 visible = 0;
    for (u32 k = 0; k < b->count; ++k) {
        RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        // Ranges follow the draw order, not the bucket numbers, so the opaque part of the index
        // array reads front to back as it is drawn.
        bucket->first = visible;
        bucket->reserved = 0;
        visible += bucket->count;
    }
    u32 transparent = 0;
    for (u32 i = 0; i < lanes; ++i) transparent += v->lanes[i].transparent_count;
    // The same limit that renderer_transparent_merge applies. Its result can be smaller because of
    // the capacity, but never larger, so the room check below covers what is written later.
    if (transparent > RENDERER_TRANSPARENT_SORT_MAX) transparent = RENDERER_TRANSPARENT_SORT_MAX;

    // Cleared before the early return, so that the drawing functions find nothing to draw when the
    // frame does not fit.
    v->visible_count = 0;
    v->transparent_count = 0;
    // The frame's counts stay for the shadow pass; the next frame's writes set new ones.
    auto end_batches = [v](b32 drawn) {
        RendererBatches* batches = &v->batches;
        for (u32 i = 0; i < batches->batches.count && batches->region_size; ++i) {
            RendererInstanceBatch* bt = (RendererInstanceBatch*)batches->batches.items + i;
            bt->frame_count = drawn ? bt->live_count : 0;
            bt->live_count = 0;
        }
    };
    // A frame that does not fit is dropped as a whole, opaque and transparent alike. Nothing has
    // been written at this point.
    if (visible + transparent > v->index_capacity) {
        QV_ERROR("rendering", RENDERER_MSG_INDEX_RESERVE, visible + transparent, visible, transparent);
        b->count = 0;
        end_batches(0);
        return;
    }
    u32* indices = v->frame_indices;
    for (u32 i = 0, at = 0; i < lanes; ++i) {
        const RendererLaneLists* l = &v->lanes[i];
        for (u32 k = 0; k < l->buckets.count; ++k, ++at) {
            if (v->lane_bucket_global[at] == RENDERER_BUCKET_NONE) continue;
            const RendererDrawBucket* x = &l->buckets.buckets[k];
            RendererDrawBucket* bucket = &b->buckets[v->lane_bucket_global[at]];
            // `reserved` moves on by each lane's share. For a global bucket starting at 10, a lane
            // bringing 4 slots fills 10 to 13 and the next one bringing 3 fills 14 to 16.
            memcpy(indices + bucket->first + bucket->reserved, l->bucket_slots + x->first, (u64)x->count * 4);
            bucket->reserved += x->count;
        }
    }
    for_each_batch_pass(r, [&](RendererInstanceBatch* bt, const RendererDrawTemplate* t, u32 row, i32, u32) {
        // Finds and never adds: the ranges are already laid out, and a bucket created now would
        // have none.
        const u16 g = renderer_draw_bucket_find(b, row, t->first_index, t->index_count, t->binding_id);
        if (g == RENDERER_BUCKET_NONE) return;
        RendererDrawBucket* bucket = &b->buckets[g];
        // A batch's instances occupy consecutive records, so their indices are computed and not
        // looked up.
        for (u32 k = 0; k < bt->live_count; ++k) indices[bucket->first + bucket->reserved++] = bt->first_record + k;
    });
    // Must follow the second walk over the batches, since it moves live_count to frame_count and
    // zeroes it.
    end_batches(1);
    v->batches.frame_instances = batch_instances;
    v->visible_count = visible;

    // Transparent: sorted back to front behind the opaque indices.
    const u32 n = renderer_transparent_merge(v->lanes, lanes, v->transparent, v->transparent_keys, v->transparent_tmp,
                                             v->transparent_sorted, v->transparent_capacity);
    // The sorted slots go straight after the opaque ones; transparent_base remembers where they
    // start.
    for (u32 i = 0; i < n; ++i) indices[visible + i] = v->transparent[v->transparent_sorted[i]].slot;
    v->transparent_count = n;
    v->transparent_base = visible;
    if (visible + n) {
        memcpy(gpu_stream_buffer_ptr(&v->instance_indices), indices, (u64)(visible + n) * 4);
        gpu_stream_buffer_mark_dirty(&v->instance_indices, 0, visible + n);
    }
    gpu_stream_buffer_flush(&v->instance_indices);
    // Carries the identity indices written at creation, which were marked dirty there.
    gpu_staged_buffer_flush(&v->view_identity);
}

void renderer_scene_copy_target_update(Renderer* r) {
    // Reset first, so a frame without transparent work does not keep the target of an earlier one.
    r->scene_copy.slot = GpuRenderTarget{};
    if (!r->visibility->transparent_count && !r->active_counts[RENDERER_PHASE_HDR_TRANSPARENT]) return;
    renderer_scene_copy_target(&r->scene_copy, &r->transients, &r->features, r->view.render_width,
                               r->view.render_height, r->frame_counter);
}

// A lane's least share of the visibility kernel: below it the woken lanes and the wider merge cost
// more than the split saves (bench_rendering_update's frame on 1, 4 and 16 lanes measures it).
#define RENDERER_VISIBILITY_MIN_INSTANCES_PER_LANE 16384u

namespace {

// One lane job of the frame's preparation: the geometry drain's claims (every lane of the job),
// then the visibility kernel (its first kernel_lanes lanes).
struct PrepareJob {
    Renderer* renderer;
    // Null when the frame has no camera; the kernel then selects nothing.
    const Camera* camera;
    GeometryPool* drain;  // null: no drain in this job
    // May be smaller than the number of lanes running the job, as the drain can ask for more.
    u32 kernel_lanes;
};

}  // namespace

static void prepare_job(void* user) {
    const PrepareJob* job = (const PrepareJob*)user;
    const ThreadContext* ctx = tctx_get();
    const u32 lane = ctx ? ctx->lane : 0;
    if (job->drain) geometry_pool_drain_claims(job->drain);
    // Lanes beyond the kernel's share only help with the drain. They must not enter the kernel,
    // because ensure_lanes made lists for the first kernel_lanes lanes only.
    if (lane < job->kernel_lanes) visibility_kernel(job->renderer, job->camera, lane, job->kernel_lanes);
}

// Every lane of the current scope. The main lane settles the LOD rows and sizes the job; the job
// (one meeting, none on one lane) drains and culls; the main lane merges.
static void prepare_frame(Renderer* r, const RendererFrameDesc* frame, GeometryPool* drain) {
    RendererVisibility* v = r->visibility;
    ThreadContext* ctx = tctx_get();
    const b32 main = !ctx || is_main_thread();
    const u32 scope_lanes = ctx ? ctx->lane_count : 1;
    const Camera* cam = frame ? frame->camera : nullptr;
    const u64 t0 = main ? os_time_ns() : 0;
    if (main) {
        // Without a camera nothing is culled, so the instance count does not ask for extra lanes.
        const u32 instances = cam ? r->geometry->instances.count : 0;
        // A wide scope culls on all its lanes, as its caller split it; a scope of one lane (the
        // engine's frame) on the lanes the instances call for.
        u32 kernel_lanes = scope_lanes > 1 ? scope_lanes
                           : ctx           ? lane_job_width(instances, RENDERER_VISIBILITY_MIN_INSTANCES_PER_LANE)
                                           : 1;
        if (kernel_lanes > RENDERER_MAX_LANES) kernel_lanes = RENDERER_MAX_LANES;
        u32 width = kernel_lanes;
        // The job is as wide as its hungrier half. With 2 kernel lanes and 4 drain lanes it runs
        // on 4, and lanes 2 and 3 only drain.
        if (drain && ctx) {
            const u32 drain_lanes = geometry_pool_drain_width(drain);
            if (drain_lanes > width) width = drain_lanes;
        }
        // Done before the job starts, because the kernel writes to its lane's lists without
        // checking that they exist.
        ensure_lanes(r, kernel_lanes);
        v->lane_count = kernel_lanes;
        v->job_width = width;
        v->camera.view_count = cam ? 1 : 0;
        if (cam) v->camera.views[0] = cam->frustum;
        renderer_models_prepare(r, cam);  // LOD rows settle before the instances are culled
    }
    // The lanes of a wide scope read the job's size and see the main lane's queued decodes.
    if (scope_lanes > 1) lane_sync(ctx, __FILE__, (u32)__LINE__);
    const u64 t1 = main ? os_time_ns() : 0;
    // Each lane of the scope fills its own copy, reading lane_count after the main lane has set
    // it.
    PrepareJob job = {r, cam, drain, v->lane_count};
    if (ctx) lane_job_run(v->job_width, prepare_job, &job);
    else prepare_job(&job);
    // The other lanes are finished here; what follows writes shared state and belongs to the main
    // lane alone.
    if (!main) return;
    if (drain) geometry_pool_drain_end(drain);
    const u64 t2 = os_time_ns();
    merge(r);
    r->transparent_draw_count = v->transparent_count;
    renderer_scene_copy_target_update(r);
    const u64 t3 = os_time_ns();
    RendererPrepareStats* s = &v->stats;
    // The three spans share their end points, so they add up to the total. The kernel span also
    // contains the geometry drain and its closing step.
    s->prologue_ns = os_time_diff_ns(t1, t0);
    s->kernel_ns = os_time_diff_ns(t2, t1);
    s->merge_ns = os_time_diff_ns(t3, t2);
    s->total_ns = os_time_diff_ns(t3, t0);
    s->instances = r->geometry->instances.count;
    s->visible_indices = v->visible_count;
    s->batch_instances = v->batches.frame_instances;
    s->transparent_draws = v->transparent_count;
    s->buckets = r->buckets.count;
    s->lanes = v->lane_count;
}

void renderer_prepare_frame(Renderer* r, const RendererFrameDesc* frame) { prepare_frame(r, frame, nullptr); }

// The same preparation, with the geometry pool's queued work claimed by the job's lanes before
// they cull and closed by the main lane before the merge.
void renderer_prepare_frame_drained(Renderer* r, const RendererFrameDesc* frame) {
    prepare_frame(r, frame, r->geometry->pool);
}

// ---------------------------------------------------------------------------
// Drawing (main lane, inside the renderer's pass)

// Applies the material's pipeline, its uniform blocks (the frame's, or the open view pass's),
// buffers and draw parameters; 0 when the row is missing or its pipeline is not ready yet.
b32 renderer_bind_instance_draw(Renderer* r, u32 pipeline_row, u64 material) {
    RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    // A pipeline that is not ready is not waited for; callers skip its draws and try again on a
    // later bind.
    if (!row || gpu_pipeline_status(row->pipeline) != 1) return 0;
    GpuBindings bindings = {};
    bindings.index_buffer = renderer_geometry_index_buffer(r);
    bindings.index_format = GPU_INDEX_FORMAT_U16;
    return renderer_bind_material(r, material, &bindings) != 0;
}

// The renderer-life cache of formatted scope names, by key (row << 32 | what names the scope).
static const char* cached_scope_name(const RendererVisibility* v, u64 key) {
    for (u32 i = 0; i < v->scope_name_count; ++i)
        if (v->scope_names[i].key == key) return v->scope_names[i].name;
    return nullptr;
}

// Copies the text, adds the terminator and appends it without looking for the key, so callers
// search the cache first. The string keeps its address until the visibility data is destroyed,
// which lets scopes be compared by pointer.
static const char* keep_scope_name(Renderer* r, u64 key, const char* text, u64 n) {
    RendererVisibility* v = r->visibility;
    char* kept = (char*)r->allocator.alloc(r->allocator.user, n + 1, 1, 0);
    memcpy(kept, text, n);
    kept[n] = 0;
    if (v->scope_name_count == v->scope_name_capacity) {
        // Grows from 32 by doubling. The array may move, but the strings are separate blocks and
        // stay where they are.
        const u32 cap = v->scope_name_capacity ? v->scope_name_capacity * 2 : 32;
        v->scope_names = (RendererScopeName*)r->allocator.realloc(r->allocator.user, v->scope_names,
                                                                  (u64)cap * sizeof(RendererScopeName), 0);
        v->scope_name_capacity = cap;
    }
    v->scope_names[v->scope_name_count++] = RendererScopeName{key, kept};
    return kept;
}

const char* renderer_bucket_scope_name(Renderer* r, const RendererDrawBucket* bucket) {
    const u32 index_count = bucket->key2;
    // A bucket with enough triangles gets a name of its own, while the smaller ones of a pipeline
    // share one. The product is formed in 64 bits, so large instance counts do not wrap.
    const b32 own = (u64)bucket->count * (index_count / 3) >= RENDERER_BUCKET_SCOPE_TRIANGLES;
    // Row 5 with first index 300 gives the key 0x50000012C; the shared name of row 5 has
    // 0xFFFFFFFF in the low half.
    const u64 key = (u64)bucket->pipeline << 32 | (own ? bucket->key1 : 0xFFFFFFFFu);
    if (const char* cached = cached_scope_name(r->visibility, key)) return cached;
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, bucket->pipeline);
    const char* name = row ? row->name : "";
    // Keeps only what follows the last slash of the row's name.
    if (const char* slash = strrchr(name, '/')) name = slash + 1;
    char text[96];
    const u64 n = own ? format_to_bufferf(text, sizeof text, "m.%#%.%", name, bucket->pipeline, bucket->key1)
                      : format_to_bufferf(text, sizeof text, "m.%#%.rest", name, bucket->pipeline);
    return keep_scope_name(r, key, text, n);
}

const char* renderer_row_scope_name(Renderer* r, u32 pipeline_row) {
    // Also differs from the 0xFFFFFFFF of a row's shared bucket name, so both can live in the same
    // cache.
    const u64 key = (u64)pipeline_row << 32 | 0xFFFFFFFEu;  // no bucket starts there
    if (const char* cached = cached_scope_name(r->visibility, key)) return cached;
    const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, pipeline_row);
    char text[96];
    const u64 n = format_to_bufferf(text, sizeof text, "b.%#%", row ? row->name : "", pipeline_row);
    return keep_scope_name(r, key, text, n);
}

// Splits the open pass in two, so that what follows is profiled under `name`. It returns 1 only
// when a new pass was begun, and the caller must then bind everything again.
b32 renderer_restart_pass_scope(Renderer* r, const char* name) {
    if (!r->gpu_profiling || !name) return 0;
    gpu_end_pass();
    renderer_note_scope(r, name);
    GpuPassDesc pass = {};
    pass.render_target = r->hdr_target;
    // Colour and depth are loaded and not cleared, so what the first half of the pass drew is
    // kept.
    pass.load_color = 1;
    pass.load_depth = 1;
    gpu_begin_pass(&pass);
    return 1;
}

GpuPipeline renderer_make_prepass_pipeline(Renderer* r) {
    // The standard description is copied into a local, so the phase settings applied next do not
    // alter the shared one.
    GpuPipelineDesc d = r->prepass_normals ? *standard_static_depth_normal_desc() : *standard_static_depth_desc();
    renderer_pipeline_desc_for_phase(r, RENDERER_PHASE_DEPTH_PREPASS, &d);
    return gpu_make_pipeline_counted(&d);
}

// The geometry tables the depth pre-pass reads, for either binding form of its pipeline.
template <typename B>
static B prepass_tables(Renderer* r) {
    const GpuBuffer* buffers = r->pipelines.buffers;
    BlendshapeSystem* bs = r->geometry->blendshapes;
    // Starts zeroed; a field that only one of the two binding forms has is left for the caller to
    // fill.
    B b = {};
    b.index_buffer = renderer_geometry_index_buffer(r);
    b.index_format = GPU_INDEX_FORMAT_U16;
    b.draw_data = buffers[MAT_SRV_DRAW_DATA];
    b.instance_indices = buffers[MAT_SRV_INSTANCE_INDICES];
    b.vertex_data = buffers[MAT_SRV_VERTEX_DATA];
    b.material_data_fs = buffers[MAT_SRV_MATERIAL_DATA];
    b.transforms = buffers[MAT_SRV_TRANSFORMS];
    b.bone_palette = buffers[MAT_SRV_BONE_DATA];
    b.bs_data = blendshapes_data_buffer(bs);
    b.bs_weights = blendshapes_weights_buffer(bs);
    return b;
}

b32 renderer_apply_depth_tables(Renderer* r) {
    GpuBindings bindings;
    if (gpu_bindless_supported()) {  // the normals form binds the same tables
        standard_static_depth_bindings(&bindings, prepass_tables<standard_static_depth_Bindings>(r));
    } else {
        standard_static_depth_per_binding_Bindings b = prepass_tables<standard_static_depth_per_binding_Bindings>(r);
        // This form has an albedo texture as well, and the default white one takes its place for
        // every draw.
        b.albedo = renderer_default_texture(&r->materials, MAT_TEXTURE_2D, TEX_DEFAULT_WHITE);
        standard_static_depth_per_binding_bindings(&bindings, b);
    }
    return gpu_apply_bindings(&bindings);
}

void renderer_draw_prepass_instances(Renderer* r, GpuPipeline pipeline) {
    RendererVisibility* v = r->visibility;
    if (!v || !v->visible_count || gpu_pipeline_status(pipeline) != 1) return;
    // One pipeline and one set of tables serve all buckets, so they are applied once and the loop
    // changes just the push constant.
    gpu_apply_pipeline(pipeline);
    renderer_apply_scene_uniforms(r, 0);
    if (!renderer_apply_depth_tables(r)) return;
    const RendererDrawBuckets* b = &r->buckets;
    for (u32 k = 0; k < b->count; ++k) {
        const RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        // Extra passes are left out, so only base-pass buckets lay down depth here.
        if (!bucket->count || bucket->extra_pass) continue;
        const RendererMaterial* m = renderer_material_shared(&r->materials, bucket->material);
        if (m && m->skips_depth_prepass) continue;
        const u32 base = bucket->first;
        // Tells the shader where the bucket's range starts in the instance indices. A bucket with
        // first 10 and count 7 covers positions 10 to 16.
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(bucket->key2, bucket->count, bucket->key1, 0);
    }
}

void renderer_draw_opaque_instances(Renderer* r) {
    RendererVisibility* v = r->visibility;
    if (!v || !v->visible_count) return;
    const RendererDrawBuckets* b = &r->buckets;
    // The pipeline, its uniform blocks and the bindings change only where the bucket's row or its
    // material's binding identities do; between materials that share both, only the draw
    // parameters follow the material.
    u32 bound_row = RENDERER_NO_PIPELINE;
    u64 bound_material = 0, bound_binding = 0, bound_ext = 0;
    // Holds the outcome of the last bind. After a failed one, the following buckets with the same
    // row and bindings are skipped without another attempt.
    b32 ready = 0;
    const char* scope = nullptr;
    for (u32 k = 0; k < b->count; ++k) {
        const RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        if (!bucket->count) continue;
        const RendererMaterial* m = renderer_material_shared(&r->materials, bucket->material);
        if (!m) continue;
        // At level 2 and above scopes are cut per bucket and the pass is restarted; at level 1 a
        // scope is only noted where the pipeline row changes.
        if (r->gpu_profiling >= 2) {
            const char* name = renderer_bucket_scope_name(r, bucket);
            // A restarted pass has nothing bound: the next bucket binds again.
            if (name != scope && renderer_restart_pass_scope(r, name)) bound_row = RENDERER_NO_PIPELINE;
            // Compared by address, which works because the name cache returns the same string for
            // the same key. Neighbouring small buckets of one row thus share a scope.
            scope = name;
        }
        if (bucket->pipeline != bound_row || m->binding_id != bound_binding || m->ext_binding_id != bound_ext) {
            if (r->gpu_profiling == 1 && bucket->pipeline != bound_row)
                renderer_note_scope(r, renderer_row_scope_name(r, bucket->pipeline));
            ready = renderer_bind_instance_draw(r, bucket->pipeline, bucket->material);
            bound_row = bucket->pipeline;
            bound_binding = m->binding_id;
            bound_ext = m->ext_binding_id;
        } else if (ready && bucket->material != bound_material) {
            // Reached only after a successful bind of this same row, so the row is known to exist.
            renderer_apply_draw_params(renderer_pipeline_row(&r->pipelines, bucket->pipeline), m);
        }
        // Recorded on both paths, so a run of buckets with one material applies its draw
        // parameters once.
        bound_material = bucket->material;
        if (!ready) continue;
        const u32 base = bucket->first;
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(bucket->key2, bucket->count, bucket->key1, 0);
    }
}

void renderer_log_draw_stats(Renderer* r) {
    const RendererVisibility* v = r->visibility;
    const RendererDrawBuckets* b = &r->buckets;
    for (u32 k = 0; v && k < b->count; ++k) {
        const RendererDrawBucket* bucket = &b->buckets[v->bucket_order[k]];
        // Three indices make a triangle: 3000 indices are 1000 triangles, and 50 instances of them
        // count as 50000.
        const u64 per_instance = bucket->key2 / 3;
        const u64 triangles = per_instance * bucket->count;
        if (triangles < RENDERER_DRAW_STATS_MIN_TRIANGLES) continue;
        const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, bucket->pipeline);
        QV_INFO("rendering", RENDERER_MSG_DRAW_STATS, row ? row->name : "", bucket->pipeline, bucket->key1, bucket->order,
                bucket->extra_pass, per_instance, bucket->count, triangles);
    }
}

b32 renderer_transparent_reads_depth(Renderer* r) {
    const RendererVisibility* v = r->visibility;
    // Reads the draws in gathered order, as the answer does not depend on sorting. The first row
    // found to read depth settles it.
    for (u32 i = 0; v && i < v->transparent_count; ++i) {
        const RendererPipelineRecord* row = renderer_pipeline_row(&r->pipelines, v->transparent[i].pipeline_row);
        if (row && row->reads_scene_depth) return 1;
    }
    return 0;
}

// Draws the sorted instances one at a time and runs the transparent phase exactly once, either
// before the first draw with its own projection or after the loop.
void renderer_draw_transparent_instances(Renderer* r, const RendererFrameDesc* frame) {
    RendererVisibility* v = r->visibility;
    const u32 count = v ? v->transparent_count : 0;
    u64 bound_material = 0;
    u32 bound_row = 0xFFFFFFFFu;
    b32 ready = 0, phase_ran = 0;
    for (u32 i = 0; i < count; ++i) {
        const RendererTransparentDraw* d = &v->transparent[v->transparent_sorted[i]];
        // Sorting has put these draws last, so from the first one on, every later draw has the bit
        // set too.
        if (!phase_ran && (d->key >> 63)) {  // the projection-override draws come after the phase
            renderer_run_transparent_phase(r, frame);
            phase_ran = 1;
            bound_row = 0xFFFFFFFFu;  // the phase may have applied other pipelines
        }
        if (d->material != bound_material || d->pipeline_row != bound_row) {
            ready = renderer_bind_instance_draw(r, d->pipeline_row, d->material);
            bound_material = d->material;
            bound_row = d->pipeline_row;
        }
        if (!ready) continue;
        // The draw's place in sorted order behind the opaque indices: with a base of 500, the
        // third draw reads position 502. Each draw has a single instance, which keeps the
        // back-to-front order across different meshes.
        const u32 base = v->transparent_base + i;
        gpu_set_push_constants(&base, 4);
        gpu_draw_indexed(d->index_count, 1, d->first_index, 0);
    }
    // Covers frames with no instance that has its own projection, including those with no
    // transparent instances at all.
    if (!phase_ran) renderer_run_transparent_phase(r, frame);
}
