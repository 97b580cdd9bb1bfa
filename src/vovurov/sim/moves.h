// Attacks and what they do: finding the hit box that connects, damage with
// charge and staleness, knockback, hitlag and hitstun, launch angles with
// directional influence, shields, crouch cancel, counters, clashes and
// rebounds, grabs, pummels, throws and grab escapes.
//
// The match step drives it in a fixed order each tick (sim_step.cpp):
//   grab_check(...);  clash_check(p1, p2, rebound);
//   i32 a = hit_search(p1, p2, 1), b = hit_search(p2, p1, 0);  // both searched first
//   ...apply both (a trade lands both ways)...
//   grab_hold_update(holder, victim) after the frame advance.
// A frozen fighter's tick is vovurov_sdi (called by vovurov_step).
//
// Integers and 16.16 only: every product is formed in 64 bits.
#pragma once

#include "qv/src/lib/base.h"
#include "src/vovurov/sim/fixed_point.h"

struct VovurovSimState;
struct VovurovIntent;
struct MoveHitbox;
struct SpecialMoveRow;
struct VovurovMove;

// Damage and knockback limits.
#define SIM_DAMAGE_MAX FX(999)
#define SIM_KNOCKBACK_MAX FX(2500)
// Knockback above this tumbles (DAMAGE_FLY); at or below it staggers.
#define SIM_KNOCKBACK_TUMBLE FX(80)
// Every throw launches as if the victim weighed this much.
#define SIM_THROW_WEIGHT 100

// A hit found by hit_search and resolved against the attacker's move, kept
// apart from the attacker so that a trade applies both hits even after the
// first one has changed the second attacker.
struct VovurovPendingHit {
    const MoveHitbox* hitbox;
    i32 damage;    // dealt, after charge and staleness (fx, whole)
    i32 unstaled;  // charged, whole (fx)
    i32 base;      // base knockback units after charge
    i32 dir;       // +1 or -1
    i32 move;      // the attacker's move when it hit
    i32 bounce;    // 1: a rolling charge that bounces its user off the victim
};

// Knockback of a hit (fx): p the victim's percent after the damage and d the
// unstaled damage (both fx), weight, growth and base in whole units; a set
// value replaces d and takes p as 10.0. Capped at 2500.0.
i32 sim_knockback(i32 p, i32 d, i32 weight, i32 growth, i32 base, i32 set);
// Damage multiplier (fx) of a move from the fighter's stale queue; the jab
// is never staled.
i32 sim_stale_factor(const VovurovSimState* f, i32 move);
// Freeze ticks of a hit of this damage (fx).
i32 sim_hitlag(i32 damage);

// First hit box of the attacker's current move, in table order, that may hit
// the victim (player index victim_index) now; -1 when none.
i32 hit_search(const VovurovSimState* attacker, const VovurovSimState* victim, i32 victim_index);
// Record a found hit on the attacker (hit mask, stale queue) and work out
// its damage; does not touch the victim.
void vovurov_hit_resolve(VovurovSimState* attacker, i32 victim_index, i32 hitbox, VovurovPendingHit* out);
// Apply a resolved hit to the victim, then bounce a rolling attacker still
// in the special it hit with.
void vovurov_hit_apply(VovurovSimState* attacker, VovurovSimState* victim, const VovurovPendingHit* hit);
// Resolve and apply in one go (a single hit, not a trade).
void vovurov_hit_by_move(VovurovSimState* attacker, VovurovSimState* victim, i32 victim_index, i32 hitbox);
// The core of every hit; attacker may be null (a projectile). damage and
// unstaled are fx, base whole units, dir the side the victim is sent to.
void vovurov_apply_hit(VovurovSimState* attacker, VovurovSimState* victim, const MoveHitbox* hb, i32 damage,
                       i32 unstaled, i32 base, i32 dir);

// Turn the pending launch into knockback velocity, bent by the stick bytes
// (directional influence).
void vovurov_launch(VovurovSimState* f, i32 stick_x, i32 stick_y);
// A frozen tick: count hitlag down, strong directional influence, and the
// launch on the last frozen tick.
void vovurov_sdi(VovurovSimState* f, const VovurovIntent* in);

// Trading ground attacks: sets rebound[0] / rebound[1] for the fighters that
// bounce off each other (and puts them into REBOUND). Both must be active.
void clash_check(VovurovSimState* f1, VovurovSimState* f2, b32 rebound[2]);
// A holder in CATCH whose grab box touches the victim catches it; returns 1
// when it did. Indices are the two fighters' player indices.
b32 grab_check(VovurovSimState* holder, i32 holder_index, VovurovSimState* victim, i32 victim_index);
// One tick of a held grab: keep the victim in the hand, pummel damage, the
// throw's release and launch, and the escape.
void grab_hold_update(VovurovSimState* holder, VovurovSimState* victim);

// The throw's release (grab_hold_update calls it on the throw's frame): the
// victim takes the box's damage and is launched as if it weighed 100, into
// DAMAGE below 80.0 knockback and DAMAGE_FLY from 80.0 on; both let go.
void vovurov_throw_release(VovurovSimState* holder, VovurovSimState* victim, const MoveHitbox* box);

// The behaviour row of a fighter performing a special (SPECIAL or
// SPECIAL_AIR with a move 0..31), else null.
const SpecialMoveRow* sim_special_row(const VovurovSimState* f);

// Predicates shared with the CPU opponent and the front end.
// Intangible 0 and not in a state that neither hits nor grabs reach.
b32 vovurov_can_be_hit(const VovurovSimState* f);
b32 vovurov_air_dodge_intangible(const VovurovSimState* f);
// Grounded with a move in ATTACK or SPECIAL and not frozen.
b32 vovurov_clash_eligible(const VovurovSimState* f);
b32 vovurov_is_reflecting(const VovurovSimState* f);
b32 vovurov_is_dash_special(const VovurovSimState* f);
