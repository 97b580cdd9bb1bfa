// Sleeping: bodies at rest for a while stop being simulated. Each body carries a RigidBodySleep
// record; after every step the sleep update advances or clears each awake body's rest timer, groups
// the bodies into islands through the step's constraints, and puts a whole island to sleep once
// every body in it has rested sleep_time. A sleeping island wakes as a whole.
//
// The sleeping set splits a world's bodies into the awake list, which the next step simulates, and
// the sleeping list, whose colliders sit in a collision layer of their own so that awake bodies
// still meet them. It is rebuilt only after 8 quiet steps with pending changes.
//
//   physics_sleeping_set_init(&set, &allocator, capacity);                   // main lane
//   physics_sleep_update(records, states, n, set.awake, count, &stream, &settings, &islands, dt, &set);
//   if (physics_sleeping_set_should_rebuild(&set, 8))                         // main lane, per step
//       physics_sleeping_set_rebuild(&set, records, count, snapshot, user, bounds);  // every lane, next step
//
// Sleep updates and wakes run on the main lane; the rebuild runs on every lane.
#pragma once

#include "qv/src/engine/physics/physics_body_state.h"
#include "qv/src/engine/physics/physics_layer.h"
#include "qv/src/engine/physics/physics_pairstream.h"
#include "qv/src/engine/physics/physics_rigidbody.h"
#include "qv/src/engine/physics/physics_rows.h"
#include "qv/src/lib/base.h"

struct Arena;

#define PHYSICS_SLEEPING_SET_SOURCE "physics_sleeping_set"
#define PHYSICS_SLEEPING_SET_ARENA_LINE 21
#define PHYSICS_SLEEPING_SET_SYNC_LISTS 104
#define PHYSICS_SLEEPING_SET_SYNC_LAYER 110

struct RigidBodySleep {
    f32 sleep_time;  // seconds at rest; 0 when the body moved in the last step
    i32 island;      // island it sleeps in (valid while asleep)
    b32 asleep;
    b32 wake_requested;  // served by the next sleep update
};

struct PhysicsSleepingSet {
    i32 capacity;
    i32* awake;  // body indices; the step's body states follow this order
    i32 awake_count;
    i32* awake_slot;  // per body: its position in awake, or -1 in the sleeping list
    i32* sleeping;
    ColliderBody* sleeping_bodies;  // in the order of sleeping
    i32 sleeping_count;
    CollisionLayer layer;  // over sleeping_bodies
    Arena* arena;          // memory of layer
    i32* woken;            // bodies woken in the current step
    i32 woken_count;
    i32 fell_asleep;
    i32 pending_asleep;  // put to sleep since the last rebuild and still asleep
    i32 pending_woken;   // of the sleeping list, woken since the last rebuild
    i32 quiet_steps;
};

// The collider snapshot of body i for the sleeping layer.
typedef ColliderBody (*PhysicsSleepColliderFn)(i32 body, void* user);

void physics_sleeping_set_init(PhysicsSleepingSet* set, Allocator* allocator, i32 capacity);
// Releases the layer arena; the arrays belong to the init's allocator.
void physics_sleeping_set_destroy(PhysicsSleepingSet* set);
// Every body 0 .. n-1 awake, in order; the sleeping list empty.
void physics_sleeping_set_reset(PhysicsSleepingSet* set, i32 n);
// Every lane.
void physics_sleeping_set_rebuild(PhysicsSleepingSet* set, const RigidBodySleep* records, i32 n,
                                  PhysicsSleepColliderFn collider, void* user, aabb bounds);
// Every lane: the main lane zeroes the layer, then all lanes build it with one cell.
void collision_layer_build_single_cell(CollisionLayer* layer, const ColliderBody* snapshots, i32 count, aabb bounds,
                                       Allocator* allocator);
b32 physics_sleeping_set_should_rebuild(PhysicsSleepingSet* set, i32 quiet_steps_needed);
void physics_sleeping_set_clear_events(PhysicsSleepingSet* set);
void physics_sleeping_set_count_asleep(PhysicsSleepingSet* set);
void physics_sleeping_set_wake_body(PhysicsSleepingSet* set, i32 body);

// Main lane, after each step. awake_list null: body state j is record j. set may be null.
void physics_sleep_update(RigidBodySleep* records, PhysicsBodyState* states, i32 n, const i32* awake_list,
                          i32 record_count, PairStream* stream, const PhysicsStepSettings* settings,
                          i32* island_counter, f32 dt, PhysicsSleepingSet* set);
void physics_sleep_update_all(RigidBodySleep* records, PhysicsBodyState* states, i32 n, PairStream* stream,
                              const PhysicsStepSettings* settings, i32* island_counter, f32 dt);
void physics_wake_island(RigidBodySleep* records, i32 record_count, i32 index, PhysicsSleepingSet* set);
void physics_wake_island_records(RigidBodySleep* records, i32 record_count, i32 index);

b32 physics_sleep_is_asleep(const RigidBodySleep* records, i32 i);
// 0 both awake (or no records), 1 both asleep, 2 only a, 3 only b.
i32 physics_sleep_pair_state(const RigidBodySleep* records, i32 a, i32 b);
void physics_sleep_request_wake(RigidBodySleep* records, i32 i);
b32 physics_body_is_moving(const PhysicsVelocity* velocities, const PhysicsStepSettings* settings);
