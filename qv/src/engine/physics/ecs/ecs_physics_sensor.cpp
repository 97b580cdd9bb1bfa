/*
 * Turns overlaps between sensor colliders and the sensor-target layer into sorted contact lists
 * with enter and exit events. Init builds the query behind that layer and keeps the layer's handle
 * in a resource. The scan system resolves the handle, collects box overlaps, confirms each with an
 * exact collider test and inserts the entity id into the sensor's list. It copies the previous
 * list before building the new one, and comparing the two gives the events. The ensure system is
 * queued ahead of the scan, because the scan matches only sensors that already own a contacts
 * component.
 */
#include "qv/src/engine/physics/ecs/ecs_physics_sensor.h"

#include <string.h>

#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "qv/src/engine/physics/physics_contact.h"
#include "qv/src/lib/thread_context.h"

#define ECS_PHYSICS_SENSOR_RESOURCE "EcsPhysicsSensorWorld"

static EcsQuery g_target_query;
static u32 g_target_world;

#define SENSOR_COMPONENT(T) ECS_COMPONENT_ID(w, T)

EcsPhysicsSensorWorld* ecs_physics_sensor_init(EcsWorld* w) {
    // The query is file-wide and belongs to the world id it was last built for; a repeated call
    // for the same world leaves it as it stands.
    if (g_target_world != w->world_id) {
        static const EcsTerm terms[] = {EcsIn(ColliderBody), EcsNot(StaticBody), EcsNot(PhysicsSensor)};
        ecs_query_init(&g_target_query, w, terms, 3);
        ecs_query_register(&g_target_query);
        g_target_world = w->world_id;
    }
    u32 id = ecs_resource_find(w, ECS_PHYSICS_SENSOR_RESOURCE);
    if (!id) id = ecs_resource_register(w, sizeof(EcsPhysicsSensorWorld), alignof(EcsPhysicsSensorWorld),
                                        ECS_PHYSICS_SENSOR_RESOURCE);
    EcsPhysicsSensorWorld* sw = (EcsPhysicsSensorWorld*)ecs_resource_get_or_alloc(w, id);
    sw->layer = ecs_physics_layer_add(w, &g_target_query, ECS_PHYSICS_REBUILD_ALWAYS);
    return sw;
}

void ecs_physics_sensor_add(EcsWorld* w, EcsEntity entity) {
    QV_ASSERT_MSG(ecs_has(w, entity, SENSOR_COMPONENT(ColliderBody)), ECS_PHYSICS_SENSOR_MSG_NEEDS_BODY);
    const PhysicsSensor s = {1};
    ecs_set(w, entity, SENSOR_COMPONENT(PhysicsSensor), &s);
}

void physics_sensor_insert(PhysicsSensorContacts* c, EcsEntity id) {
    // Both outcomes of a full list count as dropped. With ids 2, 4, ... 32 stored, inserting 5
    // raises dropped to 1, discards 32 and shifts 6 to 30 up one slot; inserting 40 only raises
    // dropped.
    if (c->count == PHYSICS_SENSOR_MAX_CONTACTS) {
        ++c->dropped;
        // Full: the lowest ids stay, so a lower id pushes the largest out.
        if (!(id < c->contacts[PHYSICS_SENSOR_MAX_CONTACTS - 1])) return;
        --c->count;
    }
    u32 at = c->count;
    while (at > 0 && c->contacts[at - 1] > id) {
        c->contacts[at] = c->contacts[at - 1];
        --at;
    }
    c->contacts[at] = id;
    ++c->count;
}

static b32 listed(const EcsEntity* list, u32 n, EcsEntity id) {
    for (u32 i = 0; i < n; ++i)
        if (list[i] == id) return 1;
    return 0;
}

// Neither output can overflow, since each takes its ids from a list of at most 16. With {3, 7}
// before and {7, 9} now, 9 has entered and 3 has exited. An id pushed out of a full list by lower
// ones also counts as exited.
void physics_sensor_diff(PhysicsSensorContacts* c, const PhysicsSensorContacts* prev) {
    c->entered_count = 0;
    c->exited_count = 0;
    for (u32 i = 0; i < c->count; ++i)
        if (!listed(prev->contacts, prev->count, c->contacts[i])) c->entered[c->entered_count++] = c->contacts[i];
    for (u32 i = 0; i < prev->count; ++i)
        if (!listed(c->contacts, c->count, prev->contacts[i])) c->exited[c->exited_count++] = prev->contacts[i];
}

// ---------------------------------------------------------------------------
// Systems

static const EcsTerm kEnsureTerms[] = {EcsIn(PhysicsSensor), EcsNot(PhysicsSensorContacts)};
static const EcsTerm kScanTerms[] = {EcsIn(PhysicsSensor), EcsIn(ColliderBody), EcsInOut(PhysicsSensorContacts),
                                     EcsResIn(EcsPhysicsWorld), EcsResIn(EcsPhysicsSensorWorld)};

static void ecs_physics_sensor_ensure_system(EcsIter* it) {
    EcsWorld* w = it->world;
    void* col[2];
    ecs_iter_bind_columns(it, kEnsureTerms, 2, col);
    const PhysicsSensorContacts zero = {};
    const u64 id = SENSOR_COMPONENT(PhysicsSensorContacts);
    // The terms exclude entities that already have contacts, so a sensor's list is not wiped again
    // on later frames.
    for (u32 i = 0; i < it->count; ++i) ecs_set(w, it->entities[i], id, &zero);
    const int written[2] = {0, 0};
    ecs_iter_mark_written(it, kEnsureTerms, 2, written);
}

struct SensorScan {
    const ColliderBody* sensor;
    const EcsPhysicsLayerEntry* layer;
    PhysicsSensorContacts* out;
};

static i32 sensor_candidate(const CollisionLayerHit* hit, void* user, u64, const CollisionLayerExclusion*) {
    SensorScan* s = (SensorScan*)user;
    ColliderContact c;
    if (!collider_collide(&s->sensor->collider, s->sensor->pos, s->sensor->rot, s->sensor->scale, &hit->body.collider,
                          hit->body.pos, hit->body.rot, hit->body.scale, 0.0f, &c))
        return 1;
    physics_sensor_insert(s->out, s->layer->entities[hit->source_index]);
    return 1;
}

static void ecs_physics_sensor_scan_system(EcsIter* it) {
    EcsWorld* w = it->world;
    void* col[5];
    ecs_iter_bind_columns(it, kScanTerms, 5, col);
    const PhysicsSensor* sensors = (const PhysicsSensor*)col[0];
    const ColliderBody* bodies = (const ColliderBody*)col[1];
    PhysicsSensorContacts* out = (PhysicsSensorContacts*)col[2];
    const EcsPhysicsSensorWorld* sw = (const EcsPhysicsSensorWorld*)it->resources[1];
    const EcsPhysicsLayerEntry* entry = sw ? ecs_physics_layer_entry(w, sw->layer) : nullptr;
    // Without a usable layer the loop still clears and diffs, so contacts held last frame come out
    // as exited. A disabled sensor takes the same path.
    const b32 usable = entry && entry->layer.body_count > 0 && entry->entities;
    for (u32 i = 0; i < it->count; ++i) {
        // A full copy, because the scan overwrites the component in place and the diff still needs
        // the old ids.
        const PhysicsSensorContacts prev = out[i];
        out[i].count = 0;
        out[i].entered_count = 0;
        out[i].exited_count = 0;
        out[i].dropped = 0;
        if (sensors[i].enabled && usable) {
            const ColliderBody& b = bodies[i];
            aabb box;
            collider_compute_aabb(&box, &b.collider, b.pos, b.rot, b.scale);
            // Category fills the low 32 bits and mask the high ones: category 1 with mask 6 gives
            // 0x0000000600000001.
            const u64 filter = (u64)b.filter.category | ((u64)b.filter.mask << 32);
            SensorScan scan = {&b, entry, &out[i]};
            collision_layer_overlap(&box, &entry->layer, filter, sensor_candidate, &scan);
        }
        physics_sensor_diff(&out[i], &prev);
    }
    // Only column 2, the contacts, is reported as written.
    const int written[5] = {0, 0, 1, 0, 0};
    ecs_iter_mark_written(it, kScanTerms, 5, written);
}

void ecs_physics_sensor_schedule(EcsWorld* w) {
    if (!is_main_thread()) return;
    static u64 ensure, scan;
    ecs_physics_queue_system(w, &ensure, ecs_physics_sensor_ensure_system, kEnsureTerms, 2, ECS_LANES_SLICED,
                             "ecs_physics_sensor_ensure_system");
    ecs_physics_queue_system(w, &scan, ecs_physics_sensor_scan_system, kScanTerms, 5, ECS_LANES_SLICED,
                             "ecs_physics_sensor_scan_system");
}
