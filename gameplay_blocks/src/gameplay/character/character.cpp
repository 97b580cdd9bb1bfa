/*
 * Moves characters as upright capsules and turns the result into poses and animation. An attach
 * system gives tuned entities their run-time Character and CharacterInput; each step, one of two
 * movers, picked by the tuning, then consumes the input. The kinematic mover sweeps, slides, steps
 * and snaps the capsule itself, while the rigid-body mover probes the ground and writes a body's
 * velocity. Both share the locomotion, platform, landing and footstep rules and keep their results
 * in Character. Afterwards the pose system blends the last two step positions by the frame's
 * alpha, and the avatar system picks a clip from ground state and speed. The pose has to follow
 * the movers, because the kinematic mover compares the transform with the last pose written to
 * notice moves made by others.
 */
#include "gameplay_blocks/src/gameplay/character/character.h"

#include <math.h>
#include <string.h>

#include "qv/src/engine/animation/animation.h"
#include "qv/src/engine/ecs/ecs_name.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/ecs/modules/ecs_modules.h"
#include "qv/src/engine/ecs/renderer/ecs_renderer.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/ecs/ecs_rigidbody.h"
#include "qv/src/engine/physics/physics_cast.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/engine/physics/physics_dynamics.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/thread_context.h"

static const f32 kPi = 3.14159265358979f;
static const quat kIdentity = {0, 0, 0, 1};

// ---------------------------------------------------------------------------
// Components

u64 character_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, Character); }
u64 character_input_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CharacterInput); }
u64 character_tuning_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CharacterTuning); }
u64 character_one_way_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CharacterOneWay); }
u64 character_surface_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CharacterSurface); }
u64 character_visual_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CharacterVisual); }
u64 character_avatar_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, CharacterAvatar); }
static u64 world_transform_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, WorldTransform); }
static u64 local_transform_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, LocalTransform); }
static u64 collider_body_component(EcsWorld* w) { return ECS_COMPONENT_ID(w, ColliderBody); }

// ---------------------------------------------------------------------------
// Tuning

static void default_if_unset(f32* v, f32 d) {
    // The negated comparison also replaces NaN, which a plain test for zero or less would let
    // through.
    if (!(*v > 0.0f)) *v = d;
}

// Works on a copy, so the stored tuning keeps its unset fields. Fields without a line here, such
// as the mover, the facing or the water height, pass through as they are. Since zero means unset,
// a resolved snap_distance or step_height is positive, and storing zero does not switch the
// feature off.
CharacterTuning character_tuning_resolve(const CharacterTuning* t) {
    CharacterTuning r = *t;
    default_if_unset(&r.radius, 0.35f);
    default_if_unset(&r.height, 1.8f);
    default_if_unset(&r.eye_height, 1.65f);
    default_if_unset(&r.walk_speed, 6.0f);
    // Must come after walk_speed is resolved: a tuning with walk 4 and run 0 runs at 4, and one
    // with both at 0 runs at 6.
    default_if_unset(&r.run_speed, r.walk_speed);
    default_if_unset(&r.accel_time, 0.1f);
    default_if_unset(&r.decel_time, 0.1f);
    default_if_unset(&r.air_accel_time, 0.4f);
    default_if_unset(&r.air_decel_time, 0.4f);
    default_if_unset(&r.ground_accel, 11.0f);
    default_if_unset(&r.air_accel, 2.2f);
    default_if_unset(&r.friction, 7.5f);
    default_if_unset(&r.stop_speed, 1.5f);
    default_if_unset(&r.move_damping, 14.0f);
    default_if_unset(&r.air_control, 0.35f);
    default_if_unset(&r.gravity, 36.0f);
    default_if_unset(&r.max_fall_speed, 55.0f);
    default_if_unset(&r.jump_height, 1.8f);
    default_if_unset(&r.coyote_time, 0.1f);
    default_if_unset(&r.jump_buffer, 0.15f);
    default_if_unset(&r.slope_limit_deg, 50.0f);
    default_if_unset(&r.step_height, 0.35f);
    default_if_unset(&r.snap_distance, 0.35f);
    default_if_unset(&r.turn_rate, 12.0f);
    default_if_unset(&r.footstep_walk, 2.1f);
    default_if_unset(&r.footstep_run, 2.6f);
    default_if_unset(&r.swim_depth, 1.25f);
    default_if_unset(&r.swim_speed_scale, 0.6f);
    default_if_unset(&r.buoyancy, 6.0f);
    return r;
}

f32 character_tuning_height(const CharacterTuning* t) { return character_tuning_resolve(t).height; }

f32 character_horizontal_speed(const Character* c) {
    return sqrtf(c->velocity.x * c->velocity.x + c->velocity.z * c->velocity.z);
}

// ---------------------------------------------------------------------------
// Entry points

f32* character_controller_init(EcsWorld* w) {
    QV_ASSERT_MSG(is_main_thread(), "character_controller_init: main lane only");
    u32 id = ecs_resource_find(w, "CharacterFrame");
    if (!id) id = ecs_resource_register(w, sizeof(CharacterFrame), alignof(CharacterFrame), "CharacterFrame");
    CharacterFrame* f = (CharacterFrame*)ecs_resource_get_or_alloc(w, id);
    QV_ASSERT(f);
    // With alpha 1 the pose system shows the newest step unblended until the caller writes its own
    // value through the returned pointer. Calling again reuses the resource but puts alpha back to
    // 1.
    f->alpha = 1.0f;
    return &f->alpha;
}

static EcsQuat ecs_quat_identity() { return EcsQuat{0, 0, 0, 1}; }

// Creates the entity with name, transforms and tuning, plus a collider and rigid body for that
// mover. Character and CharacterInput are not added here: character_attach_system adds them when
// it next meets the entity, so code running straight after the spawn can't count on them.
EcsEntity character_spawn(EcsWorld* w, const char* name, const vec3* position, const CharacterTuning* tuning) {
    QV_ASSERT_MSG(is_main_thread(), "character_spawn: main lane only");
    const CharacterTuning r = character_tuning_resolve(tuning);
    const EcsEntity e = ecs_new_entity(w);
    EntityName n = {};
    string64_set_cstr(&n.name, name ? name : "");
    ecs_set(w, e, ecs_entity_name_component(w), &n);
    LocalTransform lt = {*position, ecs_quat_identity(), vec3{1, 1, 1}};
    WorldTransform wt = {*position, ecs_quat_identity(), vec3{1, 1, 1}};
    ecs_set(w, e, local_transform_component(w), &lt);
    ecs_set(w, e, world_transform_component(w), &wt);
    // The tuning is stored unresolved. The movers resolve it again for every step, so later edits
    // take effect at the next one, and a run_speed left at zero keeps following walk_speed.
    ecs_set(w, e, character_tuning_component(w), tuning);
    if (r.mover == CHARACTER_MOVER_RIGIDBODY) {
        ColliderBody body = {};
        body.collider.type = ColliderType_Capsule;
        // The origin lies at the feet. With the default radius 0.35 and height 1.8 the sphere
        // centres sit at 0.35 and 1.45, so the capsule spans 0 to 1.8 above the position.
        // character_sweep_context_init builds the same shape, and the two have to agree.
        body.collider.capsule.point_a = vec3{0, r.radius, 0};
        body.collider.capsule.radius = r.radius;
        body.collider.capsule.point_b = vec3{0, r.height - r.radius, 0};
        body.pos = *position;
        body.rot = kIdentity;
        body.scale = 1.0f;
        ecs_set(w, e, collider_body_component(w), &body);
        RigidBody rb = {};
        rb.mass = 1.0f;
        // The sweeps test the capsule with the identity rotation, so the body has to stay upright.
        // Slowing down is the business of character_locomotion_update, and damping on top of it
        // would change the tuned speeds.
        rb.fixed_rotation = 1;
        rb.no_damping = 1;
        ecs_rigidbody_body_add(w, e, &rb);
    }
    return e;
}

// ---------------------------------------------------------------------------
// Ground height

static u32 static_and_kinematic_layers(EcsWorld* w, const CollisionLayer** layers, const EcsEntity** entities) {
    // Fills the arrays without gaps: when one of the two layers has no entry the other moves to
    // the front, so an index does not tell static from kinematic. The entities array runs parallel
    // to layers and may be left out. Bodies in other layers are not seen by the capsule queries
    // built on this.
    u32 n = 0;
    if (!ecs_physics_world(w)) return 0;
    EcsPhysicsWorld* pw = ecs_physics_world(w);
    const u64 handles[2] = {pw->static_layer, pw->kinematic_layer};
    for (u32 i = 0; i < 2; ++i) {
        EcsPhysicsLayerEntry* entry = ecs_physics_layer_entry(w, handles[i]);
        if (!entry) continue;
        layers[n] = &entry->layer;
        if (entities) entities[n] = entry->entities;
        ++n;
    }
    return n;
}

// Casts a single ray from top_y down over drop, so top_y 10 with drop 20 searches heights 10 to
// -10. Slope limits and the one-way rule play no part here. Without a physics world, without
// layers or without a hit the caller's fallback comes back.
f32 character_ground_height(EcsWorld* w, f32 x, f32 z, f32 top_y, f32 drop, f32 fallback) {
    const CollisionLayer* layers[2];
    const u32 n = static_and_kinematic_layers(w, layers, nullptr);
    if (n == 0) return fallback;
    PhysicsRayHit hit;
    i32 body = 0, layer = 0;
    if (!collision_layers_raycast(vec3{x, top_y, z}, vec3{x, top_y - drop, z}, layers, (i32)n, 0, &hit, &body, &layer))
        return fallback;
    return hit.point.y;
}

// ---------------------------------------------------------------------------
// Capsule queries

CharacterSweepContext* character_sweep_context_init(CharacterSweepContext* out, EcsWorld* w,
                                                    const CharacterTuning* r, f32 feet_y) {
    // The context holds pointers into the physics world's layer entries, so build a new one for
    // each step, as both movers do, rather than keeping it.
    memset(out, 0, sizeof(*out));
    out->world = w;
    out->layer_count = static_and_kinematic_layers(w, out->layers, out->layer_entities);
    out->capsule.type = ColliderType_Capsule;
    out->capsule.capsule.point_a = vec3{0, r->radius, 0};
    out->capsule.capsule.radius = r->radius;
    out->capsule.capsule.point_b = vec3{0, r->height - r->radius, 0};
    const f32 limit = r->slope_limit_deg < CHARACTER_MAX_SLOPE_DEG ? r->slope_limit_deg : CHARACTER_MAX_SLOPE_DEG;
    // A surface is walkable when its normal's y reaches this cosine. A limit of 50 degrees gives
    // about 0.643, so a normal of y 0.8 is ground and one of 0.6 is steep.
    out->cos_slope = cosf(limit * kPi / 180.0f);
    // The one-way rule compares platforms with this height for the whole step, even after the
    // capsule has moved, so a platform can't change between solid and passable in the middle of a
    // slide.
    out->feet_y = feet_y;
    return out;
}

// Boxes the capsule at both ends of the path and grows the union. each_candidate takes the same
// growth off again, so the two must keep using the same constant.
aabb character_sweep_bounds(const CharacterSweepContext* ctx, vec3 from, vec3 to) {
    aabb a, b;
    collider_compute_aabb(&a, &ctx->capsule, from, kIdentity, 1.0f);
    collider_compute_aabb(&b, &ctx->capsule, to, kIdentity, 1.0f);
    const vec3 g = {CHARACTER_BOUNDS_GROWTH, CHARACTER_BOUNDS_GROWTH, CHARACTER_BOUNDS_GROWTH};
    return aabb{pv3_sub(pv3_min(a.min, b.min), g), pv3_add(pv3_max(a.max, b.max), g)};
}

// Bodies without an entity or without the one-way component block from every side. A one-way body
// blocks only when its box top is at most 5 cm above the feet at the start of the step: with a top
// at 2.0, feet at 1.95 stand on it while feet at 1.9 pass through. A character jumping up from
// below therefore passes until a step begins near or above the top.
b32 character_one_way_accepts(const CharacterSweepContext* ctx, const ColliderBody* body, EcsEntity entity) {
    if (!entity || !ecs_has(ctx->world, entity, character_one_way_component(ctx->world))) return 1;
    aabb box;
    collider_compute_aabb(&box, &body->collider, body->pos, body->rot, body->scale);
    return box.max.y - 0.05f <= ctx->feet_y;
}

// How far past the boxes of character_sweep_bounds (before their growth) a query's own test can
// still find something, besides rounding: a cast touches only what its path's box meets, a contact
// test what lies within its margin of the capsule's box.
#define CHARACTER_QUERY_SLACK 0.001f

// Every candidate body of the context's layers that the one-way rule accepts, with its entity:
// the bodies whose boxes come within `reach` of the query's ungrown box. The layer is asked for
// that box itself, not the grown one, since a body farther away cannot be found by the test and
// a capsule test against a box far outweighs the query.
template <class F>
static void each_candidate(const CharacterSweepContext* ctx, const aabb& box, f32 reach, F&& fn) {
    // Takes back the growth except for the reach and the slack. The assert holds callers to a
    // reach that fits inside the growth; a larger one would make the box too small and silently
    // drop bodies that the test could still find.
    const f32 inset = CHARACTER_BOUNDS_GROWTH - reach - CHARACTER_QUERY_SLACK;
    QV_ASSERT(inset >= 0.0f);
    const aabb near = {pv3_add(box.min, vec3{inset, inset, inset}), pv3_sub(box.max, vec3{inset, inset, inset})};
    struct Visit {
        const CharacterSweepContext* ctx;
        const EcsEntity* entities;
        F* fn;
    };
    for (u32 i = 0; i < ctx->layer_count; ++i) {
        Visit v = {ctx, ctx->layer_entities[i], &fn};
        collision_layer_overlap(
            &near, ctx->layers[i], 0,
            [](const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) -> i32 {
                Visit* v = (Visit*)user;
                // Hits are matched to entities by their index in the layer. A layer without an
                // entity array yields entity 0, which the one-way rule accepts.
                const EcsEntity e = v->entities ? v->entities[hit->source_index] : 0;
                if (character_one_way_accepts(v->ctx, &hit->body, e)) (*v->fn)(hit->body, e);
                return 0;
            },
            &v);
    }
}

// Finds the nearest body that the path runs into. The output is cleared first, so it is valid to
// read after a miss. A path shorter than a micrometre counts as a miss because it has no usable
// direction.
b32 character_cast(const CharacterSweepContext* ctx, vec3 from, vec3 to, CharacterCastHit* out) {
    memset(out, 0, sizeof(*out));
    const vec3 d = pv3_sub(to, from);
    const f32 len = pv3_len(d);
    if (len < 1e-6f) return 0;
    const vec3 dir = pv3_scale(d, 1.0f / len);
    each_candidate(ctx, character_sweep_bounds(ctx, from, to), 0.0f, [&](const ColliderBody& b, EcsEntity e) {
        PhysicsCastHit h;
        if (!collider_cast(&ctx->capsule, from, kIdentity, 1.0f, to, &b.collider, b.pos, b.rot, b.scale, &h)) return;
        // The contact direction, facing the character: on a box edge this is the edge's rounded
        // normal, not the face's, so edges under the capsule's rim count as steep.
        h.normal = pv3_neg(h.normal);
        // Drops surfaces that the motion runs along or away from. Without this the floor a capsule
        // rests on would stop a level cast at distance zero.
        if (pv3_dot(h.normal, dir) > -0.001f) return;
        if (out->found && !(h.distance < out->hit.distance)) return;
        out->found = 1;
        out->hit = h;
        out->entity = e;
    });
    return out->found;
}

// The distance is how far the capsule can drop until it touches, with no skin taken off, so
// callers subtract the skin where they want it. A distance that is zero, negative or NaN finds
// nothing.
CharacterGroundHit character_probe_down(const CharacterSweepContext* ctx, vec3 point, f32 distance) {
    CharacterGroundHit g = {};
    if (!(distance > 0.0f)) return g;
    CharacterCastHit h;
    if (!character_cast(ctx, point, vec3{point.x, point.y - distance, point.z}, &h)) return g;
    g.found = 1;
    g.walkable = h.hit.normal.y >= ctx->cos_slope;
    g.distance = h.hit.distance;
    g.normal = h.hit.normal;
    g.entity = h.entity;
    return g;
}

static void report_hit(const CharacterSweepContext* ctx, CharacterMoveReport* r, vec3 n, EcsEntity e) {
    // The report gathers over all pushes and slides of one step. The most upright walkable normal
    // is kept as ground, and everything below the slope limit, walls and ceilings included, counts
    // as steep.
    r->touched = 1;
    if (n.y < ctx->cos_slope) {
        r->touched_steep = 1;
    } else if (n.y > r->best_normal_y) {
        r->best_normal_y = n.y;
        r->ground_found = 1;
        r->ground_normal = n;
        r->ground_entity = e;
    }
}

b32 character_depenetrate(const CharacterSweepContext* ctx, vec3* position, vec3* velocity, b32 walk,
                          CharacterMoveReport* report) {
    b32 pushed = 0;
    // Each round resolves only the deepest contact and then searches again, because one push can
    // clear or worsen the others. Six rounds bound the work, so a capsule wedged between bodies
    // may still overlap when this returns.
    for (int round = 0; round < 6; ++round) {
        b32 have = 0;
        f32 best_depth = 0;
        vec3 n = {};
        EcsEntity ent = 0;
        const vec3 p = *position;
        const aabb near = character_sweep_bounds(ctx, p, p);
        each_candidate(ctx, near, CHARACTER_SKIN, [&](const ColliderBody& b, EcsEntity e) {
            ColliderContact c;
            if (!collider_collide(&ctx->capsule, p, kIdentity, 1.0f, &b.collider, b.pos, b.rot, b.scale, CHARACTER_SKIN,
                                  &c))
                return;
            // The distance 0.01 decides whether a contact is pushed at all, while the depth is
            // measured from the skin. A contact that qualifies is thus moved out to the full skin
            // and not merely to the threshold.
            if (!(c.distance < 0.01f)) return;
            const f32 depth = CHARACTER_SKIN - c.distance;
            if (have && !(depth > best_depth)) return;
            have = 1;
            best_depth = depth;
            n = pv3_neg(c.normal_a);
            ent = e;
        });
        if (!have) break;
        vec3 push;
        const f32 h = sqrtf(n.x * n.x + n.z * n.z);
        // A steep upward surface pushes sideways only, so that being pushed out does not lift the
        // character up the slope. Dividing by h squared keeps the clearance gained along the
        // normal equal to the depth: for normal (0.8, 0.6, 0) and depth 0.01 the push is 0.0125
        // along x, of which 0.01 counts along the normal.
        if (n.y > 0.0f && n.y < ctx->cos_slope && h > 0.05f) {
            push = pv3_scale(vec3{n.x, 0, n.z}, best_depth / (h * h));
        } else {
            push = pv3_scale(n, best_depth);
        }
        *position = pv3_add(*position, push);
        pushed = 1;
        const f32 pl = pv3_len(push);
        const vec3 u = pl > 0.0f ? pv3_scale(push, 1.0f / pl) : vec3{0, 0, 0};
        const f32 vu = pv3_dot(*velocity, u);
        // Takes out the velocity that heads into the surface. A walking character pushed up by
        // walkable ground keeps its velocity, since otherwise each touch of a slope would eat into
        // its horizontal speed.
        if (vu < 0.0f && !(walk && u.y >= ctx->cos_slope)) *velocity = pv3_madd(*velocity, u, -vu);
        report_hit(ctx, report, n, ent);
    }
    return pushed;
}

CharacterGroundHit character_ground_probe(const CharacterSweepContext* ctx, vec3 position) {
    // Looks for what the capsule touches within the contact margin, without a cast. The best
    // walkable contact and the best steep one are kept apart, and the steep one is returned only
    // when nothing walkable is touched, so a foot resting on a floor beside a steep face counts as
    // grounded.
    CharacterGroundHit walk = {}, steep = {};
    const aabb near = character_sweep_bounds(ctx, position, position);
    each_candidate(ctx, near, CHARACTER_CONTACT_MARGIN, [&](const ColliderBody& b, EcsEntity e) {
        ColliderContact c;
        if (!collider_collide(&ctx->capsule, position, kIdentity, 1.0f, &b.collider, b.pos, b.rot, b.scale,
                              CHARACTER_CONTACT_MARGIN, &c))
            return;
        // normal_a points from the capsule to the body, so a downward y means a surface
        // underneath. Upright walls and ceilings are left out here and cannot be taken for ground.
        if (!(c.distance <= CHARACTER_CONTACT_MARGIN) || !(c.normal_a.y < -0.001f)) return;
        const vec3 n = pv3_neg(c.normal_a);
        CharacterGroundHit* slot = n.y >= ctx->cos_slope ? &walk : &steep;
        if (slot->found && !(n.y > slot->normal.y)) return;
        *slot = CharacterGroundHit{1, n.y >= ctx->cos_slope, c.distance, n, e};
    });
    return walk.found ? walk : steep;
}

// The caller's array must hold CHARACTER_MAX_CONTACT_PLANES entries; contacts found after it is
// full are dropped. A separation is negative where the capsule overlaps the body.
u32 character_collect_contacts(const CharacterSweepContext* ctx, vec3 position, CharacterContactPlane* planes) {
    u32 count = 0;
    const aabb near = character_sweep_bounds(ctx, position, position);
    each_candidate(ctx, near, CHARACTER_CONTACT_MARGIN, [&](const ColliderBody& b, EcsEntity e) {
        if (count >= CHARACTER_MAX_CONTACT_PLANES) return;
        ColliderContact c;
        if (!collider_collide(&ctx->capsule, position, kIdentity, 1.0f, &b.collider, b.pos, b.rot, b.scale,
                              CHARACTER_CONTACT_MARGIN, &c))
            return;
        if (!(c.distance <= CHARACTER_CONTACT_MARGIN)) return;
        planes[count++] = CharacterContactPlane{pv3_neg(c.normal_a), c.distance, e};
    });
    return count;
}

// Removes the whole normal part of the motion, in either direction, but takes from the velocity
// only a part that heads into the plane. The earlier planes are then checked, since sliding along
// the new one may lead back into an old one.
void character_clip_motion(vec3* motion, vec3* velocity, vec3* clip_planes, u32* clip_count, vec3 n) {
    *motion = pv3_madd(*motion, n, -pv3_dot(*motion, n));
    const f32 vn = pv3_dot(*velocity, n);
    if (vn < 0.0f) *velocity = pv3_madd(*velocity, n, -vn);
    for (u32 i = 0; i < *clip_count; ++i) {
        const vec3 p = clip_planes[i];
        if (!(pv3_dot(*motion, p) < -1e-4f)) continue;
        // Two planes that both hold the motion leave just their common line, so motion and
        // velocity are projected onto it. When the planes are parallel the cross product vanishes,
        // there is no such line, and the motion stops.
        vec3 c = pv3_cross(n, p);
        const f32 cl = pv3_len(c);
        if (cl >= 1e-4f) {
            c = pv3_scale(c, 1.0f / cl);
            *motion = pv3_scale(c, pv3_dot(*motion, c));
            *velocity = pv3_scale(c, pv3_dot(*velocity, c));
        } else {
            *motion = vec3{0, 0, 0};
        }
    }
    // Once the array is full a new plane still clips this motion, but it is not remembered for
    // later calls.
    if (*clip_count < CHARACTER_MAX_CLIP_PLANES) clip_planes[(*clip_count)++] = n;
}

void character_move_and_slide(const CharacterSweepContext* ctx, vec3* position, vec3* velocity, vec3 motion, b32 walk,
                              CharacterMoveReport* report, vec3* clip_planes, CharacterContactPlane* planes) {
    // Surfaces close by at the start are handled as unbounded planes, and the casts below add
    // whatever lies farther along the path. The separations are kept up to date by hand as the
    // capsule moves, so the contact search runs once per slide.
    const u32 plane_count = character_collect_contacts(ctx, *position, planes);
    // The walkable ground the start touches, as the height its feet stand above it (a plane at
    // separation s with normal n lies s / n.y below them).
    for (u32 i = 0; i < plane_count; ++i) {
        const vec3 n = planes[i].normal;
        if (!(n.y >= ctx->cos_slope) || !(n.y > 1e-4f)) continue;
        const f32 gap = fmaxf(planes[i].separation, 0.0f) / n.y;
        if (report->floor_found && !(gap < report->floor_gap)) continue;
        report->floor_found = 1;
        report->floor_gap = gap;
    }
    u32 clip_count = 0;
    vec3 m = motion;
    // Each pass moves as far as the nearest obstacle allows, then turns the rest of the motion
    // along it. Five passes limit the work; motion still left after them is dropped.
    for (int iter = 0; iter < 5; ++iter) {
        const f32 len = pv3_len(m);
        if (len < 1e-5f) break;
        const vec3 dir = pv3_scale(m, 1.0f / len);
        f32 t = len;
        b32 hit = 0;
        vec3 hn = {};
        EcsEntity he = 0;
        for (u32 i = 0; i < plane_count; ++i) {
            const f32 dn = pv3_dot(dir, planes[i].normal);
            if (!(dn < -1e-4f)) continue;
            // Gives the path length at which the gap shrinks to the skin. A plane 0.03 beyond the
            // skin, approached with a dot product of -0.5, allows 0.06 of travel. A gap already
            // inside the skin allows none.
            const f32 allow = fmaxf((planes[i].separation - CHARACTER_SKIN) / -dn, 0.0f);
            if (allow < t) {
                t = allow;
                hit = 1;
                hn = planes[i].normal;
                he = planes[i].entity;
            }
        }
        if (t > 0.0f) {
            CharacterCastHit ch;
            if (character_cast(ctx, *position, pv3_madd(*position, dir, t), &ch)) {
                const vec3 n = ch.hit.normal;
                // The skin is a distance along the normal, so it is divided by the cosine of the
                // approach to become a length along the path. The floor of 0.001 avoids dividing
                // by almost zero on a grazing hit.
                const f32 allow = fmaxf(ch.hit.distance - CHARACTER_SKIN / fmaxf(-pv3_dot(n, dir), 0.001f), 0.0f);
                if (allow < t) {
                    t = allow;
                    hit = 1;
                    hn = n;
                    he = ch.entity;
                }
            }
        }
        const vec3 step = pv3_scale(dir, t);
        *position = pv3_add(*position, step);
        // Moving changes the distance to every plane by the step's part along its normal. Without
        // this the next pass would stop or pass the planes at stale distances.
        for (u32 i = 0; i < plane_count; ++i) planes[i].separation += pv3_dot(step, planes[i].normal);
        if (!hit) break;
        m = pv3_scale(dir, len - t);
        report_hit(ctx, report, hn, he);
        // A steep surface holds the slide back when the motion left still heads into it.
        if (hn.y < ctx->cos_slope && !report->held_steep && -(m.x * hn.x + m.z * hn.z) > 1e-5f) {
            // Only the first such surface is kept. The flag makes the kinematic mover try a
            // step-up, and the normal tells that step how squarely the face was met.
            report->held_steep = 1;
            report->held_normal = hn;
        }
        // On walkable ground a walking character has just its motion clipped; the velocity goes
        // into a throwaway copy. Going uphill therefore costs no speed.
        const b32 keep_velocity = walk && hn.y >= ctx->cos_slope;
        vec3 scratch = *velocity;
        character_clip_motion(&m, keep_velocity ? &scratch : velocity, clip_planes, &clip_count, hn);
        const f32 h = sqrtf(hn.x * hn.x + hn.z * hn.z);
        // Clips a steep slope a second time as if it were an upright wall. The slope's own plane
        // turns motion (-1, 0, 0) against normal (0.8, 0.6, 0) into (-0.36, 0.48, 0), which still
        // presses toward the slope; the level normal takes away the remaining -0.36.
        if (hn.y > 0.001f && hn.y < ctx->cos_slope && h > 1e-4f) {
            const vec3 wn = {hn.x / h, 0, hn.z / h};
            const vec3 vh = {velocity->x, 0, velocity->z};
            if (pv3_dot(m, wn) < 0.0f || pv3_dot(vh, wn) < 0.0f)
                character_clip_motion(&m, velocity, clip_planes, &clip_count, wn);
        }
    }
}

// How much of a motion along dir closes on the face of contact direction n, counted horizontally:
// the cosine of their angle, bounded below so that a face met nearly edge-on does not send the
// reach far along it.
static f32 step_toward(vec3 dir, vec3 n) {
    // A motion at 60 degrees to the face's normal gives 0.5, so the extra reach doubles. The lower
    // bound 0.25 limits it to four times. A face whose normal is vertical has no horizontal
    // direction and gives 1.
    const f32 h = sqrtf(n.x * n.x + n.z * n.z);
    return h > 1e-4f ? fminf(fmaxf(-(dir.x * n.x + dir.z * n.z) / h, 0.25f), 1.0f) : 1.0f;
}

// Lifts the capsule, moves it forward and lowers it again, and accepts the landing if it is
// walkable, higher than the start and within step_height. `end` is written only on success.
// `slide` may be null, in which case the face and the floor are found by casts. `beyond` is the
// horizontal distance that a blocked advance must exceed to be worth landing.
b32 character_step_up_after_slide(const CharacterSweepContext* ctx, const CharacterTuning* r, vec3 start, vec3 motion,
                                  const CharacterMoveReport* slide, f32 beyond, vec3* end) {
    // The lift is the step height or the room below a ceiling, whichever is less. With less
    // headroom than the skin no step is possible.
    f32 c = r->step_height;
    CharacterCastHit h;
    if (character_cast(ctx, start, vec3{start.x, start.y + r->step_height, start.z}, &h))
        c = fmaxf(h.hit.distance - CHARACTER_SKIN, 0.0f);
    if (c < CHARACTER_SKIN) return 0;
    const vec3 u = {start.x, start.y + c, start.z};
    const f32 ml = pv3_len(motion);
    if (!(ml > 0.0f)) return 0;
    const vec3 dir = pv3_scale(motion, 1.0f / ml);
    const f32 radius = ctx->capsule.capsule.radius;
    // However far the step's face stands ahead, one tick's advance can leave the lower sphere's
    // centre short of the step's rim: the foot then comes down on the rim, whose rounded contact is
    // too steep to stand on, or passes it and lands on the floor below (or the advance is too short
    // to try). The second try reaches on by what brings the centre of a sphere that touched the
    // rim to within half the walkable offset of it.
    const f32 keep = 0.5f * radius * sqrtf(fmaxf(1.0f - ctx->cos_slope * ctx->cos_slope, 0.0f));
    // The first try advances by one step's motion, the second reaches farther. With radius 0.35
    // and a 50 degree limit `keep` is about 0.134, so a face met squarely adds 0.216 plus the
    // skin, and one met at a cosine of 0.5 adds twice that.
    for (int attempt = 0; attempt < 2; ++attempt) {
        f32 reach = ml;
        if (attempt == 1) {
            // That reach is measured towards the face: met at a slant, the motion closes on the
            // face by only the cosine of its angle to the face's normal, so the reach along it
            // grows by the inverse. A character sliding along a step's face, its motion turned
            // almost along it, thus still gets up. The face is the one the slide was held back by,
            // else the first one ahead.
            f32 toward = 1.0f;
            if (slide && slide->held_steep) {
                toward = step_toward(dir, slide->held_normal);
            } else {
                CharacterCastHit fh;
                if (character_cast(ctx, start, pv3_madd(start, dir, ml + radius + CHARACTER_SKIN), &fh))
                    toward = step_toward(dir, fh.hit.normal);
            }
            reach = ml + (radius + CHARACTER_SKIN - keep) / toward;
        }
        vec3 q = pv3_madd(u, dir, reach);
        b32 blocked = 0;
        if (character_cast(ctx, u, q, &h)) {
            // An obstacle at the raised height shortens the advance to just before it. A shortened
            // advance can still land, but it rules out the longer try.
            q = pv3_madd(u, dir, fminf(fmaxf(h.hit.distance - CHARACTER_SKIN, 0.0f), reach));
            blocked = 1;
            // Stopped short of what is needed: landing cannot help, nor can reaching on (a tall
            // face beside a slide that went on along it).
            const f32 dx = q.x - start.x, dz = q.z - start.z;
            if (!(dx * dx + dz * dz > beyond * beyond)) return 0;
        }
        if (pv3_len(pv3_sub(q, u)) >= 0.01f) {
            // Probes down over the lift plus 4 cm, so ground slightly below the start is found
            // too. Finding nothing ends the attempt, since the raised position then hangs over a
            // drop.
            const CharacterGroundHit g = character_probe_down(ctx, q, c + 0.04f);
            if (!g.found) return 0;
            // This is the height at which the capsule touches, without the skin. The kinematic
            // mover restores the skin with a depenetration right after taking the step.
            const f32 y = q.y - g.distance;
            // A landing less than 1 cm above the start is no step; it usually means the advance
            // came down before the rim, which the longer try may still reach.
            if (g.walkable && start.y + 0.01f < y) {
                // The height of the surface point the foot rests on (the rim itself when it rests
                // on an edge), measured from the ground under the start, whether the feet rest on
                // it or float the skin above it (the slide's contact with it, else a probe).
                f32 floor_y = start.y - CHARACTER_SKIN;
                if (slide && slide->floor_found) {
                    floor_y = start.y - slide->floor_gap;
                } else {
                    const CharacterGroundHit g0 =
                        character_probe_down(ctx, start, CHARACTER_SKIN + CHARACTER_CONTACT_MARGIN);
                    if (g0.found) floor_y = start.y - g0.distance;
                }
                // When the foot rests on an edge, the touched point lies higher than the bottom of
                // the capsule: with radius 0.35 and a normal y of 0.8 it is 0.07 higher. Comparing
                // that point with the floor keeps rounded contact from letting a character climb
                // steps taller than step_height.
                const f32 top = y + radius * (1.0f - g.normal.y);
                if (!(top <= floor_y + r->step_height + 0.005f)) return 0;
                *end = vec3{q.x, y, q.z};
                return 1;
            }
        }
        // Something at the raised height stops the reach: reaching on cannot help.
        if (blocked) return 0;
    }
    return 0;
}

b32 character_step_up(const CharacterSweepContext* ctx, const CharacterTuning* r, vec3 start, vec3 motion, vec3* end) {
    // Without a slide to compare against, any blocked advance longer than zero may land, and both
    // the face and the floor under the start come from casts of their own.
    return character_step_up_after_slide(ctx, r, start, motion, nullptr, 0.0f, end);
}

// ---------------------------------------------------------------------------
// Locomotion rules

f32 character_wrap_angle(f32 x) {
    // NaN fails both comparisons and gives 0, as do huge values, whose remainder would carry no
    // meaning in single precision. The result lies in [-π, π): 3π/2 becomes -π/2.
    if (!(x <= 1e6f && x >= -1e6f)) return 0.0f;
    return x - floorf((x + kPi) / (2.0f * kPi)) * 2.0f * kPi;
}

// Reduced to [-π, π] by the nearest multiple of 2π.
static f32 reduce_angle(f32 x) {
    if (!(x <= 1e6f && x >= -1e6f)) return 0.0f;
    return x - roundf(x / (2.0f * kPi)) * 2.0f * kPi;
}

// Takes the heading of the rotated +Z axis, so the identity gives 0 and a character with yaw 0
// faces +Z. The quaternion is normalised first, and a zero quaternion gives yaw 0.
f32 character_yaw_from_rotation(quat q) {
    const f32 l = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    q = l > 0.0f ? quat{q.x / l, q.y / l, q.z / l, q.w / l} : quat{0, 0, 0, 0};
    return atan2f(2.0f * (q.w * q.y + q.x * q.z), q.w * q.w - q.x * q.x - q.y * q.y + q.z * q.z);
}

static void reset_to(Character* c, vec3 p) {
    // Setting both positions alike stops the pose system from drawing a glide between the old
    // place and the new one. State 3 and the cleared platform make the next step find its ground
    // afresh, without a carry or a late jump left over from the old place. The event counters are
    // kept.
    c->position = c->prev_position = p;
    c->prev_yaw = c->yaw;
    c->velocity = vec3{0, 0, 0};
    c->ground_state = 3;
    c->ground_entity = 0;
    c->platform_velocity = vec3{0, 0, 0};
    c->platform_valid = 0;
    c->in_water = 0;
    c->coyote_timer = c->jump_buffer_timer = 0;
    c->footstep_distance = 0;
}

static void first_step(Character* c, const WorldTransform* t) {
    const EcsQuat r = t->rotation;
    // The yaw has to be read before reset_to, which copies it into prev_yaw; otherwise the first
    // pose would blend from yaw 0.
    c->yaw = character_yaw_from_rotation(quat{r.x, r.y, r.z, r.w});
    reset_to(c, t->position);
    c->initialized = 1;
}

static void apply_teleport(Character* c, CharacterInput* in) {
    if (!in->teleport_pending) return;
    reset_to(c, in->teleport_position);
    c->teleport_count++;
    // Both yaws are set after reset_to so that the turn is not blended either. The request is
    // cleared and thus acts once, even when several steps run before the game writes new input.
    c->yaw = c->prev_yaw = in->teleport_yaw;
    in->teleport_pending = 0;
}

// Adds a pending impulse to v; 1 when it pointed up.
static b32 apply_impulse(Character* c, CharacterInput* in, vec3* v) {
    const vec3 i = in->impulse;
    if (i.x == 0.0f && i.y == 0.0f && i.z == 0.0f) return 0;
    *v = pv3_add(*v, i);
    in->impulse = vec3{0, 0, 0};
    c->impulse_count++;
    if (i.y > 0.0f) {
        // Clearing both timers keeps a buffered jump from replacing the launch speed in the same
        // step. The returned 1 lets the movers treat the character as airborne, since the ground
        // would otherwise cancel the upward velocity.
        c->coyote_timer = c->jump_buffer_timer = 0;
        return 1;
    }
    return 0;
}

static b32 swims(const CharacterTuning* r, f32 feet_y) {
    // With water at 0 and depth 1.25 the feet float at -1.25, and swimming lasts up to -1.15. The
    // extra 0.1 keeps small bobbing around the floating height from switching swimming off and on.
    return r->swim_enabled && feet_y <= r->water_height - r->swim_depth + 0.1f;
}

static f32 buoyant_speed(const CharacterTuning* r, f32 feet_y) {
    // The vertical speed is proportional to the distance from the floating height: feet 0.5 m too
    // low with buoyancy 6 rise at 3 m/s. It is limited to 4 m/s either way and fades to zero at
    // the floating height.
    return pclampf((r->water_height - r->swim_depth - feet_y) * r->buoyancy, -4.0f, 4.0f);
}

// Updates the jump timers, the horizontal velocity and the facing, and returns 1 when a jump
// starts. The vertical velocity is touched only by a jump; gravity, buoyancy and ground contact
// are left to the calling mover. The timers are set first because the jump test further down reads
// them.
b32 character_locomotion_update(const CharacterTuning* r, Character* c, CharacterInput* in, f32 dt, b32 grounded,
                                b32 swimming, f32 gravity, vec3* velocity) {
    if (in->jump) {
        // A press is remembered for the buffer time, so a jump pressed shortly before landing
        // still happens. The flag is consumed here, which keeps one press from counting again in
        // the next step.
        c->jump_buffer_timer = r->jump_buffer;
        in->jump = 0;
    } else {
        c->jump_buffer_timer -= dt;
    }
    // Refilled while grounded and running down in the air, so a character that has just walked off
    // an edge may still jump for a moment.
    c->coyote_timer = grounded ? r->coyote_time : c->coyote_timer - dt;

    vec2 m = in->move;
    f32 strength = sqrtf(m.x * m.x + m.y * m.y);
    // Diagonal input such as (1, 1) is cut back to length 1, while shorter input keeps its length
    // as strength and scales the target speed, so a half-tilted stick walks at half speed.
    if (strength * strength > 1.0f) {
        m = vec2{m.x / strength, m.y / strength};
        strength = 1.0f;
    }
    const f32 s = sinf(in->view_yaw), co = cosf(in->view_yaw);
    // Turns the input into world space: at view yaw 0 forward is -Z and right is +X, the way a
    // camera of the same yaw looks. The direction is normalised afterwards because the strength
    // already sits in the target speed.
    const f32 wx = co * m.x - s * m.y, wz = -s * m.x - co * m.y;
    const f32 wl = sqrtf(wx * wx + wz * wz);
    const f32 dx = wl > 1e-4f ? wx / wl : 0.0f, dz = wl > 1e-4f ? wz / wl : 0.0f;
    const b32 has_input = strength > 0.01f;
    c->sprinting = in->sprint && has_input;
    const f32 target = (c->sprinting ? r->run_speed : r->walk_speed) * (swimming ? r->swim_speed_scale : 1.0f) * strength;
    const b32 supported = grounded || swimming;

    f32 vx = velocity->x, vz = velocity->z;
    if (r->move_model == CHARACTER_MOVE_DAMPED) {
        const f32 k = supported ? 1.0f : r->air_control;
        // Closes a fixed share of the remaining gap in a way that depends little on the step
        // length: damping 14 at dt 1/60 covers about 21 percent per step. In the air, air_control
        // scales the rate.
        const f32 f = 1.0f - expf(-k * r->move_damping * dt);
        vx += (dx * target - vx) * f;
        vz += (dz * target - vz) * f;
    } else if (r->move_model == CHARACTER_MOVE_QUAKE) {
        if (supported) {
            const f32 speed = sqrtf(vx * vx + vz * vz);
            if (speed < 1e-4f) {
                vx = vz = 0;
            } else {
                // Friction acts on at least stop_speed, so slow motion ends instead of fading
                // forever. At dt 1/60 and friction 7.5, speed 6 loses 0.75, while speed 1 loses
                // 0.1875 instead of 0.125.
                const f32 k = fmaxf(speed - fmaxf(r->stop_speed, speed) * r->friction * dt, 0.0f) / speed;
                vx *= k;
                vz *= k;
            }
        }
        if (has_input) {
            // Only the speed along the wished direction is compared with the target, so sideways
            // speed is kept and the total may exceed the target. With target 6 and acceleration 11
            // a step of 1/60 s adds at most 1.1, or less when the shortfall is smaller.
            const f32 add = target - (vx * dx + vz * dz);
            if (add > 0.0f) {
                const f32 a = supported ? r->ground_accel : r->air_accel;
                const f32 g = fminf(target * a * dt, add);
                vx += dx * g;
                vz += dz * g;
            }
        }
    } else {
        const f32 t = supported ? (has_input ? r->accel_time : r->decel_time)
                                : (has_input ? r->air_accel_time : r->air_decel_time);
        // The velocity moves toward the wanted one by a fixed amount per step: speed 6 over 0.1 s
        // at dt 1/60 is 1 m/s, so a standing start takes six steps. The gap is measured as a
        // vector, so reversing takes twice as long as starting. The last part is assigned exactly,
        // which avoids overshoot.
        const f32 delta = fmaxf(r->run_speed, r->walk_speed) / fmaxf(t, 0.001f) * dt;
        const f32 ex = dx * target - vx, ez = dz * target - vz;
        const f32 el = sqrtf(ex * ex + ez * ez);
        if (el <= delta) {
            vx = dx * target;
            vz = dz * target;
        } else {
            vx += ex * delta / el;
            vz += ez * delta / el;
        }
    }
    velocity->x = vx;
    velocity->z = vz;

    b32 jumped = 0;
    // ground_state is still that of the previous step here, so a character sliding on a steep
    // surface (state 1) cannot jump even while the coyote timer runs. Both timers are cleared
    // below so that one press gives one jump.
    if (c->jump_buffer_timer > 0.0f && c->coyote_timer > 0.0f && !swimming && c->ground_state != 1) {
        // This is the launch speed that just reaches jump_height under the given gravity: 1.8 m at
        // 36 m/s² needs about 11.4 m/s. The caller passes gravity because the rigid-body mover
        // uses the physics world's value instead of the tuning's.
        velocity->y = sqrtf(2.0f * gravity * r->jump_height);
        c->jump_count++;
        c->coyote_timer = c->jump_buffer_timer = 0;
        jumped = 1;
    }

    b32 turn = 1;
    f32 heading = 0;
    if (r->facing == CHARACTER_FACING_HEADING) {
        // Half a turn is added because a view of yaw 0 looks along -Z while a character of yaw 0
        // faces +Z.
        heading = kPi + in->view_yaw;
    } else if (r->facing == CHARACTER_FACING_INPUT) {
        heading = in->facing_yaw;
    } else if (strength > 0.1f) {
        heading = atan2f(dx, dz);
    } else {
        turn = 0;
    }
    if (turn) {
        // The difference is wrapped before smoothing, so the turn takes the short way: from 3.0 to
        // -3.0 it goes forward by about 0.28 rather than back by 6.
        c->yaw = character_wrap_angle(c->yaw + character_wrap_angle(heading - c->yaw) * (1.0f - expf(-r->turn_rate * dt)));
    }
    return jumped;
}

vec3 character_platform_carry(EcsWorld* w, const CharacterTuning* r, Character* c, f32 dt) {
    // Measures how the ground body moved since its stored pose and returns the displacement that
    // carries the character along. It turns the character's yaw but leaves the position to the
    // caller. It must run before the mover changes the position, since the offset from the
    // platform is taken from it, and dt must be positive.
    vec3 disp = {0, 0, 0};
    const ColliderBody* body = nullptr;
    if (c->ground_state == 0 && c->ground_entity && !r->disable_riding)
        body = (const ColliderBody*)ecs_get(w, c->ground_entity, collider_body_component(w));
    if (!body) {
        c->platform_velocity = vec3{0, 0, 0};
        return disp;
    }
    const quat br = body->rot, pr = c->platform_rotation;
    // The exact comparison skips the arithmetic for ground that did not move; otherwise rounding
    // in the rotation could creep a standing character along.
    const b32 moved = body->pos.x != c->platform_position.x || body->pos.y != c->platform_position.y ||
                      body->pos.z != c->platform_position.z || br.x != pr.x || br.y != pr.y || br.z != pr.z ||
                      br.w != pr.w;
    if (moved && c->platform_valid) {
        quat q = pq_mul(br, pq_conj(pr));
        const f32 l = sqrtf(pq_dot(q, q));
        q = l > 0.0f ? quat{q.x / l, q.y / l, q.z / l, q.w / l} : quat{0, 0, 0, 0};
        // Rotates the character's offset about the platform and adds the new position. A quarter
        // turn about +Y moves someone standing 2 m along +X of the centre to 2 m along -Z.
        const vec3 carried = pv3_add(pq_rotate_n(q, pv3_sub(c->position, c->platform_position)), body->pos);
        disp = pv3_sub(carried, c->position);
        c->yaw = reduce_angle(character_yaw_from_rotation(q) + c->yaw);
    }
    c->platform_position = body->pos;
    c->platform_rotation = br;
    c->platform_valid = 1;
    const CharacterSurface* surface =
        (const CharacterSurface*)ecs_get(w, c->ground_entity, character_surface_component(w));
    // Surface velocity is given in the body's own frame and applies even when the body stands
    // still, like a conveyor belt.
    if (surface) disp = pv3_madd(disp, pq_rotate_n(pq_normalize(br), surface->local_velocity), dt);
    // Kept for the kinematic mover, which adds it to the velocity of a jump so that a jump off a
    // moving platform goes along with it.
    c->platform_velocity = pv3_scale(disp, 1.0f / dt);
    return disp;
}

void character_platform_track(EcsWorld* w, Character* c, EcsEntity start_ground) {
    if (c->ground_state != 0 || !c->ground_entity) {
        c->platform_valid = 0;
        return;
    }
    // On unchanged ground the stored pose was already refreshed by character_platform_carry this
    // step. Only newly reached ground needs its pose taken here, so that the next carry measures
    // from this step and not from an older pose.
    if (c->ground_entity == start_ground && c->platform_valid) return;
    const ColliderBody* body = (const ColliderBody*)ecs_get(w, c->ground_entity, collider_body_component(w));
    c->platform_valid = body != nullptr;
    if (body) {
        c->platform_position = body->pos;
        c->platform_rotation = body->rot;
    }
}

static void landing_rule(Character* c, u32 s0, f32 vs, b32 swimming) {
    // Needs the state and the vertical speed from before the step, because the movers have
    // overwritten both by now. Falls slower than 1 m/s, such as small bumps, don't count as
    // landings.
    if (s0 != 0 && c->ground_state == 0 && vs < -1.0f && !swimming) {
        c->landing_count++;
        c->landing_speed = -vs;
    }
}

static void footstep_rule(const CharacterTuning* r, Character* c, f32 dt) {
    // Adds up the ground covered, so the rhythm follows the speed: at 6 m/s and 2.1 m per step a
    // footstep comes about every 0.35 s. The distance restarts at zero, which gives at most one
    // footstep per call.
    c->footstep_distance += character_horizontal_speed(c) * dt;
    if (c->footstep_distance > (c->sprinting ? r->footstep_run : r->footstep_walk)) {
        c->footstep_count++;
        c->footstep_distance = 0;
        c->footstep_run = c->sprinting;
    }
}

// ---------------------------------------------------------------------------
// Kinematic mover

f32 character_kinematic_step(EcsWorld* w, const CharacterTuning* r, Character* c, CharacterInput* in,
                             const WorldTransform* t, f32 dt) {
    // A paused frame: nothing moves (the carry and the ground gap divide by dt).
    if (!(dt > 0.0f)) return 0.0f;
    // last_position is what the pose system last wrote into the transform. If the transform
    // differs now, something else moved the entity, and the step treats it as a teleport instead
    // of blending or sweeping across the gap. Code that writes the transform should therefore
    // expect velocity and timers to be reset.
    if (!c->initialized) {
        first_step(c, t);
        c->last_position = t->position;
    } else if (t->position.x != c->last_position.x || t->position.y != c->last_position.y ||
               t->position.z != c->last_position.z) {
        reset_to(c, t->position);
        c->last_position = t->position;
        c->teleport_count++;
    }
    apply_teleport(c, in);
    // Taken after the teleport handling, so the blend starts at the new place. The carry and the
    // slide below count as motion of this step.
    c->prev_position = c->position;
    c->prev_yaw = c->yaw;
    const u32 s0 = c->ground_state;
    const EcsEntity e0 = c->ground_entity;
    const f32 vs = c->velocity.y;

    const vec3 carry = character_platform_carry(w, r, c, dt);
    CharacterSweepContext ctx;
    character_sweep_context_init(&ctx, w, r, c->position.y);
    vec3 v = c->velocity;
    const b32 up = apply_impulse(c, in, &v);
    const b32 swimming = swims(r, c->position.y);
    // An upward impulse lifts the character off before locomotion runs, since a grounded walk
    // would set its vertical speed to zero.
    b32 grounded = s0 == 0 && !up;
    const b32 jumped = character_locomotion_update(r, c, in, dt, grounded, swimming, r->gravity, &v);
    if (jumped) {
        v = pv3_add(v, c->platform_velocity);
        grounded = 0;
    }
    b32 walk;
    if (swimming) {
        // Vertical speed has three cases. Water sets it outright; in the air gravity is subtracted
        // down to max_fall_speed; on the ground it is zero, because the ground plane supplies the
        // vertical motion further down.
        v.y = buoyant_speed(r, c->position.y);
        walk = 0;
    } else if (!grounded || jumped || v.y > 0.0f) {
        v.y = fmaxf(v.y - r->gravity * dt, -r->max_fall_speed);
        walk = grounded && !jumped;
    } else {
        v.y = 0;
        walk = 1;
    }
    c->in_water = swimming;

    CharacterMoveReport report = {};
    vec3 pos = c->position;
    // Clears overlaps before the slide, for instance with a platform that has moved into the
    // capsule, so the contact planes are gathered from a separated position.
    character_depenetrate(&ctx, &pos, &v, walk, &report);
    vec3 motion;
    if (walk) {
        const vec3 n = c->ground_normal;
        const f32 ny = n.y > 1e-4f ? n.y : 1.0f;
        // Follows the ground plane while keeping the horizontal speed: on a normal of (0.6, 0.8,
        // 0) a velocity of -6 along x climbs at 0.6 · 6 / 0.8 = 4.5 m/s. The platform's
        // displacement goes through the slide too, so a wall can stop a carried character.
        motion = vec3{carry.x + v.x * dt, carry.y - dt * (v.x * n.x + v.z * n.z) / ny, carry.z + v.z * dt};
    } else {
        motion = pv3_scale(v, dt);
    }
    const vec3 start = pos;
    // The slide clips the velocity against the step's face; this copy lets a successful step
    // restore it.
    const vec3 v_slide = v;
    {
        ScratchScope s;
        // Both arrays are scratch memory released right after the slide, so nothing may keep a
        // pointer into them. What later code needs is copied into the report.
        tctx_scratch_begin(&s, nullptr);
        vec3* clips = (vec3*)s.allocator.alloc(s.allocator.user, sizeof(vec3) * CHARACTER_MAX_CLIP_PLANES, 16, 1);
        CharacterContactPlane* planes = (CharacterContactPlane*)s.allocator.alloc(
            s.allocator.user, sizeof(CharacterContactPlane) * CHARACTER_MAX_CONTACT_PLANES, 16, 1);
        character_move_and_slide(&ctx, &pos, &v, motion, walk, &report, clips, planes);
        tctx_temp_end(&s.temp);
    }

    b32 probe = 1;
    b32 stepped = 0;
    const f32 mh = sqrtf(motion.x * motion.x + motion.z * motion.z);
    // The step is tried whenever a steep surface held the slide back, however far the slide got: a
    // step met at a slant stops the motion late in the tick and turns the velocity along its face,
    // and from then on the slide keeps going along the face, so a test of how far the slide fell
    // short would never let the character up (the step's own test, that it carries the character
    // farther than the slide, still decides). A slide that only grazed something steep, or was
    // pushed off it, loses nothing a step could give back.
    if (walk && report.held_steep && mh > 1e-4f) {
        // The horizontal gain of the slide. A step has to beat it by 1 cm, otherwise a character
        // sliding well along a wall would be pulled onto a ledge for no progress.
        const f32 u = sqrtf((pos.x - start.x) * (pos.x - start.x) + (pos.z - start.z) * (pos.z - start.z));
        vec3 end;
        if (character_step_up_after_slide(&ctx, r, start, vec3{motion.x, 0, motion.z}, &report, u + 0.01f, &end)) {
            const f32 d = sqrtf((end.x - start.x) * (end.x - start.x) + (end.z - start.z) * (end.z - start.z));
            if (d > u + 0.01f) {
                // The step replaces the slide, and with it the slide's stop against the step's rim.
                pos = end;
                v = v_slide;
                character_depenetrate(&ctx, &pos, &v, walk, &report);
                stepped = 1;
            }
        }
    }
    if (!stepped) {
        character_depenetrate(&ctx, &pos, &v, walk, &report);
        // A character that rises and is leaving the ground skips the probe. Otherwise the floor
        // still within the contact margin would count as ground and cancel a jump in its first
        // step.
        if (!walk && v.y > 0.05f && (!report.ground_found || pv3_dot(v, report.ground_normal) >= 0.5f)) probe = 0;
    }

    CharacterGroundHit ground = {};
    CharacterGroundHit h = {};
    if (probe) {
        h = character_ground_probe(&ctx, pos);
        if (h.found && h.walkable) {
            // Settles the capsule onto the skin. The surplus is measured along the normal, so it
            // is divided by the normal's y to become a drop: 0.016 too much at y 0.8 lowers the
            // feet by 0.02.
            if (walk) pos.y -= fmaxf(h.distance - CHARACTER_SKIN, 0.0f) / h.normal.y;
            ground = h;
        } else if (walk && r->snap_distance > 0.0f) {
            // Keeps a walking character on the ground over descending stairs and slopes. A drop
            // deeper than snap_distance finds nothing, and the character goes into the air.
            CharacterCastHit sh;
            if (character_cast(&ctx, pos, vec3{pos.x, pos.y - r->snap_distance, pos.z}, &sh) &&
                sh.hit.normal.y >= ctx.cos_slope) {
                pos.y -= fmaxf(sh.hit.distance - CHARACTER_SKIN, 0.0f);
                ground = CharacterGroundHit{1, 1, sh.hit.distance, sh.hit.normal, sh.entity};
            }
        }
    }
    // State 0 is walkable ground, 1 a steep surface underneath, 2 contact with something during
    // the step but nothing below, and 3 free air. Only state 0 keeps a ground entity, so a steep
    // body does not carry the character.
    u32 state;
    vec3 gn = {0, 1, 0};
    EcsEntity ge = 0;
    if (ground.found) {
        state = 0;
        v.y = 0;
        gn = ground.normal;
        ge = ground.entity;
    } else if (h.found) {
        state = 1;
        gn = h.normal;
    } else {
        state = report.touched ? 2 : 3;
    }
    c->ground_state = state;
    landing_rule(c, s0, vs, swimming);
    c->position = pos;
    c->velocity = v;
    c->ground_normal = gn;
    c->ground_entity = ge;
    // Comes after the new state and ground entity are stored, because it reads both from the
    // character and compares them with the ground held before the step.
    character_platform_track(w, c, e0);
    if (state != 0) return 0.0f;
    footstep_rule(r, c, dt);
    return character_horizontal_speed(c);
}


// ---------------------------------------------------------------------------
// Rigid-body mover

// Moves the transform and the collider body together (teleports, platform carry, step-ups).
static void place_body(WorldTransform* t, ColliderBody* body, vec3 p) {
    t->position = p;
    body->pos = p;
}

f32 character_rigidbody_step(EcsWorld* w, const CharacterTuning* r, Character* c, CharacterInput* in, RigidBody* rb,
                             RigidBodySleep* sleep, ColliderBody* body, WorldTransform* t, f32 g, f32 dt) {
    // A paused frame: nothing moves (the ground gap and the carry divide by dt).
    if (!(dt > 0.0f)) return 0.0f;
    if (!c->initialized) first_step(c, t);
    if (in->teleport_pending) {
        apply_teleport(c, in);
        place_body(t, body, c->position);
        // Clears the body's velocity as well, since this mover takes its velocity from the body
        // and would otherwise carry the old speed to the new place.
        rb->linear_velocity = vec3{0, 0, 0};
        rb->angular_velocity = vec3{0, 0, 0};
    }
    // The body may have been moved between steps, so the transform is the starting truth here. The
    // previous position is taken before the carry, which lets the pose blend show the ride on a
    // platform.
    c->position = c->prev_position = t->position;
    c->prev_yaw = c->yaw;
    // Keeps the body awake through every step, so that a character standing still reacts to input
    // at once.
    sleep->sleep_time = 0;
    sleep->asleep = 0;
    sleep->wake_requested = 0;
    const u32 s0 = c->ground_state;
    const EcsEntity e0 = c->ground_entity;
    const f32 vs = rb->linear_velocity.y;

    const vec3 carry = character_platform_carry(w, r, c, dt);
    if (carry.x != 0.0f || carry.y != 0.0f || carry.z != 0.0f) {
        // The carry moves the body directly rather than through its velocity, so the locomotion
        // rules see the character's own speed without the platform's.
        c->position = pv3_add(c->position, carry);
        place_body(t, body, c->position);
    }
    CharacterSweepContext ctx;
    character_sweep_context_init(&ctx, w, r, c->position.y);
    vec3 v = rb->linear_velocity;
    CharacterGroundHit h = character_ground_probe(&ctx, c->position);
    // A body moving away from the surface faster than 0.5 m/s has left it. This lets a jump
    // continue while its feet are still within the contact margin.
    if (h.found && pv3_dot(v, h.normal) > 0.5f) h = CharacterGroundHit{};
    // Looks farther down only for a character that stood on the ground in the previous step and is
    // not rising. A falling one has to reach the contact margin first.
    if (!(h.found && h.walkable) && v.y <= 0.5f && s0 == 0 && r->snap_distance > 0.0f) {
        CharacterCastHit sh;
        const vec3 p = c->position;
        if (character_cast(&ctx, p, vec3{p.x, p.y - r->snap_distance, p.z}, &sh) && sh.hit.normal.y >= ctx.cos_slope)
            h = CharacterGroundHit{1, 1, sh.hit.distance, sh.hit.normal, sh.entity};
    }
    b32 grounded = h.found && h.walkable;
    if (apply_impulse(c, in, &v)) grounded = 0;
    const b32 swimming = swims(r, c->position.y);
    const b32 jumped = character_locomotion_update(r, c, in, dt, grounded, swimming, g, &v);
    if (swimming) {
        // The body still feels the world's gravity in the coming physics step, so g * dt is added
        // to offset it and leave the buoyant speed.
        v.y = buoyant_speed(r, c->position.y) + g * dt;
    } else if (jumped) {
        // When gravity is applied before the position advances, each step falls short by half a
        // step's gravity. Adding that half keeps the jump on the exact parabola and its peak at
        // jump_height.
        v.y += 0.5f * g * dt;
    } else if (grounded) {
        // Closes the gap to the ground within this one step: 0.05 m at dt 1/60 becomes 3 m/s
        // downward. Gaps up to 2 mm are ignored, and snap_distance caps the rest. The g * dt
        // beside it offsets gravity, so standing doesn't press into the floor.
        const f32 gap = h.distance > 0.002f ? fminf(r->snap_distance, h.distance) / dt : 0.0f;
        v.y = g * dt - gap;
        const f32 hs = sqrtf(v.x * v.x + v.z * v.z);
        if (hs > 1e-4f) {
            // Looks ahead by half a radius plus two steps of travel, 0.375 m at 6 m/s and dt 1/60,
            // so the step-up happens before the body bumps into the face and loses speed. The
            // velocity is left as it is.
            const vec3 ahead = pv3_scale(vec3{v.x, 0, v.z}, (0.5f * r->radius + 2.0f * hs * dt) / hs);
            CharacterCastHit wall;
            vec3 end;
            if (character_cast(&ctx, c->position, pv3_add(c->position, ahead), &wall) &&
                wall.hit.normal.y < ctx.cos_slope && character_step_up(&ctx, r, c->position, ahead, &end)) {
                c->position = end;
                place_body(t, body, end);
            }
        }
    }
    rb->linear_velocity = v;
    // State 2 does not occur with this mover. In the step where a jump starts, `grounded` is still
    // set and the state stays 0; the rising velocity drops the ground contact in the next step.
    c->ground_state = grounded ? 0u : (h.found ? 1u : 3u);
    landing_rule(c, s0, vs, swimming);
    c->ground_entity = grounded ? h.entity : 0;
    c->ground_normal = grounded ? h.normal : vec3{0, 1, 0};
    c->velocity = v;
    c->in_water = swimming;
    character_platform_track(w, c, e0);
    if (!grounded) return 0.0f;
    footstep_rule(r, c, dt);
    return character_horizontal_speed(c);
}

// ---------------------------------------------------------------------------
// Systems

static const EcsTerm kAttachTerms[] = {EcsIn(CharacterTuning), EcsIn(WorldTransform), EcsNot(Character)};

// The terms exclude entities that have a Character, so each is set up once. `initialized` stays 0,
// which tells the mover to take the yaw from the transform in its first step, and state 3 starts
// the character in the air.
void character_attach_system(EcsIter* it) {
    void* col[3];
    ecs_iter_bind_columns(it, kAttachTerms, 3, col);
    const WorldTransform* t = (const WorldTransform*)col[1];
    EcsWorld* w = it->world;
    for (u32 i = 0; i < it->count; ++i) {
        Character c = {};
        c.position = c.prev_position = c.last_position = t[i].position;
        c.ground_state = 3;
        const CharacterInput in = {};
        ecs_set(w, it->entities[i], character_component(w), &c);
        ecs_set(w, it->entities[i], character_input_component(w), &in);
    }
}

// The step also reads colliders, one-way marks and surfaces of ground entities through the world,
// so they are declared as extern inputs for the scheduler. The order here fixes the column indices
// and the flags in `written`; change all three together.
static const EcsTerm kKinematicTerms[] = {
    EcsIn(CharacterTuning),       EcsInOut(Character),       EcsInOut(CharacterInput),
    EcsIn(WorldTransform),        EcsResIn(EcsPhysicsWorld), EcsExternIn(ColliderBody),
    EcsExternIn(CharacterOneWay), EcsExternIn(CharacterSurface)};

void character_kinematic_system(EcsIter* it) {
    void* col[8];
    ecs_iter_bind_columns(it, kKinematicTerms, 8, col);
    const CharacterTuning* tuning = (const CharacterTuning*)col[0];
    Character* c = (Character*)col[1];
    CharacterInput* in = (CharacterInput*)col[2];
    const WorldTransform* t = (const WorldTransform*)col[3];
    b32 stepped = 0;
    for (u32 i = 0; i < it->count; ++i) {
        // The mover is a field of the tuning and not a component of its own, so one table can mix
        // both kinds and each system has to skip the other's rows.
        if (tuning[i].mover != CHARACTER_MOVER_KINEMATIC) continue;
        const CharacterTuning r = character_tuning_resolve(&tuning[i]);
        character_kinematic_step(it->world, &r, &c[i], &in[i], &t[i], it->dt);
        stepped = 1;
    }
    if (stepped) {
        const int written[8] = {0, 1, 1, 0, 0, 0, 0, 0};
        ecs_iter_mark_written(it, kKinematicTerms, 8, written);
    }
}

static const EcsTerm kRigidBodyTerms[] = {
    EcsIn(CharacterTuning),    EcsInOut(Character),    EcsInOut(CharacterInput), EcsInOut(RigidBody),
    EcsInOut(RigidBodySleep),  EcsInOut(ColliderBody), EcsInOut(WorldTransform), EcsResIn(EcsPhysicsWorld)};

void character_rigidbody_system(EcsIter* it) {
    void* col[8];
    ecs_iter_bind_columns(it, kRigidBodyTerms, 8, col);
    const CharacterTuning* tuning = (const CharacterTuning*)col[0];
    EcsRigidBodyWorld* rw = ecs_rigidbody_world(it->world);
    if (!rw) return;
    // Only the strength of gravity is used. The movers take down as -Y whatever direction the
    // setting has.
    const f32 g = pv3_len(rw->settings.gravity);
    b32 stepped = 0;
    for (u32 i = 0; i < it->count; ++i) {
        if (tuning[i].mover != CHARACTER_MOVER_RIGIDBODY) continue;
        const CharacterTuning r = character_tuning_resolve(&tuning[i]);
        character_rigidbody_step(it->world, &r, &((Character*)col[1])[i], &((CharacterInput*)col[2])[i],
                                 &((RigidBody*)col[3])[i], &((RigidBodySleep*)col[4])[i], &((ColliderBody*)col[5])[i],
                                 &((WorldTransform*)col[6])[i], g, it->dt);
        stepped = 1;
    }
    if (stepped) {
        const int written[8] = {0, 1, 1, 1, 1, 1, 1, 0};
        ecs_iter_mark_written(it, kRigidBodyTerms, 8, written);
    }
}

static const EcsTerm kPoseTerms[] = {EcsIn(CharacterTuning),       EcsInOut(Character),
                                     EcsInOut(LocalTransform),     EcsInOut(WorldTransform),
                                     EcsOptional(CharacterVisual), EcsResIn(CharacterFrame)};

void character_pose_system(EcsIter* it) {
    void* col[6];
    ecs_iter_bind_columns(it, kPoseTerms, 6, col);
    const CharacterTuning* tuning = (const CharacterTuning*)col[0];
    Character* c = (Character*)col[1];
    LocalTransform* lt = (LocalTransform*)col[2];
    WorldTransform* wt = (WorldTransform*)col[3];
    const CharacterVisual* visual = (const CharacterVisual*)col[4];
    const CharacterFrame* frame = (const CharacterFrame*)col[5];
    const f32 a = frame ? frame->alpha : 1.0f;
    EcsWorld* w = it->world;
    b32 any = 0, kinematic = 0;
    for (u32 i = 0; i < it->count; ++i) {
        Character* ch = &c[i];
        // No mover has stepped this character yet, so there is nothing to blend and its transforms
        // stay as spawned.
        if (!ch->initialized) continue;
        any = 1;
        const b32 rigid = tuning[i].mover == CHARACTER_MOVER_RIGIDBODY;
        // Picks up where physics left the body, as the end point of the blend. The system
        // therefore has to run after the physics step.
        if (rigid) ch->position = wt[i].position;
        // Shows a point between the last two steps: from 0 to 0.1 with alpha 0.25 it gives 0.025.
        // The drawn pose thus trails the simulated one by up to a step. The yaw below blends the
        // same way, over the shorter turn.
        const vec3 p = pv3_add(ch->prev_position, pv3_scale(pv3_sub(ch->position, ch->prev_position), a));
        const f32 d = reduce_angle(ch->yaw - ch->prev_yaw);
        const f32 th = reduce_angle(ch->prev_yaw + a * d);
        const EcsQuat q = {0, sinf(th * 0.5f), 0, cosf(th * 0.5f)};
        if (rigid) {
            // The rigid character's own transform belongs to the simulation, since the mover reads
            // it back as the body's position. The blended pose goes to the separate visual entity,
            // and without one it is not shown anywhere.
            if (visual && visual[i].entity) {
                LocalTransform l = {p, q, vec3{1, 1, 1}};
                WorldTransform g = {p, q, vec3{1, 1, 1}};
                ecs_set(w, visual[i].entity, local_transform_component(w), &l);
                ecs_set(w, visual[i].entity, world_transform_component(w), &g);
            }
        } else {
            lt[i].position = wt[i].position = p;
            lt[i].rotation = wt[i].rotation = q;
            // Records the blended pose so that the kinematic mover recognises the transform as its
            // own. Without this line each pose between two steps would look like an outside move
            // and reset the character.
            ch->last_position = p;
            kinematic = 1;
        }
    }
    if (any) {
        const int written[6] = {0, 1, kinematic ? 1 : 0, 1, 0, 0};
        ecs_iter_mark_written(it, kPoseTerms, 6, written);
    }
}

// ---------------------------------------------------------------------------
// Avatar

static BlobAssetRef character_asset_ref(const char* type_name, u32 type_size, AssetHandle handle) {
    BlobAssetRef r = {};
    r.type_size = type_size;
    r.typehash = reflect_type_hash(type_name);
    r.handle = handle;
    return r;
}

static AssetHandle character_asset_load(AssetSystem* assets, const char* path, const char* type_name) {
    // Without an asset system the handle is 0, which the failure report skips. The avatar entity
    // is still created, but stays without assets.
    if (!assets) return 0;
    AssetLoadDesc d = {};
    d.path = path;
    d.tag = type_name;
    return asset_load(assets, &d);
}

void character_avatar_add(EcsWorld* w, EcsEntity character, const CharacterAvatarDesc* desc) {
    QV_ASSERT_MSG(is_main_thread(), "character_avatar_add: main lane only");
    QV_ASSERT(desc);
    // The defaults are taken as a whole or not at all: a description with its own model supplies
    // its own clips too, and a clip it leaves out is not filled in from the default set.
    const b32 own = desc->model != nullptr;
    const char* model_path = own ? desc->model : CHARACTER_DEFAULT_MODEL;
    const char* clip_paths[3] = {own ? desc->idle : CHARACTER_DEFAULT_IDLE,
                                 own ? desc->sprint : CHARACTER_DEFAULT_SPRINT,
                                 own ? desc->jump : CHARACTER_DEFAULT_JUMP};
    const u32 assets_id = ecs_resource_find(w, "AssetSystem");
    AssetSystem* assets = assets_id ? (AssetSystem*)ecs_resource_get(w, assets_id) : nullptr;
    const AssetHandle model = character_asset_load(assets, model_path, "ModelBlobAsset");
    AssetHandle clips[3];
    for (u32 i = 0; i < 3; ++i) clips[i] = character_asset_load(assets, clip_paths[i], "AnimationBlobAsset");

    // A zero-initialised description works: zero scale becomes 1 and a near-zero rotation becomes
    // the identity. Other rotations are used as given, without normalising.
    const vec3 scale = pv3_dot(desc->scale, desc->scale) > 0.0f ? desc->scale : vec3{1, 1, 1};
    const quat q = desc->rotation;
    const f32 q2 = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    const EcsQuat rotation = q2 >= 1e-6f ? EcsQuat{q.x, q.y, q.z, q.w} : ecs_quat_identity();

    const EcsRendererIds ids = ecs_renderer_ids(w);
    EcsEntity root = 0;
    const CharacterVisual* visual = (const CharacterVisual*)ecs_get(w, character, character_visual_component(w));
    // The avatar hangs from the entity that receives the blended pose. An existing visual is
    // reused, a rigid character gets a new one at its current place, and a kinematic character is
    // its own root because the pose system writes its transform directly.
    if (visual && visual->entity) {
        root = visual->entity;
    } else {
        const CharacterTuning* t = (const CharacterTuning*)ecs_get(w, character, character_tuning_component(w));
        if (t && t->mover == CHARACTER_MOVER_RIGIDBODY) {
            const WorldTransform* at = (const WorldTransform*)ecs_get(w, character, world_transform_component(w));
            const vec3 p = at ? at->position : vec3{0, 0, 0};
            root = ecs_new_entity(w);
            const LocalTransform l = {p, ecs_quat_identity(), vec3{1, 1, 1}};
            const WorldTransform g = {p, ecs_quat_identity(), vec3{1, 1, 1}};
            ecs_set(w, root, local_transform_component(w), &l);
            ecs_set(w, root, world_transform_component(w), &g);
            const CharacterVisual v = {root};
            ecs_set(w, character, character_visual_component(w), &v);
        } else {
            root = character;
        }
    }

    const EcsEntity e = ecs_new_entity(w);
    const EcsParent parent = {root};
    ecs_set(w, e, ids.parent, &parent);
    const LocalTransform l = {desc->offset, rotation, scale};
    ecs_set(w, e, ids.local, &l);
    EcsModelRef mr = {};
    (BlobAssetRef&)mr.model = character_asset_ref("ModelBlobAsset", (u32)sizeof(ModelBlobAsset), model);
    ecs_set(w, e, ids.model_ref, &mr);
    EcsAnimationRef ar = {};
    (BlobAssetRef&)ar.animation = character_asset_ref("AnimationBlobAsset", (u32)sizeof(AnimationBlobAsset), clips[0]);
    ecs_set(w, e, ids.animation_ref, &ar);
    const EcsVisibility vis = {1, 1, 0};
    ecs_set(w, e, ids.visibility, &vis);

    CharacterAvatar a = {};
    a.avatar = e;
    a.idle = clips[0];
    a.sprint = clips[1];
    a.jump = clips[2];
    a.blend_start_speed = desc->blend_start_speed > 0.0f ? desc->blend_start_speed : 0.5f;
    a.blend_end_speed = desc->blend_end_speed > 0.0f ? desc->blend_end_speed : 4.0f;
    ecs_set(w, character, character_avatar_component(w), &a);
}

// Picks a clip and advances the avatar's small state on each call, so call it once per frame and
// avatar.
CharacterAvatarClip character_avatar_choose(CharacterAvatar* a, const Character* c) {
    b32 airborne = 0;
    if (c->ground_state != 0) {
        a->land_hold = 0;
        a->was_airborne = 1;
        airborne = 1;
    } else {
        // The jump clip is held for three calls from touchdown, this one included. Short losses of
        // contact, as on bumps and stairs, then don't flicker between clips.
        if (a->was_airborne) a->land_hold = 3;
        a->was_airborne = 0;
        if (a->land_hold > 0) {
            --a->land_hold;
            airborne = 1;
        }
    }
    const f32 span = fmaxf(a->blend_end_speed - a->blend_start_speed, 0.001f);
    const f32 b = fminf(fmaxf((character_horizontal_speed(c) - a->blend_start_speed) / span, 0.0f), 1.0f);
    // The switch has a dead band: with the default speeds 0.5 and 4, sprint starts above 2.6 m/s
    // and ends below 1.9 m/s, and in between the last choice stays. It is updated in the air too,
    // so the right clip is ready on landing.
    if (b > 0.6f) a->sprint_chosen = 1;
    else if (b < 0.4f) a->sprint_chosen = 0;
    if (airborne) return CHARACTER_CLIP_JUMP;
    return a->sprint_chosen ? CHARACTER_CLIP_SPRINT : CHARACTER_CLIP_IDLE;
}

// An asset that failed to load leaves the avatar unanimated for good: say so once, by path.
static void character_avatar_report_failure(EcsWorld* w, AssetSystem* assets, CharacterAvatar* a, u64 model_ref_id) {
    const EcsModelRef* mr = (const EcsModelRef*)ecs_get(w, a->avatar, model_ref_id);
    const AssetHandle handles[4] = {mr ? mr->model.handle : 0, a->idle, a->sprint, a->jump};
    for (AssetHandle h : handles) {
        // Handle 0 means nothing was requested and is not a failure. Only the first failed asset
        // is named, and `warned` then stops further checks of this avatar.
        if (!h || asset_get_state(assets, h) != ASSET_STATE_FAILED) continue;
        const AssetEntry* entry = asset_get_entry(assets, h);
        QV_WARN("character", CHARACTER_MSG_AVATAR_ASSET_FAILED, entry && entry->path ? entry->path : "?");
        a->warned = 1;
        return;
    }
}

// The model entities' layers and model references are other entities' components: declared extern
// so that the schedule orders the system against the bridge's animation systems.
static const EcsTerm kAvatarTerms[] = {EcsIn(Character), EcsInOut(CharacterAvatar), EcsExternInOut(EcsAnimationLayer),
                                       EcsExternIn(EcsModelRef), EcsResIn(AssetSystem)};

void character_avatar_system(EcsIter* it) {
    void* col[5];
    ecs_iter_bind_columns(it, kAvatarTerms, 5, col);
    const Character* c = (const Character*)col[0];
    CharacterAvatar* av = (CharacterAvatar*)col[1];
    AssetSystem* assets = (AssetSystem*)col[4];
    if (!it->count || !assets) return;
    EcsWorld* w = it->world;
    const EcsRendererIds ids = ecs_renderer_ids(w);
    for (u32 i = 0; i < it->count; ++i) {
        CharacterAvatar* a = &av[i];
        if (!a->warned) character_avatar_report_failure(w, assets, a, ids.model_ref);
        EcsAnimationLayer* layer = (EcsAnimationLayer*)ecs_get(w, a->avatar, ids.animation_layer);
        if (!layer) continue;
        ecs_mark_changed(w, a->avatar, ids.animation_layer);
        // Waits for all three clips, so whichever is chosen has data. Until then
        // character_avatar_choose is not called and its landing count does not run.
        if (!asset_is_ready(assets, a->idle) || !asset_is_ready(assets, a->sprint) || !asset_is_ready(assets, a->jump))
            continue;
        const CharacterAvatarClip clip = character_avatar_choose(a, &c[i]);
        const AssetHandle h = clip == CHARACTER_CLIP_JUMP ? a->jump : clip == CHARACTER_CLIP_SPRINT ? a->sprint : a->idle;
        const AnimationBlobAsset* anim = (const AnimationBlobAsset*)asset_get_data(assets, h);
        // Starts a clip only when the layer neither plays it nor has it in a blend; otherwise
        // every frame would restart the cross-fade.
        if (animation_layer_current_animation(&layer->layer) == anim || animation_layer_has_animation(&layer->layer, anim))
            continue;
        animation_layer_play(&layer->layer, anim, ANIMATION_TRANSITION_CROSSFADE, 0.2f, 1.0f, 1, 0.0f);
        EcsAnimationRef ar = {};
        (BlobAssetRef&)ar.animation = character_asset_ref("AnimationBlobAsset", (u32)sizeof(AnimationBlobAsset), h);
        ecs_set(w, a->avatar, ids.animation_ref, &ar);
    }
    // Only the avatar column is marked here. The layers belong to other entities and are marked
    // one by one inside the loop.
    const int written[5] = {0, 1, 0, 0, 0};
    ecs_iter_mark_written(it, kAvatarTerms, 5, written);
}

// ---------------------------------------------------------------------------
// Schedules

// Characters per lane of the movers' flush job (bench_gameplay_character, 1,000 walking characters,
// 1 lane against 16): a step of a few microseconds each, so a few dozen outweigh a lane's wake.
#define CHARACTER_MIN_PER_LANE 32u
// Characters per claim of the movers (same bench): a walking step takes about 15 us, a step-up or a
// slide along several pillars up to 20 times that, so the lanes take small claims of a shared cursor
// rather than fixed slices, and a lane that wakes late takes fewer; four steps a claim keep the
// claim's shared counter at a fraction of a microsecond against tens of microseconds of work.
#define CHARACTER_ROWS_PER_CLAIM 4u

void character_schedule_movers(EcsWorld* w) {
    if (!is_main_thread()) return;
    static const EcsModuleSystem kinematic = {character_kinematic_system, kKinematicTerms,     8,
                                              ECS_LANES_CLAIMED,          "character_kinematic_system",
                                              CHARACTER_MIN_PER_LANE,     CHARACTER_ROWS_PER_CLAIM};
    static u64 kinematic_cache;
    ecs_module_run(w, &kinematic, &kinematic_cache);
    // Without a rigid-body world that mover has nothing to write to, so only the kinematic one is
    // queued.
    if (!ecs_rigidbody_world(w)) return;
    static const EcsModuleSystem rigid = {character_rigidbody_system, kRigidBodyTerms,     8,
                                          ECS_LANES_CLAIMED,          "character_rigidbody_system",
                                          CHARACTER_MIN_PER_LANE,     CHARACTER_ROWS_PER_CLAIM};
    static u64 rigid_cache;
    ecs_module_run(w, &rigid, &rigid_cache);
}

// Attach comes first so that new entities get their state, then the pose, then the avatar. Call
// this after the movers, and after physics for rigid characters, so that the pose blends the step
// just made.
void character_schedule_visuals(EcsWorld* w) {
    if (!is_main_thread()) return;
    static const EcsModuleSystem attach = {character_attach_system, kAttachTerms, 3, ECS_LANES_SLICED,
                                           "character_attach_system"};
    static const EcsModuleSystem pose = {character_pose_system, kPoseTerms, 6, ECS_LANES_SLICED,
                                         "character_pose_system"};
    static const EcsModuleSystem avatar = {character_avatar_system, kAvatarTerms, 5, ECS_LANES_SINGLE,
                                           "character_avatar_system"};
    static u64 attach_cache, pose_cache, avatar_cache;
    ecs_module_run(w, &attach, &attach_cache);
    ecs_module_run(w, &pose, &pose_cache);
    // Avatars load through the asset system: without one there is nothing to drive.
    if (ecs_resource_find(w, "AssetSystem")) ecs_module_run(w, &avatar, &avatar_cache);
}
