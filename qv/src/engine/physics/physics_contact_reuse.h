// Contact anchors that let the narrowphase rebuild a pair's contact points without running
// collision while the two bodies have barely moved relative to each other, and the island root
// lookup of the sleep grouping.
#pragma once

#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// A contact point of a manifold.
struct ContactPoint {
    vec3 position;   // on body b's surface
    f32 separation;  // along the normal; negative when the surfaces overlap
    u16 feature;     // the pair of touching features, stable while they touch
    u16 reserved;
};

struct ContactAnchorPoint {
    vec3 offset_a;   // the point moved onto body a's surface, minus a's position
    vec3 offset_b;   // the point on body b's surface, minus b's position
    f32 separation;
    u16 feature;
};

// The anchor block of a cached contact: the poses the points were computed for.
struct ContactAnchors {
    quat rotation_a;
    quat rotation_b;          // identity for a static body
    vec3 relative_position;   // b's position minus a's, in a's frame
    vec3 normal;              // from body b towards body a
    i32 penetrating;          // some point had a negative separation
    u8 point_count;           // 0: no anchors
    ContactAnchorPoint points[4];
};

struct PhysicsPose {
    vec3 centre;
    quat rotation;
};

struct ContactCacheEntry;
struct ContactManifold;

// The cache entry's anchor points moved to the current poses when both bodies barely moved
// relative to each other: returns 1 with the manifold written (the stored normal, the moved points
// with their separations along it and their features), or 0 when the anchors may not be reused.
// reach bounds the pair's reach from its centre; a margin of 0 never reuses.
i32 physics_manifold_reuse(const ContactCacheEntry* entry, f32 margin, const PhysicsPose* pose_a,
                           const PhysicsPose* pose_b, f32 reach, ContactManifold* out);

// Root of index in a parent array (an index that is its own parent); every visited entry takes
// its grandparent on the way.
i32 physics_island_root(i32* parent, i32 index);
