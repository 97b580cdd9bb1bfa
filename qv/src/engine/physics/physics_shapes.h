// Collider shapes and bodies: what the collision and dynamics code agree on.
//
// A shape lives in its own local frame; a ColliderBody places it with a position, a rotation
// quaternion and one uniform scale: world = rotate(rot, local * scale) + pos. Every routine
// normalises the quaternion it is given, and a zero quaternion maps every vector to zero.
//
//   ColliderBody b = {};
//   b.collider.type = ColliderType_Box;
//   b.collider.box.half_size = {0.5f, 0.5f, 0.5f};
//   b.rot = {0, 0, 0, 1}; b.scale = 1.0f;
//   aabb box; collider_compute_aabb(&box, &b.collider, b.pos, b.rot, b.scale);
//   if (physics_filter_test(&a.filter, &b.filter)) { ... }
//
// Everything here is plain functions over caller-owned records; callable from any lane.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/reflect.h"

QV_REFLECT() enum ColliderType : i32 {
    ColliderType_Sphere = 0,
    ColliderType_Capsule = 1,
    ColliderType_Box = 2,
    ColliderType_Triangle = 3,
    ColliderType_Terrain = 4,
    ColliderType_TriMesh = 5,
};

QV_REFLECT() struct SphereCollider {
    vec3 center;
    f32 radius;
};

QV_REFLECT() struct CapsuleCollider {
    vec3 point_a;
    f32 radius;
    vec3 point_b;
};

QV_REFLECT() struct BoxCollider {
    vec3 center;
    vec3 half_size;
};

QV_REFLECT() struct TriangleCollider {
    vec3 point_a;
    vec3 point_b;
    vec3 point_c;
};

// Height range and triangle set of one node of a terrain's summary hierarchy (patch, tile,
// quarter or section); the bounds read only min and max.
struct TerrainSummary {
    i16 min;
    i16 max;
    i16 x0;
    i16 z0;
    u64 flip_bits;
    u64 tri0_bits;
    u64 tri1_bits;
    i16 child_min[64];
    i16 child_max[64];
};

// A heightfield; the samples belong to the caller, the summaries to the terrain's builder.
QV_REFLECT() struct TerrainCollider {
    QV_HIDDEN const i16* heights;         // (rows + 1) * (cols + 1) samples, row-major
    QV_HIDDEN TerrainSummary* patches;    // patch_rows * patches_per_row; null when none
    QV_HIDDEN TerrainSummary* tiles;
    QV_HIDDEN TerrainSummary* quarters;
    QV_HIDDEN TerrainSummary* sections;
    i32 rows;  // cells along local z
    i32 cols;  // cells along local x
    i32 patches_per_row;
    i32 tiles_per_row;
    i32 quarters_per_row;
    i32 sections_per_row;
    i32 patch_rows;
    i32 tile_rows;
    i32 quarter_rows;
    i32 section_rows;
    vec3 scale;  // x cell width, y height of one sample unit, z cell depth
};

// Byte offset of the local bounds (an aabb) inside a triangle-mesh collider blob.
#define PHYSICS_TRIMESH_BOUNDS_OFFSET 96

QV_REFLECT() struct Collider {
    QV_UNION_TAG ColliderType type;
    union {
        SphereCollider sphere;
        CapsuleCollider capsule;
        BoxCollider box;
        TriangleCollider triangle;
        TerrainCollider terrain;
        u64 trimesh;  // address of the triangle-mesh collider blob
    };
};

QV_REFLECT() struct PhysicsFilter {
    u32 category;
    u32 mask;
    i32 group;  // bodies of one non-zero group: > 0 always touch, < 0 never
};

// A placed collider: an ECS component and, unchanged, a collision layer's snapshot of a body.
QV_REFLECT() struct ColliderBody {
    Collider collider;
    vec3 pos;
    quat rot;
    f32 scale;  // uniform
    PhysicsFilter filter;
};

// Bounding sphere of a body (rigid-body step).
struct PhysicsBoundSphere {
    f32 radius;
    vec3 centre;
};

// Motion over a step, consumed by physics_aabb_expand_motion.
struct PhysicsMotion {
    f32 margin;
    vec3 displacement;
};

// Result of every contact routine; the caller owns it. In the regular case
// point_b - point_a = distance * normal_a.
struct ColliderContact {
    vec3 point_a;   // on A's surface
    vec3 point_b;   // on B's surface
    vec3 normal_a;  // A's surface normal at point_a, facing B
    vec3 normal_b;  // B's surface normal at point_b, facing A
    f32 distance;   // > 0 gap, < 0 penetration depth
    i32 subshape;   // triangle of a mesh or terrain; -1 otherwise
    i16 feature_a;  // feature of A the contact lies on; 0 for none
    i16 feature_b;
};

// Result of every shape cast.
struct PhysicsCastHit {
    vec3 point;
    vec3 normal;         // the cast shape's normal at the contact, facing the target
    vec3 target_normal;  // the target's normal, facing the cast shape
    f32 distance;        // world distance travelled to the time of impact
    i32 subshape;
};

// ---------------------------------------------------------------------------
// Bounds and sizes

// The world box of the placed collider. A terrain without summaries or samples gets NaN
// coordinates; an unknown type a box of six zeros.
void collider_compute_aabb(aabb* out, const Collider* collider, vec3 position, quat rotation, f32 scale);
// Radius of the collider's core about the core's own middle (capsule radius not added).
f32 physics_shape_radius(const Collider* collider);
// World-axis half extents of a box with half extents e turned by the normalised rotation.
void physics_rotated_extents(vec3* out, vec3 half_extents, quat rotation);
void physics_aabb_make(aabb* out, vec3 min, vec3 max);
void physics_aabb_union(aabb* out, const aabb* a, const aabb* b);
// Covers box before and after the displacement, widened by the margin; box is updated in place
// and copied to out.
void physics_aabb_expand_motion(aabb* out, const PhysicsMotion* motion, aabb* box);
// velocities: the linear velocity followed by the angular velocity (the head of a body state).
void physics_motion_bounds(PhysicsMotion* out, const vec3* velocities, f32 dt, f32 radius, f32 margin);
f32 physics_sphere_reach(const PhysicsBoundSphere* sphere, f32 margin);
f32 physics_sphere_pair_reach(const PhysicsBoundSphere* a, const PhysicsBoundSphere* b);

// ---------------------------------------------------------------------------
// Filters

// Mask in the low 32 bits, category in the high 32; category 0 with mask 0 becomes category 1
// with every mask bit.
u64 physics_filter_pack(u32 category, u32 mask);
// physics_filter_pack of a filter's first two fields read as one value (category low, mask high).
u64 physics_filter_pack_raw(u64 category_mask);
// 1 when the two packed filters accept each other.
b32 physics_filter_packed_accept(u64 packed_a, u64 packed_b);
// The full rule between two bodies over packed filters: a shared non-zero group decides alone
// when use_groups is set; otherwise category against mask both ways.
b32 physics_filter_packed_test(u64 packed_a, i32 group_a, u64 packed_b, i32 group_b, b32 use_groups);
// 1 when bodies with these filters may touch.
b32 physics_filter_test(const PhysicsFilter* a, const PhysicsFilter* b);

// ---------------------------------------------------------------------------
// Constructors and edits

void collider_make_triangle(Collider* out, vec3 a, vec3 b, vec3 c);
// Scales a sphere, capsule or box in place; other types are left as they are.
void collider_scale(Collider* collider, f32 s);
// collider_scale that also scales a triangle's corners: the working copies of casts and contacts.
void physics_shape_scale(Collider* collider, f32 s);

// ---------------------------------------------------------------------------
// Vector and rotation operations (quaternions normalised inside each call)

void physics_quat_rotate(vec3* out, vec3 v, quat q);
void physics_quat_rotate_inverse(vec3* out, vec3 v, quat q);
void physics_transform_point(vec3* out, vec3 p, vec3 position, quat rotation, f32 scale);
void physics_inverse_transform_point(vec3* out, vec3 p, vec3 position, quat rotation, f32 scale);
// Shortest rotation taking unit a onto unit b.
void physics_quat_from_to(quat* out, vec3 a, vec3 b);
// Shortest rotation taking +X onto a direction (normalised here; the half turn about +Z opposite +X).
void physics_quat_from_x(quat* out, vec3 direction);
// Two unit vectors completing an orthonormal basis with a unit axis.
void physics_perpendicular_axes(vec3 axis, vec3* t1, vec3* t2);
void physics_vec3_set(vec3* out, f32 x, f32 y, f32 z);
// a with its sign flipped when b is negative (sign bit of b).
f32 physics_sign_transfer(f32 a, f32 b);
void physics_sign_transfer_vec3(vec3* out, vec3 a, vec3 b);
// Sorts indices[0 .. n) by keys[index], largest first, in place: a min-heap over the keys whose
// minimum is moved to the back. Not stable.
void physics_heap_sort_desc(i32* indices, i32 n, const i32* keys);
// An unsigned key whose order is the float order (negatives all bits inverted, others the sign bit).
u32 physics_float_sort_key(f32 v);

// ---------------------------------------------------------------------------
// Contact records

// Maps a contact in place from a collider's local frame to world space: points through
// physics_transform_point, normals through physics_quat_rotate; the rest stays.
void physics_contact_transform(ColliderContact* contact, vec3 position, quat rotation, f32 scale);
// Exchanges the two sides: points, normals and features; distance and subshape stay.
void physics_contact_swap(ColliderContact* contact);
