// The narrowphase and its contact stream: a candidate pair of bodies either rebuilds last step's
// points from the contact cache's anchors (when the two have barely moved relative to each other)
// or collides with a speculative margin and builds a manifold; a touching pair becomes a pair
// stream record with a ContactStreamData payload holding the points, the warm-start impulses
// matched by feature, the coefficients and (once prepared) the rows. The store-back writes the
// accumulated impulses, the colour and fresh anchors to the cache at the end of the step.
//
//   // every lane, from the pair callbacks, into its own lane stream:
//   physics_narrowphase_pair(&lane_stream, &slots, states, kinematic, PAIR_KIND_CONTACT_DYNAMIC, a, b,
//                            &ca, pa, ra, 1, &cb, pb, rb, 1, restitution, friction, limit, dt, 1 / dt, 1,
//                            &cache, key_a, key_b);
//   // every lane, at the end of the world step:
//   physics_contact_stream_store(&stream, &cache, states, kinematic, lane, lane_count);
//
// Per-pair memory comes from the receiving list's payload arena; nothing is freed per pair.
#pragma once

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_contact_cache.h"
#include "qv/src/engine/physics/physics_contact_rows.h"
#include "qv/src/engine/physics/physics_manifold.h"
#include "qv/src/engine/physics/physics_pairstream.h"
#include "qv/src/engine/physics/physics_shapes.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/math_types.h"

// Payload type name of a contact record (its FNV-1a 32 is the record's payload_type).
#define CONTACT_STREAM_DATA_TYPE_NAME "ContactStreamData"

// Every array has the pair's point count (count 0 and null when absent).
struct ContactStreamData {
    i32 body_a;
    i32 body_b;  // kinematic index for kind 1; -1 for kind 0
    f32 gravity_normal;
    ContactManifoldRows rows;
    i32 point_row_count;
    ContactPointRow* point_rows;  // without a cache at push; else given by the world step
    i32 normal_impulse_count;
    f32* normal_impulses;  // warm-start values at push, accumulated by the solver
    i32 feature_count;
    u16* features;
    i32 tangent_impulse_count;
    f32* tangent_impulses;  // two per point; with a cache only
    i32 total_normal_impulse_count;
    f32* total_normal_impulses;  // with a cache only
    u64 key_a;
    u64 key_b;
    i32 fresh;  // 1: points from collision this step; 0: rebuilt from the anchors
    i32 raw_point_count;
    ContactPoint* raw_points;  // with a cache only
    ContactCacheEntry* cache_entry;  // found at push, or null
    vec3 normal;  // from body b towards body a
    f32 friction;
    f32 restitution;
    f32 speculative_limit;
};

// Radius of a sphere about the body's origin holding the scaled collider; the largest finite
// float for terrain and triangle meshes.
f32 collider_bound_radius(const Collider* collider, f32 scale);
// 1 when a contact record was pushed. kind: PAIR_KIND_CONTACT_STATIC, _KINEMATIC or _DYNAMIC.
i32 physics_narrowphase_pair(PairStream* lane_stream, const PairSlots* slots, const PhysicsBodyState* states,
                             const PhysicsKinematicState* kinematic_states, i32 kind, i32 body_a, i32 body_b,
                             const Collider* collider_a, vec3 centre_a, quat rotation_a, f32 scale_a,
                             const Collider* collider_b, vec3 centre_b, quat rotation_b, f32 scale_b, f32 restitution,
                             f32 friction, f32 speculative_limit, f32 step_time, f32 inverse_step_time, i32 iterations,
                             ContactCache* cache, u64 key_a, u64 key_b);
ContactStreamData* physics_contact_stream_push(PairStream* lane_stream, const PairSlots* slots,
                                               const PhysicsBodyState* states,
                                               const PhysicsKinematicState* kinematic_states, i32 kind, i32 body_a,
                                               i32 body_b, vec3 normal, const ContactPoint* points, i32 point_count,
                                               f32 restitution, f32 friction, f32 speculative_limit, f32 step_time,
                                               f32 inverse_step_time, i32 iterations, ContactCache* cache, u64 key_a,
                                               u64 key_b, i32 fresh);
// Prepares the contact's manifold and point rows (its point_rows must hold point_count rows).
f32 physics_contact_stream_prepare(ContactStreamData* data, i32 kind, const PhysicsBodyState* states,
                                   const PhysicsKinematicState* kinematic_states, const ContactPoint* points,
                                   i32 point_count, f32 step_time, f32 inverse_step_time, i32 iterations,
                                   i32 point_friction);
// The payload's own prepare from its stored raw points, with per-point friction.
f32 physics_contact_stream_prepare_rows(ContactStreamData* data, i32 kind, const PhysicsBodyState* states,
                                        const PhysicsKinematicState* kinematic_states, f32 step_time,
                                        f32 inverse_step_time, i32 iterations);

struct ContactStoreContext {
    ContactCache* cache;
    const PhysicsBodyState* states;
    const PhysicsKinematicState* kinematic_states;
};
// Every lane at the end of the step: the contacts of the lane's slice of lists into the cache.
void physics_contact_stream_store(PairStream* stream, ContactCache* cache, const PhysicsBodyState* states,
                                  const PhysicsKinematicState* kinematic_states, i32 lane, i32 lane_count);
// user: a ContactStoreContext. Records of kinds above 2 are skipped.
void physics_contact_store_pair(PairStreamIter* iter, void* user);
