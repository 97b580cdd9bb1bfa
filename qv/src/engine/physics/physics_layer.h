// Collision layers: broad-phase snapshots of a set of bodies, sorted into the cells of a uniform
// grid and, inside each cell, by the lower x bound of their boxes. A layer is rebuilt from
// scratch, never updated in place, and only read afterwards (queries and pair enumeration may
// run on any number of lanes at once).
//
//   CollisionLayerDesc desc = {};
//   desc.bounds = {{-64, -64, -64}, {64, 64, 64}};
//   desc.cells[0] = 4; desc.cells[1] = 1; desc.cells[2] = 4;
//   CollisionLayer layer = {};
//   collision_layer_build(&layer, bodies, count, &desc, &frame_allocator);   // every lane
//   collision_layer_query_aabb(&box, &layer, query_filter, nullptr, on_hit, user);
//   collision_layer_pairs(&layer, on_pair, user);
//
// Buckets: one per grid cell, then the straddling bucket (boxes over several cells), then the
// invalid bucket (NaN boxes, never sorted, queried or paired). A one-cell grid has bucket 0 for
// every valid body and bucket 1 for the invalid ones.
#pragma once

#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

// Message texts of the collision layers.
#define PHYSICS_MSG_LAYER_TOO_MANY_BUCKETS "collision_layer_build: % buckets, a task takes at most 255 deps"
#define PHYSICS_MSG_LAYER_BAD_CELLS "collision_layer_alloc: cells[%] is %, must be >= 1"

// Fixes a layer's grid. Zero cell counts mean 1 (see collision_layer_desc_defaults).
struct CollisionLayerDesc {
    aabb bounds;   // the grid's extent; its min is the origin
    i32 cells[3];  // cells per axis; 0 = 1
};

// {min.y, min.z, -max.y, -max.z} of a box: y and z overlap in one four-wide comparison.
struct alignas(16) CollisionLayerYZ {
    f32 v[4];
};

// One node of a bucket's implicit search tree (heap layout, in-order = sorted order).
struct CollisionLayerNode {
    f32 min_x;
    f32 max_x;
    f32 subtree_max_x;  // largest max_x in the node's subtree
    i32 position;       // bucket-relative slot of the node's body
};

// The layer; every array comes from the allocator given to the build and lives until its owner
// resets that memory.
struct CollisionLayer {
    i32* bucket_start;             // per bucket, its first slot
    i32* bucket_len;               // per bucket, its bodies
    f32* min_x;                    // per slot
    f32* max_x;                    // per slot
    CollisionLayerYZ* yz;          // per slot
    CollisionLayerNode* tree;      // per slot: the nodes of each sortable bucket's tree
    ColliderBody* bodies;          // per slot: the snapshot of the body
    i32* source_index;             // per slot: index of the body in the build's input array
    u64* filter;                   // per slot: packed filter (mask low, category high)
    i32* group;                    // per slot: the filter's group
    u32 has_groups;                // 1 when any body has a non-zero group
    i32 body_count;
    i32 bucket_count;
    i32 cell_count;
    vec3 origin;
    vec3 cell_size;
    i32 cells[3];
    i32 outside_count;  // bodies whose finite box leaves the grid; counted only with lane checks on
};

// A layer's grid without its bodies.
struct CollisionLayerGrid {
    vec3 origin;
    vec3 cell_size;
    i32 cells[3];
    i32 cell_count;
};

// State passed between the five build steps (scratch memory of one build).
struct CollisionLayerBuild {
    CollisionLayer* layer;
    const ColliderBody* bodies;
    i32 count;
    i32* slot;           // per input body: its bucket, after the counts step its destination slot
    f32* min_x;          // per input body
    f32* max_x;          // per input body
    aabb* boxes;         // per input body: its world box
    i32* counters;       // per bucket
    const aabb* caller_boxes;  // null: the bounds step computes the boxes
};

// Resolves zero fields to their defaults (cells 0 -> 1).
CollisionLayerDesc collision_layer_desc_defaults(const CollisionLayerDesc* desc);

// Bodies per lane of a layer build started from a one-lane scope (bench_physics_module, the bare
// builds of 10,000 and 1,000 bodies, 1 lane against 16): a body's bounds, rank and place cost tens
// of nanoseconds, so fewer than this on a lane cost less than waking it.
#define PHYSICS_LAYER_MIN_BODIES_PER_LANE 2048

// Every lane of the scope calls it; only the main lane's arguments are read. Builds the layer
// completely and returns on each lane when every step has run. Not from a task or system body.
// From a one-lane scope it runs as a lane job of PHYSICS_LAYER_MIN_BODIES_PER_LANE bodies a lane.
void collision_layer_build(CollisionLayer* layer, const ColliderBody* bodies, i32 count,
                           const CollisionLayerDesc* desc, Allocator* allocator);

// For callers that run the steps themselves: alloc; bounds for every slice; counts once; rank for
// every slice; sort for every sortable bucket; gather for every slice, with a barrier between
// steps of different kinds. Steps of one kind may run concurrently.
CollisionLayerBuild* collision_layer_alloc(CollisionLayerBuild* out, CollisionLayer* layer, const ColliderBody* bodies,
                                           i32 count, const CollisionLayerDesc* desc, Allocator* allocator,
                                           Allocator* scratch);
void collision_layer_build_bounds(CollisionLayerBuild* build, u32 part, u32 parts);
void collision_layer_build_counts(CollisionLayerBuild* build);
void collision_layer_build_rank(CollisionLayerBuild* build, u32 part, u32 parts);
// Takes its temporary memory from the calling lane's scratch arena.
void collision_layer_build_sort(CollisionLayerBuild* build, i32 bucket);
void collision_layer_build_gather(CollisionLayerBuild* build, u32 part, u32 parts);

// The cell of one bound on one axis: floor((v - origin) * (1 / cell_size)) clamped in float to
// [0, cells - 1], then truncated (a NaN takes the last cell).
inline i32 collision_layer_axis_cell(f32 v, f32 origin, f32 cell_size, i32 cells) {
    const f32 c = __builtin_floorf((v - origin) * (1.0f / cell_size));
    const f32 top = (f32)(cells - 1);
    return (i32)(c >= 0.0f ? (c > top ? top : c) : (c < 0.0f ? 0.0f : top));
}
i32 collision_layer_bucket_of(const aabb* box, vec3 origin, vec3 cell_size, const i32 cells[3], i32 cell_count);
i32 collision_layer_grid_bucket_of(const CollisionLayerGrid* grid, const aabb* box);
CollisionLayerGrid collision_layer_grid(const CollisionLayer* layer);
CollisionLayerGrid collision_layer_grid_from_desc(const CollisionLayerDesc* desc);
i32 collision_layer_cell_index(const i32 cells[3], i32 ix, i32 iy, i32 iz);
i32 collision_layer_cell_count(const CollisionLayer* layer);
i32 collision_layer_bucket_count(i32 cell_count);
i32 collision_layer_sort_bucket_count(i32 cell_count);
// Fills one bucket's tree from its sorted input indices and propagates subtree_max_x; n 0 does nothing.
void collision_layer_bucket_tree_build(CollisionLayerNode* nodes, i32 n, const i32* sorted_source,
                                       const f32* min_x, const f32* max_x);
// The query form {max.y, max.z, -min.y, -min.z} of a stored yz item.
CollisionLayerYZ collision_layer_yz_query_form(CollisionLayerYZ yz);

// ---------------------------------------------------------------------------
// Queries and pairs

// A body a query must skip: its layer and its index in that layer's input array. A null layer
// excludes nothing.
struct CollisionLayerExclusion {
    const CollisionLayer* layer;
    i32 index;
};

struct CollisionLayerHit {
    i32 slot;
    i32 source_index;
    ColliderBody body;
};

// Body a comes from the first layer argument of the enumeration, body b from the second.
struct CollisionLayerPair {
    i32 slot_a;
    i32 slot_b;
    i32 index_a;
    i32 index_b;
    ColliderBody body_a;
    ColliderBody body_b;
    i32 bucket_a;
    i32 bucket_b;
    i32 task;
};

// Callbacks run on the calling lane; their results are ignored.
typedef i32 (*CollisionLayerHitFn)(const CollisionLayerHit* hit, void* user, u64 packed_query_filter,
                                   const CollisionLayerExclusion* exclusion);
typedef i32 (*CollisionLayerPairFn)(const CollisionLayerPair* pair, void* user);
// Non-zero leaves the body of the first layer with that input index out.
typedef i32 (*CollisionLayerSkipFn)(i32 index, void* user);

// query_filter: category in the low half, mask in the high half (a PhysicsFilter's first two
// fields read together); the query packs it. exclusion may be null. Nothing happens for an empty
// layer or a box with a NaN coordinate.
void collision_layer_query_aabb(const aabb* box, const CollisionLayer* layer, u64 query_filter,
                                const CollisionLayerExclusion* exclusion, CollisionLayerHitFn fn, void* user);
void collision_layer_overlap(const aabb* box, const CollisionLayer* layer, u64 query_filter, CollisionLayerHitFn fn,
                             void* user);
// Reports one stored body to a query callback unless the packed query filter or the exclusion
// rules it out.
void collision_layer_report(const CollisionLayer* layer, i32 slot, u64 packed_query_filter,
                            const CollisionLayerExclusion* exclusion, CollisionLayerHitFn fn, void* user);

// Pair task number of bucket i of a layer of cell_count cells against a one-cell layer.
i32 collision_layer_pair_task_index(i32 bucket, i32 cell_count);

void collision_layer_pairs(const CollisionLayer* layer, CollisionLayerPairFn fn, void* user);
// Both layers built on the same grid desc.
void collision_layer_pairs_between(const CollisionLayer* a, const CollisionLayer* b, CollisionLayerPairFn fn,
                                   void* user);
void collision_layer_bucket_pairs(const CollisionLayer* layer, i32 bucket, i32 task, CollisionLayerPairFn fn,
                                  void* user);
void collision_layer_bucket_pairs_task(const CollisionLayer* layer, i32 bucket, CollisionLayerPairFn fn, void* user);
void collision_layer_cross_pairs(const CollisionLayer* a, i32 bucket_a, const CollisionLayer* b, i32 bucket_b,
                                 i32 task, CollisionLayerPairFn fn, void* user);
void collision_layer_straddle_pairs(const CollisionLayer* layer, CollisionLayerPairFn fn, void* user);
// Every lane of the scope with its own first position (its lane index), the lane count as stride,
// and one shared claim counter and pass.
void collision_layer_straddle_pairs_lanes(const CollisionLayer* layer, u32 first, u32 stride, u64* claim_counter,
                                          u32 claim_pass, CollisionLayerPairFn fn, void* user);
// b is a one-cell layer; skip may be null.
void collision_layer_pairs_with_single(const CollisionLayer* a, const CollisionLayer* b, CollisionLayerSkipFn skip,
                                       CollisionLayerPairFn fn, void* user);
void collision_layer_bucket_pairs_with_single(const CollisionLayer* a, const CollisionLayer* b, i32 bucket,
                                              CollisionLayerSkipFn skip, CollisionLayerPairFn fn, void* user);
// One stored body of a against bucket 0 of b.
void collision_layer_query_body(const CollisionLayer* a, i32 slot, const CollisionLayer* b, i32 bucket, i32 task,
                                CollisionLayerPairFn fn, void* user);
// The filter rule between two stored bodies; a passing pair goes to fn.
void collision_layer_pair_test(const CollisionLayer* a, i32 slot_a, const CollisionLayer* b, i32 slot_b, i32 bucket_a,
                               i32 bucket_b, i32 task, CollisionLayerPairFn fn, void* user);
