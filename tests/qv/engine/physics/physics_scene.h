// A small rigid-body world for the dynamics tests and benchmarks: box and sphere bodies over a
// static ground box, candidate pairs by a sweep over x, the narrowphase into a step stream with a
// contact cache, physics_world_step on the lanes of the caller, poses back from the states, and
// optionally the sleep update with a sleeping body skipped as the rigid-body module skips it.
// Free of the test framework, so the benchmarks can use it too.
//
//   PhysicsScene s; s.add_ground(...); s.add_box(...);
//   run_lanes(4, 4, [&](u32) { s.begin(); for (i32 i = 0; i < 300; ++i) s.step(); s.end(); });
#pragma once

#include <float.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "qv/src/engine/physics/physics_contact_stream.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/engine/physics/physics_sleeping_set.h"
#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"
#include "qv/src/os/os_thread.h"

// Steps a set of bodies by turning them into solver states and back each time. In step, lane 0
// gathers the awake bodies into states and fills the pair stream, all lanes solve, and lane 0
// scatters poses and velocities back into the bodies, with a barrier between the phases. The
// bodies are the lasting truth; states and stream are rebuilt in each step, while the contact
// cache and the sleep records carry over. Bodies are added first, then every lane calls begin,
// step as often as needed, and end.
struct PhysicsSceneBody {
    Collider collider;
    vec3 position;
    quat rotation;
    vec3 linear;
    vec3 angular;
    f32 inverse_mass;
};

// Shared by all lanes without locks: outside the solve only lane 0 writes here, and the barriers
// publish what it wrote. Add the bodies before begin, which sizes the sleep records and the cache
// from their number.
struct PhysicsScene {
    std::vector<PhysicsSceneBody> bodies;
    std::vector<Collider> ground;  // static colliders, placed at the origin
    std::vector<RigidBodySleep> sleep;
    std::vector<PhysicsBodyState> states;
    std::vector<i32> state_of;  // body -> state index or -1 (asleep)
    std::vector<i32> body_of;   // state -> body
    // The pose each state was built from, by state index; scatter needs it to turn a solved state
    // back into a pose.
    std::vector<vec3> start_positions;
    std::vector<quat> start_rotations;
    PhysicsStepSettings settings = {};
    f32 dt = 1.0f / 60.0f;
    f32 friction = 0.6f;
    b32 sleeping = 0;   // run the sleep update
    b32 single = 0;     // physics_world_step_single on lane 0 instead of the lane step
    i32 island_counter = 0;
    i32 steps = 0;
    // Two arenas for two lifetimes: this one is emptied at the start of each gather, the cache's
    // lasts from begin to end because the cache has to outlive a step.
    Arena* step_arena = nullptr;
    Arena* cache_arena = nullptr;
    Allocator step_allocator = {};
    Allocator cache_allocator = {};
    ContactCache cache = {};
    PairStream stream = {};
    i32 last_overflow = 0;  // contacts in the overflow set of the last step
    // Seconds spent by lane 0 in each phase, summed over the steps (the step's includes its barriers).
    f64 gather_seconds = 0, step_seconds = 0, scatter_seconds = 0, colouring_ms = 0;
    // The dynamic bodies' grid: its cells choose the pair-stream lists (one cell: two lists).
    vec3 grid_min = {-1000, -1000, -1000};
    vec3 grid_max = {1000, 1000, 1000};
    i32 cells[3] = {1, 1, 1};

    PhysicsScene() {
        const aabb bounds = {pv3(-1000, -1000, -1000), pv3(1000, 1000, 1000)};
        // This local hides the member of the same name. The settings are filled once from these
        // fixed values, so a later change of grid_min, grid_max or cells reaches the grid in
        // gather but not the settings.
        const u32 cells[3] = {1, 1, 1};
        physics_step_settings_default(&settings, bounds, cells);
    }

    void add_ground(vec3 centre, vec3 half) {
        Collider c = {};
        c.type = ColliderType_Box;
        c.box.center = centre;
        c.box.half_size = half;
        ground.push_back(c);
    }
    void add_box(vec3 centre, vec3 half, f32 inverse_mass = 1.0f) {
        PhysicsSceneBody b = {};
        b.collider.type = ColliderType_Box;
        b.collider.box.half_size = half;
        b.position = centre;
        b.rotation = quat{0, 0, 0, 1};
        b.inverse_mass = inverse_mass;
        bodies.push_back(b);
    }
    void add_sphere(vec3 centre, f32 radius, f32 inverse_mass = 1.0f) {
        PhysicsSceneBody b = {};
        b.collider.type = ColliderType_Sphere;
        b.collider.sphere.radius = radius;
        b.position = centre;
        b.rotation = quat{0, 0, 0, 1};
        b.inverse_mass = inverse_mass;
        bodies.push_back(b);
    }

    // Every lane, before the first step.
    void begin() {
        if (tctx_get()->lane == 0) {
            step_arena = QV_ARENA_CREATE(QV_GB(4), 0);
            cache_arena = QV_ARENA_CREATE(QV_GB(1), 0);
            arena_allocator(&step_allocator, step_arena);
            arena_allocator(&cache_allocator, cache_arena);
            physics_contact_cache_init(&cache, &cache_allocator, (i32)bodies.size() * 4);
            sleep.assign(bodies.size(), RigidBodySleep{});
        }
        lane_sync_current();
    }
    // Every lane, after the last step.
    void end() {
        // No lane may still be in a step when the arenas go. The stream and the cache have their
        // memory there, so read them before end.
        lane_sync_current();
        if (tctx_get()->lane == 0) {
            arena_destroy(step_arena);
            arena_destroy(cache_arena);
        }
        lane_sync_current();
    }

    // The world box of a collider, grown by margin on each side. With gather's 0.1 for bodies and
    // 0 for the ground, two bodies become candidates up to 0.2 apart on an axis, a body and the
    // ground up to 0.1.
    static aabb box_of(const Collider* c, vec3 p, quat q, f32 margin) {
        aabb b;
        collider_compute_aabb(&b, c, p, q, 1.0f);
        b.min = pv3_sub(b.min, pv3(margin, margin, margin));
        b.max = pv3_add(b.max, pv3(margin, margin, margin));
        return b;
    }

    static b32 aabb_overlap(const aabb& a, const aabb& b) {
        return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
               a.min.z <= b.max.z && b.min.z <= a.max.z;
    }

    // A body against the static world (a one-cell layer): its task by the body's bucket.
    void world_slots(PairSlots* slots, i32 a, i32 c) {
        const i32 bucket = states[a].bucket;
        // The world tasks come after those of the dynamic pairs. With c = 4 the pairs take tasks 0
        // to 8, and a body in bucket 1 gets 4 + 4 + 1 + 1 = 10.
        const i32 task = c < 2 ? 0 : (bucket == c ? 3 * c : c + c + 1 + bucket);
        physics_pairstream_slots(slots, a, bucket, -1, physics_pairstream_invalid_bucket(c), task, c);
    }

    // Lane 0: states, pairs and the narrowphase into the step stream.
    void gather() {
        // Drops the whole stream of the previous step, so anything wanted from it must be read
        // before the next step.
        arena_reset(step_arena);
        CollisionLayerGrid grid = {};
        grid.origin = grid_min;
        const vec3 extent = pv3_sub(grid_max, grid_min);
        grid.cell_size = pv3(extent.x / (f32)cells[0], extent.y / (f32)cells[1], extent.z / (f32)cells[2]);
        for (i32 k = 0; k < 3; ++k) grid.cells[k] = cells[k];
        grid.cell_count = cells[0] * cells[1] * cells[2];
        const i32 c = grid.cell_count;
        const i32 n_all = (i32)bodies.size();
        states.clear();
        body_of.clear();
        state_of.assign(n_all, -1);
        start_positions.clear();
        start_rotations.clear();
        for (i32 i = 0; i < n_all; ++i) {
            // A sleeping body gets no state and keeps its -1, so body and state indices drift
            // apart. With body 1 of three asleep, state_of is {0, -1, 1} and body_of is {0, 2}.
            if (sleeping && sleep[i].asleep) continue;
            PhysicsSceneBody* b = &bodies[i];
            PhysicsVelocity v = {b->linear, b->angular};
            PhysicsBodyState s;
            physics_body_state_build(&s, &b->collider, b->position, b->rotation, 1.0f, &v, b->inverse_mass, friction,
                                     0.0f, settings.gravity, settings.linear_damping, settings.angular_damping, dt,
                                     settings.substeps, nullptr, 0, &grid, nullptr);
            state_of[i] = (i32)states.size();
            body_of.push_back(i);
            states.push_back(s);
            start_positions.push_back(b->position);
            start_rotations.push_back(b->rotation);
        }
        physics_pairstream_init(&stream, c, &step_allocator);
        struct Item {
            f32 min_x;
            i32 body;
        };
        // Sized for the sleeping bodies as well, since an awake body can run into one.
        std::vector<Item> items(n_all);
        std::vector<aabb> boxes(n_all);
        for (i32 i = 0; i < n_all; ++i) {
            boxes[i] = box_of(&bodies[i].collider, bodies[i].position, bodies[i].rotation, 0.1f);
            items[i] = Item{boxes[i].min.x, i};
        }
        // std::sort is not stable, so equal min_x falls back to the body index; otherwise the
        // order of the pairs could vary.
        std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
            return a.min_x < b.min_x || (a.min_x == b.min_x && a.body < b.body);
        });
        const quat id = {0, 0, 0, 1};
        for (i32 i = 0; i < n_all; ++i) {
            const i32 a = state_of[i];
            if (a < 0) continue;
            for (size_t g = 0; g < ground.size(); ++g) {
                const aabb gb = box_of(&ground[g], pv3(0, 0, 0), id, 0.0f);
                if (!aabb_overlap(boxes[i], gb)) continue;
                PairSlots slots;
                world_slots(&slots, a, c);
                // The last two arguments identify the pair. They use body indices, as state
                // indices shift when a body falls asleep. Bodies count from 1 and ground keys have
                // the top bit set, so the two cannot collide: body 0 on ground 2 gives 1 and
                // 0x8000000000000002.
                physics_narrowphase_pair(&stream, &slots, states.data(), nullptr, PAIR_KIND_CONTACT_STATIC, a, -1,
                                         &bodies[i].collider, bodies[i].position, bodies[i].rotation, 1.0f, &ground[g],
                                         pv3(0, 0, 0), id, 1.0f, 0.0f, friction, FLT_MAX, dt, 1.0f / dt, 1, &cache,
                                         (u64)i + 1, 0x8000000000000000ull | g);
            }
        }
        for (i32 p = 0; p < n_all; ++p) {
            const i32 i = items[p].body;
            // The items are sorted by min_x, so the first one that starts beyond this box's max.x
            // ends the search: none after it can overlap.
            for (i32 q = p + 1; q < n_all && items[q].min_x <= boxes[i].max.x; ++q) {
                const i32 j = items[q].body;
                if (!aabb_overlap(boxes[i], boxes[j])) continue;
                // Ordered by body index, not by place in the sweep, so two awake bodies keep the
                // same order and keys even when one overtakes the other in x.
                const i32 lo = i < j ? i : j, hi = i < j ? j : i;
                i32 a = state_of[lo], b = state_of[hi];
                if (a < 0 && b < 0) continue;
                // A sleeping body meets an awake one as static geometry.
                const b32 b_sleeps = b < 0, a_sleeps = a < 0;
                // da is the awake body and db the sleeping one: with body 2 asleep and 5 awake, da
                // = 5 and db = 2.
                const i32 da = a_sleeps ? hi : lo, db = a_sleeps ? lo : hi;
                const i32 sa = state_of[da];
                PairSlots slots;
                if (a_sleeps || b_sleeps) {
                    world_slots(&slots, sa, c);
                    // A hit only requests the wake. The sleeper has no state in this step, so it
                    // acts as an immovable obstacle until a later gather finds it awake.
                    if (physics_narrowphase_pair(&stream, &slots, states.data(), nullptr, PAIR_KIND_CONTACT_STATIC, sa,
                                                 -1, &bodies[da].collider, bodies[da].position, bodies[da].rotation,
                                                 1.0f, &bodies[db].collider, bodies[db].position, bodies[db].rotation,
                                                 1.0f, 0.0f, friction, FLT_MAX, dt, 1.0f / dt, 1, &cache, (u64)da + 1,
                                                 (u64)db + 1))
                        physics_sleep_request_wake(sleep.data(), db);
                    continue;
                }
                const i32 ba = states[a].bucket, bb = states[b].bucket;
                // The layer's pair tasks: inside a bucket, else a cell against the straddling bucket.
                const i32 task = ba == bb ? ba : c + 1 + (ba < bb ? ba : bb);
                physics_pairstream_slots(&slots, a, ba, b, bb, c < 2 ? 0 : task, c);
                physics_narrowphase_pair(&stream, &slots, states.data(), nullptr, PAIR_KIND_CONTACT_DYNAMIC, a, b,
                                         &bodies[lo].collider, bodies[lo].position, bodies[lo].rotation, 1.0f,
                                         &bodies[hi].collider, bodies[hi].position, bodies[hi].rotation, 1.0f, 0.0f,
                                         friction, settings.speculative_speed, dt, 1.0f / dt, 1, &cache, (u64)lo + 1,
                                         (u64)hi + 1);
            }
        }
    }

    // Lane 0: poses back, the cache commit and the sleep update.
    void scatter() {
        const i32 n = (i32)states.size();
        std::vector<vec3> positions(n);
        std::vector<quat> rotations(n);
        physics_body_pose_from_state(states.data(), n, start_positions.data(), start_rotations.data(),
                                     positions.data(), rotations.data(), 0, 1);
        // j counts states, so body_of leads back to the body. Sleeping bodies are not visited and
        // keep their pose.
        for (i32 j = 0; j < n; ++j) {
            PhysicsSceneBody* b = &bodies[body_of[j]];
            b->position = positions[j];
            b->rotation = rotations[j];
            b->linear = states[j].linear_velocity;
            b->angular = states[j].angular_velocity;
        }
        // The overflow contacts come last, so their number is the total less their start: 120
        // contacts with the set starting at 112 give 8. Without a colouring the earlier value
        // stays.
        if (stream.colouring)
            last_overflow = stream.colouring->contact_count - stream.colouring->contact_starts[PHYSICS_COLOUR_OVERFLOW];
        physics_contact_cache_commit(&cache, nullptr, nullptr);
        if (sleeping) {
            physics_sleep_update(sleep.data(), states.data(), n, body_of.data(), (i32)bodies.size(), &stream,
                                 &settings, &island_counter, dt, nullptr);
            // The first copy was made before the sleep update, which is handed the states. Without
            // this second one, a velocity it changes would be lost when the next gather builds
            // from the bodies.
            for (i32 j = 0; j < n; ++j) {
                bodies[body_of[j]].linear = states[j].linear_velocity;
                bodies[body_of[j]].angular = states[j].angular_velocity;
            }
        }
        steps += 1;
    }

    // Every lane.
    void step() {
        ThreadContext* ctx = tctx_get();
        u64 t0 = os_time_ns();
        if (ctx->lane == 0) gather();
        // The other lanes read states and stream in the solve, so they wait until gather has
        // filled them.
        lane_sync_current();
        u64 t1 = os_time_ns();
        if (ctx->lane == 0) gather_seconds += (f64)os_time_diff_ns(t1, t0) * 1e-9;
        if (single) {
            if (ctx->lane == 0)
                physics_world_step_single(states.data(), (i32)states.size(), nullptr, 0, &stream, &settings, dt,
                                          &cache);
        } else {
            physics_world_step(states.data(), (i32)states.size(), nullptr, 0, &stream, &settings, dt, &cache);
        }
        // Every lane must be done with the states before lane 0 reads them in scatter. In single
        // mode the other lanes simply wait here.
        lane_sync_current();
        u64 t2 = os_time_ns();
        if (ctx->lane == 0) {
            step_seconds += (f64)os_time_diff_ns(t2, t1) * 1e-9;
            colouring_ms += stream.colouring_ms;
            scatter();
            scatter_seconds += (f64)os_time_diff_ns(os_time_ns(), t2) * 1e-9;
        }
        // Keeps the other lanes from returning while lane 0 is still writing the bodies.
        lane_sync_current();
    }
};
