/*
 * Plays one fighter by turning the match state into a controller input each tick. The entry point
 * at the end stores the opponent's state in a ring, and the decision step reads an older entry
 * back, so most choices rest on a delayed picture. That step then picks a routine by the fighter's
 * own action and situation. Random choices draw from one seeded generator, so the order and number
 * of draws are part of the behaviour, and memos hold a roll while its key is unchanged. The last
 * input is kept so that presses can wait for a release.
 */
#include "src/vovurov/sim/cpu_ai.h"

#include <string.h>

#include "qv/src/lib/rng.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/movement.h"
#include "src/vovurov/sim/moves.h"
#include "src/vovurov/sim/stages.h"

#define CPU_STICK_FULL 80
#define CPU_STICK_WALK 40
#define CPU_STICK_TILT 50
#define CPU_STICK_STEER_ATTACK 60
#define CPU_STICK_DI 56
#define CPU_STICK_FLOAT 60
#define CPU_TRIGGER_FULL 140
#define CPU_TICKS_TO_HIT_MAX 45
// Wider than the body margin used for the CPU's own attacks, so a near miss still counts as a
// threat while an attack has to come closer to count as a hit.
#define CPU_THREAT_MARGIN FX(3)
#define CPU_BODY_MARGIN FX(1)
#define CPU_MEMO_NONE -1

// The delay is in ticks and the ledge wait is a maximum in ticks; the rest are percentages. They
// are rolled at different rates: attack and hop approach on each tick that asks, shield, punish
// and edge-guard once per memo key, tech and DI once per hit, land-cancel once per aerial. Raising
// a per-tick value therefore has a much stronger effect.
static const CpuLevel CPU_LEVELS[CPU_LEVEL_COUNT] = {
    // delay, attack, shield, punish, tech, DI, land-cancel, edge-guard, ledge wait max, hop approach
    {26, 5, 20, 20, 15, 15, 10, 0, 60, 1},
    {15, 18, 55, 70, 60, 60, 60, 50, 30, 3},
    {9, 45, 85, 95, 90, 90, 95, 85, 15, 5},
};
static const char* CPU_LEVEL_NAMES[CPU_LEVEL_COUNT] = {"A COUSIN", "A PROFESSIONAL", "A CHAMPION"};

static const i32 CPU_MOVES_STANDING[] = {MOVE_JAB, MOVE_FTILT, MOVE_UTILT, MOVE_DTILT,
                                         MOVE_FSTRONG, MOVE_USTRONG, MOVE_DSTRONG, MOVE_GRAB};
static const i32 CPU_MOVES_RUNNING[] = {MOVE_DASH_ATTACK, MOVE_DASH_GRAB};
static const i32 CPU_MOVES_AERIAL[] = {MOVE_NAIR, MOVE_FAIR, MOVE_BAIR, MOVE_UAIR, MOVE_DAIR};

// A level outside the table becomes 1, the middle one, so both lookups and the stored level stay
// in range.
static i32 level_index(i32 level) { return level >= 0 && level < CPU_LEVEL_COUNT ? level : 1; }

const CpuLevel* cpu_level(i32 level) { return &CPU_LEVELS[level_index(level)]; }

const char* cpu_level_name(i32 level) { return CPU_LEVEL_NAMES[level_index(level)]; }

// Mulberry32, bit-exact: the CPU's choices must be reproducible from a seed.
static u32 cpu_rng(CpuOpponent* cpu) { return rng_mulberry32(&cpu->rng); }

// A percent of 0 never succeeds and 100 always does, yet both still consume one draw.
static b32 chance(CpuOpponent* cpu, i32 percent) { return (i32)(cpu_rng(cpu) % 100u) < percent; }

// Rolls once per key and repeats the answer until the key changes. Without this, a 55 percent
// chance asked every tick would succeed almost surely within a few ticks. The percent matters only
// on the call that brings a new key.
static b32 memo_roll(CpuOpponent* cpu, CpuMemo* memo, i32 key, i32 percent) {
    if (memo->key != key) {
        memo->key = key;
        memo->choice = chance(cpu, percent) ? 1 : 0;
    }
    return memo->choice != 0;
}

// The difference of two 32-bit positions can need 33 bits, so the sign is dropped in 64 bits
// before narrowing.
static i32 abs64_32(i64 v) { return fx_sat(v < 0 ? -v : v); }

void cpu_ai_init(CpuOpponent* cpu, i32 player, i32 level, u32 seed) {
    memset(cpu, 0, sizeof(*cpu));
    cpu->player = player == 0 ? 0 : 1;
    cpu->level = level_index(level);
    cpu->rng = seed;
    cpu->ledge_wait = -1;
    // Zero can be a real key, such as a damage of 0, so the cleared memos are set to -1 to make
    // their first use roll.
    cpu->shield_memo.key = CPU_MEMO_NONE;
    cpu->attack_memo.key = CPU_MEMO_NONE;
    cpu->hit_memo.damage_key = CPU_MEMO_NONE;
    cpu->landcancel_memo.key = CPU_MEMO_NONE;
}

// ---------------------------------------------------------------------------
// Helpers

VovurovSimState cpu_predict(const VovurovSimState* f, i32 ticks) {
    // Extrapolates in a straight line from a copy: own and knockback velocity are added, gravity
    // is not. The action, its frame and the ground index stay as they were.
    VovurovSimState p = *f;
    p.x = fx_sat((i64)f->x + (i64)ticks * ((i64)f->vx + f->kb_vx));
    if (f->ground < 0) {
        i64 y = (i64)f->y + (i64)ticks * ((i64)f->vy + f->kb_vy);
        i32 below = ground_below(f);
        // Stops a falling fighter at the ground beneath it. With the feet at 10, ground 4 below
        // and a speed of -1, six ticks would give 4, and the clamp gives 6.
        if (below >= 0 && y < (i64)f->y - below) y = (i64)f->y - below;
        p.y = fx_sat(y);
    }
    p.intangible = fx_max(f->intangible - ticks, 0);
    return p;
}

// The body capsule test with a chosen margin around the fighter's radius.
static b32 capsule_touches(const VovurovSimState* f, i64 cx, i64 cy, i64 r, i64 margin) {
    const VovurovPhysics* phys = sim_physics(f->character);
    i64 body_r = (i64)phys->radius + margin;
    i64 lo = (i64)f->y + body_r;
    i64 hi = (i64)f->y + phys->height - body_r;
    // Picks the point of the body's vertical centre line nearest to the circle's height, which
    // reduces the capsule test to a distance between two points.
    i64 py = cy < lo ? lo : (cy < hi ? cy : hi);
    i64 reach = r + body_r;
    i64 dx = cx - f->x, dy = cy - py;
    // The limit is 16384 units in 16.16. Below it each square is at most 2^60, so their sum fits
    // in 64 bits.
    const i64 lim = (i64)1 << 30;
    if (dx > lim || dx < -lim || dy > lim || dy < -lim) return 0;
    return reach * reach >= dx * dx + dy * dy;
}

// Keeps loops inside the fixed hit box array whatever count a record holds.
static i32 hitbox_count(const VovurovMove* mv) {
    return mv->hitbox_count < 0 ? 0 : (mv->hitbox_count > SIM_MOVE_MAX_HITBOXES ? SIM_MOVE_MAX_HITBOXES : mv->hitbox_count);
}

static b32 reach_allows(i32 reach, const VovurovSimState* victim) {
    if (reach == HITBOX_REACH_GROUNDED) return victim->ground >= 0;
    if (reach == HITBOX_REACH_AIRBORNE) return victim->ground < 0;
    return 1;
}

// Simulates the move from its first tick and returns the first tick on which a box touches the
// predicted opponent, or -1. The CPU's own path is stepped with gravity in the air or friction on
// the ground, while the opponent moves in a straight line.
static i32 ticks_to_hit_within(const VovurovSimState* me, i32 move, i32 facing, const VovurovSimState* opp,
                               i32 delay, i32 limit) {
    b32 air = me->ground < 0;
    const VovurovMove* mv = sim_move_get(me->character, move, air);
    const VovurovPhysics* phys = sim_physics(me->character);
    i32 n = hitbox_count(mv);
    i32 last = 0;
    for (i32 i = 0; i < n; i++) last = fx_max(last, mv->hitboxes[i].end);
    // Nothing after the last box can hit, so the search ends there, or sooner at the caller's
    // limit.
    last = fx_min(fx_min(last, CPU_TICKS_TO_HIT_MAX), limit);
    i64 x = me->x, y = me->y;
    i32 vx = me->vx, vy = me->vy;
    for (i32 t = 1; t <= last; t++) {
        if (air) {
            vy = fx_max(vy - phys->gravity, -phys->max_fall);
            y += vy;
        } else {
            vx = fx_approach(vx, 0, phys->friction);
        }
        x += vx;
        // The seen opponent is already delay ticks old, so reaching tick t of the move takes delay
        // + t ticks of prediction.
        VovurovSimState pred = cpu_predict(opp, delay + t);
        if (pred.intangible > 0) continue;
        for (i32 i = 0; i < n; i++) {
            const MoveHitbox* hb = &mv->hitboxes[i];
            // Tick t is compared as frame t + 1 with the box timings, so a box that starts on
            // frame 4 can first hit at t = 3.
            if (t + 1 < hb->start || t + 1 > hb->end || !reach_allows(hb->reach, &pred)) continue;
            if (capsule_touches(&pred, x + (i64)facing * hb->x, y + hb->y, hb->radius, CPU_BODY_MARGIN)) return t;
        }
    }
    return -1;
}

i32 cpu_ticks_to_hit(const VovurovSimState* me, i32 move, i32 facing, const VovurovSimState* opp, i32 delay) {
    return ticks_to_hit_within(me, move, facing, opp, delay, CPU_TICKS_TO_HIT_MAX);
}

// Looks from now to the given number of ticks ahead, both ends included. The CPU's own body is
// moved by prediction, while the attacker is held at its seen position.
b32 cpu_threatened(const VovurovSimState* me, const VovurovSimState* opp, i32 delay, i32 ticks) {
    switch (opp->action) {
        case ACTION_ATTACK: case ACTION_ATTACK_AIR: case ACTION_CATCH: case ACTION_SPECIAL: case ACTION_SPECIAL_AIR:
            break;
        default:
            return 0;
    }
    if (opp->move < 0) return 0;
    const VovurovMove* mv = sim_move_get(opp->character, opp->move, opp->move_air);
    i32 n = hitbox_count(mv);
    for (i32 i = 0; i <= ticks; i++) {
        VovurovSimState pm = cpu_predict(me, i);
        // Brings the seen attack up to date and then forward: with a delay of 15, a seen
        // action_frame of 4 and i = 0, the boxes are tested at frame 21.
        i64 frame = (i64)delay + opp->action_frame + i + 2;
        for (i32 h = 0; h < n; h++) {
            const MoveHitbox* hb = &mv->hitboxes[h];
            if (frame < hb->start || frame > hb->end) continue;
            i64 cx = (i64)opp->x + (i64)opp->facing * hb->x, cy = (i64)opp->y + hb->y;
            if (capsule_touches(&pm, cx, cy, hb->radius, CPU_THREAT_MARGIN)) return 1;
        }
    }
    return 0;
}

// Reads the projectiles from the current state, so unlike the opponent they are seen without a
// reaction delay.
b32 cpu_projectile_near(const MatchState* state, i32 player) {
    const VovurovSimState* me = &state->fighters[player == 0 ? 0 : 1];
    for (i32 s = 0; s < SIM_PROJECTILE_SLOTS; s++) {
        const ProjectileSlot* p = &state->projectiles[s];
        if (p->kind == 0 || p->owner == player) continue;
        i64 dx = (i64)me->x - p->x;
        if (dx >= FX(30) || dx <= -FX(30)) continue;
        // The product is positive only when the velocity points from the projectile toward the
        // fighter. A still projectile, or one exactly level with the fighter in x, gives 0 and is
        // skipped.
        if ((i64)p->vx * dx <= 0) continue;  // not flying at us
        // Height is measured from a point 6 units above the feet, with 12 units allowed either
        // way.
        i64 dy = (i64)p->y - ((i64)me->y + FX(6));
        if (dy > FX(12) || dy < -FX(12)) continue;
        return 1;
    }
    return 0;
}

// Estimates how many ticks the fighter stays unable to answer, counted from the given snapshot;
// callers with a delayed snapshot must allow for the delay. States not listed give 0, and so does
// an action that has run past its expected length.
i32 cpu_vulnerable_ticks(const VovurovSimState* f) {
    const VovurovPhysics* phys = sim_physics(f->character);
    i32 v = 0;
    switch (f->action) {
        case ACTION_LANDING: case ACTION_LANDING_SPECIAL: v = f->lag - f->action_frame; break;
        case ACTION_GUARD_OFF: v = 15 - f->action_frame; break;
        case ACTION_GUARD_BREAK: case ACTION_DIZZY: v = 60; break;
        // A dodge offers no opening while its intangibility lasts; after that the rest of the
        // dodge counts.
        case ACTION_ESCAPE: v = f->intangible > 0 ? 0 : phys->spot_frames - f->action_frame; break;
        case ACTION_ESCAPE_F: case ACTION_ESCAPE_B: v = f->intangible > 0 ? 0 : phys->roll_frames - f->action_frame; break;
        case ACTION_ATTACK: case ACTION_CATCH: case ACTION_SPECIAL: {
            if (f->move < 0) break;
            const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
            i32 last = 0;
            for (i32 i = 0; i < hitbox_count(mv); i++) last = fx_max(last, mv->hitboxes[i].end);
            // An attack opens up only once its last box is over. With a last box ending on frame
            // 12, interruptible at 30 and action_frame 15, frame 17 is past the box and 30 - 15 -
            // 2 leaves 13 ticks.
            if (last < f->action_frame + 2) {
                v = (mv->interruptible != 0 ? mv->interruptible : mv->total) - f->action_frame - 2;
            }
            break;
        }
        case ACTION_DOWN_BOUND: v = 34 - f->action_frame; break;
        case ACTION_DOWN_WAIT: v = 8; break;
        case ACTION_REBOUND: v = 12; break;
        default: break;
    }
    return v > 0 ? v : 0;
}

// Writes the buttons and sticks that ask for a move and returns 1, or returns 0 when nothing
// should be pressed this tick. Fields the move does not use are left alone, so the caller passes a
// neutral input.
b32 cpu_press(VovurovInput* in, const VovurovInput* last, i32 move, i32 direction) {
    in->buttons = 0;
    b32 attack_held = (last->buttons & VOVUROV_BUTTON_ATTACK) != 0;
    b32 cstick_busy = last->cstick_x != 0 || last->cstick_y != 0;
    i32 dir = direction < 0 ? -1 : 1;
    switch (move) {
        case MOVE_JAB: case MOVE_NAIR:
            if (attack_held) return 0;
            in->buttons = VOVUROV_BUTTON_ATTACK;
            return 1;
        case MOVE_FTILT:
            in->buttons = VOVUROV_BUTTON_ATTACK;
            in->stick_x = (i8)(dir * CPU_STICK_TILT);
            return 1;
        case MOVE_UTILT:
        case MOVE_DTILT:
            in->buttons = VOVUROV_BUTTON_ATTACK;
            in->stick_y = (i8)(move == MOVE_UTILT ? CPU_STICK_TILT : -CPU_STICK_TILT);
            return 1;
        case MOVE_DASH_ATTACK:
            in->buttons = VOVUROV_BUTTON_ATTACK;
            in->stick_x = (i8)(dir * CPU_STICK_FULL);
            return 1;
        case MOVE_FSTRONG: case MOVE_FAIR: case MOVE_BAIR:
            // A c-stick move waits until the c-stick was centred on the last tick, so that it goes
            // out as a fresh flick.
            if (cstick_busy) return 0;
            // The direction is the way the fighter faces, so the back aerial pushes the c-stick
            // the opposite way.
            in->cstick_x = (i8)((move == MOVE_BAIR ? -dir : dir) * CPU_STICK_FULL);
            return 1;
        case MOVE_USTRONG: case MOVE_UAIR: case MOVE_DSTRONG: case MOVE_DAIR:
            if (cstick_busy) return 0;
            in->cstick_y = (i8)(move == MOVE_USTRONG || move == MOVE_UAIR ? CPU_STICK_FULL : -CPU_STICK_FULL);
            return 1;
        case MOVE_GRAB: case MOVE_DASH_GRAB:
            if (last->buttons & VOVUROV_BUTTON_GRAB) return 0;
            in->buttons = VOVUROV_BUTTON_GRAB;
            return 1;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------
// Decision

struct CpuView {
    CpuOpponent* cpu;
    const MatchState* state;
    const VovurovSimState* me;
    const VovurovSimState* opp;  // as the reaction delay lets it be seen
    const CpuLevel* level;
    const VovurovPhysics* phys;
    const StageLayout* stage;
    // Age of opp in ticks. Predictions add it and openings subtract it to get back to the present.
    i32 delay;
    i32 key;   // constant while the seen opponent stays in one action
    i32 side;  // -1 / +1: where the opponent is
    i32 dist;  // horizontal distance to the opponent
};

// Rules out states in which an attack would be wasted, including hanging on a ledge. Intangibility
// is left to the tick-by-tick hit search, since it may run out before the move lands.
static b32 opponent_hittable(const VovurovSimState* f) {
    switch (f->action) {
        case ACTION_DEAD: case ACTION_REBIRTH: case ACTION_CAPTURE_WAIT: case ACTION_THROWN: return 0;
        default: return f->ledge < 0;
    }
}

static b32 is_shielding(i32 action) {
    return action == ACTION_GUARD_ON || action == ACTION_GUARD || action == ACTION_GUARD_SET_OFF;
}

static b32 is_running(i32 action) { return action == ACTION_DASH || action == ACTION_RUN; }

static b32 actionable(const VovurovSimState* f) {
    i32 a = f->action;
    // These range tests depend on the order of the action enumerators, so a state inserted into
    // one of the ranges becomes actionable here too.
    if ((a >= ACTION_WAIT && a <= ACTION_RUN_BRAKE) || (a >= ACTION_SQUAT && a <= ACTION_SQUAT_RV) ||
        (a >= ACTION_JUMP && a <= ACTION_FALL) || a == ACTION_DAMAGE_FALL) {
        return 1;
    }
    if ((a == ACTION_ATTACK || a == ACTION_ATTACK_AIR) && f->move >= 0) {
        const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
        // An attack counts as finished from its interruptible frame on; 0 means it has none and
        // must run out.
        return mv->interruptible != 0 && f->action_frame + 2 >= mv->interruptible;
    }
    return 0;
}

static const StageLedge* ledge_near(const CpuView* v, const VovurovSimState* f) {
    return &v->stage->ledges[near_ledge(f)];
}

static const GroundSegment* floor_under(const CpuView* v, const VovurovSimState* f) {
    // An airborne fighter has a negative ground index, and this falls back to segment 0, which the
    // steering treats as the main floor.
    i32 g = f->ground >= 0 && f->ground < v->stage->segment_count ? f->ground : 0;
    return &v->stage->segments[g];
}

static b32 on_platform(const CpuView* v, const VovurovSimState* f) {
    return f->ground >= 0 && f->ground < v->stage->segment_count && v->stage->segments[f->ground].pass_through;
}

// The best move of a list that reaches the opponent within the limit.
static b32 best_attack(CpuView* v, const i32* list, i32 count, i32 limit, i32* out_move, i32* out_dir) {
    const VovurovSimState* opp = v->opp;
    // A limit below 1 leaves no tick in which a hit could land, so the search is skipped.
    if (!opponent_hittable(opp) || limit < 1) return 0;
    i32 p = opp->damage >> 16;
    b32 found = 0;
    i32 best = 0;
    for (i32 i = 0; i < count; i++) {
        i32 move = list[i];
        // The forward strong is aimed with the c-stick, so it is tried facing both ways; the
        // others are tried only in the current facing.
        i32 tries = move == MOVE_FSTRONG ? 2 : 1;
        for (i32 k = 0; k < tries; k++) {
            i32 facing = k == 0 ? v->me->facing : -v->me->facing;
            // Moves that cannot connect within the limit drop out before the random draw, so the
            // number of draws depends on how many moves reach.
            i32 e = ticks_to_hit_within(v->me, move, facing, opp, v->delay, limit);
            if (e < 0) continue;
            const VovurovMove* mv = sim_move_get(v->me->character, move, v->me->ground < 0);
            i32 h = 0, kb = 0;
            for (i32 b = 0; b < hitbox_count(mv); b++) {
                const MoveHitbox* hb = &mv->hitboxes[b];
                h = fx_max(h, hb->damage >> 16);
                // Estimates knockback from the opponent's damage: at 100, a growth of 90 and a
                // base of 30 give 120, which adds 30 to the score below.
                kb = fx_max(kb, p * hb->growth / 100 + hb->base);
            }
            i32 roll = (i32)(cpu_rng(v->cpu) % 10u);
            i32 score;
            if (move == MOVE_GRAB || move == MOVE_DASH_GRAB) {
                // Grabs get a flat bonus because their score does not count hit box damage. With a
                // roll of 5, damage 60 and a hit after 6 ticks the score is 5 + 12 - 18 + 34 = 33.
                score = roll + (p < 80 ? 12 : 0) - 3 * e + 34;
            } else {
                // Strong hits gain and slow ones lose: damage 12 after 8 ticks with a roll of 5
                // scores 5 + 48 - 24 = 29. Knockback counts only from 80 damage on.
                score = roll + 4 * h + (p >= 80 ? kb / 4 : 0) - 3 * e;
            }
            if (mv->total > 49 && p < 60) score -= 20;
            // A tie keeps the earlier move, so the order of the lists matters.
            if (!found || score > best) {
                found = 1;
                best = score;
                *out_move = move;
                *out_dir = facing;
            }
        }
    }
    return found;
}

static b32 press_best(CpuView* v, VovurovInput* in, const i32* list, i32 count, i32 limit) {
    i32 move = -1, dir = 1;
    if (!best_attack(v, list, count, limit, &move, &dir)) return 0;
    // The best move may still be refused because its button or stick was in use last tick; the
    // caller then gets 0 and goes on to its other options.
    return cpu_press(in, &v->cpu->last, move, dir);
}

static CpuHitMemo* hit_memo(CpuView* v) {
    CpuHitMemo* h = &v->cpu->hit_memo;
    // The fighter's own damage serves as the key, so the choices hold through the hitlag and the
    // flight and are rolled again once a hit changes the damage.
    if (h->damage_key == v->me->damage) return h;
    h->damage_key = v->me->damage;
    h->di_chosen = chance(v->cpu, v->level->di);
    h->tech_chosen = chance(v->cpu, v->level->tech);
    h->tech_pressed = 0;
    h->tech_dir = 0;
    h->di_y = 0;
    if (!h->di_chosen) {
        // Without a deliberate choice the stick goes fully left, stays centred or goes fully right
        // at random, once for the whole hit.
        h->di_x = ((i32)(cpu_rng(v->cpu) % 3u) - 1) * CPU_STICK_FULL;
    } else if (v->me->damage < FX(70)) {
        h->di_x = -v->side * CPU_STICK_FULL;  // away from the opponent
    } else {
        h->di_x = v->me->x <= 0 ? CPU_STICK_DI : -CPU_STICK_DI;  // survive: toward the centre and up
        h->di_y = CPU_STICK_DI;
    }
    return h;
}

static void hold_shield(VovurovInput* in) {
    in->buttons |= VOVUROV_BUTTON_SHIELD_R;
    in->trigger = CPU_TRIGGER_FULL;
}

// Steering toward the opponent, kept over the main floor.
static i32 steer_x(const CpuView* v, i32 push) {
    const GroundSegment* floor = &v->stage->segments[0];
    i64 target = v->opp->x;
    // Keeps the target 6 units inside the floor's ends: with the right end at 60 and the opponent
    // at 70, the CPU steers to 54 instead of following off the stage.
    if (target < (i64)floor->left + FX(6)) target = (i64)floor->left + FX(6);
    if (target > (i64)floor->right - FX(6)) target = (i64)floor->right - FX(6);
    i64 dx = target - v->me->x;
    // The dead zone of 3 units stops the stick from flipping sides while above the target.
    if (dx <= FX(3) && dx >= -FX(3)) return 0;
    return dx > 0 ? push : -push;
}

static VovurovInput recovery(CpuView* v) {
    VovurovInput in = {};
    const VovurovSimState* me = v->me;
    const StageLedge* l = ledge_near(v, me);
    i32 out = l->outward;
    // Both distances are relative to the ledge: dy is positive when the ledge is higher than the
    // fighter, dx is positive when the fighter is outside it, whichever side it is on.
    i32 dy = fx_sat((i64)l->y - me->y);
    i32 dx = fx_sat(((i64)me->x - l->x) * out);
    // Steers inward when the ledge is at most 4 units higher or the fighter is more than 6 units
    // out. Otherwise, low and close to the wall, it steers outward to avoid drifting beneath the
    // stage.
    in.stick_x = (i8)((dy <= FX(4) || dx > FX(6)) ? -out * CPU_STICK_FULL : out * CPU_STICK_FULL);
    b32 under = dx < -FX(2) && dy > 0;
    b32 jump_held = (v->cpu->last.buttons & VOVUROV_BUTTONS_JUMP) != 0;
    b32 special_held = (v->cpu->last.buttons & VOVUROV_BUTTON_SPECIAL) != 0;
    if (me->action == ACTION_SPECIAL_AIR && me->move == MOVE_UP_SPECIAL) {
        if (under) {
            in.stick_x = (i8)(out * CPU_STICK_FULL);  // clear the underside first
            return in;
        }
        i64 tx = (i64)l->x - me->x, ty = (i64)l->y + FX(6) - me->y;
        // Dividing by the larger axis keeps the direction and gives that axis the full 80: an
        // offset of (-30, 15) becomes (-80, 40). The check for 0 avoids a division by zero on the
        // target itself.
        i64 m = fx_max(abs64_32(tx), abs64_32(ty));
        if (m > 0) {
            in.stick_x = (i8)(tx * CPU_STICK_FULL / m);
            in.stick_y = (i8)(ty * CPU_STICK_FULL / m);
        }
        return in;
    }
    switch (me->action) {
        case ACTION_JUMP: case ACTION_JUMP_AERIAL: case ACTION_FALL: case ACTION_CLIFF_JUMP: case ACTION_DAMAGE_FALL:
            break;
        // In other states only the steering is sent, since the choices below need a state that can
        // start a jump or special.
        default:
            return in;
    }
    b32 jumps_left = me->jumps_used < v->phys->jumps;
    b32 rising = me->vy > 0;
    // Floating is saved until the jumps are gone, and is used while still well out and not far
    // below the ledge.
    if (!jumps_left && v->phys->float_frames > 0 && me->float_ticks < v->phys->float_frames && dx > FX(8) &&
        dy < FX(10)) {
        in.stick_x = (i8)(-out * CPU_STICK_FLOAT);
        in.stick_y = CPU_STICK_FLOAT;
        return in;
    }
    if (jumps_left) {
        // Waits to fall before jumping so that height is not wasted: at most 8 units above the
        // ledge, or 25 when more than 35 units out and in need of distance.
        b32 low_enough = -(i64)dy <= FX(8) || (dx > FX(35) && -(i64)dy <= FX(25));
        if (!rising && (!under || dy > FX(30)) && low_enough && !jump_held) in.buttons = VOVUROV_BUTTON_JUMP;
        // Returning here keeps the up special in reserve until no jump is left.
        return in;
    }
    // The row lookup reads the move from a fighter, so a copy is set to the airborne up special to
    // get its row without touching the match state.
    VovurovSimState probe = *me;
    probe.move = MOVE_UP_SPECIAL;
    probe.move_air = 1;
    const SpecialMoveRow* row = sim_hit_data(&probe);
    b32 recovers = row->kind == SPECIAL_KIND_RISING || row->kind == SPECIAL_KIND_DIRECTIONAL ||
                   row->kind == SPECIAL_KIND_TELEPORT;
    if (!recovers || under || rising || special_held) return in;
    i64 reach = row->kind == SPECIAL_KIND_RISING ? (i64)row->steer * 30 + 1179660 : FX(70);
    // Each square can reach 2^62, and two of them would overflow when added. Shifting each one
    // first prevents that and brings the sum back to 16.16.
    i64 dist_sq = (((i64)dx * dx) >> 16) + (((i64)dy * dy) >> 16);
    i64 dist = fx_sqrt_wide(dist_sq);
    i64 above_limit = row->kind == SPECIAL_KIND_TELEPORT ? FX(30) : FX(20);
    // More than 15 units below the ledge the special is used at any distance, as further waiting
    // only loses height. Otherwise it waits until the ledge is within reach and the fighter is not
    // too far above it.
    if ((dy > FX(15) || dist < reach) && -(i64)dy <= above_limit) {
        in.buttons = VOVUROV_BUTTON_SPECIAL;
        in.stick_x = 0;
        in.stick_y = CPU_STICK_FULL;
    }
    return in;
}

// Handles ticks on which no new action can be chosen: it carries out a hop that was already
// started and guides an aerial in progress.
static VovurovInput reactions(CpuView* v) {
    VovurovInput in = {};
    CpuOpponent* cpu = v->cpu;
    const VovurovSimState* me = v->me;
    if (me->action == ACTION_KNEE_BEND) {
        // The direction and height were fixed by start_hop when the jump was pressed; here they
        // are only held through the jump squat.
        in.stick_x = (i8)(cpu->hop_dir * CPU_STICK_FULL);
        if (cpu->hop_full) in.buttons = VOVUROV_BUTTON_JUMP;
        return in;
    }
    if (me->action != ACTION_ATTACK_AIR) return in;
    // Frame minus action_frame is the tick the aerial began, so the land-cancel is rolled once for
    // each aerial.
    i32 aerial_key = (i32)v->state->frame - me->action_frame;
    b32 landcancel = memo_roll(cpu, &cpu->landcancel_memo, aerial_key, v->level->landcancel);
    in.stick_x = (i8)steer_x(v, CPU_STICK_STEER_ATTACK);
    if (is_offstage(me)) {
        in.stick_x = (i8)(-ledge_near(v, me)->outward * CPU_STICK_FULL);
        return in;
    }
    i32 below = ground_below(me);
    b32 falling = me->vy < 0;
    b32 shield_held = (cpu->last.buttons & VOVUROV_BUTTONS_SHIELD) != 0 || cpu->last.trigger >= VOVUROV_TRIGGER_SHIELD;
    // Presses when the ground is within about three ticks of falling plus one unit: at a speed of
    // -2 that is 7 units. A shield input still held from the last tick blocks it, because the
    // press has to be new.
    if (landcancel && falling && below >= 0 && (i64)below <= (i64)FX_ONE - 3 * (i64)me->vy && !shield_held) {
        in.trigger = CPU_TRIGGER_FULL;  // the analogue press land-cancels without starting an air dodge
        return in;
    }
    // Needs more than 6 units of ground clearance, which also excludes the negative result for no
    // ground. The chance per tick is 10, 20 or 30 percent by level.
    if (falling && !me->fastfall && below > FX(6) && cpu->last.stick_y > -53 &&
        chance(cpu, 10 * cpu->level + 10)) {
        in.stick_y = -CPU_STICK_FULL;
    }
    return in;
}

static VovurovInput air_logic(CpuView* v) {
    VovurovInput in = {};
    CpuOpponent* cpu = v->cpu;
    const VovurovSimState* me = v->me;
    // The roll comes first so that the costly search runs only on ticks that want to attack: 10,
    // 36 or 90 percent by level.
    if (chance(cpu, 2 * v->level->attack) &&
        press_best(v, &in, CPU_MOVES_AERIAL, (i32)QV_ARRAY_COUNT(CPU_MOVES_AERIAL), 24)) {
        return in;
    }
    in = VovurovInput{};
    in.stick_x = (i8)steer_x(v, CPU_STICK_FULL);
    if (me->vy < 0 && !me->fastfall && chance(cpu, 6 * cpu->level + 8)) in.stick_y = -CPU_STICK_FULL;
    i64 above = (i64)v->opp->y - me->y;
    if (above > FX(15) && v->dist < FX(20) && me->jumps_used < v->phys->jumps &&
        (cpu->last.buttons & VOVUROV_BUTTONS_JUMP) == 0 && chance(cpu, 4)) {
        in.buttons |= VOVUROV_BUTTON_JUMP;
    }
    return in;
}

// Records the hop for reactions to carry out during the jump squat. The button is added to those
// already set, so a held shield stays held.
static void start_hop(CpuOpponent* cpu, VovurovInput* in, b32 full, i32 dir) {
    cpu->hop_full = full ? 1 : 0;
    cpu->hop_dir = (i8)dir;
    in->buttons |= VOVUROV_BUTTON_JUMP;
}

// Works down a list of priorities and returns at the first that applies: defend, punish, attack,
// guard the edge, shoot, change platform, then move. Moving a block changes both the behaviour and
// the sequence of random draws.
static VovurovInput ground_logic(CpuView* v) {
    VovurovInput in = {};
    CpuOpponent* cpu = v->cpu;
    const VovurovSimState* me = v->me;
    const VovurovSimState* opp = v->opp;
    const CpuLevel* lv = v->level;
    b32 running = is_running(me->action);
    b32 hittable = opponent_hittable(opp);
    b32 jump_held = (cpu->last.buttons & VOVUROV_BUTTONS_JUMP) != 0;
    const i32* list = running ? CPU_MOVES_RUNNING : CPU_MOVES_STANDING;
    i32 count = running ? (i32)QV_ARRAY_COUNT(CPU_MOVES_RUNNING) : (i32)QV_ARRAY_COUNT(CPU_MOVES_STANDING);

    if (cpu_threatened(me, opp, v->delay, 5) || cpu_projectile_near(v->state, cpu->player)) {
        // A failed roll holds for the rest of the opponent's action, so the CPU goes on to its
        // other options instead of shielding a tick later.
        if (memo_roll(cpu, &cpu->shield_memo, v->key, lv->shield)) {
            hold_shield(&in);
            return in;
        }
    }

    i32 open = cpu_vulnerable_ticks(opp);
    // The opening was counted from an old snapshot, so only what exceeds the delay is left: an
    // opening of 27 seen 15 ticks late leaves 12 ticks in which a move must land.
    if (open > v->delay && hittable && (opp->ground >= 0 || ground_below(opp) >= 0) &&
        memo_roll(cpu, &cpu->attack_memo, v->key, lv->punish)) {
        if (press_best(v, &in, list, count, open - v->delay)) return in;
        in = VovurovInput{};
        const GroundSegment* floor = floor_under(v, me);
        i64 edge = v->side > 0 ? floor->right : floor->left;
        i64 room = edge - me->x;
        if (room < 0) room = -room;
        // With no move in reach it closes in, provided it is not already near and has more than 12
        // units of floor left on that side.
        if (v->dist > FX(8) && room > FX(12)) {
            in.stick_x = (i8)(v->side * CPU_STICK_FULL);  // dash in
            return in;
        }
    }

    if (chance(cpu, lv->attack) && press_best(v, &in, list, count, 12)) return in;
    in = VovurovInput{};

    if (is_offstage(opp) && hittable && memo_roll(cpu, &cpu->attack_memo, v->key, lv->edge_guard)) {
        const StageLedge* l = ledge_near(v, opp);
        // Waits 10 units inside the ledge, give or take 4, and then turns outward with a light
        // push to meet the returning opponent.
        i64 target = (i64)l->x - (i64)l->outward * FX(10);
        i64 dx = target - me->x;
        if (dx > FX(4) || dx < -FX(4)) {
            in.stick_x = (i8)(dx > 0 ? CPU_STICK_FULL : -CPU_STICK_FULL);
        } else if (!running && me->facing != l->outward) {
            in.stick_x = (i8)(l->outward * CPU_STICK_WALK);
        }
        return in;
    }

    // Slot 0 is move 20, the neutral special. Only characters whose row is a shooter fire from
    // afar, at a third of the attack chance per tick.
    const SpecialMoveRow* neutral = &sim_character(me->character)->special_rows[0];
    if (neutral->kind == SPECIAL_KIND_SHOOTER && v->dist > FX(40) && me->facing == v->side && !running &&
        (cpu->last.buttons & VOVUROV_BUTTON_SPECIAL) == 0 && chance(cpu, lv->attack / 3)) {
        in.buttons = VOVUROV_BUTTON_SPECIAL;
        return in;
    }

    if (on_platform(v, me) && (i64)me->y - opp->y > FX(10) && chance(cpu, 4)) {
        in.stick_y = -CPU_STICK_FULL;  // drop through
        return in;
    }
    if (on_platform(v, opp) && (i64)opp->y - me->y > FX(10) && v->dist < FX(25) && !jump_held && chance(cpu, 4)) {
        start_hop(cpu, &in, 1, v->dist <= FX(5) ? 0 : v->side);
        return in;
    }

    // Movement.
    cpu->move_timer -= 1;
    // A mode is kept for 12 to 41 ticks so that the movement does not jitter. Within 40 units the
    // odds are 45 approach, 30 hold and 25 retreat; farther away they are 75, 15 and 10.
    if (cpu->move_timer <= 0) {
        cpu->move_timer = 12 + (i32)(cpu_rng(cpu) % 30u);
        i32 r = (i32)(cpu_rng(cpu) % 100u);
        if (v->dist <= FX(40)) {
            cpu->move_mode = r < 45 ? CPU_MOVE_APPROACH : (r < 75 ? CPU_MOVE_HOLD : CPU_MOVE_RETREAT);
        } else {
            cpu->move_mode = r < 75 ? CPU_MOVE_APPROACH : (r < 90 ? CPU_MOVE_HOLD : CPU_MOVE_RETREAT);
        }
    }
    i32 mode = hittable ? cpu->move_mode : CPU_MOVE_HOLD;
    i32 dir = 0;
    i32 push = CPU_STICK_FULL;
    if (mode == CPU_MOVE_APPROACH && v->dist > FX(10)) {
        dir = v->side;
    } else if (mode == CPU_MOVE_RETREAT) {
        // Retreat has no distance limit; the check for room below is what stops it at the end of
        // the floor.
        dir = -v->side;
    } else if (!hittable && (me->x > FX(20) || me->x < -FX(20))) {
        dir = me->x > 0 ? -1 : 1;
        push = CPU_STICK_WALK;
    } else if (me->facing != v->side && v->dist <= FX(40) && me->action != ACTION_TURN && !running) {
        in.stick_x = (i8)(v->side * CPU_STICK_WALK);
        return in;
    }
    if (dir != 0) {
        const GroundSegment* floor = floor_under(v, me);
        i64 edge = dir > 0 ? floor->right : floor->left;
        // Multiplying by the direction makes the remaining floor positive whether the fighter
        // moves left or right.
        i64 room = (edge - me->x) * dir;
        if (room < FX(18)) {
            // Too near the end: stop and face the opponent.
            if (me->facing != v->side && !running) in.stick_x = (i8)(v->side * CPU_STICK_WALK);
            return in;
        }
    }
    // Only middle distances suit a short hop; nearer than 18 units the approach stays on the
    // ground.
    if (mode == CPU_MOVE_APPROACH && v->dist >= FX(18) && v->dist <= FX(50) && !jump_held &&
        chance(cpu, lv->hop_approach)) {
        start_hop(cpu, &in, 0, v->side);
        return in;
    }
    in.stick_x = (i8)(dir * push);
    return in;
}

static VovurovInput shielding(CpuView* v) {
    VovurovInput in = {};
    CpuOpponent* cpu = v->cpu;
    const VovurovSimState* me = v->me;
    cpu->shield_ticks += 1;
    hold_shield(&in);
    // While a hit is due within 4 ticks or a projectile is closing in, the shield stays up however
    // long it has been held.
    if (cpu_threatened(me, v->opp, v->delay, 4) || cpu_projectile_near(v->state, cpu->player)) return in;
    // Only the settled guard state looks for a counterattack; while the shield is starting or
    // being struck it is simply held.
    if (me->action == ACTION_GUARD) {
        i32 open = cpu_vulnerable_ticks(v->opp);
        // Asks for at least 5 ticks of opening beyond the delay, since leaving the shield takes
        // time as well.
        if (open > v->delay + 4 && memo_roll(cpu, &cpu->attack_memo, v->key, v->level->punish)) {
            i32 e = cpu_ticks_to_hit(me, MOVE_GRAB, me->facing, v->opp, v->delay);
            if (e >= 0 && e <= open - v->delay) {
                if ((cpu->last.buttons & VOVUROV_BUTTON_ATTACK) == 0) in.buttons |= VOVUROV_BUTTON_ATTACK;
                return in;  // a grab out of shield
            }
            // When a grab would not land in time it jumps out of the shield toward the opponent
            // instead.
            if ((cpu->last.buttons & VOVUROV_BUTTONS_JUMP) == 0) start_hop(cpu, &in, 0, v->side);
            return in;
        }
    }
    // The counter covers the whole shield, threatened ticks included, so after a long block it can
    // drop at once. The limit is 20, 16 or 12 ticks by level.
    if (cpu->shield_ticks > 20 - 4 * cpu->level) return VovurovInput{};
    return in;
}

static VovurovInput decide(CpuOpponent* cpu, const MatchState* state, i32 seen) {
    CpuView v = {};
    v.cpu = cpu;
    v.state = state;
    v.me = &state->fighters[cpu->player];
    v.level = cpu_level(cpu->level);
    // Early in a match fewer states have been stored than the level's delay asks for. Limiting it
    // to those seen keeps the read below off unfilled slots.
    v.delay = fx_min(fx_min(v.level->reaction_delay, seen), CPU_HISTORY - 1);
    // The mask wraps the index only because the ring's length is a power of two; the unsigned
    // subtraction wraps in the same way.
    v.opp = &cpu->history[(state->frame - (u32)v.delay) & (CPU_HISTORY - 1)];
    v.phys = sim_physics(v.me->character);
    v.stage = sim_stage(state->stage);
    // This is the tick on which the seen action began: frame 500, a delay of 15 and action_frame
    // 10 give 475, and one tick later 501 and 11 give 475 again.
    v.key = (i32)(state->frame - (u32)v.opp->action_frame - (u32)v.delay);
    v.side = v.opp->x >= v.me->x ? 1 : -1;
    v.dist = abs64_32((i64)v.opp->x - v.me->x);
    const VovurovSimState* me = v.me;
    i32 a = me->action;

    // Counters that belong to one state are cleared as soon as the fighter is in another, so the
    // next ledge, grab or shield starts fresh.
    if (a != ACTION_CLIFF_WAIT) cpu->ledge_wait = -1;
    if (a != ACTION_CATCH_WAIT && a != ACTION_CATCH_ATTACK) cpu->pummel_count = 0;
    if (!is_shielding(a)) cpu->shield_ticks = 0;

    VovurovInput in = {};
    if (a == ACTION_CAPTURE_WAIT || a == ACTION_DIZZY) {
        // Mash: faster at higher levels.
        u32 q = state->frame / (u32)(4 - cpu->level);
        if ((q & 1u) == 0) {
            in.buttons = VOVUROV_BUTTON_ATTACK;
            in.stick_x = (i8)((q & 3u) != 0 ? -CPU_STICK_FULL : CPU_STICK_FULL);
        }
        return in;
    }
    // Must come before the general damage case: during hitlag the stick carries the chosen DI, and
    // afterwards it serves the tech or the way back.
    if ((a == ACTION_DAMAGE || a == ACTION_DAMAGE_FLY) && me->hitlag > 0) {
        CpuHitMemo* h = hit_memo(&v);
        in.stick_x = (i8)h->di_x;
        in.stick_y = (i8)h->di_y;
        return in;
    }
    if (a == ACTION_DAMAGE || a == ACTION_DAMAGE_FLY || a == ACTION_DAMAGE_FALL) {
        CpuHitMemo* h = hit_memo(&v);
        b32 offstage = is_offstage(me);
        if (h->tech_chosen && !offstage) {
            // After the one press per hit, the chosen direction is held until the landing.
            if (h->tech_pressed) {
                in.stick_x = (i8)(h->tech_dir * CPU_STICK_FULL);
                return in;
            }
            i64 fall = -((i64)me->vy + me->kb_vy);
            i32 below = ground_below(me);
            // Presses when the ground is at most three ticks away at the present speed: falling 2
            // per tick, that is from 6 units down.
            if (me->ground < 0 && fall > 0 && below >= 0 && 3 * fall >= below) {
                h->tech_dir = (i32)(cpu_rng(cpu) % 3u) - 1;
                h->tech_pressed = 1;
                in.buttons = VOVUROV_BUTTON_SHIELD_R;
                in.stick_x = (i8)(h->tech_dir * CPU_STICK_FULL);
                return in;
            }
        }
        if (a == ACTION_DAMAGE_FALL) return offstage ? recovery(&v) : air_logic(&v);
        if (me->ground < 0 && offstage) in.stick_x = (i8)(-ledge_near(&v, me)->outward * CPU_STICK_FULL);
        return in;
    }
    if (a == ACTION_DOWN_WAIT) {
        // The lowest level lies still for 25 frames, the others for 6, before it picks one of four
        // ways to get up.
        if (me->action_frame >= (cpu->level == 0 ? 25 : 6)) {
            switch (cpu_rng(cpu) % 4u) {
                case 0: in.stick_y = CPU_STICK_FULL; break;
                case 1: in.stick_x = (i8)(v.side * CPU_STICK_FULL); break;
                case 2: in.stick_x = (i8)(-v.side * CPU_STICK_FULL); break;
                default: in.buttons = VOVUROV_BUTTON_ATTACK; break;
            }
        }
        return in;
    }
    if (a == ACTION_REBIRTH) {
        // The wait is drawn anew each tick from 40 to 99, so leaving is impossible up to frame 40,
        // grows likelier after that and is certain from frame 100.
        i32 wait = 40 + (i32)(cpu_rng(cpu) % 60u);
        if (me->action_frame > wait) in.stick_x = (i8)(v.side * CPU_STICK_FULL);
        return in;
    }
    if (a == ACTION_CLIFF_WAIT) {
        // Drawn once per hang and kept until the ledge is left: 1 to 60 ticks at the lowest level,
        // 1 to 15 at the highest. The minimum of 1 prevents a modulo by zero.
        if (cpu->ledge_wait < 0) cpu->ledge_wait = 1 + (i32)(cpu_rng(cpu) % (u32)fx_max(v.level->ledge_wait_max, 1));
        // The ledge number is checked before it is used as an index into the stage's two ledges.
        if (me->action_frame >= cpu->ledge_wait && me->ledge >= 0 && me->ledge <= 1) {
            i32 out = v.stage->ledges[me->ledge].outward;
            switch (cpu_rng(cpu) % 4u) {
                case 0: in.stick_x = (i8)(-out * CPU_STICK_FULL); break;
                case 1: in.buttons = VOVUROV_BUTTON_JUMP; break;
                case 2: in.buttons = VOVUROV_BUTTON_ATTACK; break;
                default: in.stick_x = (i8)(v.side * CPU_STICK_FULL); break;
            }
        }
        return in;
    }
    if (a == ACTION_CATCH_WAIT) {
        // The level is also the number of pummels before the throw: none, one or two. The count
        // survives the pummel's own state because that state is exempt from the reset above.
        if (cpu->pummel_count < cpu->level) {
            if ((cpu->last.buttons & VOVUROV_BUTTON_ATTACK) == 0) {
                in.buttons = VOVUROV_BUTTON_ATTACK;
                cpu->pummel_count += 1;
            }
            return in;
        }
        // From 50 damage on the throw goes sideways; below that it does so half the time and
        // otherwise goes up.
        if (v.opp->damage >= FX(50) || chance(cpu, 50)) {
            in.stick_x = (i8)(me->x < 0 ? -CPU_STICK_FULL : CPU_STICK_FULL);  // toward the nearer blast line
        } else {
            in.stick_y = CPU_STICK_FULL;
        }
        return in;
    }
    if (a == ACTION_CATCH_ATTACK) return in;
    // Tested after the damage, ledge and grab states, which have their own answers off the stage
    // as well.
    if (is_offstage(me)) return recovery(&v);
    if (!is_shielding(a)) {
        // In hitlag even an actionable state goes to reactions, since no new action would start.
        if (me->hitlag <= 0 && actionable(me)) return me->ground < 0 ? air_logic(&v) : ground_logic(&v);
        return reactions(&v);
    }
    return shielding(&v);
}

// Must run once per tick to keep the ring free of gaps. It stores the opponent first, so that a
// delay of 0 finds this tick's state, then decides and remembers the input for the next tick's
// release checks.
VovurovInput cpu_ai_history_push(CpuOpponent* cpu, const MatchState* state) {
    // Both values are limited again because they index arrays, and the mashing code divides by 4
    // minus the level.
    cpu->player = cpu->player == 0 ? 0 : 1;
    cpu->level = level_index(cpu->level);
    // Counted before this tick is stored, so it is the greatest age that can be read: 0 on the
    // first tick, when only the current state exists.
    i32 seen = fx_clamp(cpu->history_count, 0, CPU_HISTORY);
    cpu->history[state->frame & (CPU_HISTORY - 1)] = state->fighters[1 - cpu->player];
    if (cpu->history_count < CPU_HISTORY) cpu->history_count += 1;
    VovurovInput in = {};
    // Outside the fight, or when dead, the input is neutral, but the history has already been
    // filled and is ready once play resumes.
    if (state->phase == MATCH_PHASE_FIGHTING && state->fighters[cpu->player].action != ACTION_DEAD) {
        in = decide(cpu, state, seen);
    }
    cpu->last = in;
    return in;
}
