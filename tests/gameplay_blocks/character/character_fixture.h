// A world with the physics module and the character block, static boxes placed by the test, and
// frames that rebuild the layers, step the movers and write the poses.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "gameplay_blocks/src/gameplay/character/character.h"
#include "qv/src/engine/ecs/ecs_command.h"
#include "qv/src/engine/ecs/ecs_system.h"
#include "qv/src/engine/ecs/ecs_table.h"
#include "qv/src/engine/physics/ecs/ecs_physics.h"
#include "tests/qv/engine/ecs/ecs_test_lanes.h"

struct CharacterWorld {
    static void place(EcsWorld* w, EcsEntity e, vec3 p, EcsQuat r = EcsQuat{0, 0, 0, 1}) {
        WorldTransform t = {p, r, vec3{1, 1, 1}};
        ecs_set(w, e, ECS_COMPONENT_ID(w, WorldTransform), &t);
    }
    // A static (or, kinematic set, kinematic) box with its centre at c.
    static EcsEntity box(EcsWorld* w, vec3 c, vec3 half, EcsQuat r = EcsQuat{0, 0, 0, 1}, b32 kinematic = 0) {
        const EcsEntity e = ecs_new_entity(w);
        place(w, e, c, r);
        EcsCollider col = {};
        col.collider.type = ColliderType_Box;
        col.collider.box = BoxCollider{vec3{0, 0, 0}, half};
        ecs_set(w, e, ECS_COMPONENT_ID(w, EcsCollider), &col);
        if (kinematic) {
            const KinematicBody k = {};
            ecs_set(w, e, ECS_COMPONENT_ID(w, KinematicBody), &k);
        } else {
            const StaticBody s = {1};
            ecs_set(w, e, ECS_COMPONENT_ID(w, StaticBody), &s);
        }
        return e;
    }
    // A floor whose top is at y over [-50, 50] in x and z.
    static EcsEntity floor(EcsWorld* w, f32 y = 0) { return box(w, vec3{0, y - 0.5f, 0}, vec3{50, 0.5f, 50}); }
    static void init(EcsWorld* w) {
        CollisionLayerDesc desc = {};
        desc.bounds = {{-64, -64, -64}, {64, 64, 64}};
        desc.cells[0] = desc.cells[2] = 8;
        desc.cells[1] = 2;
        ecs_physics_init(w, &desc);
        character_controller_init(w);
    }
    static void frame(EcsWorld* w, f32 dt = 1.0f / 60.0f) {
        ecs_scope_begin(w);
        ecs_physics_schedule_colliders(w);
        ecs_physics_schedule_build(w);
        character_schedule_movers(w);
        character_schedule_visuals(w);
        ecs_flush_frame(w, dt);
        ecs_scope_end(w);
    }
    static Character* state(EcsWorld* w, EcsEntity e) { return (Character*)ecs_get(w, e, character_component(w)); }
    static CharacterInput* input(EcsWorld* w, EcsEntity e) {
        return (CharacterInput*)ecs_get(w, e, character_input_component(w));
    }
    // Runs body on one lane in a fresh world with the physics module and the character block.
    static void run(const std::function<void(EcsWorld*)>& body) {
        EcsWorld* w = run_world(1, [&](EcsWorld* w, u32) {
            init(w);
            body(w);
        });
        WorldGuard guard{w};
    }
};
