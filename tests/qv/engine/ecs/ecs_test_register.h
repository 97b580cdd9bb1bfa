// Registers the component a query term names, with the term's size and alignment.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/engine/ecs/ecs_query.h"

inline u64 ecs_test_reg(EcsWorld* w, const EcsTerm& t) { return ecs_component_register(w, t.size, t.align, t.name); }
