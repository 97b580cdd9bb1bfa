/*
 * Resolves the name component's id through one static cache shared by all callers.
 */
#include "qv/src/engine/ecs/ecs_name.h"

u64 ecs_entity_name_component(EcsWorld* world) {
    static u64 cache;
    return ecs_component_register_cached(world, &cache, (u32)sizeof(EntityName), (u32)alignof(EntityName), "EntityName");
}
