/*
 * Puts resting bodies to sleep in groups linked by the step's pair records, wakes them the same
 * way, and keeps the lists of bodies to simulate. A record changes at once, but the lists lag
 * behind: a body that falls asleep keeps its place in awake, and one woken from the sleeping list
 * is appended to awake while its collider stays in the sleeping layer until a rebuild. The pending
 * counters measure that lag, and quiet_steps holds the rebuild back until activity settles. Wake
 * requests are flags that the sleep update serves at its end.
 */
#include "qv/src/engine/physics/physics_sleeping_set.h"

#include <float.h>
#include <string.h>

#include "qv/src/engine/physics/physics_vec.h"
#include "qv/src/lib/lane.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/thread_context.h"

// The set must be zeroed or already initialised, because a non-null arena is destroyed before
// anything is written. A capacity of 0 still allocates one element per array.
void physics_sleeping_set_init(PhysicsSleepingSet* set, Allocator* a, i32 capacity) {
    if (set->arena) arena_destroy(set->arena);
    memset(set, 0, sizeof(*set));
    set->capacity = capacity;
    const u64 ints = (u64)(capacity > 0 ? capacity : 1) * sizeof(i32);
    set->awake = (i32*)a->alloc(a->user, ints, 16, 1);
    set->awake_slot = (i32*)a->alloc(a->user, ints, 16, 1);
    set->woken = (i32*)a->alloc(a->user, ints, 16, 1);
    set->sleeping = (i32*)a->alloc(a->user, ints, 16, 1);
    set->sleeping_bodies =
        (ColliderBody*)a->alloc(a->user, (u64)(capacity > 0 ? capacity : 1) * sizeof(ColliderBody), 16, 1);
    set->arena = arena_create((u64)capacity * 280u + 0x100000u, 0x10000u, PHYSICS_SLEEPING_SET_SOURCE,
                              PHYSICS_SLEEPING_SET_ARENA_LINE);
    set->arena->name = "physics: sleeping set";
    physics_sleeping_set_reset(set, capacity);
}

void physics_sleeping_set_destroy(PhysicsSleepingSet* set) {
    arena_destroy(set->arena);
    // A later init would otherwise destroy the same arena again.
    set->arena = nullptr;
}

// n must not exceed capacity, the size of both arrays. With n = 2 and capacity = 4, awake starts
// 0, 1 and awake_slot is 0, 1, -1, -1.
void physics_sleeping_set_reset(PhysicsSleepingSet* set, i32 n) {
    set->awake_count = n;
    for (i32 i = 0; i < n; ++i) set->awake[i] = set->awake_slot[i] = i;
    for (i32 i = n; i < set->capacity; ++i) set->awake_slot[i] = -1;
    memset(&set->layer, 0, sizeof(set->layer));
    set->sleeping_count = 0;
    set->woken_count = 0;
    set->fell_asleep = 0;
    set->pending_asleep = 0;
    set->pending_woken = 0;
    set->quiet_steps = 0;
}

void collision_layer_build_single_cell(CollisionLayer* layer, const ColliderBody* snapshots, i32 count, aabb bounds,
                                       Allocator* allocator) {
    if (is_main_thread()) memset(layer, 0, sizeof(*layer));
    CollisionLayerDesc desc = {};
    desc.bounds = bounds;
    desc.cells[0] = desc.cells[1] = desc.cells[2] = 1;
    collision_layer_build(layer, snapshots, count, &desc, allocator);
}

// Scanning in index order also puts awake back in ascending order after wakes have appended to its
// end. With only body 1 of three asleep, awake is 0, 2, sleeping is 1 and awake_slot is 0, -1, 1.
void physics_sleeping_set_rebuild(PhysicsSleepingSet* set, const RigidBodySleep* records, i32 n,
                                  PhysicsSleepColliderFn collider, void* user, aabb bounds) {
    ThreadContext* ctx = tctx_get();
    if (is_main_thread()) {
        set->sleeping_count = 0;
        set->awake_count = 0;
        for (i32 i = 0; i < n; ++i) {
            if (records[i].asleep) {
                set->sleeping[set->sleeping_count] = i;
                set->sleeping_bodies[set->sleeping_count] = collider(i, user);
                set->sleeping_count += 1;
                set->awake_slot[i] = -1;
            } else {
                set->awake_slot[i] = set->awake_count;
                set->awake[set->awake_count++] = i;
            }
        }
        // The layer's memory comes from this arena, so the layer is cleared along with it; it then
        // stays empty when nobody sleeps and no build follows.
        arena_reset(set->arena);
        memset(&set->layer, 0, sizeof(set->layer));
        set->quiet_steps = 0;
        set->pending_asleep = 0;
        set->pending_woken = 0;
    }
    // The other lanes read sleeping_count and the snapshots below, so the lists must be complete
    // first.
    lane_sync(ctx, PHYSICS_SLEEPING_SET_SOURCE, PHYSICS_SLEEPING_SET_SYNC_LISTS);
    if (set->sleeping_count > 0) {
        Allocator allocator;
        arena_allocator(&allocator, set->arena);
        collision_layer_build_single_cell(&set->layer, set->sleeping_bodies, set->sleeping_count, bounds, &allocator);
    }
    lane_sync(ctx, PHYSICS_SLEEPING_SET_SOURCE, PHYSICS_SLEEPING_SET_SYNC_LAYER);
}

// Call once per step, after its sleeps and wakes are counted, since each call moves the quiet
// count. With k = 8, a step with an event sets the count to 0, and the eighth event-free step
// after it returns true if changes are pending. Events left uncleared hold the count at 0.
b32 physics_sleeping_set_should_rebuild(PhysicsSleepingSet* set, i32 k) {
    if (set->fell_asleep > 0 || set->woken_count > 0) set->quiet_steps = 0;
    else set->quiet_steps += 1;
    return (set->pending_asleep != 0 || set->pending_woken != 0) && set->quiet_steps >= k;
}

// The pending counters stay, because the lists have yet to absorb those changes.
void physics_sleeping_set_clear_events(PhysicsSleepingSet* set) {
    set->woken_count = 0;
    set->fell_asleep = 0;
}

// The body's awake_slot is left alone; wake_body relies on that to tell a recent sleeper from a
// body in the sleeping list.
void physics_sleeping_set_count_asleep(PhysicsSleepingSet* set) {
    set->fell_asleep += 1;
    set->pending_asleep += 1;
}

void physics_sleeping_set_wake_body(PhysicsSleepingSet* set, i32 body) {
    if (set->woken_count < set->capacity) set->woken[set->woken_count++] = body;
    // A slot of -1 means a rebuild moved the body to the sleeping list. Giving it a slot here also
    // prevents a second append, so awake holds no body twice.
    if (set->awake_slot[body] == -1) {
        set->awake_slot[body] = set->awake_count;
        set->awake[set->awake_count++] = body;
        set->pending_woken += 1;
    } else {
        // The body never left the awake list, so waking cancels its pending sleep: the counter
        // goes from 0 to 1 and back to 0.
        set->pending_asleep -= 1;
    }
}

void physics_wake_island(RigidBodySleep* records, i32 count, i32 index, PhysicsSleepingSet* set) {
    if (!records) return;
    if (!records[index].asleep) {
        // Restarting one body's rest time holds back its whole island, which sleeps by its
        // shortest time.
        records[index].sleep_time = 0.0f;
        return;
    }
    const i32 island = records[index].island;
    for (i32 i = 0; i < count; ++i) {
        RigidBodySleep* r = &records[i];
        // An awake record can still carry the number of an island it once slept in, so the number
        // alone is not enough.
        if (!r->asleep || r->island != island) continue;
        r->asleep = 0;
        r->wake_requested = 0;
        r->sleep_time = 0.0f;
        if (set) physics_sleeping_set_wake_body(set, i);
    }
}

void physics_wake_island_records(RigidBodySleep* records, i32 count, i32 index) {
    physics_wake_island(records, count, index, nullptr);
}

// Points visited entries at their grandparents to shorten later searches. In the chain 0 -> 1 -> 2
// -> 3, a search from 0 leaves 0 pointing at 2 and returns 3.
static i32 find_root(i32* parent, i32 i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

static void join(i32* parent, i32 a, i32 b) {
    const i32 ra = find_root(parent, a), rb = find_root(parent, b);
    if (ra != rb) parent[ra] = rb;
}

// Two index spaces meet here: j is a position in states and parent, while records go by body
// index, reached through awake_list.
void physics_sleep_update(RigidBodySleep* records, PhysicsBodyState* states, i32 n, const i32* awake_list,
                          i32 record_count, PairStream* stream, const PhysicsStepSettings* settings,
                          i32* island_counter, f32 dt, PhysicsSleepingSet* set) {
    if (!records) return;
    if (n > 0) {
        const f32 lin2 = settings->sleep_linear_speed * settings->sleep_linear_speed;
        const f32 ang2 = settings->sleep_angular_speed * settings->sleep_angular_speed;
        i32 due = 0;
        for (i32 j = 0; j < n; ++j) {
            RigidBodySleep* r = &records[awake_list ? awake_list[j] : j];
            if (r->asleep) continue;
            const b32 rests = pv3_len_sq(states[j].linear_velocity) < lin2 && pv3_len_sq(states[j].angular_velocity) < ang2;
            r->sleep_time = rests ? r->sleep_time + dt : 0.0f;
            if (r->sleep_time >= settings->sleep_time) due += 1;
        }
        // An island needs all its awake members due, so without a single due body the grouping is
        // skipped.
        if (due > 0) {
            ScratchScope scratch;
            tctx_scratch_begin(&scratch, nullptr);
            Allocator* a = &scratch.allocator;
            i32* parent = (i32*)a->alloc(a->user, (u64)n * sizeof(i32), 16, 0);
            f32* timer = (f32*)a->alloc(a->user, (u64)n * sizeof(f32), 16, 0);
            i32* island = (i32*)a->alloc(a->user, (u64)n * sizeof(i32), 16, 0);
            for (i32 j = 0; j < n; ++j) {
                parent[j] = j;
                timer[j] = FLT_MAX;
                island[j] = 0;
            }
            if (stream) {
                PairStreamCursor cur;
                physics_pairstream_cursor_init(&cur, stream, 0, stream->list_count);
                while (physics_pairstream_cursor_next(&cur)) {
                    const PairRecord* r = cur.iter.record;
                    // Kinds below CONTACT_DYNAMIC never link bodies, that kind does, and higher
                    // kinds do only when flagged. The test depends on the order of the kind
                    // values.
                    if (r->kind < PAIR_KIND_CONTACT_DYNAMIC) continue;
                    if (r->kind > PAIR_KIND_CONTACT_DYNAMIC && !(r->flags & PAIR_FLAG_B_SOLVED)) continue;
                    // Every payload opens with its body a and body b.
                    const i32 ba = ((const i32*)r->payload)[0];
                    const i32 bb = ((const i32*)r->payload)[1];
                    if (ba < 0 || bb < 0 || ba >= n || bb >= n) continue;
                    join(parent, ba, bb);
                }
            }
            for (i32 j = 0; j < n; ++j) {
                if (records[awake_list ? awake_list[j] : j].asleep) continue;
                const i32 root = find_root(parent, j);
                const f32 t = records[awake_list ? awake_list[j] : j].sleep_time;
                // Keeps the island's minimum at its root: rest times 0.9 and 0.2 leave 0.2, so
                // with a sleep_time of 0.5 both bodies stay awake.
                if (t < timer[root]) timer[root] = t;
            }
            for (i32 j = 0; j < n; ++j) {
                RigidBodySleep* r = &records[awake_list ? awake_list[j] : j];
                if (r->asleep) continue;
                const i32 root = find_root(parent, j);
                if (!(timer[root] >= settings->sleep_time)) continue;
                // 0 marks an island without a number yet. The counter must persist between steps,
                // or two sleeping islands could share a number and wake together.
                if (island[root] == 0) island[root] = ++*island_counter;
                r->asleep = 1;
                r->island = island[root];
                states[j].linear_velocity = pv3(0, 0, 0);
                states[j].angular_velocity = pv3(0, 0, 0);
                if (set) physics_sleeping_set_count_asleep(set);
            }
            tctx_temp_end(&scratch.temp);
        }
    }
    // Covers all records, even when n is 0, because bodies in the sleeping list are absent from
    // awake_list.
    for (i32 i = 0; i < record_count; ++i) {
        if (!records[i].wake_requested) continue;
        records[i].wake_requested = 0;
        physics_wake_island(records, record_count, i, set);
    }
}

void physics_sleep_update_all(RigidBodySleep* records, PhysicsBodyState* states, i32 n, PairStream* stream,
                              const PhysicsStepSettings* settings, i32* island_counter, f32 dt) {
    physics_sleep_update(records, states, n, nullptr, n, stream, settings, island_counter, dt, nullptr);
}

b32 physics_sleep_is_asleep(const RigidBodySleep* records, i32 i) { return records && records[i].asleep; }

i32 physics_sleep_pair_state(const RigidBodySleep* records, i32 a, i32 b) {
    if (!records) return 0;
    const b32 sa = records[a].asleep, sb = records[b].asleep;
    if (sa && sb) return 1;
    if (sa) return 2;
    if (sb) return 3;
    return 0;
}

// Only sets a flag, so the body stays asleep until the next sleep update; a request for an awake
// body is ignored.
void physics_sleep_request_wake(RigidBodySleep* records, i32 i) {
    if (records && records[i].asleep) records[i].wake_requested = 1;
}

b32 physics_body_is_moving(const PhysicsVelocity* v, const PhysicsStepSettings* s) {
    // Either speed is enough to count as moving, whereas the rest timer needs both below their
    // limits.
    return pv3_len_sq(v->linear) > s->sleep_linear_speed * s->sleep_linear_speed ||
           pv3_len_sq(v->angular) > s->sleep_angular_speed * s->sleep_angular_speed;
}
