// Collision layer build: bounds, counts, rank, sort and gather, run on every lane through the
// multicore task queue.
#include "qv/src/engine/physics/physics_layer.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/atomic.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/lane_job.h"
#include "qv/src/lib/multicore_runtime.h"
#include "qv/src/lib/radix_sort.h"
#include "qv/src/lib/text_encoding.h"
#include "qv/src/lib/thread_context.h"

// ---------------------------------------------------------------------------
// Grid

CollisionLayerDesc collision_layer_desc_defaults(const CollisionLayerDesc* desc) {
    // Works on a copy, so the caller's description keeps its zeros. A zero count becomes 1 because
    // the cell size is later found by dividing by it; a negative count trips the assert.
    CollisionLayerDesc d = *desc;
    for (i32 k = 0; k < 3; ++k) {
        QV_ASSERT_MSG(d.cells[k] >= 0, PHYSICS_MSG_LAYER_BAD_CELLS, k, d.cells[k]);
        if (d.cells[k] == 0) d.cells[k] = 1;
    }
    return d;
}

// The z index runs fastest and x slowest. With cells {2, 3, 4}, cell (1, 2, 3) gives (1 * 3 + 2) *
// 4 + 3 = 23, the last of 24.
i32 collision_layer_cell_index(const i32 cells[3], i32 ix, i32 iy, i32 iz) { return (ix * cells[1] + iy) * cells[2] + iz; }

// One bucket per cell, then one for boxes that span cells, then one for NaN boxes. 8 cells give 10
// buckets: 0 to 7 cells, 8 straddling, 9 invalid. With a single cell nothing can straddle, so
// bucket 0 takes every valid box and bucket 1 the invalid ones.
i32 collision_layer_bucket_count(i32 cell_count) { return cell_count < 2 ? 2 : cell_count + 2; }

// Every bucket but the last one, the invalid one, which has no usable order because its boxes hold
// NaN. Must stay one less than collision_layer_bucket_count.
i32 collision_layer_sort_bucket_count(i32 cell_count) { return cell_count < 2 ? 1 : cell_count + 1; }

i32 collision_layer_cell_count(const CollisionLayer* layer) { return layer->cell_count; }

i32 collision_layer_bucket_of(const aabb* box, vec3 origin, vec3 cell_size, const i32 cells[3], i32 cell_count) {
    // With one cell this is bucket 0, the cell itself, so the result is 0 whatever the axis loop
    // finds.
    const i32 straddle = cell_count < 2 ? 0 : cell_count;
    // Has to come before the axis loop: a NaN has no meaningful cell and must not reach the cell
    // computation. One NaN component in either corner is enough to send the box to the last
    // bucket.
    if (isnan(box->min.x) || isnan(box->min.y) || isnan(box->min.z) || isnan(box->max.x) || isnan(box->max.y) ||
        isnan(box->max.z))
        return cell_count < 2 ? 1 : cell_count + 1;
    i32 c[3];
    for (i32 k = 0; k < 3; ++k) {
        const f32 o = pv3_comp(origin, k), s = pv3_comp(cell_size, k);
        const i32 lo = collision_layer_axis_cell(pv3_comp(box->min, k), o, s, cells[k]);
        const i32 hi = collision_layer_axis_cell(pv3_comp(box->max, k), o, s, cells[k]);
        // One axis with different cells settles it. In a 2 x 1 x 1 grid, a box whose min.x falls
        // in cell 0 and max.x in cell 1 goes to bucket 2, the straddle bucket.
        if (lo != hi) return straddle;
        c[k] = lo;
    }
    return collision_layer_cell_index(cells, c[0], c[1], c[2]);
}

i32 collision_layer_grid_bucket_of(const CollisionLayerGrid* grid, const aabb* box) {
    return collision_layer_bucket_of(box, grid->origin, grid->cell_size, grid->cells, grid->cell_count);
}

static CollisionLayerGrid grid_of_desc(const CollisionLayerDesc* raw) {
    // Defaults come first, so the divisions below never see a zero cell count. Bounds of 0 to 8 on
    // x with 4 cells give a cell size of 2.
    const CollisionLayerDesc d = collision_layer_desc_defaults(raw);
    CollisionLayerGrid g = {};
    g.origin = d.bounds.min;
    const vec3 extent = pv3_sub(d.bounds.max, d.bounds.min);
    g.cell_size = pv3(extent.x / (f32)d.cells[0], extent.y / (f32)d.cells[1], extent.z / (f32)d.cells[2]);
    for (i32 k = 0; k < 3; ++k) g.cells[k] = d.cells[k];
    // The build accepts at most 254 cells, because the assert on sort buckets allows 255 and one
    // of those is the straddle bucket.
    g.cell_count = d.cells[0] * d.cells[1] * d.cells[2];
    return g;
}

CollisionLayerGrid collision_layer_grid_from_desc(const CollisionLayerDesc* desc) { return grid_of_desc(desc); }

// Copies the values the layer was built with, so a box classified through this grid gets the same
// bucket number the build would have given it.
CollisionLayerGrid collision_layer_grid(const CollisionLayer* layer) {
    CollisionLayerGrid g = {};
    g.origin = layer->origin;
    g.cell_size = layer->cell_size;
    for (i32 k = 0; k < 3; ++k) g.cells[k] = layer->cells[k];
    g.cell_count = layer->cell_count;
    return g;
}

CollisionLayerYZ collision_layer_yz_query_form(CollisionLayerYZ yz) {
    // Stored form is {min.y, min.z, -max.y, -max.z}; this returns {max.y, max.z, -min.y, -min.z}.
    // Two boxes overlap in y and z exactly when each stored component is <= the same component of
    // the other's query form. For y 1..3 and z 4..6, {1, 4, -3, -6} becomes {3, 6, -1, -4}.
    return CollisionLayerYZ{{-yz.v[2], -yz.v[3], -yz.v[0], -yz.v[1]}};
}

// ---------------------------------------------------------------------------
// The five steps

template <typename T>
static T* alloc_array(Allocator* a, i64 n, b32 zero) {
    // An empty array is a null pointer and the allocator is not called, so the per-body arrays of
    // a layer without bodies are all null.
    if (n <= 0) return nullptr;
    return (T*)a->alloc(a->user, (u64)n * sizeof(T), 16, zero);
}

CollisionLayerBuild* collision_layer_alloc(CollisionLayerBuild* out, CollisionLayer* layer, const ColliderBody* bodies,
                                           i32 count, const CollisionLayerDesc* desc, Allocator* allocator,
                                           Allocator* scratch) {
    // The layer's arrays come from allocator and stay with the layer; the working arrays in out
    // come from scratch and are needed only until the gather step ends.
    const CollisionLayerGrid g = grid_of_desc(desc);
    layer->origin = g.origin;
    layer->cell_size = g.cell_size;
    for (i32 k = 0; k < 3; ++k) layer->cells[k] = g.cells[k];
    layer->cell_count = g.cell_count;
    layer->body_count = count;
    layer->bucket_count = collision_layer_bucket_count(g.cell_count);
    layer->has_groups = 0;
    // Stays 0 when QV_LANE_CHECKS is off, since the bounds step counts outside boxes only under
    // that switch.
    layer->outside_count = 0;
    // Both bucket arrays are allocated zeroed even for count 0, so each bucket of an empty layer
    // reads as start 0, length 0.
    layer->bucket_start = alloc_array<i32>(allocator, layer->bucket_count, 1);
    layer->bucket_len = alloc_array<i32>(allocator, layer->bucket_count, 1);
    layer->min_x = alloc_array<f32>(allocator, count, 0);
    layer->max_x = alloc_array<f32>(allocator, count, 0);
    layer->yz = alloc_array<CollisionLayerYZ>(allocator, count, 0);
    layer->tree = alloc_array<CollisionLayerNode>(allocator, count, 0);
    layer->bodies = alloc_array<ColliderBody>(allocator, count, 0);
    layer->source_index = alloc_array<i32>(allocator, count, 0);
    layer->filter = alloc_array<u64>(allocator, count, 0);
    layer->group = alloc_array<i32>(allocator, count, 0);

    // Leaves caller_boxes null, which makes the bounds step compute boxes from the colliders.
    // Ready-made boxes therefore have to be set after this call.
    memset(out, 0, sizeof(*out));
    out->layer = layer;
    out->bodies = bodies;
    out->count = count;
    if (count > 0) {
        out->slot = alloc_array<i32>(scratch, count, 0);
        out->min_x = alloc_array<f32>(scratch, count, 0);
        out->max_x = alloc_array<f32>(scratch, count, 0);
        out->boxes = alloc_array<aabb>(scratch, count, 0);
        out->counters = alloc_array<i32>(scratch, layer->bucket_count, 1);
    }
    return out;
}

void collision_layer_build_bounds(CollisionLayerBuild* build, u32 part, u32 parts) {
    CollisionLayer* layer = build->layer;
    // Each part writes only the elements of its own slice, so parts can run at the same time
    // without locking. All of them must finish before the counts step, which reads every slot.
    const LaneRange r = lane_slice(part, parts, (u32)build->count);
    const vec3 grid_max = pv3_add(layer->origin, pv3_mul(layer->cell_size, pv3((f32)layer->cells[0],
                                                                                (f32)layer->cells[1],
                                                                                (f32)layer->cells[2])));
    // grid_max is read only by the check below, so a build without QV_LANE_CHECKS would otherwise
    // have an unused variable.
    QV_UNUSED(grid_max);
    for (u32 i = r.min; i < r.max; ++i) {
        aabb box;
        if (build->caller_boxes) {
            box = build->caller_boxes[i];
        } else {
            const ColliderBody& b = build->bodies[i];
            collider_compute_aabb(&box, &b.collider, b.pos, b.rot, b.scale);
        }
        build->boxes[i] = box;
        build->min_x[i] = box.min.x;
        build->max_x[i] = box.max.x;
        // At this stage slot holds a bucket number; the counts step replaces it with the body's
        // position in the layer.
        build->slot[i] = collision_layer_bucket_of(&box, layer->origin, layer->cell_size, layer->cells,
                                                   layer->cell_count);
#if QV_LANE_CHECKS
        const b32 nan = isnan(box.min.x) || isnan(box.min.y) || isnan(box.min.z) || isnan(box.max.x) ||
                        isnan(box.max.y) || isnan(box.max.z);
        const b32 outside = box.min.x < layer->origin.x || box.min.y < layer->origin.y ||
                            box.min.z < layer->origin.z || box.max.x > grid_max.x || box.max.y > grid_max.y ||
                            box.max.z > grid_max.z;
        // Atomic because all parts share this counter. NaN boxes are left out, as they already
        // have a bucket of their own.
        if (!nan && outside) atomic_fetch_add(&layer->outside_count, 1);
#endif
    }
}

// Turns bucket numbers into positions with a prefix sum, in one task because each start depends on
// all earlier buckets. Slots {1, 0, 1, 0} give lengths 2 and 2, starts 0 and 2, and final slots
// {2, 0, 3, 1}. It overwrites its own input, so it may run only once after each bounds step.
void collision_layer_build_counts(CollisionLayerBuild* build) {
    CollisionLayer* layer = build->layer;
    const i32 buckets = layer->bucket_count;
    i32* counters = build->counters;
    memset(counters, 0, sizeof(i32) * (size_t)buckets);
    for (i32 i = 0; i < build->count; ++i) counters[build->slot[i]] += 1;
    i32 sum = 0;
    for (i32 b = 0; b < buckets; ++b) {
        layer->bucket_start[b] = sum;
        layer->bucket_len[b] = counters[b];
        sum += counters[b];
        // Reset here because the second pass reuses the counter as the number of bodies already
        // placed in the bucket.
        counters[b] = 0;
    }
    // A stable counting sort: inside a bucket the bodies keep their input order.
    for (i32 i = 0; i < build->count; ++i) {
        const i32 b = build->slot[i];
        build->slot[i] = layer->bucket_start[b] + counters[b]++;
    }
}

void collision_layer_build_rank(CollisionLayerBuild* build, u32 part, u32 parts) {
    const LaneRange r = lane_slice(part, parts, (u32)build->count);
    // Inverts slot, from body-to-position into position-to-body: slots {2, 0, 3, 1} give
    // source_index {1, 3, 0, 2}. Positions are distinct, so parts never write the same element
    // although their writes are scattered over the whole array.
    for (u32 i = r.min; i < r.max; ++i) build->layer->source_index[build->slot[i]] = (i32)i;
}

// Fills an implicit tree, where node k has children 2k + 1 and 2k + 2, by visiting it in order and
// handing out sorted ranks as it goes. For n = 4 the visit is 3, 1, 0, 2, so the root gets rank 2.
// Returns the next unused rank; depth grows with log2 of n.
static i32 tree_fill(CollisionLayerNode* nodes, i32 n, i32 k, i32 next, const i32* sorted, const f32* min_x,
                     const f32* max_x) {
    if (k >= n) return next;
    next = tree_fill(nodes, n, 2 * k + 1, next, sorted, min_x, max_x);
    const i32 src = sorted[next];
    // The subtree maximum starts as the body's own max_x and is widened later. The stored rank
    // counts from the start of the bucket, not of the layer.
    nodes[k] = CollisionLayerNode{min_x[src], max_x[src], max_x[src], next};
    return tree_fill(nodes, n, 2 * k + 2, next + 1, sorted, min_x, max_x);
}

// sorted_source must already be ascending in min_x; only then does a left subtree hold smaller or
// equal min_x values and a right subtree larger or equal ones.
void collision_layer_bucket_tree_build(CollisionLayerNode* nodes, i32 n, const i32* sorted_source, const f32* min_x,
                                       const f32* max_x) {
    if (n <= 0) return;
    tree_fill(nodes, n, 0, 0, sorted_source, min_x, max_x);
    // A child's index is above its parent's, so walking backwards completes each node's maximum
    // before it is passed up. With max_x of 5, 9 and 2 in nodes 0, 1 and 2, the root ends at 9.
    for (i32 k = n - 1; k >= 1; --k) {
        CollisionLayerNode* parent = &nodes[(k - 1) / 2];
        parent->subtree_max_x = fmaxf(parent->subtree_max_x, nodes[k].subtree_max_x);
    }
}

// Sorts one bucket's slice of source_index by min_x and builds its tree. Buckets cover disjoint
// ranges, so different buckets can be sorted in parallel once every rank part is done.
void collision_layer_build_sort(CollisionLayerBuild* build, i32 bucket) {
    CollisionLayer* layer = build->layer;
    const i32 n = layer->bucket_len[bucket];
    const i32 s = layer->bucket_start[bucket];
    if (n == 0) return;
    i32* src = layer->source_index + s;
    // A single body needs no sorting, but it still gets its one-node tree below.
    if (n >= 2) {
        ScratchScope scratch;
        tctx_scratch_begin(&scratch, nullptr);
        Allocator* a = &scratch.allocator;
        u32* keys = alloc_array<u32>(a, n, 0);
        u32* payload = alloc_array<u32>(a, n, 0);
        u32* tmp_keys = alloc_array<u32>(a, n, 0);
        u32* tmp_payload = alloc_array<u32>(a, n, 0);
        for (i32 k = 0; k < n; ++k) {
            // The radix sort compares unsigned integers, so min_x is first mapped to a u32 key;
            // the payload carries the body's input index along.
            keys[k] = physics_float_sort_key(build->min_x[src[k]]);
            payload[k] = (u32)src[k];
        }
        RadixSortDesc desc = {};
        desc.digit_bits = 8;
        const RadixSortResult r = radix_sort_desc_u32(keys, payload, tmp_keys, tmp_payload, (u32)n, &desc);
        // The sorted data is read through the result, which says which buffer holds it, and copied
        // out before the scratch memory is released.
        memcpy(src, r.payload, sizeof(i32) * (size_t)n);
        tctx_temp_end(&scratch.temp);
    }
    collision_layer_bucket_tree_build(layer->tree + s, n, src, build->min_x, build->max_x);
}

void collision_layer_build_gather(CollisionLayerBuild* build, u32 part, u32 parts) {
    CollisionLayer* layer = build->layer;
    const LaneRange r = lane_slice(part, parts, (u32)build->count);
    // The invalid bucket is last and never sorted: its tree nodes are cleared here so that a
    // layer's bytes depend only on its input.
    const i32 invalid = layer->bucket_count - 1;
    const u32 invalid_start = (u32)layer->bucket_start[invalid];
    b32 groups = 0;
    for (u32 j = r.min; j < r.max; ++j) {
        // j is the final position and i the body's input index. This is why gather waits for every
        // sort: until then source_index can still change inside a bucket.
        const i32 i = layer->source_index[j];
        const aabb& box = build->boxes[i];
        const ColliderBody& body = build->bodies[i];
        layer->min_x[j] = box.min.x;
        layer->max_x[j] = box.max.x;
        // The maxima are negated so that one <= per component tests both ends of y and z against
        // the query form.
        layer->yz[j] = CollisionLayerYZ{{box.min.y, box.min.z, -box.max.y, -box.max.z}};
        layer->bodies[j] = body;
        layer->filter[j] = physics_filter_pack(body.filter.category, body.filter.mask);
        layer->group[j] = body.filter.group;
        groups |= body.filter.group != 0;
        if (j >= invalid_start) layer->tree[j] = CollisionLayerNode{};
    }
    // Parts only ever write 1 and the allocation step wrote 0, so the result does not depend on
    // which part stores first.
    if (groups) atomic_store_relaxed(&layer->has_groups, 1u);
}

// ---------------------------------------------------------------------------
// The all-lane build

struct LayerSliceTask {
    CollisionLayerBuild* build;
    u32 part;
    u32 parts;
};

struct LayerSortTask {
    CollisionLayerBuild* build;
    i32 bucket;
};

// Lives in the same arena scope that it records, so ending that scope also frees this struct, the
// queue and the working arrays. Nothing in it may be read afterwards.
struct LayerBuildContext {
    TempScope scope;
    Allocator scratch;
    CollisionLayerBuild build;
    MCRTaskQueue queue;
    u32 lanes;  // lanes of the scope that built it
};

// The process-wide build slot, and how many lanes have taken the current build from it: the main
// lane waits for every lane of the previous build before it clears the slot, so a lane that is
// slow to look can never pick up the next build's context instead of its own.
static LayerBuildContext* g_layer_build;
static u32 g_layer_build_taken;
static u32 g_layer_build_expected;

static void task_bounds(void* user) {
    LayerSliceTask* t = (LayerSliceTask*)user;
    collision_layer_build_bounds(t->build, t->part, t->parts);
}
static void task_counts(void* user) { collision_layer_build_counts((CollisionLayerBuild*)user); }
static void task_rank(void* user) {
    LayerSliceTask* t = (LayerSliceTask*)user;
    collision_layer_build_rank(t->build, t->part, t->parts);
}
static void task_sort(void* user) {
    LayerSortTask* t = (LayerSortTask*)user;
    collision_layer_build_sort(t->build, t->bucket);
}
static void task_gather(void* user) {
    LayerSliceTask* t = (LayerSliceTask*)user;
    collision_layer_build_gather(t->build, t->part, t->parts);
}

static LayerSliceTask* slice_tasks(Allocator* a, CollisionLayerBuild* build, u32 lanes) {
    LayerSliceTask* t = alloc_array<LayerSliceTask>(a, lanes, 1);
    // The queue is given pointers to these elements, so the array has to stay alive until the
    // tasks have run.
    for (u32 l = 0; l < lanes; ++l) t[l] = LayerSliceTask{build, l, lanes};
    return t;
}

static void queue_build_tasks(LayerBuildContext* c, u32 lanes) {
    Allocator* a = &c->scratch;
    CollisionLayerBuild* build = &c->build;
    const i32 sorts = collision_layer_sort_bucket_count(build->layer->cell_count);
    // The tasks number 3 * lanes for bounds, rank and gather, one for counts and bucket_count - 1
    // sorts, so this leaves room for 4 more. With 4 lanes and 8 cells that is 22 tasks in a queue
    // of 26.
    mcr_queue_create(&c->queue, a, (u32)build->layer->bucket_count + 4 + 3 * lanes);
    MCRTaskHandle* bounds = alloc_array<MCRTaskHandle>(a, lanes, 0);
    MCRTaskHandle* ranks = alloc_array<MCRTaskHandle>(a, lanes, 0);
    LayerSliceTask* bounds_args = slice_tasks(a, build, lanes);
    LayerSliceTask* rank_args = slice_tasks(a, build, lanes);
    LayerSliceTask* gather_args = slice_tasks(a, build, lanes);
    for (u32 l = 0; l < lanes; ++l) bounds[l] = mcr_queue_add(&c->queue, task_bounds, &bounds_args[l], nullptr, 0);
    const MCRTaskHandle counts = mcr_queue_add(&c->queue, task_counts, build, bounds, lanes);
    for (u32 l = 0; l < lanes; ++l) ranks[l] = mcr_queue_add(&c->queue, task_rank, &rank_args[l], &counts, 1);
    // A gather task waits for every sort task, and a dependency count is one byte wide.
    QV_ASSERT_MSG(sorts <= 255, PHYSICS_MSG_LAYER_TOO_MANY_BUCKETS, sorts);
    MCRTaskHandle* sort_handles = alloc_array<MCRTaskHandle>(a, sorts, 0);
    LayerSortTask* sort_args = alloc_array<LayerSortTask>(a, sorts, 1);
    for (i32 b = 0; b < sorts; ++b) {
        sort_args[b] = LayerSortTask{build, b};
        // Each sort waits for all rank tasks, since any slice of bodies may contain members of
        // this bucket.
        sort_handles[b] = mcr_queue_add(&c->queue, task_sort, &sort_args[b], ranks, lanes);
    }
    for (u32 l = 0; l < lanes; ++l)
        mcr_queue_add(&c->queue, task_gather, &gather_args[l], sort_handles, (u32)sorts);
}

// The same five steps in the same order on one thread, with part 0 of 1 covering all bodies. The
// bucket limit is asserted here too, so a grid does not pass or fail depending on the number of
// lanes.
static void run_steps_inline(CollisionLayerBuild* build) {
    collision_layer_build_bounds(build, 0, 1);
    collision_layer_build_counts(build);
    collision_layer_build_rank(build, 0, 1);
    const i32 sorts = collision_layer_sort_bucket_count(build->layer->cell_count);
    QV_ASSERT_MSG(sorts <= 255, PHYSICS_MSG_LAYER_TOO_MANY_BUCKETS, sorts);
    for (i32 b = 0; b < sorts; ++b) collision_layer_build_sort(build, b);
    collision_layer_build_gather(build, 0, 1);
}

namespace {

struct LayerBuildJob {
    CollisionLayer* layer;
    const ColliderBody* bodies;
    i32 count;
    const CollisionLayerDesc* desc;
    Allocator* allocator;
};

// Every lane of the build's job.
void layer_build_job(void* user) {
    const LayerBuildJob* job = (const LayerBuildJob*)user;
    CollisionLayer* layer = job->layer;
    const ColliderBody* bodies = job->bodies;
    const i32 count = job->count;
    const CollisionLayerDesc* desc = job->desc;
    Allocator* allocator = job->allocator;
    ThreadContext* ctx = tctx_get();
    // A thread without a context counts as the main lane of a one-lane scope.
    const b32 main_lane = !ctx || ctx->lane == 0;
    const u32 lanes = ctx ? ctx->lane_count : 1;
    LayerBuildContext* mine = nullptr;
    if (main_lane) {
        while (atomic_load_acquire(&g_layer_build_taken) != g_layer_build_expected) cpu_pause();
        // Cleared before the lanes meet, so that after an empty build the other lanes find null
        // and skip the queue.
        atomic_store_release(&g_layer_build, (LayerBuildContext*)nullptr);
        atomic_store_release(&g_layer_build_taken, 0u);
        // The main lane uses its own pointer and is not counted. Each other lane adds one even
        // when it finds null, so the total is also reached for an empty build.
        g_layer_build_expected = lanes - 1;

        Arena* arena = ctx ? ctx->temp[0] : tctx_fallback_arena();
        TempScope scope;
        // Opened before the first allocation, so that ending it releases everything this build
        // takes from the arena.
        arena_temp_begin(&scope, arena);
        Allocator scratch;
        arena_allocator(&scratch, arena);
        mine = (LayerBuildContext*)scratch.alloc(scratch.user, sizeof(LayerBuildContext), 16, 1);
        mine->scope = scope;
        mine->scratch = scratch;
        mine->lanes = lanes;
        collision_layer_alloc(&mine->build, layer, bodies, count, desc, allocator, &mine->scratch);
        // The layer has already been set up with empty buckets, so only the scratch memory is left
        // to release.
        if (count == 0) {
            tctx_temp_end(&scope);
            mine = nullptr;
        } else if (ctx) {
            queue_build_tasks(mine, lanes);
            // Published only once the queue is complete; the release store pairs with the acquire
            // load of the other lanes, which then see all of the context.
            atomic_store_release(&g_layer_build, mine);
        }
    }
    if (!ctx) {
        if (mine) {
            run_steps_inline(&mine->build);
            tctx_temp_end(&mine->scope);
        }
        return;
    }
    // Keeps the other lanes from reading the slot before the main lane has either published the
    // context or left it null.
    lane_sync(ctx, __FILE__, __LINE__);
    LayerBuildContext* c = main_lane ? mine : atomic_load_acquire(&g_layer_build);
    // Must follow the load: once the last lane has counted itself, the main lane is free to clear
    // the slot for the next build.
    if (!main_lane) atomic_fetch_add(&g_layer_build_taken, 1u);
    if (c) mcr_queue_process(&c->queue);
    if (main_lane && c) tctx_temp_end(&c->scope);
}

}  // namespace

void collision_layer_build(CollisionLayer* layer, const ColliderBody* bodies, i32 count,
                           const CollisionLayerDesc* desc, Allocator* allocator) {
    LayerBuildJob job = {layer, bodies, count, desc, allocator};
    // Only the main lane's arguments count: a scope of several lanes builds on all of them, as it
    // always has; a one-lane scope asks for as many as the bodies need.
    const ThreadContext* ctx = tctx_get();
    // A negative count is raised to 0 before the cast, as -1 would otherwise turn into a huge
    // unsigned body count and ask for far too many lanes.
    const u32 width = ctx && ctx->lane_count > 1
                          ? ctx->lane_count
                          : lane_job_width((u64)(count > 0 ? count : 0), PHYSICS_LAYER_MIN_BODIES_PER_LANE);
    lane_job_run(width, layer_build_job, &job);
}
