/*
 * Turns shapes and their placement into the values that collision queries run on: transformed
 * points, world boxes, radii, packed filters and edited contacts. Placement follows one path,
 * scaling in the local frame, then rotating, then translating, and the inverse undoes these steps
 * in reverse. The world box routine branches on collider type: spheres, capsules and triangles are
 * bounded from their transformed points, while boxes, terrains and meshes are first reduced to a
 * local box that one helper places. Filters are packed into 64 bits first and compared afterwards.
 * No state survives a call, so order matters only where one result feeds the next.
 */
#include "qv/src/engine/physics/physics_shapes.h"

#include <string.h>

#include "qv/src/engine/physics/physics_vec.h"

// ---------------------------------------------------------------------------
// Vector and rotation operations

void physics_quat_rotate(vec3* out, vec3 v, quat q) { *out = pq_rotate_n(pq_normalize(q), v); }

// The conjugate equals the inverse only for a unit quaternion, so normalising has to come first.
void physics_quat_rotate_inverse(vec3* out, vec3 v, quat q) { *out = pq_rotate_n(pq_conj(pq_normalize(q)), v); }

void physics_transform_point(vec3* out, vec3 p, vec3 position, quat rotation, f32 scale) {
    *out = pv3_add(pq_rotate_n(pq_normalize(rotation), pv3_scale(p, scale)), position);
}

// Undoes physics_transform_point step by step in reverse: subtract the position, rotate back,
// divide by the scale. The scale must be non-zero.
void physics_inverse_transform_point(vec3* out, vec3 p, vec3 position, quat rotation, f32 scale) {
    const vec3 local = pq_rotate_n(pq_conj(pq_normalize(rotation)), pv3_sub(p, position));
    *out = pv3_scale(local, 1.0f / scale);
}

// Expects unit vectors, since d is read as the cosine of the angle between them. The threshold
// sets how close to parallel or opposite the pair must be before the special cases take over.
static void quat_between(quat* out, vec3 a, vec3 b, f32 threshold) {
    const f32 d = pv3_dot(a, b);
    if (d >= threshold) {
        *out = quat{0.0f, 0.0f, 0.0f, 1.0f};
        return;
    }
    // Near opposite, both the cross product and 1 + d approach zero and no longer define an axis.
    // Any axis perpendicular to a gives a valid half turn, so one is built from a alone.
    if (d <= -threshold) {
        vec3 axis = pv3_cross(pv3(1.0f, 0.0f, 0.0f), a);
        // When a lies along X the first cross product vanishes; crossing with Z then gives a
        // usable axis.
        if (pv3_len_sq(axis) < 1e-6f) axis = pv3_cross(pv3(0.0f, 0.0f, 1.0f), a);
        axis = pv3_scale(axis, 1.0f / pv3_len(axis));
        *out = quat{axis.x, axis.y, axis.z, 0.0f};  // half turn: sin(pi/2) = 1, cos(pi/2) = 0
        return;
    }
    // The vector (a x b, 1 + a.b) points along the half-angle quaternion, so normalising it avoids
    // trigonometry. For +X onto +Y, c = (0, 0, 1) and d = 0 give (0, 0, 1, 1), normalised to (0,
    // 0, 0.707, 0.707), a quarter turn about Z.
    const vec3 c = pv3_cross(a, b);
    const quat q = {c.x, c.y, c.z, 1.0f + d};
    const quat n = pq_normalize(q);
    *out = (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f && n.w == 0.0f) ? quat{0.0f, 0.0f, 0.0f, 1.0f} : n;
}

void physics_quat_from_to(quat* out, vec3 a, vec3 b) { quat_between(out, a, b, 0.999999f); }

void physics_quat_from_x(quat* out, vec3 direction) {
    // The direction is normalised first (zero stays zero); opposite +X is the half turn about +Z.
    const f32 l2 = pv3_len_sq(direction);
    const vec3 d = l2 > 0.0f ? pv3_scale(direction, 1.0f / sqrtf(l2)) : pv3(0.0f, 0.0f, 0.0f);
    // Must be tested before quat_between, whose opposite case would pick +Y as the axis for a = +X
    // and so produce a different roll.
    if (d.x < -0.99999f) {
        *out = quat{0.0f, 0.0f, 1.0f, 0.0f};
        return;
    }
    // A zero direction gives d = 0 and a zero cross product, hence (0, 0, 0, 1): the identity.
    quat_between(out, pv3(1.0f, 0.0f, 0.0f), d, 0.99999f);
}

void physics_perpendicular_axes(vec3 axis, vec3* t1, vec3* t2) {
    const f32 x = axis.x, y = axis.y, z = axis.z;
    // Compares |z| with |y| and drops the smaller from t1. For a unit axis the squared length
    // under the root is then at least one half, so the division never nears zero. Axis +Y gives t1
    // = -X and t2 = +Z.
    if (z * z + x * x < y * y + x * x) {
        const f32 inv = 1.0f / sqrtf(x * x + y * y);
        *t1 = pv3(-y * inv, x * inv, 0.0f);
    } else {
        const f32 inv = 1.0f / sqrtf(z * z + x * x);
        *t1 = pv3(-z * inv, 0.0f, x * inv);
    }
    *t2 = pv3_cross(axis, *t1);
}

void physics_vec3_set(vec3* out, f32 x, f32 y, f32 z) { *out = pv3(x, y, z); }

// Works like multiplying by the sign of b, not like copysign: a = -2 with b = -3 gives 2. A
// negative zero in b also flips a.
f32 physics_sign_transfer(f32 a, f32 b) {
    u32 ua, ub;
    memcpy(&ua, &a, 4);
    memcpy(&ub, &b, 4);
    ua ^= ub & 0x80000000u;
    memcpy(&a, &ua, 4);
    return a;
}

void physics_sign_transfer_vec3(vec3* out, vec3 a, vec3 b) {
    *out = pv3(physics_sign_transfer(a.x, b.x), physics_sign_transfer(a.y, b.y), physics_sign_transfer(a.z, b.z));
}

// Inverting negatives reverses their order, because a larger magnitude means a smaller value;
// setting the top bit lifts the others above them. -2 maps to 0x3FFFFFFF, -1 to 0x407FFFFF and 1
// to 0xBF800000. Negative zero sorts just below positive zero.
u32 physics_float_sort_key(f32 v) {
    u32 u;
    memcpy(&u, &v, 4);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Sifts entry i of a min-heap over keys[indices[...]] down within [0, end): towards the right
// child only when its key is strictly smaller than the left one's, stopping when the child's key
// is not smaller than the parent's.
static void heap_sift_down(i32* indices, i32 i, i32 end, const i32* keys) {
    for (;;) {
        const i32 l = 2 * i + 1;
        if (l >= end) return;
        i32 c = l;
        if (l + 1 < end && keys[indices[l + 1]] < keys[indices[l]]) c = l + 1;
        if (!(keys[indices[c]] < keys[indices[i]])) return;
        const i32 t = indices[i];
        indices[i] = indices[c];
        indices[c] = t;
        i = c;
    }
}

void physics_heap_sort_desc(i32* indices, i32 n, const i32* keys) {
    // Builds the heap from the last parent upwards, so both subtrees are already heaps when an
    // entry is sifted. With n of 0 or 1 neither loop runs.
    for (i32 i = n / 2 - 1; i >= 0; --i) heap_sift_down(indices, i, n, keys);
    // Each pass parks the smallest remaining key at g and shrinks the heap to [0, g). Keys {5, 1,
    // 3} start as heap order 1, 5, 3 and end as 5, 3, 1.
    for (i32 g = n - 1; g >= 1; --g) {
        const i32 t = indices[0];
        indices[0] = indices[g];
        indices[g] = t;
        heap_sift_down(indices, 0, g, keys);
    }
}

// ---------------------------------------------------------------------------
// Bounds and sizes

void physics_rotated_extents(vec3* out, vec3 half_extents, quat rotation) {
    *out = pq_rotated_extents_n(pq_normalize(rotation), half_extents);
}

void physics_aabb_make(aabb* out, vec3 min, vec3 max) {
    out->min = min;
    out->max = max;
}

void physics_aabb_union(aabb* out, const aabb* a, const aabb* b) {
    // The result is built in a local first, so out may be the same box as a or b.
    const aabb r = {pv3_min(a->min, b->min), pv3_max(a->max, b->max)};
    *out = r;
}

// Each side moves only if the displacement points that way. An x range of 0 to 1 with displacement
// 2 and margin 0.1 becomes -0.1 to 3.1. Since box itself is widened, a second call with the same
// box widens it again.
void physics_aabb_expand_motion(aabb* out, const PhysicsMotion* motion, aabb* box) {
    const vec3 d = motion->displacement;
    const f32 m = motion->margin;
    const vec3 lo = pv3_min(box->min, pv3_add(box->min, d));
    const vec3 hi = pv3_max(box->max, pv3_add(box->max, d));
    box->min = pv3_sub(lo, pv3(m, m, m));
    box->max = pv3_add(hi, pv3(m, m, m));
    *out = *box;
}

void physics_motion_bounds(PhysicsMotion* out, const vec3* velocities, f32 dt, f32 radius, f32 margin) {
    out->displacement = pv3_scale(velocities[0], dt);
    // Spin is turned into arc length at the given radius, capped at the radius so a fast spin
    // cannot inflate the box without limit. With radius 0.5 and dt 0.1, a spin of 4 adds 0.2 and a
    // spin of 30 adds 0.5. Half the margin is added per body, so a pair together contributes one
    // whole margin.
    out->margin = fminf(pv3_len(velocities[1]) * dt * radius, radius) + margin * 0.5f;
}

// Farthest distance from the origin of the centre's frame to the sphere's surface, plus half the
// margin.
f32 physics_sphere_reach(const PhysicsBoundSphere* sphere, f32 margin) {
    return sphere->radius + pv3_len(sphere->centre) + margin * 0.5f;
}

// Upper bound on the distance between a point of one sphere and a point of the other: centres 3
// apart with radii 1 and 2 give 6.
f32 physics_sphere_pair_reach(const PhysicsBoundSphere* a, const PhysicsBoundSphere* b) {
    return pv3_len(pv3_sub(a->centre, b->centre)) + a->radius + b->radius;
}

// A local box {centre, half extents} times the body scale, placed like a box collider (q normalised).
static void place_local_box(aabb* out, vec3 centre, vec3 half, vec3 position, quat q, f32 scale) {
    const vec3 c = pv3_add(pq_rotate_n(q, pv3_scale(centre, scale)), position);
    const vec3 e = pq_rotated_extents_n(q, pv3_scale(half, scale));
    out->min = pv3_sub(c, e);
    out->max = pv3_add(c, e);
}

static void terrain_height_range(const TerrainCollider* t, f32* hmin, f32* hmax) {
    // Starts as an inverted range so the first sample replaces both ends. With neither summaries
    // nor samples it is returned still inverted.
    f32 lo = INFINITY, hi = -INFINITY;
    // Summaries are preferred because they give the range without visiting each sample. The count
    // is widened to 64 bits before multiplying so that large grids do not overflow.
    if (t->patches && t->patch_rows > 0 && t->patches_per_row > 0) {
        const i64 n = (i64)t->patch_rows * t->patches_per_row;
        for (i64 i = 0; i < n; ++i) {
            lo = fminf(lo, (f32)t->patches[i].min);
            hi = fmaxf(hi, (f32)t->patches[i].max);
        }
    } else if (t->heights && t->rows >= 0 && t->cols >= 0) {
        // Samples sit on cell corners, one more than the cells in each direction: 2 by 3 cells
        // have 3 * 4 = 12 samples.
        const i64 n = ((i64)t->rows + 1) * ((i64)t->cols + 1);
        for (i64 i = 0; i < n; ++i) {
            lo = fminf(lo, (f32)t->heights[i]);
            hi = fmaxf(hi, (f32)t->heights[i]);
        }
    }
    *hmin = lo;
    *hmax = hi;
}

// Copies the bounds out of the blob bytewise, which needs no alignment. A null address yields a
// zero box, which the caller then places as a single point at the body's position.
static aabb trimesh_bounds(const Collider* c) {
    aabb b = {};
    if (c->trimesh) memcpy(&b, (const u8*)(uintptr_t)c->trimesh + PHYSICS_TRIMESH_BOUNDS_OFFSET, sizeof(b));
    return b;
}

void collider_compute_aabb(aabb* out, const Collider* collider, vec3 position, quat rotation, f32 scale) {
    // Normalised once here, because the rotation helpers used below take the quaternion as already
    // unit.
    const quat q = pq_normalize(rotation);
    switch (collider->type) {
        case ColliderType_Sphere: {
            const vec3 c = pv3_add(pq_rotate_n(q, pv3_scale(collider->sphere.center, scale)), position);
            const f32 r = scale * collider->sphere.radius;
            out->min = pv3_sub(c, pv3(r, r, r));
            out->max = pv3_add(c, pv3(r, r, r));
            return;
        }
        case ColliderType_Capsule: {
            const vec3 a = pv3_add(pq_rotate_n(q, pv3_scale(collider->capsule.point_a, scale)), position);
            const vec3 b = pv3_add(pq_rotate_n(q, pv3_scale(collider->capsule.point_b, scale)), position);
            const f32 r = scale * collider->capsule.radius;
            // A capsule is the hull of its two end spheres, so the box around both end points
            // grown by the radius is exact.
            out->min = pv3_sub(pv3_min(a, b), pv3(r, r, r));
            out->max = pv3_add(pv3_max(a, b), pv3(r, r, r));
            return;
        }
        case ColliderType_Box:
            place_local_box(out, collider->box.center, collider->box.half_size, position, q, scale);
            return;
        case ColliderType_Triangle: {
            const TriangleCollider& t = collider->triangle;
            const vec3 a = pv3_add(pq_rotate_n(q, pv3_scale(t.point_a, scale)), position);
            const vec3 b = pv3_add(pq_rotate_n(q, pv3_scale(t.point_b, scale)), position);
            const vec3 c = pv3_add(pq_rotate_n(q, pv3_scale(t.point_c, scale)), position);
            out->min = pv3_min(pv3_min(a, b), c);
            out->max = pv3_max(pv3_max(a, b), c);
            return;
        }
        case ColliderType_Terrain: {
            const TerrainCollider& t = collider->terrain;
            f32 hmin, hmax;
            terrain_height_range(&t, &hmin, &hmax);
            // The grid starts at the local origin and is not centred on it: 4 columns of width 2
            // span x from 0 to 8, giving centre 4 and half extent 4. An inverted infinite height
            // range makes the middle below inf - inf, which is where the NaN coordinates come
            // from.
            const vec3 lo = pv3(0.0f, hmin * t.scale.y, 0.0f);
            const vec3 hi = pv3((f32)t.cols * t.scale.x, hmax * t.scale.y, (f32)t.rows * t.scale.z);
            place_local_box(out, pv3_scale(pv3_add(lo, hi), 0.5f), pv3_scale(pv3_sub(hi, lo), 0.5f), position, q,
                            scale);
            return;
        }
        case ColliderType_TriMesh: {
            const aabb b = trimesh_bounds(collider);
            place_local_box(out, pv3_scale(pv3_add(b.min, b.max), 0.5f), pv3_scale(pv3_sub(b.max, b.min), 0.5f),
                            position, q, scale);
            return;
        }
    }
    *out = aabb{};
}

// Measured in local units: neither the body scale nor the shape's offset from its origin is
// included. A sphere's core is a point, hence 0; a box with half size (1, 2, 2) gives 3; a
// triangle uses the corner farthest from its centroid. Terrain and unknown types also give 0.
f32 physics_shape_radius(const Collider* collider) {
    switch (collider->type) {
        case ColliderType_Sphere:
            return 0.0f;
        case ColliderType_Capsule:
            return 0.5f * pv3_len(pv3_sub(collider->capsule.point_b, collider->capsule.point_a));
        case ColliderType_Box:
            return pv3_len(collider->box.half_size);
        case ColliderType_Triangle: {
            const TriangleCollider& t = collider->triangle;
            const vec3 c = pv3_scale(pv3_add(pv3_add(t.point_a, t.point_b), t.point_c), 0.33333334f);
            const f32 da = pv3_len(pv3_sub(t.point_a, c));
            const f32 db = pv3_len(pv3_sub(t.point_b, c));
            const f32 dc = pv3_len(pv3_sub(t.point_c, c));
            return fmaxf(fmaxf(da, db), dc);
        }
        case ColliderType_TriMesh: {
            const aabb b = trimesh_bounds(collider);
            return pv3_len(pv3_scale(pv3_sub(b.max, b.min), 0.5f));
        }
        case ColliderType_Terrain:
            return 0.0f;
    }
    return 0.0f;
}

// ---------------------------------------------------------------------------
// Filters

u64 physics_filter_pack(u32 category, u32 mask) {
    // Only a filter with both fields zero gets the default. Category 0 with a non-zero mask is
    // kept as given, and the mask test then rejects it against every partner.
    if (category == 0 && mask == 0) return ((u64)1 << 32) | 0xFFFFFFFFull;
    return ((u64)category << 32) | mask;
}

u64 physics_filter_pack_raw(u64 category_mask) {
    // The raw value holds its halves in the opposite order to the packed form, so they are
    // swapped: 0x0000000300000002 is category 2 with mask 3 and packs to 0x0000000200000003.
    return physics_filter_pack((u32)category_mask, (u32)(category_mask >> 32));
}

b32 physics_filter_packed_accept(u64 packed_a, u64 packed_b) {
    const u32 cat_a = (u32)(packed_a >> 32), mask_a = (u32)packed_a;
    const u32 cat_b = (u32)(packed_b >> 32), mask_b = (u32)packed_b;
    // Both directions must pass. Category 2 with mask 4 against category 4 with mask 1 fails, as 2
    // & 1 is 0 although 4 & 4 is not.
    return (cat_a & mask_b) != 0 && (cat_b & mask_a) != 0;
}

b32 physics_filter_packed_test(u64 packed_a, i32 group_a, u64 packed_b, i32 group_b, b32 use_groups) {
    // Two bodies in group -3 never touch, whatever their masks say. Group 0 means no group, so 0
    // with 0 falls through to the masks, as do groups 2 and 3.
    if (use_groups && group_a == group_b && group_a != 0) return group_a > 0;
    return physics_filter_packed_accept(packed_a, packed_b);
}

b32 physics_filter_test(const PhysicsFilter* a, const PhysicsFilter* b) {
    return physics_filter_packed_test(physics_filter_pack(a->category, a->mask), a->group,
                                      physics_filter_pack(b->category, b->mask), b->group, 1);
}

// ---------------------------------------------------------------------------
// Constructors and edits

void collider_make_triangle(Collider* out, vec3 a, vec3 b, vec3 c) {
    // Clears the whole union, so bytes beyond the triangle's corners hold zeros and not leftovers
    // from another shape.
    memset(out, 0, sizeof(*out));
    out->type = ColliderType_Triangle;
    out->triangle.point_a = a;
    out->triangle.point_b = b;
    out->triangle.point_c = c;
}

void collider_scale(Collider* collider, f32 s) {
    switch (collider->type) {
        case ColliderType_Sphere:
            // Centres scale along with sizes because the scaling is about the local origin, not
            // about the shape's own middle.
            collider->sphere.center = pv3_scale(collider->sphere.center, s);
            collider->sphere.radius *= s;
            break;
        case ColliderType_Capsule:
            collider->capsule.point_a = pv3_scale(collider->capsule.point_a, s);
            collider->capsule.point_b = pv3_scale(collider->capsule.point_b, s);
            collider->capsule.radius *= s;
            break;
        case ColliderType_Box:
            collider->box.center = pv3_scale(collider->box.center, s);
            collider->box.half_size = pv3_scale(collider->box.half_size, s);
            break;
        default:
            break;
    }
}

void physics_shape_scale(Collider* collider, f32 s) {
    // Triangles are handled here because collider_scale ignores them; terrains and triangle meshes
    // pass through it unchanged.
    if (collider->type != ColliderType_Triangle) {
        collider_scale(collider, s);
        return;
    }
    collider->triangle.point_a = pv3_scale(collider->triangle.point_a, s);
    collider->triangle.point_b = pv3_scale(collider->triangle.point_b, s);
    collider->triangle.point_c = pv3_scale(collider->triangle.point_c, s);
}

// ---------------------------------------------------------------------------
// Contact records

void physics_contact_transform(ColliderContact* contact, vec3 position, quat rotation, f32 scale) {
    // Points are passed by value, so reading and writing the same field is fine. Normals below are
    // only rotated, as translation or scale would spoil their direction or length. The distance
    // field is not multiplied by scale.
    physics_transform_point(&contact->point_a, contact->point_a, position, rotation, scale);
    physics_transform_point(&contact->point_b, contact->point_b, position, rotation, scale);
    physics_quat_rotate(&contact->normal_a, contact->normal_a, rotation);
    physics_quat_rotate(&contact->normal_b, contact->normal_b, rotation);
}

void physics_contact_swap(ColliderContact* contact) {
    // A's side is saved before being overwritten. Distance needs no sign change: with opposite
    // normals, point_b - point_a = distance * normal_a still holds once both sides are exchanged.
    const vec3 p = contact->point_a, n = contact->normal_a;
    const i16 f = contact->feature_a;
    contact->point_a = contact->point_b;
    contact->normal_a = contact->normal_b;
    contact->feature_a = contact->feature_b;
    contact->point_b = p;
    contact->normal_b = n;
    contact->feature_b = f;
}
