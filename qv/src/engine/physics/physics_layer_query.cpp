// Collision layer queries and pair enumeration: read-only, callable on any number of lanes.
#include <math.h>

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/lane_claim.h"

// A tree over at most 2^31 - 1 bodies is never deeper than 31 levels.
#define LAYER_TREE_STACK 32

// The negated halves turn "upper bound >= query lower bound" into a <= as well. Touching counts: a
// body with y from 1 to 2 against a query from 2 to 5 gives 1 <= 5 and -2 <= -2.
static inline b32 yz_within(const CollisionLayerYZ& body, const CollisionLayerYZ& form) {
    return body.v[0] <= form.v[0] && body.v[1] <= form.v[1] && body.v[2] <= form.v[2] && body.v[3] <= form.v[3];
}

// ---------------------------------------------------------------------------
// Bucket search: bodies of one bucket whose closed x interval meets [qmin, qmax] and whose y-z
// item lies within the query form. visit(slot) is called once per such body.

template <typename Visit>
static void bucket_search(const CollisionLayer* layer, i32 bucket, f32 qmin, f32 qmax, const CollisionLayerYZ& form,
                          Visit&& visit) {
    const i32 n = layer->bucket_len[bucket];
    if (n == 0) return;
    const i32 s = layer->bucket_start[bucket];
    const f32* min_x = layer->min_x + s;
    // 1. Bodies starting inside the interval.
    i32 lo = 0, hi = n;
    // lo ends at the first slot with min_x >= qmin, or at n if there is none. A body starting
    // exactly at qmin therefore belongs to this scan, and the tree walk below leaves it out.
    while (lo < hi) {
        const i32 mid = (lo + hi) / 2;
        if (qmin > min_x[mid]) lo = mid + 1;
        else hi = mid;
    }
    for (i32 p = lo; p < n && min_x[p] <= qmax; ++p)
        if (yz_within(layer->yz[s + p], form)) visit(s + p);
    // 2. Bodies starting left of the interval and reaching into it.
    const CollisionLayerNode* tree = layer->tree + s;
    // In-order walk without recursion: state 0 enters a node and goes left, state 1 tests it and
    // goes right, state 2 leaves it. With x intervals 0..5, 1..2 and 3..4 and a query of 1.5..3,
    // the scan reports the third body and this walk the first two.
    struct Entry {
        i32 node;
        i32 state;
    } stack[LAYER_TREE_STACK];
    i32 top = 0;
    stack[top++] = Entry{0, 0};
    while (top > 0) {
        Entry& e = stack[top - 1];
        const i32 k = e.node;
        if (e.state == 0) {
            // Past the last node, or a subtree whose bodies end left of qmin.
            if (k > n - 1 || qmin > tree[k].subtree_max_x) {
                --top;
                continue;
            }
            e.state = 1;
            if (top < LAYER_TREE_STACK) stack[top++] = Entry{2 * k + 1, 0};
        } else if (e.state == 1) {
            const CollisionLayerNode& node = tree[k];
            // By the sorted order the right subtree starts right of qmin too, and the scan has
            // dealt with those bodies.
            if (qmin < node.min_x) {
                --top;
                continue;
            }
            // The strict test on min_x keeps a body that starts exactly at qmin from being
            // reported twice.
            if (qmin > node.min_x && qmin <= node.max_x) {
                const i32 slot = s + node.position;
                if (yz_within(layer->yz[slot], form)) visit(slot);
            }
            e.state = 2;
            if (top < LAYER_TREE_STACK) stack[top++] = Entry{2 * k + 2, 0};
        } else {
            --top;
        }
    }
}

// ---------------------------------------------------------------------------
// Queries

static inline b32 box_has_nan(const aabb* b) {
    return isnan(b->min.x) || isnan(b->min.y) || isnan(b->min.z) || isnan(b->max.x) || isnan(b->max.y) ||
           isnan(b->max.z);
}

void collision_layer_report(const CollisionLayer* layer, i32 slot, u64 packed_query_filter,
                            const CollisionLayerExclusion* exclusion, CollisionLayerHitFn fn, void* user) {
    if (!physics_filter_packed_accept(layer->filter[slot], packed_query_filter)) return;
    // Two layers can hold the same input index, so the layer must match too.
    if (exclusion && exclusion->layer == layer && exclusion->index == layer->source_index[slot]) return;
    CollisionLayerHit hit;
    hit.slot = slot;
    hit.source_index = layer->source_index[slot];
    hit.body = layer->bodies[slot];
    fn(&hit, user, packed_query_filter, exclusion);
}

void collision_layer_query_aabb(const aabb* box, const CollisionLayer* layer, u64 query_filter,
                                const CollisionLayerExclusion* exclusion, CollisionLayerHitFn fn, void* user) {
    if (layer->body_count <= 0 || box_has_nan(box)) return;
    i32 lo[3], hi[3];
    for (i32 k = 0; k < 3; ++k) {
        const f32 o = pv3_comp(layer->origin, k), size = pv3_comp(layer->cell_size, k);
        // Both ends clamp to the grid, so a box outside it still searches the border cells. With
        // origin -64 and cell size 32, x from -40 to 10 gives floor(0.75) = 0 and floor(2.31) = 2,
        // hence cells 0 to 2.
        lo[k] = collision_layer_axis_cell(pv3_comp(box->min, k), o, size, layer->cells[k]);
        hi[k] = collision_layer_axis_cell(pv3_comp(box->max, k), o, size, layer->cells[k]);
    }
    const u64 packed = physics_filter_pack_raw(query_filter);
    const CollisionLayerYZ form = {{box->max.y, box->max.z, -box->min.y, -box->min.z}};
    auto visit = [&](i32 slot) { collision_layer_report(layer, slot, packed, exclusion, fn, user); };
    for (i32 ix = lo[0]; ix <= hi[0]; ++ix)
        for (i32 iy = lo[1]; iy <= hi[1]; ++iy)
            for (i32 iz = lo[2]; iz <= hi[2]; ++iz)
                bucket_search(layer, collision_layer_cell_index(layer->cells, ix, iy, iz), box->min.x, box->max.x,
                              form, visit);
    // In a one-cell grid bucket 1 holds the invalid bodies, not straddling ones, so it must stay
    // out of the search.
    if (layer->cell_count >= 2) bucket_search(layer, layer->cell_count, box->min.x, box->max.x, form, visit);
}

void collision_layer_overlap(const aabb* box, const CollisionLayer* layer, u64 query_filter, CollisionLayerHitFn fn,
                             void* user) {
    const CollisionLayerExclusion none = {};
    collision_layer_query_aabb(box, layer, query_filter, &none, fn, user);
}

// ---------------------------------------------------------------------------
// Pairs

void collision_layer_pair_test(const CollisionLayer* a, i32 slot_a, const CollisionLayer* b, i32 slot_b, i32 bucket_a,
                               i32 bucket_b, i32 task, CollisionLayerPairFn fn, void* user) {
    const b32 use_groups = a->has_groups || b->has_groups;
    if (!physics_filter_packed_test(a->filter[slot_a], a->group[slot_a], b->filter[slot_b], b->group[slot_b],
                                    use_groups))
        return;
    // The record lives on this stack frame, as a query's hit does, so a callback that keeps it
    // must copy it.
    CollisionLayerPair pair;
    pair.slot_a = slot_a;
    pair.slot_b = slot_b;
    pair.index_a = a->source_index[slot_a];
    pair.index_b = b->source_index[slot_b];
    pair.body_a = a->bodies[slot_a];
    pair.body_b = b->bodies[slot_b];
    pair.bucket_a = bucket_a;
    pair.bucket_b = bucket_b;
    pair.task = task;
    fn(&pair, user);
}

// The inside-bucket sweep for one position i of the bucket.
static inline void sweep_from(const CollisionLayer* layer, i32 bucket, i32 s, i32 n, i32 i, i32 task,
                              CollisionLayerPairFn fn, void* user) {
    // Later slots start no further left than i, so x overlap comes down to min_x[j] <= max_x[i]
    // and the first miss ends the run. Looking only at j > i reports a pair once, with the lower
    // slot as body a.
    const f32 max_x = layer->max_x[s + i];
    const CollisionLayerYZ form = collision_layer_yz_query_form(layer->yz[s + i]);
    for (i32 j = i + 1; j < n && layer->min_x[s + j] <= max_x; ++j)
        if (yz_within(layer->yz[s + j], form))
            collision_layer_pair_test(layer, s + i, layer, s + j, bucket, bucket, task, fn, user);
}

void collision_layer_bucket_pairs(const CollisionLayer* layer, i32 bucket, i32 task, CollisionLayerPairFn fn,
                                  void* user) {
    const i32 n = layer->bucket_len[bucket];
    const i32 s = layer->bucket_start[bucket];
    for (i32 i = 0; i < n - 1; ++i) sweep_from(layer, bucket, s, n, i, task, fn, user);
}

void collision_layer_bucket_pairs_task(const CollisionLayer* layer, i32 bucket, CollisionLayerPairFn fn, void* user) {
    collision_layer_bucket_pairs(layer, bucket, bucket, fn, user);
}

// Two sweeps split the pairs by which body starts first. A at 0..4 and B at 0..2 meet in pass 1,
// which takes equal starts; pass 2 wants A's start strictly greater and skips them. Both passes
// report A's body first.
void collision_layer_cross_pairs(const CollisionLayer* a, i32 bucket_a, const CollisionLayer* b, i32 bucket_b,
                                 i32 task, CollisionLayerPairFn fn, void* user) {
    const i32 na = a->bucket_len[bucket_a], sa = a->bucket_start[bucket_a];
    const i32 nb = b->bucket_len[bucket_b], sb = b->bucket_start[bucket_b];
    // Pass 1: B's bodies that start at or after A's body.
    i32 cursor = 0;
    // min_x rises along A, so cursor need not go back; once it reaches nb, no later body of A has
    // a partner in this pass.
    for (i32 i = 0; i < na && cursor < nb; ++i) {
        const f32 amin = a->min_x[sa + i], amax = a->max_x[sa + i];
        while (cursor < nb && b->min_x[sb + cursor] < amin) ++cursor;
        const CollisionLayerYZ form = collision_layer_yz_query_form(a->yz[sa + i]);
        for (i32 j = cursor; j < nb && b->min_x[sb + j] <= amax; ++j)
            if (yz_within(b->yz[sb + j], form))
                collision_layer_pair_test(a, sa + i, b, sb + j, bucket_a, bucket_b, task, fn, user);
    }
    // Pass 2: A's bodies that start strictly after B's body.
    cursor = 0;
    for (i32 j = 0; j < nb && cursor < na; ++j) {
        const f32 bmin = b->min_x[sb + j], bmax = b->max_x[sb + j];
        while (cursor < na && a->min_x[sa + cursor] <= bmin) ++cursor;
        const CollisionLayerYZ form = collision_layer_yz_query_form(b->yz[sb + j]);
        for (i32 i = cursor; i < na && a->min_x[sa + i] <= bmax; ++i)
            if (yz_within(a->yz[sa + i], form))
                collision_layer_pair_test(a, sa + i, b, sb + j, bucket_a, bucket_b, task, fn, user);
    }
}

void collision_layer_pairs(const CollisionLayer* layer, CollisionLayerPairFn fn, void* user) {
    if (layer->body_count <= 0) return;
    const i32 c = layer->cell_count;
    const i32 last = c >= 2 ? c : 0;
    // Boxes lying inside different cells cannot overlap, so cells are paired only with themselves
    // and with the straddling bucket. With 4 cells, tasks 0 to 4 are the buckets themselves and 5
    // to 8 each cell against the straddling bucket.
    for (i32 b = 0; b <= last; ++b) collision_layer_bucket_pairs(layer, b, b, fn, user);
    if (c >= 2)
        for (i32 i = 0; i < c; ++i) collision_layer_cross_pairs(layer, i, layer, c, c + 1 + i, fn, user);
}

void collision_layer_pairs_between(const CollisionLayer* a, const CollisionLayer* b, CollisionLayerPairFn fn,
                                   void* user) {
    if (a->body_count <= 0 || b->body_count <= 0) return;
    const i32 c = a->cell_count;
    const i32 last = c >= 2 ? c : 0;
    // Bucket k has to be the same cell in both layers. With 4 cells the tasks are 0 to 4 for equal
    // buckets, 5 to 8 for a's straddling bucket against b's cells, and 9 to 12 for a's cells
    // against b's straddling bucket.
    for (i32 k = 0; k <= last; ++k) collision_layer_cross_pairs(a, k, b, k, k, fn, user);
    if (c > 1)
        for (i32 i = 0; i < c; ++i) collision_layer_cross_pairs(a, c, b, i, c + 1 + i, fn, user);
    if (b->cell_count >= 2)
        for (i32 j = 0; j < c; ++j) collision_layer_cross_pairs(a, j, b, b->cell_count, 2 * c + 1 + j, fn, user);
}

// Leaves out the pairs inside single cells, which collision_layer_bucket_pairs_task gives for
// cells 0 to c - 1. Task numbers agree with collision_layer_pairs.
void collision_layer_straddle_pairs(const CollisionLayer* layer, CollisionLayerPairFn fn, void* user) {
    const i32 c = layer->cell_count;
    if (c < 2 || layer->body_count <= 0) return;
    collision_layer_bucket_pairs(layer, c, c, fn, user);
    for (i32 i = 0; i < c; ++i) collision_layer_cross_pairs(layer, i, layer, c, c + 1 + i, fn, user);
}

void collision_layer_straddle_pairs_lanes(const CollisionLayer* layer, u32 first, u32 stride, u64* claim_counter,
                                          u32 claim_pass, CollisionLayerPairFn fn, void* user) {
    const i32 c = layer->cell_count;
    if (c < 2) return;
    const i32 m = layer->bucket_len[c], s = layer->bucket_start[c];
    // A pair is found from its lower position, so dealing out positions by stride repeats none.
    // With 10 bodies and 4 lanes, lane 1 takes positions 1 and 5; position 9 has nothing after it.
    for (i64 i = first; i < (i64)m - 1; i += stride) sweep_from(layer, c, s, m, (i32)i, c, fn, user);
    LaneClaim claim;
    lane_claim_begin(&claim, claim_counter, claim_pass, (u32)c, 1);
    LaneRange r;
    // Lanes share out the cells through the claim counter, so fn runs on several lanes at once and
    // user has to allow for that.
    while (lane_claim_next(&claim, &r))
        for (u32 i = r.min; i < r.max; ++i) collision_layer_cross_pairs(layer, (i32)i, layer, c, c + 1 + (i32)i, fn, user);
}

i32 collision_layer_pair_task_index(i32 bucket, i32 cell_count) {
    const i32 c = cell_count;
    if (c > 1 && bucket == c) return 3 * c;
    return c + (c < 2 ? 1 : c + 1) + bucket;
}

void collision_layer_query_body(const CollisionLayer* a, i32 slot, const CollisionLayer* b, i32 bucket, i32 task,
                                CollisionLayerPairFn fn, void* user) {
    // The stored bounds of a's body serve as the query box. bucket is only copied into the pair;
    // the search is in bucket 0 of b, where a one-cell layer keeps its valid bodies.
    const CollisionLayerYZ form = collision_layer_yz_query_form(a->yz[slot]);
    bucket_search(b, 0, a->min_x[slot], a->max_x[slot], form, [&](i32 slot_b) {
        collision_layer_pair_test(a, slot, b, slot_b, bucket, 0, task, fn, user);
    });
}

void collision_layer_bucket_pairs_with_single(const CollisionLayer* a, const CollisionLayer* b, i32 bucket,
                                              CollisionLayerSkipFn skip, CollisionLayerPairFn fn, void* user) {
    if (b->body_count <= 0) return;
    const i32 n = a->bucket_len[bucket], s = a->bucket_start[bucket];
    const i32 task = collision_layer_pair_task_index(bucket, a->cell_count);
    for (i32 k = 0; k < n; ++k) {
        // skip gets the input index, not the slot, and shares user with fn.
        if (skip && skip(a->source_index[s + k], user)) continue;
        collision_layer_query_body(a, s + k, b, bucket, task, fn, user);
    }
}

void collision_layer_pairs_with_single(const CollisionLayer* a, const CollisionLayer* b, CollisionLayerSkipFn skip,
                                       CollisionLayerPairFn fn, void* user) {
    if (a->body_count <= 0) return;
    const i32 sorts = collision_layer_sort_bucket_count(a->cell_count);
    for (i32 k = 0; k < sorts; ++k) collision_layer_bucket_pairs_with_single(a, b, k, skip, fn, user);
}
