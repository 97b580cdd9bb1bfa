// Special moves, held items and projectiles.
//
// A special's behaviour beyond its hit boxes comes from its SpecialMoveRow
// (characters.h): charge, combo stages, rising and directional recoveries,
// counter, shooting, dashes, reflector, rolling charge, item pull and throw.
// The action-state machine hands SPECIAL and SPECIAL_AIR to
// vovurov_special_update; the match step then calls, in its fixed order,
//   special_effects(state, player);   // shots, item pull, item throw
//   projectiles_update(state);        // last: flight, reflection, hits, expiry
//
// Projectile slots 0-5 belong to player 1's spawns, 6-11 to player 2's.
#pragma once

#include "qv/src/lib/base.h"

struct MatchState;
struct VovurovSimState;
struct VovurovPhysics;
struct VovurovIntent;

enum ProjectileKindIndex : i32 {
    PROJECTILE_NONE = 0,
    PROJECTILE_LASER = 1,
    PROJECTILE_HEAVY_LASER = 2,
    PROJECTILE_NEEDLE = 3,
    PROJECTILE_RADISH = 4,
    PROJECTILE_GRINNING_RADISH = 5,
    PROJECTILE_KIND_COUNT = 6,
};

#define SIM_PROJECTILES_PER_PLAYER 6

// One kind of projectile (and of held item); constant data.
struct ProjectileKind {
    const char* name;
    i32 radius;    // fx
    i32 damage;    // fx
    i32 angle;     // degrees, 361 ground-dependent
    i32 growth;
    i32 base;
    i32 set;
    i32 speed;     // fx per tick
    i32 rise;      // fx per tick: initial vy, and the vy a reflection gives
    i32 gravity;   // fx per tick
    i32 life;      // ticks
    i32 hit_kind;  // HitboxKind
};

// The kind's record; anything outside 0..5 reads the empty kind 0.
const ProjectileKind* sim_projectile_kind(i32 kind);

// The SPECIAL / SPECIAL_AIR handler; frame is the fighter's action frame.
void vovurov_special_update(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in, i32 frame);
// Per-tick effects of an active fighter in a special, before its frame
// advances: projectile shots, the item pull and the item throw.
void special_effects(MatchState* state, i32 player);
// Spawn a projectile of kind 1..5 in front of the player's fighter; the
// seventh of a player's projectiles replaces its oldest. Returns the slot,
// or -1 for a kind outside 1..5 or a player other than 0 and 1.
i32 projectile_spawn(MatchState* state, i32 player, i32 kind, i32 vx, i32 vy);
// Move every projectile, then expire, reflect or land it on a fighter.
void projectiles_update(MatchState* state);
