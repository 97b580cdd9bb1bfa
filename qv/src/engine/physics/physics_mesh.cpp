/*
 * Bakes triangle lists into one relocatable blob and answers overlap, cast, contact, point and ray
 * queries against it. Baking drops unusable triangles, sorts the rest by smallest x through a
 * one-cell collision layer, and stores the bounds, interval tree, triangles and original numbers
 * as parallel arrays. Every query builds a box in the mesh's own space and hands
 * physics_mesh_collider_query a callback plus a state struct, in which the callback keeps the
 * nearest result so far. The subshape of a result is a slot in the sorted arrays, and
 * physics_mesh_source_index leads from it back to the caller's triangle number.
 */
#include "qv/src/engine/physics/physics_mesh.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_terrain.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/thread_context.h"

// The tree walk's fixed stack; a balanced tree over 2^31 triangles is 31 levels deep.
#define MESH_TREE_STACK 32

// Infinite or NaN corners must not reach the bake: they would spoil the bounds, and NaN compares
// false with everything, so neither the sort by x nor the binary search over it could be relied
// on.
static inline b32 corner_finite(vec3 v) { return isfinite(v.x) && isfinite(v.y) && isfinite(v.z); }

// Bad triangles are skipped and reported in one message, so the result may hold fewer triangles
// than were passed in. With none left it still returns a blob, whose arrays are empty and whose
// bounds stay inverted (min +infinity, max -infinity). The blob's memory comes from the given
// allocator; all working memory is scratch.
TriMeshColliderBlob* physics_mesh_collider_bake(const vec3* vertices, i32 vertex_count, const i32* indices,
                                                i32 triangle_count, Allocator* allocator) {
    // A negative count is treated as an empty mesh; the allocations below then still ask for one
    // element, never for zero bytes.
    const i32 n_in = triangle_count > 0 ? triangle_count : 0;
    ScratchScope scratch;
    tctx_scratch_begin(&scratch, nullptr);
    Allocator* temp = &scratch.allocator;

    // Bodies of the good triangles; body_source maps a body to the caller's triangle number.
    ColliderBody* bodies =
        (ColliderBody*)temp->alloc(temp->user, sizeof(ColliderBody) * (u64)(n_in > 0 ? n_in : 1), 16, 1);
    i32* body_source = (i32*)temp->alloc(temp->user, sizeof(i32) * (u64)(n_in > 0 ? n_in : 1), 16, 1);
    aabb bounds = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    i32 n = 0, bad = 0, first_bad = -1;
    const char* first_reason = "";
    for (i32 t = 0; t < n_in; ++t) {
        vec3 corner[3];
        const char* reason = nullptr;
        for (i32 j = 0; j < 3 && !reason; ++j) {
            // The index is checked before the vertex is read, and the break keeps a bad one from
            // being used.
            const i32 idx = indices[3 * t + j];
            if (idx < 0 || idx >= vertex_count) {
                reason = PHYSICS_MESH_MSG_REASON_INDEX;
                break;
            }
            corner[j] = vertices[idx];
            if (!corner_finite(corner[j])) reason = PHYSICS_MESH_MSG_REASON_COORD;
        }
        if (reason) {
            // Only the first failure is remembered, while bad counts them all. With 10 triangles
            // of which 3 and 7 are bad, the message gets 2, 10 and 3, and 8 bodies are kept.
            if (bad++ == 0) {
                first_bad = t;
                first_reason = reason;
            }
            continue;
        }
        ColliderBody& b = bodies[n];
        collider_make_triangle(&b.collider, corner[0], corner[1], corner[2]);
        // Identity rotation and unit scale keep the layer in mesh space, so its x and y/z bounds
        // can be copied into the blob as they are.
        b.rot = quat{0.0f, 0.0f, 0.0f, 1.0f};
        b.scale = 1.0f;
        body_source[n] = t;
        for (i32 j = 0; j < 3; ++j) {
            bounds.min = pv3_min(bounds.min, corner[j]);
            bounds.max = pv3_max(bounds.max, corner[j]);
        }
        ++n;
    }
    if (bad) QV_ERROR("physics", PHYSICS_MESH_MSG_BAD_TRIANGLES, bad, n_in, first_bad, first_reason);

    // A one-cell layer sorts the triangles by smallest x and builds the interval tree.
    CollisionLayerDesc desc = {};
    // The padding gives the layer's box some thickness even when the mesh is flat: a floor at y =
    // 0 gets a cell 0.02 high. The bounds stored in the blob are the unpadded ones.
    desc.bounds.min = pv3_sub(bounds.min, pv3(0.01f, 0.01f, 0.01f));
    desc.bounds.max = pv3_add(bounds.max, pv3(0.01f, 0.01f, 0.01f));
    // Without triangles the bounds are still infinite and inverted, so the layer gets a finite box
    // instead.
    if (n == 0) desc.bounds = aabb{{0, 0, 0}, {1, 1, 1}};
    desc.cells[0] = desc.cells[1] = desc.cells[2] = 1;
    CollisionLayer* layer = (CollisionLayer*)temp->alloc(temp->user, sizeof(CollisionLayer), 16, 1);
    CollisionLayerBuild build;
    collision_layer_alloc(&build, layer, bodies, n, &desc, temp, temp);
    if (n > 0) {
        // The passes run in this order because each works on what the previous ones left in the
        // build. The assertion after them checks that the single cell received every triangle, so
        // layer slots 0 to n - 1 can be copied straight across.
        collision_layer_build_bounds(&build, 0, 1);
        collision_layer_build_counts(&build);
        collision_layer_build_rank(&build, 0, 1);
        for (i32 bucket = 0; bucket < layer->bucket_count - 1; ++bucket) collision_layer_build_sort(&build, bucket);
        collision_layer_build_gather(&build, 0, 1);
        QV_ASSERT(layer->bucket_start[0] == 0 && layer->bucket_len[0] == n);
    }

    BlobBuilder bb = blob_builder_begin(0);
    TriMeshColliderBlob* root = (TriMeshColliderBlob*)blob_builder_alloc(&bb, sizeof(TriMeshColliderBlob), 4);
    const u32 un = (u32)n;
    // All the arrays share one order, the layer's: slot k describes the same triangle in each. The
    // tree is the exception, since its slots are tree nodes and name their triangle through
    // position.
    f32* min_x = (f32*)blob_builder_alloc_array(&bb, &root->min_x, 4, 4, reflect_type_hash("f32"), un);
    f32* max_x = (f32*)blob_builder_alloc_array(&bb, &root->max_x, 4, 4, reflect_type_hash("f32"), un);
    // Only 4-aligned inside the blob: written and read as plain floats.
    f32* yz = (f32*)blob_builder_alloc_array(&bb, &root->yz, 16, 4, reflect_type_hash("v4"), un);
    IntervalTreeNode* tree = (IntervalTreeNode*)blob_builder_alloc_array(&bb, &root->tree, 16, 4,
                                                                         reflect_type_hash("IntervalTreeNode"), un);
    TriangleCollider* tris = (TriangleCollider*)blob_builder_alloc_array(
        &bb, &root->triangles, sizeof(TriangleCollider), 4, reflect_type_hash("TriangleCollider"), un);
    i32* source = (i32*)blob_builder_alloc_array(&bb, &root->source_index, 4, 4, reflect_type_hash("i32"), un);
    for (i32 k = 0; k < n; ++k) {
        min_x[k] = layer->min_x[k];
        max_x[k] = layer->max_x[k];
        memcpy(yz + 4 * k, layer->yz[k].v, 16);
        tree[k] = layer->tree[k];
        tris[k] = layer->bodies[k].collider.triangle;
        // Two steps back to the caller: layer slot to body, then body to original triangle. If
        // triangle 1 of 4 was bad, body_source is 0, 2, 3, and a slot holding body 2 gets source
        // 3.
        source[k] = body_source[layer->source_index[k]];
    }
    root->bounds = bounds;
    void* data = nullptr;
    u32 size = 0;
    blob_builder_finish(&bb, allocator, &data, &size);
    // Scratch may be released only now, because the layer and bodies copied above live in it.
    tctx_temp_end(&scratch.temp);
    return (TriMeshColliderBlob*)data;
}

// ---------------------------------------------------------------------------
// Reading the blob

i32 physics_mesh_triangle_count(const TriMeshColliderBlob* blob) { return (i32)blob_ptr_count(&blob->min_x); }

// The offset counts from the address of the BlobPtr itself, so the blob can be moved as a whole,
// but a BlobPtr copied out of it no longer leads to its data. An empty array gives null.
template <typename T>
static inline const T* mesh_array(const BlobPtr* p) {
    return p->size ? (const T*)((const u8*)p + p->offset) : nullptr;
}
const f32* physics_mesh_min_x(const TriMeshColliderBlob* blob) { return mesh_array<f32>(&blob->min_x); }
const f32* physics_mesh_max_x(const TriMeshColliderBlob* blob) { return mesh_array<f32>(&blob->max_x); }
const f32* physics_mesh_yz(const TriMeshColliderBlob* blob) { return mesh_array<f32>(&blob->yz); }
const IntervalTreeNode* physics_mesh_tree(const TriMeshColliderBlob* blob) {
    return mesh_array<IntervalTreeNode>(&blob->tree);
}
const TriangleCollider* physics_mesh_triangles(const TriMeshColliderBlob* blob) {
    return mesh_array<TriangleCollider>(&blob->triangles);
}
const i32* physics_mesh_source_index(const TriMeshColliderBlob* blob) { return mesh_array<i32>(&blob->source_index); }

// 1 when the y/z bounds miss the box (the comparisons are inclusive of touching faces).
static inline b32 yz_misses(const f32* v, const aabb* b) {
    // The four floats are min y, min z, -max y and -max z. A triangle spanning y 1 to 3 against a
    // box from y 3 to 5 compares -3 < -3, which is false, so touching is not a miss.
    return b->max.y < v[0] || b->max.z < v[1] || -b->min.y < v[2] || -b->min.z < v[3];
}

// Calls fn with sorted slots, at most once per triangle, until fn returns 0. The box must be in
// mesh space. Two passes split the work by smallest x: for a box from x 2 to 3, a triangle from
// 2.5 to 6 is found by the sweep, and one from 1 to 4 by the tree.
void physics_mesh_collider_query(const TriMeshColliderBlob* blob, const aabb* box, PhysicsMeshQueryFn fn, void* user) {
    const i32 n = physics_mesh_triangle_count(blob);
    if (n == 0) return;
    const f32* min_x = physics_mesh_min_x(blob);
    const f32* yz = physics_mesh_yz(blob);
    const IntervalTreeNode* tree = physics_mesh_tree(blob);
    const f32 bx0 = box->min.x, bx1 = box->max.x;
    // Sweep: triangles whose smallest x lies in [bx0, bx1].
    i32 lo = 0, hi = n;
    // Finds the first slot whose smallest x is not below bx0. For smallest x values 0, 2, 2, 5 and
    // bx0 = 2 it ends at slot 1, the first of the equal ones.
    while (lo < hi) {
        const i32 mid = (i32)(((u32)lo + (u32)hi) / 2u);
        if (bx0 > min_x[mid]) lo = mid + 1;
        else hi = mid;
    }
    for (i32 k = lo; k < n && min_x[k] <= bx1; ++k) {
        if (yz_misses(yz + 4 * k, box)) continue;
        if (!fn(k, user)) return;
    }
    // Tree: triangles that start left of the box and reach into it.
    struct Entry {
        i32 node;
        i32 state;
    };
    // The walk visits nodes in order of smallest x. Each entry remembers how far its node has got:
    // 0 not entered, 1 left subtree done, 2 right subtree done. The children of node i are 2i + 1
    // and 2i + 2, and a child index past the end still takes an entry until it is popped.
    Entry stack[MESH_TREE_STACK];
    i32 top = 0;
    stack[top++] = Entry{0, 0};
    while (top > 0) {
        Entry& e = stack[top - 1];
        const i32 node = e.node;
        if (e.state == 0) {
            // Drops a missing child, or a whole subtree whose largest x does not go beyond the
            // box's low side.
            if (node >= n || bx0 >= tree[node].subtree_max_x) {
                --top;
                continue;
            }
            // The state is advanced before the child is pushed, so that the walk resumes at the
            // next step when the child has been popped.
            e.state = 1;
            if (top < MESH_TREE_STACK) stack[top++] = Entry{2 * node + 1, 0};
        } else if (e.state == 1) {
            const IntervalTreeNode& t = tree[node];
            // Everything in the right subtree starts at or after this node, so if this node
            // already starts right of bx0, none there can start left of it.
            if (bx0 < t.min_x) {
                --top;
                continue;
            }
            // The strict comparison with min_x leaves triangles that start exactly at bx0 to the
            // sweep; otherwise they would be reported twice.
            if (bx0 > t.min_x && bx0 <= t.max_x && !yz_misses(yz + 4 * t.position, box)) {
                if (!fn(t.position, user)) return;
            }
            e.state = 2;
            if (top < MESH_TREE_STACK) stack[top++] = Entry{2 * node + 2, 0};
        } else {
            --top;
        }
    }
}

// ---------------------------------------------------------------------------
// Queries over the triangles

static inline const TriMeshColliderBlob* mesh_of(const u64* trimesh) {
    // The collider stores the blob's address as a 64-bit integer. Callers test it for zero first,
    // since the result is read without a check.
    return (const TriMeshColliderBlob*)(uintptr_t)*trimesh;
}

// Wraps slot k as an ordinary collider, by value, so the general shape routines can take it.
// Clearing it first leaves no undefined bytes around the triangle.
static inline Collider triangle_collider(const TriMeshColliderBlob* blob, i32 k) {
    Collider c;
    memset(&c, 0, sizeof(c));
    c.type = ColliderType_Triangle;
    c.triangle = physics_mesh_triangles(blob)[k];
    return c;
}

static const quat MESH_IDENTITY = {0.0f, 0.0f, 0.0f, 1.0f};

// Shared by one cast and its callback. The poses are those of the whole colliders in world space;
// just the query box is in mesh space.
struct MeshCast {
    const TriMeshColliderBlob* blob;
    const Collider* cast;
    vec3 start;
    quat rotation;
    f32 scale;
    vec3 end;
    const Collider* target;
    vec3 target_position;
    quat target_rotation;
    f32 target_scale;
    b32 mesh_is_target;
    b32 found;
    PhysicsCastHit best;
};

static i32 mesh_cast_triangle(i32 k, void* user) {
    MeshCast* c = (MeshCast*)user;
    const Collider tri = triangle_collider(c->blob, k);
    PhysicsCastHit h;
    const b32 hit = c->mesh_is_target ? collider_cast(c->cast, c->start, c->rotation, c->scale, c->end, &tri,
                                                      c->target_position, c->target_rotation, c->target_scale, &h)
                                      : collider_cast(&tri, c->start, c->rotation, c->scale, c->end, c->target,
                                                      c->target_position, c->target_rotation, c->target_scale, &h);
    // The strict comparison keeps the first triangle found when several are equally near. The
    // callback returns 1 because a later triangle may still be nearer: the query goes by x, not by
    // distance along the cast.
    if (hit && (!c->found || h.distance < c->best.distance)) {
        h.subshape = k;
        c->best = h;
        c->found = 1;
    }
    return 1;
}

// Handles a mesh on either side, testing the target first, so when both are meshes the target is
// the one taken apart. Returns 0, with out untouched, for no hit, a zero mesh address or no mesh
// at all.
b32 physics_mesh_collider_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                               const Collider* target, vec3 target_position, quat target_rotation, f32 target_scale,
                               PhysicsCastHit* out) {
    MeshCast c = {};
    c.cast = cast;
    c.start = start;
    c.rotation = rotation;
    c.scale = scale;
    c.end = end;
    c.target = target;
    c.target_position = target_position;
    c.target_rotation = target_rotation;
    c.target_scale = target_scale;
    aabb box;
    if (target->type == ColliderType_TriMesh) {
        if (!target->trimesh) return 0;
        c.blob = mesh_of(&target->trimesh);
        c.mesh_is_target = 1;
        aabb world;
        collider_compute_aabb(&world, cast, start, rotation, scale);
        const vec3 d = pv3_sub(end, start);
        // Grows the box to cover start and end together. From x 0 to 1, a move of +3 gives 0 to 4
        // and a move of -3 gives -3 to 1.
        world.min = pv3_min(world.min, pv3_add(world.min, d));
        world.max = pv3_max(world.max, pv3_add(world.max, d));
        physics_aabb_to_local(&box, &world, target_position, target_rotation, target_scale);
    } else if (cast->type == ColliderType_TriMesh) {
        if (!cast->trimesh) return 0;
        c.blob = mesh_of(&cast->trimesh);
        // A moving mesh is queried with its own bounds, so the box rules out no triangle and each
        // one is cast.
        box = c.blob->bounds;
    } else {
        return 0;
    }
    physics_mesh_collider_query(c.blob, &box, mesh_cast_triangle, &c);
    if (!c.found) return 0;
    *out = c.best;
    return 1;
}

struct MeshCollide {
    const TriMeshColliderBlob* blob;
    const Collider* other;
    vec3 position;
    quat rotation;
    f32 scale;
    f32 margin;  // shrinks to the best distance so far
    b32 found;
    ColliderContact best;
};

static i32 mesh_collide_triangle(i32 k, void* user) {
    MeshCollide* c = (MeshCollide*)user;
    const Collider tri = triangle_collider(c->blob, k);
    ColliderContact r;
    // The mesh sits at the identity pose here, so the other collider's pose must already be in
    // mesh space. The contact has the other collider as its first body and the triangle as its
    // second.
    if (collider_collide(c->other, c->position, c->rotation, c->scale, &tri, pv3(0, 0, 0), MESH_IDENTITY, 1.0f,
                         c->margin, &r) &&
        (!c->found || r.distance < c->best.distance)) {
        r.subshape = k;
        c->best = r;
        // Later triangles need only be searched up to the best distance: after a contact at 0.04
        // under a margin of 0.1, the margin becomes 0.04. The query box keeps its first size.
        c->margin = r.distance;
        c->found = 1;
    }
    return 1;
}

b32 physics_mesh_collider_collide(const Collider* other, vec3 position, quat rotation, f32 scale, const u64* trimesh,
                                  f32 margin, ColliderContact* out) {
    if (!*trimesh) return 0;
    MeshCollide c = {};
    c.blob = mesh_of(trimesh);
    c.other = other;
    c.position = position;
    c.rotation = rotation;
    c.scale = scale;
    c.margin = margin;
    aabb box;
    collider_compute_aabb(&box, other, position, rotation, scale);
    box.min = pv3_sub(box.min, pv3(margin, margin, margin));
    box.max = pv3_add(box.max, pv3(margin, margin, margin));
    physics_mesh_collider_query(c.blob, &box, mesh_collide_triangle, &c);
    if (!c.found) return 0;
    *out = c.best;
    return 1;
}

// Moves the pair into the space of one collider, the host, collides there and brings the contact
// back to world space. At least one collider must be a mesh or a terrain, since a host that is not
// a mesh is handled as a terrain. The host's scale must not be zero.
b32 physics_collide_in_frame(const Collider* a, vec3 a_position, quat a_rotation, f32 a_scale, const Collider* b,
                             vec3 b_position, quat b_rotation, f32 b_scale, f32 margin, ColliderContact* out) {
    // A mesh is taken apart first (its triangles then meet a terrain one by one); two terrains never touch.
    if (a->type == ColliderType_Terrain && b->type == ColliderType_Terrain) return 0;
    // b is the host if it is a mesh, or a terrain facing anything but a mesh. Mesh a against
    // terrain b therefore picks a.
    const b32 frame_b = b->type == ColliderType_TriMesh || (b->type == ColliderType_Terrain && a->type != ColliderType_TriMesh);
    const Collider* host = frame_b ? b : a;
    const Collider* other = frame_b ? a : b;
    const vec3 hp = frame_b ? b_position : a_position, op = frame_b ? a_position : b_position;
    const quat hq = pq_normalize(frame_b ? b_rotation : a_rotation), oq = frame_b ? a_rotation : b_rotation;
    const f32 hs = frame_b ? b_scale : a_scale, os = frame_b ? a_scale : b_scale;
    vec3 rel_pos;
    physics_inverse_transform_point(&rel_pos, op, hp, hq, hs);
    // The conjugate is the inverse only for a unit quaternion, which is why both rotations are
    // normalized.
    const quat rel_rot = pq_mul(pq_conj(hq), pq_normalize(oq));
    ColliderContact r;
    memset(&r, 0, sizeof(r));
    const b32 hit = host->type == ColliderType_TriMesh
                        ? physics_mesh_collider_collide(other, rel_pos, rel_rot, os / hs, &host->trimesh, margin / hs, &r)
                        : physics_terrain_collider_collide(other, rel_pos, rel_rot, os / hs, &host->terrain,
                                                           margin / hs, &r);
    if (!hit) return 0;
    r.distance *= hs;
    physics_contact_transform(&r, hp, hq, hs);
    // The contact was made with the other collider as first body, so it is turned round when the
    // host is a.
    if (!frame_b) physics_contact_swap(&r);
    *out = r;
    return 1;
}

struct MeshPoint {
    const TriMeshColliderBlob* blob;
    vec3 point;
    f32 radius;  // shrinks to the best distance so far
    b32 found;
    ColliderContact best;
};

static i32 mesh_point_triangle(i32 k, void* user) {
    MeshPoint* c = (MeshPoint*)user;
    const Collider tri = triangle_collider(c->blob, k);
    ColliderContact r;
    memset(&r, 0, sizeof(r));
    if (physics_point_contact(c->point, &tri, pv3(0, 0, 0), MESH_IDENTITY, 1.0f, c->radius, &r) &&
        (!c->found || r.distance < c->best.distance)) {
        r.subshape = k;
        c->best = r;
        // Narrows the search for the remaining triangles, as in mesh_collide_triangle.
        c->radius = r.distance;
        c->found = 1;
    }
    return 1;
}

// The point and radius are in mesh space. Returns the nearest contact within the radius, or 0 with
// out untouched.
b32 physics_mesh_collider_point_contact(vec3 point, const u64* trimesh, f32 radius, ColliderContact* out) {
    if (!*trimesh) return 0;
    MeshPoint c = {};
    c.blob = mesh_of(trimesh);
    c.point = point;
    c.radius = radius;
    const aabb box = {pv3_sub(point, pv3(radius, radius, radius)), pv3_add(point, pv3(radius, radius, radius))};
    physics_mesh_collider_query(c.blob, &box, mesh_point_triangle, &c);
    if (!c.found) return 0;
    *out = c.best;
    return 1;
}

struct MeshRay {
    const TriMeshColliderBlob* blob;
    vec3 start;
    vec3 end;
    b32 found;
    PhysicsRayHit best;
};

static i32 mesh_ray_triangle(i32 k, void* user) {
    MeshRay* c = (MeshRay*)user;
    const Collider tri = triangle_collider(c->blob, k);
    PhysicsRayHit h;
    if (collider_raycast(c->start, c->end, &tri, pv3(0, 0, 0), MESH_IDENTITY, 1.0f, &h) &&
        (!c->found || h.fraction < c->best.fraction)) {
        h.subshape = k;
        c->best = h;
        c->found = 1;
    }
    return 1;
}

b32 physics_mesh_collider_raycast(vec3 start, vec3 end, const u64* trimesh, PhysicsRayHit* out) {
    if (!*trimesh) return 0;
    MeshRay c = {};
    c.blob = mesh_of(trimesh);
    c.start = start;
    c.end = end;
    // A segment parallel to an axis gives a box without thickness, which still works for y and z
    // as yz_misses counts touching as overlap.
    const aabb box = {pv3_min(start, end), pv3_max(start, end)};
    physics_mesh_collider_query(c.blob, &box, mesh_ray_triangle, &c);
    if (!c.found) return 0;
    *out = c.best;
    return 1;
}

// The result encloses the turned box and is usually larger than it: a unit square turned by 45
// degrees needs about 1.41 per side. Queries may thus visit extra triangles, which the exact tests
// then reject. The scale must not be zero.
void physics_aabb_to_local(aabb* out, const aabb* box, vec3 position, quat rotation, f32 scale) {
    const quat inv = pq_conj(pq_normalize(rotation));
    aabb r = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (i32 i = 0; i < 8; ++i) {
        // The bits of i choose the corner: i = 5 is binary 101, so max x, min y, max z.
        const vec3 c = {(i & 1) ? box->max.x : box->min.x, (i & 2) ? box->max.y : box->min.y,
                        (i & 4) ? box->max.z : box->min.z};
        // Undoes the pose in reverse order: position, rotation, scale. Without rotation, x = 7
        // with position 3 and scale 2 becomes 2.
        const vec3 l = pv3_scale(pq_rotate_n(inv, pv3_sub(c, position)), 1.0f / scale);
        r.min = pv3_min(r.min, l);
        r.max = pv3_max(r.max, l);
    }
    *out = r;
}
