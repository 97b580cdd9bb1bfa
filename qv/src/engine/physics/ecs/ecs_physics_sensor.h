// Physics sensors: entities whose collider reports the bodies it touches, frame by frame, without
// taking part in the simulation. The module adds the sensor-target layer (every ColliderBody that
// is neither static nor a sensor) to the ECS physics module and two systems: one gives each sensor
// its PhysicsSensorContacts, the other refreshes them from an overlap query on that layer and an
// exact contact test per candidate.
//
//   ecs_physics_sensor_init(w);                 // after ecs_physics_init, main lane
//   ecs_physics_sensor_add(w, trigger);         // the entity has a ColliderBody
//   // every frame, after ecs_physics_schedule_build:
//   ecs_physics_sensor_schedule(w);
//   const PhysicsSensorContacts* c = (const PhysicsSensorContacts*)ecs_get(w, trigger, contacts_id);
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/reflect.h"

#define ECS_PHYSICS_SENSOR_MSG_NEEDS_BODY "ecs_physics_sensor_add: the entity needs a ColliderBody"

// Entries per contact list.
#define PHYSICS_SENSOR_MAX_CONTACTS 16

QV_REFLECT() struct PhysicsSensor {
    b32 enabled;
};

// The sensor's output. Of more touching bodies than fit, the ones with the lowest ids stay.
struct PhysicsSensorContacts {
    u32 count;
    EcsEntity contacts[PHYSICS_SENSOR_MAX_CONTACTS];  // touching this frame, ascending ids
    u32 entered_count;
    EcsEntity entered[PHYSICS_SENSOR_MAX_CONTACTS];  // in contacts, not in the previous frame's
    u32 exited_count;
    EcsEntity exited[PHYSICS_SENSOR_MAX_CONTACTS];  // in the previous frame's, not in contacts
    u32 dropped;  // touching bodies that did not fit
};

// The EcsPhysicsSensorWorld resource.
struct EcsPhysicsSensorWorld {
    u64 layer;  // the sensor-target layer's handle in EcsPhysicsWorld
};

EcsPhysicsSensorWorld* ecs_physics_sensor_init(EcsWorld* world);
void ecs_physics_sensor_add(EcsWorld* world, EcsEntity entity);
void ecs_physics_sensor_schedule(EcsWorld* world);

// The contact list step of the scan: inserts id keeping ascending order and the lowest ids when
// full (the largest goes to dropped).
void physics_sensor_insert(PhysicsSensorContacts* contacts, EcsEntity id);
// Fills entered and exited from the previous list.
void physics_sensor_diff(PhysicsSensorContacts* contacts, const PhysicsSensorContacts* previous);
