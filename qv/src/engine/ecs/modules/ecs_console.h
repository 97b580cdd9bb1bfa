// The world's console commands and the lookups they share with other modules' commands.
//
//   ecs_console_register();                 // once; the commands act on ecs_last_flushed_world()
//   qv_command_run_line(&result, "set Health.points=50");
//   qv_command_run_line(&result, "dump_entity hero|/tmp/hero.txt");
//
// Five commands: "find" <Component> (the carrier nearest the origin), "set"
// <Component>.<field>[index]=<value> (a scalar field of every carrier), "dump_world" [path],
// "dump_entity" <name>[|path] and "teleport" <name>:<x>,<y>,<z>. Messages carry the tag "ecs":
// results at INFO, refusals and failures at WARN. Entities are named by the EntityName component.
// A component named "Pickable" whose reflected field "enabled" (b32) is 0 switches its carrier
// off for picking. Main lane, between flushes.
#pragma once

#include "qv/src/engine/ecs/ecs_entity.h"
#include "qv/src/lib/math_types.h"
#include "qv/src/lib/string_builder.h"

#define ECS_DUMP_WORLD_BYTES (4ull << 20)
#define ECS_DUMP_ENTITY_BYTES 16384u
#define ECS_NEAREST_NONE 1e30f

#define ECS_CONSOLE_MSG_NO_WORLD "%: no world has been flushed yet"
#define ECS_CONSOLE_MSG_FIND "find: % -> entity % at % % %"
#define ECS_CONSOLE_MSG_NO_COMPONENT_NAMED "%: no component named '%' exists in this world"
#define ECS_CONSOLE_MSG_NO_CARRIER "%: component '%' exists but no entity carries it"
#define ECS_CONSOLE_MSG_NO_TRANSFORM                                                                          \
    "%: % entities carry '%', but none has a WorldTransform -- these commands address things through a " \
    "position, so a componentless or transformless singleton is invisible to them"
#define ECS_CONSOLE_MSG_SWITCHED_OFF \
    "%: every reachable carrier of '%' has Pickable.enabled=false (% of % switched off) -- nothing here is clickable right now"
#define ECS_CONSOLE_MSG_UNADDRESSED "%: % entities carry '%' but none could be addressed"
#define ECS_CONSOLE_MSG_SET_SYNTAX "set: expected <Component>.<field>=<value>, got '%'"
#define ECS_CONSOLE_MSG_SET_NUMBER "set: '%' is not a number"
#define ECS_CONSOLE_MSG_SET_NO_COMPONENT "set: no component named '%'"
#define ECS_CONSOLE_MSG_SET_NOT_REFLECTED "set: '%' is not reflected"
#define ECS_CONSOLE_MSG_SET_NO_FIELD "set: '%' has no field '%'"
#define ECS_CONSOLE_MSG_SET_NOT_SCALAR "set: field '%' is not a scalar"
#define ECS_CONSOLE_MSG_SET_INDEX "set: index % is past the % elements of '%'"
#define ECS_CONSOLE_MSG_SET_DONE "set: %.% = % on % entit%"
#define ECS_CONSOLE_MSG_DUMP_FILE "ecs dump -> %"
#define ECS_CONSOLE_MSG_DUMP_FAILED "ecs dump: could not write %"
#define ECS_CONSOLE_MSG_DUMP_LOG "ecs dump:\n%"
#define ECS_CONSOLE_MSG_TELEPORT_SYNTAX "teleport: expected <name>:<x>,<y>,<z>, got '%'"
#define ECS_CONSOLE_MSG_TELEPORT_NO_ENTITY "teleport: no entity named '%'"
#define ECS_CONSOLE_MSG_TELEPORT_NO_TRANSFORM "teleport: '%' has no transform to move"
#define ECS_CONSOLE_MSG_TELEPORT "teleport: % -> % % %"

// The id (below 256) of a registered component of that exact name that occurs in some table's
// type (with or without rows), in table order; 0 for a null world, an empty name or no match.
u64 ecs_component_lookup(EcsWorld* world, const char* name);
// The first entity, in table and row order, whose EntityName equals name; 0 if none.
EcsEntity ecs_find_by_name(EcsWorld* world, const char* name);
// The carrier of the component with WorldTransform nearest point (ties keep the earlier one);
// its position goes to out when given. 0 when there is none.
EcsEntity ecs_find_nearest_with(EcsWorld* world, const char* component, vec3 point, vec3* out);
// The same, skipping carriers switched off for picking.
EcsEntity ecs_find_nearest_pickable(EcsWorld* world, const char* component, vec3 point, vec3* out);
// 1 when the entity carries the component, its reflected type's first field of that name is a
// b32 and it holds 0.
b32 ecs_field_is_off(EcsWorld* world, EcsEntity entity, const char* component, const char* field);
// Logs at WARN why no carrier of the component could be addressed by the command.
void ecs_explain_unaddressable(EcsWorld* world, const char* command, const char* component);
// The world's text dump (entities per table, systems with their queries), values of reflected
// components with with_components, in a builder over allocator.
StringBuilder ecs_world_dump(EcsWorld* world, b32 with_components, Allocator* allocator);
// Writes text to path (a non-empty path) and logs "ecs dump -> <path>", or logs the failure
// and returns 0; without a path logs the text itself.
b32 ecs_dump_emit(const char* path, const char* text);

// The last flushed world; null with the WARN "<command>: no world has been flushed yet" under tag.
EcsWorld* ecs_console_world(const char* command, const char* tag);

// Registers "find", "set", "dump_world", "dump_entity" and "teleport" (again: replaced).
void ecs_console_register();
