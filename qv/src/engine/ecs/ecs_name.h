// The name of an entity: the component "EntityName", set by spawners beside an entity's
// transform and read by the world's console commands and dumps. Names compare as
// NUL-terminated text, exactly.
//
//   EntityName n; string64_set_cstr(&n.name, "door"); ecs_set(w, e, ecs_entity_name_component(w), &n);
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/reflect.h"
#include "qv/src/lib/str.h"

QV_REFLECT() struct EntityName {
    String64Bytes name;  // at most 63 bytes of text, NUL-terminated
};

// The id of "EntityName" in this world, registered on first use (cached per world). Any lane.
u64 ecs_entity_name_component(EcsWorld* world);
