/*
 * Turns one candidate pair into a contact record, readies it for the solver, and writes what the
 * solver learned back into the contact cache. Both ways of getting points in
 * physics_narrowphase_pair end in physics_contact_stream_push, with fresh telling rebuilt points
 * from collided ones. Whether a cache is given decides when the rows are made: without one the
 * push prepares them at once, with one it keeps a copy of the points for a later
 * physics_contact_stream_prepare_rows. The store must follow the solver, because it reads the
 * impulses from the payload.
 */
#include "qv/src/engine/physics/physics_contact_stream.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/json_parser.h"

// Rotation of the static world, which sits unrotated at the origin wherever it stands in for body
// b.
static const quat kIdentity = {0.0f, 0.0f, 0.0f, 1.0f};

// Takes the core's farthest offset from the origin plus its radius, so the result holds under any
// rotation of the body. A sphere centred at (3, 4, 0) with radius 1 and scale 2 gives (5 + 1) * 2
// = 12.
f32 collider_bound_radius(const Collider* c, f32 scale) {
    switch (c->type) {
        case ColliderType_Sphere: return (pv3_len(c->sphere.center) + c->sphere.radius) * scale;
        case ColliderType_Capsule:
            return (fmaxf(pv3_len(c->capsule.point_a), pv3_len(c->capsule.point_b)) + c->capsule.radius) * scale;
        // Centre offset and half diagonal are simply added, which can be looser than the true
        // farthest corner but is never too small.
        case ColliderType_Box: return (pv3_len(c->box.center) + pv3_len(c->box.half_size)) * scale;
        case ColliderType_Triangle:
            return fmaxf(fmaxf(pv3_len(c->triangle.point_a), pv3_len(c->triangle.point_b)),
                         pv3_len(c->triangle.point_c)) *
                   scale;
        default: return FLT_MAX;
    }
}

// Body b's pose by kind: a dynamic or kinematic state's current pose, or the world's.
static PhysicsPose pose_b_of(i32 kind, i32 body_b, const PhysicsBodyState* states,
                             const PhysicsKinematicState* kinematic) {
    if (kind == PAIR_KIND_CONTACT_DYNAMIC) return PhysicsPose{states[body_b].centre, states[body_b].rotation};
    if (kind == PAIR_KIND_CONTACT_KINEMATIC) return PhysicsPose{kinematic[body_b].centre, kinematic[body_b].rotation};
    // body_b is not read here, so a static pair needs no valid index.
    return PhysicsPose{pv3(0, 0, 0), kIdentity};
}

i32 physics_narrowphase_pair(PairStream* lane_stream, const PairSlots* slots, const PhysicsBodyState* states,
                             const PhysicsKinematicState* kinematic, i32 kind, i32 body_a, i32 body_b,
                             const Collider* collider_a, vec3 centre_a, quat rotation_a, f32 scale_a,
                             const Collider* collider_b, vec3 centre_b, quat rotation_b, f32 scale_b, f32 restitution,
                             f32 friction, f32 speculative_limit, f32 step_time, f32 inverse_step_time, i32 iterations,
                             ContactCache* cache, u64 key_a, u64 key_b) {
    const PhysicsBodyState* a = &states[body_a];
    // A zero tolerance turns the reuse of points off, yet the push still takes warm-start impulses
    // from the cache.
    if (cache && cache->reuse_tolerance > 0.0f) {
        const ContactCacheEntry* e = physics_contact_cache_find(cache, key_a, key_b);
        // An entry with no anchor points gives nothing to rebuild from, so such a pair goes
        // through collision.
        if (e && e->anchors.point_count > 0) {
            f32 r = collider_bound_radius(collider_a, scale_a);
            // The world never moves, so a static pair is judged by a's radius alone. Its b may be
            // a mesh with a bound of FLT_MAX, which would swamp the maximum.
            if (kind != PAIR_KIND_CONTACT_STATIC) r = fmaxf(r, collider_bound_radius(collider_b, scale_b));
            const PhysicsPose pa = {a->centre, a->rotation};
            const PhysicsPose pb = pose_b_of(kind, body_b, states, kinematic);
            ContactManifold reused;
            if (physics_manifold_reuse(e, cache->reuse_tolerance, &pa, &pb, r, &reused)) {
                // Passing fresh as 0 keeps the store from building new anchors out of points that
                // were themselves rebuilt.
                physics_contact_stream_push(lane_stream, slots, states, kinematic, kind, body_a, body_b, reused.normal,
                                            reused.points, (i32)reused.point_count, restitution, friction,
                                            speculative_limit, step_time, inverse_step_time, iterations, cache, key_a,
                                            key_b, 0);
                return 1;
            }
        }
    }
    // The margin covers how far the two can close in this step plus their own allowances, so a
    // contact is found before the surfaces meet. With step translations of 0.1 and -0.1 along x
    // and margins of 0.01 each, it is 0.2 + 0.02 = 0.22.
    f32 margin;
    if (kind == PAIR_KIND_CONTACT_DYNAMIC) {
        const PhysicsBodyState* b = &states[body_b];
        margin = pv3_len(pv3_sub(a->step_translation, b->step_translation)) + a->speculative_margin +
                 b->speculative_margin;
    } else if (kind == PAIR_KIND_CONTACT_KINEMATIC) {
        const PhysicsKinematicState* b = &kinematic[body_b];
        margin = pv3_len(pv3_sub(a->step_translation, b->step_translation)) + a->speculative_margin +
                 b->speculative_margin;
    } else {
        // The world has neither a translation nor a margin of its own, so a fixed 0.005 takes
        // their place.
        margin = pv3_len(a->step_translation) + a->speculative_margin + 0.005f;
    }
    ColliderContact contact;
    if (!collider_collide(collider_a, centre_a, rotation_a, scale_a, collider_b, centre_b, rotation_b, scale_b, margin,
                          &contact))
        return 0;
    ContactManifold manifold;
    physics_contact_manifold_build(&manifold, collider_a, centre_a, rotation_a, scale_a, collider_b, centre_b,
                                   rotation_b, scale_b, &contact);
    // A hit can still yield no manifold points, and leaving here keeps an empty record out of the
    // stream.
    if (manifold.point_count == 0) return 0;
    physics_contact_stream_push(lane_stream, slots, states, kinematic, kind, body_a, body_b, manifold.normal,
                                manifold.points, (i32)manifold.point_count, restitution, friction, speculative_limit,
                                step_time, inverse_step_time, iterations, cache, key_a, key_b, 1);
    return 1;
}

// The record is pushed first and its arrays are then allocated through the iterator that the push
// filled in. With n of 0 the arrays stay null and their counts 0.
ContactStreamData* physics_contact_stream_push(PairStream* stream, const PairSlots* slots,
                                               const PhysicsBodyState* states, const PhysicsKinematicState* kinematic,
                                               i32 kind, i32 body_a, i32 body_b, vec3 normal,
                                               const ContactPoint* points, i32 n, f32 restitution, f32 friction,
                                               f32 speculative_limit, f32 step_time, f32 inverse_step_time,
                                               i32 iterations, ContactCache* cache, u64 key_a, u64 key_b, i32 fresh) {
    static const u32 type = fnv1a32_cstr(CONTACT_STREAM_DATA_TYPE_NAME);
    PairStreamIter it;
    ContactStreamData* d = (ContactStreamData*)physics_pairstream_push_slots(
        stream, slots, 1, kind == PAIR_KIND_CONTACT_DYNAMIC, sizeof(ContactStreamData), alignof(ContactStreamData),
        type, &it);
    // Later code relies on these zeros to see an array as absent: the store tests tangent_impulses
    // for null and compares raw_point_count with its own point count.
    memset(d, 0, sizeof(*d));
    it.record->colour = PAIR_COLOUR_NONE;
    d->fresh = fresh;
    if (n >= 1) {
        // Without a cache the prepare at the end of this function writes the rows, so they must
        // exist by then.
        if (!cache) {
            d->point_rows = (ContactPointRow*)physics_pairstream_iter_alloc_array(&it, sizeof(ContactPointRow), 4,
                                                                                  (u32)n, 1);
            d->point_row_count = n;
        }
        d->normal_impulses = (f32*)physics_pairstream_iter_alloc_array(&it, sizeof(f32), 4, (u32)n, 1);
        d->normal_impulse_count = n;
        d->features = (u16*)physics_pairstream_iter_alloc_array(&it, sizeof(u16), 2, (u32)n, 1);
        d->feature_count = n;
        if (cache) {
            // Two values are held per point while the count stays in points: 3 points give 6
            // floats and a count of 3.
            d->tangent_impulses = (f32*)physics_pairstream_iter_alloc_array(&it, sizeof(f32), 4, 2u * (u32)n, 1);
            d->tangent_impulse_count = n;
            d->total_normal_impulses = (f32*)physics_pairstream_iter_alloc_array(&it, sizeof(f32), 4, (u32)n, 1);
            d->total_normal_impulse_count = n;
        }
    }
    d->body_a = body_a;
    d->body_b = kind == PAIR_KIND_CONTACT_STATIC ? -1 : body_b;
    d->key_a = key_a;
    d->key_b = key_b;
    for (i32 i = 0; i < n; ++i) d->features[i] = points[i].feature;
    if (cache) {
        // The entry is kept in the payload so that the store can write to it without a second
        // search, which needs the pointer to stay valid until then.
        ContactCacheEntry* e = physics_contact_cache_find(cache, key_a, key_b);
        d->cache_entry = e;
        if (e) {
            it.record->colour = e->colour;
            // Points are matched by feature, not by array position, since their order may change
            // between steps. With cached features 5, 9 and new features 9, 7, new point 0 takes
            // the impulses of cached point 1 and new point 1 takes none.
            for (i32 i = 0; i < n; ++i) {
                for (u32 k = 0; k < e->point_count; ++k) {
                    if (e->points[k].feature != points[i].feature) continue;
                    d->normal_impulses[i] = e->points[k].normal_impulse;
                    d->tangent_impulses[2 * i] = e->points[k].tangent_impulse[0];
                    d->tangent_impulses[2 * i + 1] = e->points[k].tangent_impulse[1];
                    break;
                }
            }
        }
    }
    it.record->kind = (u8)kind;
    d->restitution = restitution;
    d->normal = normal;
    d->friction = friction;
    d->speculative_limit = speculative_limit;
    if (cache) {
        if (n >= 1) {
            // The caller's points may lie in a local manifold, as in physics_narrowphase_pair, so
            // they are copied to outlive the call.
            d->raw_points = (ContactPoint*)physics_pairstream_iter_alloc_array(&it, sizeof(ContactPoint), 4, (u32)n, 0);
            memcpy(d->raw_points, points, (u64)n * sizeof(ContactPoint));
            d->raw_point_count = n;
        }
    } else {
        // No raw points are kept on this path, so the rows must be made now, while the caller's
        // points are still at hand.
        physics_contact_stream_prepare(d, kind, states, kinematic, points, n, step_time, inverse_step_time,
                                       iterations, 0);
    }
    return d;
}

f32 physics_contact_stream_prepare(ContactStreamData* d, i32 kind, const PhysicsBodyState* states,
                                   const PhysicsKinematicState* kinematic, const ContactPoint* points, i32 n,
                                   f32 step_time, f32 inverse_step_time, i32 iterations, i32 point_friction) {
    const PhysicsBodyState* a = &states[d->body_a];
    // The normal points from b to a, so gravity presses the pair together where it pulls a against
    // the normal or b along it. With normal (0, 1, 0) and gravity (0, -10, 0) on both, a gives 10
    // and b gives -10, and the larger is kept. Gravity that only pulls them apart counts as 0.
    f32 g = fmaxf(0.0f, -pv3_dot(d->normal, a->body_gravity));
    if (kind == PAIR_KIND_CONTACT_DYNAMIC) g = fmaxf(g, pv3_dot(d->normal, states[d->body_b].body_gravity));
    d->gravity_normal = g;

    const PhysicsPose pose_a = {a->centre, a->rotation};
    const PhysicsVelocity vel_a = {a->linear_velocity, a->angular_velocity};
    const PhysicsContactMass mass_a = {a->inverse_mass, a->inverse_inertia, a->contact_mass_scale};
    // These defaults describe the static world: a pose at the origin and zero inverse mass, so no
    // impulse can move it.
    PhysicsPose pose_b = {pv3(0, 0, 0), kIdentity};
    PhysicsVelocity vel_b = {};
    PhysicsContactMass mass_b = {0.0f, pv3(0, 0, 0), 1.0f};
    const PhysicsVelocity* vb = nullptr;
    if (kind == PAIR_KIND_CONTACT_DYNAMIC) {
        const PhysicsBodyState* b = &states[d->body_b];
        pose_b = {b->centre, b->rotation};
        vel_b = {b->linear_velocity, b->angular_velocity};
        mass_b = {b->inverse_mass, b->inverse_inertia, b->contact_mass_scale};
        vb = &vel_b;
    } else if (kind == PAIR_KIND_CONTACT_KINEMATIC) {
        // A kinematic body passes its velocity but keeps the zero inverse mass set above, so it
        // pushes a without being pushed back.
        const PhysicsKinematicState* b = &kinematic[d->body_b];
        pose_b = {b->centre, b->rotation};
        vel_b = {b->linear_velocity, b->angular_velocity};
        vb = &vel_b;
    }
    return physics_contact_rows_prepare(d->point_rows, n, &d->rows, &pose_a, &vel_a, &mass_a, &pose_b, vb, &mass_b,
                                        d->normal, points, d->restitution, d->friction, d->speculative_limit, g,
                                        step_time, inverse_step_time, iterations, point_friction);
}

f32 physics_contact_stream_prepare_rows(ContactStreamData* d, i32 kind, const PhysicsBodyState* states,
                                        const PhysicsKinematicState* kinematic, f32 step_time, f32 inverse_step_time,
                                        i32 iterations) {
    // raw_points is there only for a record pushed with a cache, and point_rows must have been set
    // before this call.
    return physics_contact_stream_prepare(d, kind, states, kinematic, d->raw_points, d->raw_point_count, step_time,
                                          inverse_step_time, iterations, 1);
}

void physics_contact_store_pair(PairStreamIter* iter, void* user) {
    const ContactStoreContext* ctx = (const ContactStoreContext*)user;
    const PairRecord* rec = iter->record;
    // The kind is checked before the payload is read, since the cast below is right for contact
    // records alone.
    if (rec->kind > PAIR_KIND_CONTACT_DYNAMIC) return;
    const ContactStreamData* d = (const ContactStreamData*)rec->payload;
    // The clamp keeps the fixed local array from overflowing; points past the limit are dropped.
    const i32 n = d->feature_count < CONTACT_CACHE_MAX_POINTS ? d->feature_count : CONTACT_CACHE_MAX_POINTS;
    CachedContactPoint points[CONTACT_CACHE_MAX_POINTS];
    for (i32 i = 0; i < n; ++i) {
        points[i].feature = d->features[i];
        points[i].reserved = 0;
        points[i].normal_impulse = d->normal_impulses[i];
        points[i].tangent_impulse[0] = d->tangent_impulses ? d->tangent_impulses[2 * i] : 0.0f;
        points[i].tangent_impulse[1] = d->tangent_impulses ? d->tangent_impulses[2 * i + 1] : 0.0f;
    }
    ContactAnchors anchors;
    const ContactAnchors* built = nullptr;
    // Anchors are made from freshly collided points, at most four, and need the raw copy to read
    // from. Otherwise built stays null and the write passes impulses and colour without new
    // anchors.
    if (d->fresh == 1 && n <= 4 && d->raw_point_count >= n) {
        const PhysicsBodyState* a = &ctx->states[d->body_a];
        // For the static world these values stay as they are, which makes offset_b the point's
        // world position.
        vec3 centre_b = pv3(0, 0, 0);
        quat rotation_b = kIdentity;
        if (rec->kind == PAIR_KIND_CONTACT_DYNAMIC) {
            centre_b = ctx->states[d->body_b].centre0;
            rotation_b = ctx->states[d->body_b].rotation0;
        } else if (rec->kind == PAIR_KIND_CONTACT_KINEMATIC) {
            centre_b = ctx->kinematic_states[d->body_b].centre0;
            rotation_b = ctx->kinematic_states[d->body_b].rotation0;
        }
        memset(&anchors, 0, sizeof(anchors));
        anchors.rotation_a = a->rotation0;
        anchors.rotation_b = rotation_b;
        // This is b's centre seen from a's frame. The conjugate inverts a rotation only at unit
        // length, hence the normalise. With a unrotated at (1, 0, 0) and b at (1, -2, 0) it is (0,
        // -2, 0).
        anchors.relative_position = pq_rotate_n(pq_conj(pq_normalize(a->rotation0)), pv3_sub(centre_b, a->centre0));
        anchors.normal = d->normal;
        anchors.point_count = (u8)n;
        for (i32 i = 0; i < n; ++i) {
            const ContactPoint* p = &d->raw_points[i];
            ContactAnchorPoint* q = &anchors.points[i];
            // position lies on b's surface, and a step of separation along the normal reaches a's.
            // With normal (0, 1, 0), position at height 0 and separation -0.01, a's point is at
            // height -0.01. Both offsets stay in world axes, with the two rotations stored beside
            // them.
            q->offset_a = pv3_sub(pv3_madd(p->position, d->normal, p->separation), a->centre0);
            q->offset_b = pv3_sub(p->position, centre_b);
            q->separation = p->separation;
            q->feature = d->features[i];
            // A single overlapping point marks the whole pair as penetrating.
            if (p->separation < 0.0f) anchors.penetrating = 1;
        }
        built = &anchors;
    }
    const u8 colour = (u8)rec->colour;
    // A pair that had no entry at push time is stored under its two keys instead.
    if (d->cache_entry) physics_contact_cache_write_entry(ctx->cache, d->cache_entry, points, n, built, colour);
    else physics_contact_cache_store(ctx->cache, d->key_a, d->key_b, points, n, built, colour);
}

void physics_contact_stream_store(PairStream* stream, ContactCache* cache, const PhysicsBodyState* states,
                                  const PhysicsKinematicState* kinematic_states, i32 lane, i32 lane_count) {
    i32 first, end;
    physics_lane_range(stream->list_count, lane, lane_count, &first, &end);
    ContactStoreContext ctx = {cache, states, kinematic_states};
    // A lane can be left with an empty slice, for instance when there are more lanes than lists,
    // and then no cursor is set up.
    if (end <= first) return;
    // Every record, live or not: a contact the solver retired still carries what it learned.
    PairStreamCursor c;
    physics_pairstream_cursor_init(&c, stream, first, end - first);
    while (physics_pairstream_cursor_next(&c)) physics_contact_store_pair(&c.iter, &ctx);
}
