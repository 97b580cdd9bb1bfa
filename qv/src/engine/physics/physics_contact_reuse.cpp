/*
 * Rebuilds a pair's manifold from cached anchors when the poses have hardly changed, and finds
 * roots in a parent array. Reuse runs through cheap rejections first (no points, a body turned too
 * far, too much relative motion) and writes the output after the last of them, so a return of 0
 * leaves it untouched.
 */
#include "qv/src/engine/physics/physics_contact_reuse.h"

#include <math.h>

#include "qv/src/engine/physics/physics_contact_cache.h"
#include "qv/src/engine/physics/physics_manifold.h"
#include "qv/src/engine/physics/physics_vec.h"

// |cos(half angle)| below this: a body turned by more than about 11.5 degrees.
#define CONTACT_REUSE_MIN_ALIGNMENT 0.99499f
// Drift limit of anchors that were not penetrating.
#define CONTACT_REUSE_SEPARATED_LIMIT 0.02f

i32 physics_manifold_reuse(const ContactCacheEntry* entry, f32 tolerance, const PhysicsPose* pose_a,
                           const PhysicsPose* pose_b, f32 r, ContactManifold* out) {
    const ContactAnchors* anchors = &entry->anchors;
    const i32 count = anchors->point_count < 4 ? anchors->point_count : 4;
    if (count == 0) return 0;
    const quat qa = pq_normalize(pose_a->rotation), qb = pq_normalize(pose_b->rotation);
    const quat sa = pq_normalize(anchors->rotation_a), sb = pq_normalize(anchors->rotation_b);
    // q and -q are the same rotation, so the sign of the dot product is dropped.
    if (fabsf(pq_dot(qa, sa)) < CONTACT_REUSE_MIN_ALIGNMENT || fabsf(pq_dot(qb, sb)) < CONTACT_REUSE_MIN_ALIGNMENT)
        return 0;
    // Taken in a's frame, so motion the two bodies share gives no drift.
    const vec3 relative = pq_rotate_n(pq_conj(qa), pv3_sub(pose_b->centre, pose_a->centre));
    const f32 drift = pv3_len(pv3_sub(relative, anchors->relative_position));
    // The sine of half the change of the relative rotation.
    const quat turn = pq_mul(pq_mul(pq_conj(qa), qb), pq_conj(pq_mul(pq_conj(sa), sb)));
    const f32 sine = sqrtf(turn.x * turn.x + turn.y * turn.y + turn.z * turn.z);
    const f32 limit = (anchors->penetrating || tolerance < CONTACT_REUSE_SEPARATED_LIMIT)
                          ? tolerance
                          : CONTACT_REUSE_SEPARATED_LIMIT;
    // A point at distance r moves by the chord 2 r sin(angle / 2): r 1, sine 0.005 and drift 0.004
    // give 0.014. The >= makes a tolerance of 0 reject even a still pair.
    if (2.0f * r * sine + drift >= limit) return 0;

    // The offsets are in world axes, so they take the world turn since caching.
    const quat change_a = pq_mul(qa, pq_conj(sa)), change_b = pq_mul(qb, pq_conj(sb));
    const vec3 n = anchors->normal;
    out->normal = n;
    out->point_count = (u32)count;
    ContactPoint* out_points = out->points;
    for (i32 k = 0; k < count; ++k) {
        const ContactAnchorPoint& p = anchors->points[k];
        const vec3 on_b = pv3_add(pq_rotate_n(change_b, p.offset_b), pose_b->centre);
        const vec3 on_a = pv3_add(pq_rotate_n(change_a, p.offset_a), pose_a->centre);
        out_points[k].position = on_b;
        out_points[k].separation = pv3_dot(pv3_sub(on_a, on_b), n);
        out_points[k].feature = p.feature;
        out_points[k].reserved = 0;
    }
    return 1;
}

i32 physics_island_root(i32* parent, i32 index) {
    while (parent[index] != index) {
        // With parents {0, 0, 1, 2}, index 3 is relinked to 1, then 1 leads to the root 0.
        parent[index] = parent[parent[index]];
        index = parent[index];
    }
    return index;
}
