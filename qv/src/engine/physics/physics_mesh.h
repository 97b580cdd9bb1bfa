// Triangle-mesh colliders: a triangle soup baked once into one read-only blob (the triangles
// sorted by their smallest x, their bounds in two compact forms and an implicit interval tree).
// Every query collects the triangles whose bounds overlap a box and runs the ordinary triangle
// routines on each, keeping the best answer.
//
//   TriMeshColliderBlob* blob = physics_mesh_collider_bake(verts, vert_count, indices, tris, &al);
//   Collider c = {}; c.type = ColliderType_TriMesh; c.trimesh = (u64)(uintptr_t)blob;
//   collider_raycast(from, to, &c, pos, rot, 1.0f, &hit);   // hit.subshape: sorted triangle k
//   i32 caller_triangle = physics_mesh_source_index(blob)[hit.subshape];
//
// The blob is immutable after the bake and may be shared by any number of colliders and queried
// from any number of lanes at once; it must outlive every collider pointing at it.
#pragma once

#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_raycast.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/blob_asset.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/memory.h"

// Logged once per bake when triangles are left out; names the first bad triangle.
#define PHYSICS_MESH_MSG_BAD_TRIANGLES \
    "physics_mesh_collider_bake: % of % triangles left out (first: triangle %, %)"
#define PHYSICS_MESH_MSG_REASON_INDEX "index out of range"
#define PHYSICS_MESH_MSG_REASON_COORD "non-finite coordinate"

// One node of the blob's interval tree (heap layout, in-order = sorted order); the layout of a
// collision layer's tree node, under its own type name in the blob.
typedef CollisionLayerNode IntervalTreeNode;

// The 120-byte root of a baked mesh; the arrays follow it in the same allocation.
struct TriMeshColliderBlob {
    BlobPtr min_x;         // n f32, ascending: each triangle's smallest x ("f32")
    BlobPtr max_x;         // n f32: largest x ("f32")
    BlobPtr yz;            // n quads of f32 {min y, min z, -max y, -max z}, 4-aligned ("v4")
    BlobPtr tree;          // n IntervalTreeNode ("IntervalTreeNode")
    BlobPtr triangles;     // n TriangleCollider ("TriangleCollider")
    BlobPtr source_index;  // n i32: the caller's triangle number of sorted triangle k ("i32")
    aabb bounds;           // of every vertex used; inverted (+inf..-inf) without triangles
};
static_assert(sizeof(TriMeshColliderBlob) == 120, "mesh blob root is 120 bytes");
static_assert(offsetof(TriMeshColliderBlob, bounds) == PHYSICS_TRIMESH_BOUNDS_OFFSET, "bounds offset");
static_assert(sizeof(IntervalTreeNode) == 16, "interval tree node is 16 bytes");

// Continue flag: 0 stops the query at once.
typedef i32 (*PhysicsMeshQueryFn)(i32 triangle, void* user);

// Bakes triangles t = 0 .. triangle_count-1 (corners vertices[indices[3t + 0..2]]) into one
// zero-filled, 16-aligned allocation of `allocator`. A triangle with an index outside
// [0, vertex_count) or a non-finite corner is left out, with one error naming the first such
// triangle. Temporary memory comes from the calling lane's scratch arena. Null only when the
// allocator fails.
TriMeshColliderBlob* physics_mesh_collider_bake(const vec3* vertices, i32 vertex_count, const i32* indices,
                                                i32 triangle_count, Allocator* allocator);

// Triangle count of a baked mesh (asserts on a malformed array size).
i32 physics_mesh_triangle_count(const TriMeshColliderBlob* blob);
const f32* physics_mesh_min_x(const TriMeshColliderBlob* blob);
const f32* physics_mesh_max_x(const TriMeshColliderBlob* blob);
// Four f32 per triangle: {min y, min z, -max y, -max z}.
const f32* physics_mesh_yz(const TriMeshColliderBlob* blob);
const IntervalTreeNode* physics_mesh_tree(const TriMeshColliderBlob* blob);
const TriangleCollider* physics_mesh_triangles(const TriMeshColliderBlob* blob);
const i32* physics_mesh_source_index(const TriMeshColliderBlob* blob);

// Calls fn for every triangle whose bounds overlap the box (edges included), each once: first the
// triangles starting inside the box's x range in ascending k, then those starting left of it.
void physics_mesh_collider_query(const TriMeshColliderBlob* blob, const aabb* box, PhysicsMeshQueryFn fn, void* user);

// collider_cast when the cast collider or the target is a triangle mesh: the nearest hit over the
// mesh's triangles with subshape = the triangle's k.
b32 physics_mesh_collider_cast(const Collider* cast, vec3 start, quat rotation, f32 scale, vec3 end,
                               const Collider* target, vec3 target_position, quat target_rotation, f32 target_scale,
                               PhysicsCastHit* out);
// The other collider (A, placed relative to the mesh) against the mesh's triangles (B), in the
// mesh frame: the contact of smallest distance, subshape = k. 0 leaves out untouched.
b32 physics_mesh_collider_collide(const Collider* other, vec3 position, quat rotation, f32 scale, const u64* trimesh,
                                  f32 margin, ColliderContact* out);
// collider_collide when either side is a triangle mesh or a terrain: carries the other collider
// into that side's frame (B's when both are) and the contact back to world space, A and B as given.
b32 physics_collide_in_frame(const Collider* a, vec3 a_position, quat a_rotation, f32 a_scale, const Collider* b,
                                vec3 b_position, quat b_rotation, f32 b_scale, f32 margin, ColliderContact* out);
// The nearest triangle within radius of the point (mesh frame), subshape = k.
b32 physics_mesh_collider_point_contact(vec3 point, const u64* trimesh, f32 radius, ColliderContact* out);
// The nearest hit of the segment (mesh frame) on the mesh, subshape = k.
b32 physics_mesh_collider_raycast(vec3 start, vec3 end, const u64* trimesh, PhysicsRayHit* out);

// The box around the eight corners of a world box carried into a collider's frame.
void physics_aabb_to_local(aabb* out, const aabb* box, vec3 position, quat rotation, f32 scale);
