/*
 * Drives a fighter through a special move and handles the shots and held items it produces.
 * vovurov_special_update sets velocity, facing and charge by the row's kind, and leaves the
 * special once its last frame is reached. special_effects then reads the action_frame that update
 * left behind, so it must run afterwards and before the frame advances. Both measure time as d,
 * the action frame plus 2, and compare it with the row's start and end. Shots live in the
 * MatchState slots, which projectile_spawn fills and projectiles_update moves, reflects, lands and
 * clears.
 */
#include "src/vovurov/sim/specials.h"

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/movement.h"
#include "src/vovurov/sim/moves.h"
#include "src/vovurov/sim/stages.h"

#define FX_COUNTER_GRAVITY 2621         // 0.04 per tick
#define FX_COUNTER_FALL_MAX 78643       // 1.2
#define FX_RECOVERY_FALL_MAX 26214      // 0.4
#define FX_RECOVERY_WINDUP_DRAG 3277    // 0.05
#define FX_RECOVERY_AFTER_DRAG 6554     // 0.1
#define FX_RECOVERY_MIN_STICK 19661     // 0.3
#define FX_RECOVERY_TAKEOFF_Y 6554      // 0.1
#define FX_DASH_AIR_DRAG 7864           // 0.12
#define FX_ROLL_MIN_SPEED 19661         // 0.3
// Added to a projectile's own radius when testing a reflecting fighter, so a shot is turned back
// before it would count as touching the body.
#define FX_REFLECT_REACH FX(4)
#define FX_SHOT_HEIGHT 36045            // 0.55 of the fighter's height
#define ROLL_TURN_AFTER 6               // a rolling charge may turn this long after its start
#define ITEM_RARE_ODDS 58               // one pull in 58 gives the rare item

// Indexed by ProjectileKindIndex, so the row order must match that enum. Sizes, speeds and damage
// are fx: the laser's 458752 is 7.0 per tick. The two radishes differ in name and damage alone,
// 7.0 against 35.0.
static const ProjectileKind PROJECTILE_KINDS[PROJECTILE_KIND_COUNT] = {
    // name, radius, damage, angle, growth, base, set, speed, rise, gravity, life, hit kind
    {"none", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"laser", 104858, 196608, 0, 0, 0, 0, 458752, 0, 0, 34, HITBOX_DAMAGE_ONLY},
    {"heavy laser", 104858, 196608, 361, 100, 0, 5, 327680, 0, 0, 99, HITBOX_NORMAL},
    {"needle", 98304, 196608, 70, 34, 24, 0, 314573, 0, 0, 40, HITBOX_NORMAL},
    {"radish", 150733, 458752, 361, 60, 25, 0, 170394, 117965, 7209, 210, HITBOX_NORMAL},
    {"grinning radish", 150733, 2293760, 361, 60, 25, 0, 170394, 117965, 7209, 210, HITBOX_NORMAL},
};

const ProjectileKind* sim_projectile_kind(i32 kind) {
    if (kind < 0 || kind >= PROJECTILE_KIND_COUNT) kind = 0;
    return &PROJECTILE_KINDS[kind];
}

// ---------------------------------------------------------------------------
// The special handler

static i32 fall_limit(const SpecialMoveRow* row, const VovurovPhysics* phys) {
    // A fall_cap of 0 means the row sets no limit of its own and the character's max_fall applies.
    return row->fall_cap != 0 ? row->fall_cap : phys->max_fall;
}

static void decay_vx(VovurovSimState* f, i32 amount) { f->vx = fx_approach(f->vx, 0, amount); }

// Physics shared by most kinds: drift and half gravity in the air (a plain
// special falls fully before its window and hovers inside it), friction on
// the ground.
static void common_physics(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in,
                           const SpecialMoveRow* row, i32 d) {
    if (f->ground >= 0) {
        decay_vx(f, phys->friction);
        return;
    }
    vovurov_air_drift(f, phys, in, FX_ONE);
    i32 cap = fall_limit(row, phys);
    // A row with end 0 has no window and takes half gravity throughout. For a plain special with
    // start 5 and end 10, d = 4 falls at full gravity, 5 to 10 hold vy at 0, and 11 onward falls
    // at half.
    if (row->kind != SPECIAL_KIND_PLAIN || row->end == 0 || d > row->end) {
        f->vy = fx_max(f->vy - phys->gravity / 2, -cap);
    } else if (d < row->start) {
        f->vy = fx_max(f->vy - phys->gravity, -cap);
    } else {
        f->vy = 0;
    }
}

// Leave the ground mid-special without restarting it.
static void take_off(VovurovSimState* f) {
    // The action is written directly instead of through vovurov_set_action, so action_frame and
    // the charge carry over from the grounded version.
    f->ground = -1;
    f->fastfall = 0;
    f->action = ACTION_SPECIAL_AIR;
}

static void restart_special(VovurovSimState* f) { vovurov_set_action(f, f->action); }

static void update_combo(VovurovSimState* f, const VovurovIntent* in, const VovurovMove* mv, i32 d) {
    i32 first_end = mv->hitbox_count > 0 ? mv->hitboxes[0].end : 0;
    // The next stage needs a fresh press after the first hit box has ended; a move without hit
    // boxes accepts one from d = 1. Move 23 can still step to 24, where the chain stops.
    if (!in->special_press || d <= first_end || f->move > 23) return;
    if (stick_out(in->x)) f->facing = fx_sign(in->x);
    f->move += 1;
    // The new stage starts with no hits recorded, so end_special, which reads hit_mask, judges
    // that stage by its own hits.
    f->hit_mask = 0;
    restart_special(f);
}

static void update_shooter(VovurovSimState* f, const VovurovIntent* in, const SpecialMoveRow* row,
                           const VovurovMove* mv, i32 d) {
    // Stepping action_frame back cancels the coming advance, so the charge frame repeats while the
    // button is held. The charge stops at the amount that buys every shot: 6 shots at 10 each cap
    // it at 50, which special_effects turns into 50 / 10 + 1 = 6.
    if (row->shots != 0 && mv->charge_frame != 0 && d == mv->charge_frame && in->special_held) {
        f->action_frame -= 1;
        f->charge = fx_min(f->charge + 1, (row->shots - 1) * row->charge_per_shot);
    }
    if (row->repeat != 0 && d == row->repeat && in->special_held) {
        // With start 10 this sets frame 7, so special_effects sees d = 9 this tick and fires
        // nothing; after the advance d is 10 and the first shot is due again.
        f->action_frame = row->start - 3;  // the shot sequence comes round again
    }
}

static void update_rolling(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in,
                           const SpecialMoveRow* row, i32 d) {
    if (stick_out(in->x) && fx_sign(in->x) == -f->facing && d > row->start + ROLL_TURN_AFTER) f->facing = -f->facing;
    // Speed grows with the charged fraction on top of a minimum and is capped at row->speed. With
    // speed 2.0, half charge gives 1.0 + 0.3 = 1.3, and full charge gives 2.3, cut to 2.0. The
    // limit of at least 1 keeps the division valid when value is 0.
    i64 limit = row->value > 1 ? row->value : 1;
    i32 ratio = (i32)(((i64)f->charge << 16) / limit);
    f->vx = f->facing * fx_min(row->speed, fx_mul(row->speed, ratio) + FX_ROLL_MIN_SPEED);
    if (f->ground < 0) vovurov_gravity(f, phys);
}

static void update_rising(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in,
                          const SpecialMoveRow* row, i32 frame, i32 d) {
    if (d == row->start) {
        // Taking the larger value keeps a longer intangibility that is already running.
        if (row->value != 0) f->intangible = fx_max(f->intangible, row->value);
        if (f->ground >= 0) take_off(f);
    }
    // This is d = start + 1, the second tick of the window. It spends every jump, so none is left
    // after the rise, and lets the stick turn the fighter once.
    if (frame + 1 == row->start) {
        f->jumps_used = phys->jumps;
        if (stick_out(in->x) && fx_sign(in->x) == -f->facing) f->facing = -f->facing;
    }
    if (d >= row->start && d <= row->end) {
        // The climb is computed afresh from the row each tick, so the previous vy has no
        // influence. With rise 3.0 and decel 0.1 the window runs 3.0, 2.9, 2.8, and goes negative
        // if it lasts long enough. The stick likewise replaces vx and does not add to it.
        f->vy = fx_sat((i64)row->rise - (i64)(d - row->start) * row->decel);
        f->fastfall = 0;
        f->vx = fx_mul(stick_axis(in->x), row->steer);
    } else if (f->ground >= 0) {
        decay_vx(f, phys->friction);
    } else if (d > row->end) {
        vovurov_air_drift(f, phys, in, FX_ONE / 2);
        vovurov_fall_keep_fastfall(f, phys);
        // Applied after the fall step, so the row's cap also limits a fast fall.
        if (row->fall_cap != 0) f->vy = fx_max(f->vy, -row->fall_cap);
    } else {
        // Reached in the air before start; this kind is not plain, so it falls at half gravity.
        common_physics(f, phys, in, row, d);
    }
}

static void update_dash(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in,
                        const SpecialMoveRow* row, i32 d) {
    if (d < row->start) {
        common_physics(f, phys, in, row, d);
        return;
    }
    if (d <= row->end) {
        // Requiring d > start keeps a press on the window's first tick from cancelling the dash as
        // it begins.
        if (row->value != 0 && in->special_press && d > row->start) {
            f->action_frame = row->end - 1;  // cancelled: the window closes at once
            common_physics(f, phys, in, row, d);
            return;
        }
        f->vx = fx_sat((i64)row->speed * f->facing);
        // In the air vy is held at rise, so a rise of 0 flies level. On the ground a positive rise
        // lifts the fighter off first; otherwise the dash stays grounded and vy is left alone.
        if (f->ground < 0) {
            f->vy = row->rise;
        } else if (row->rise > 0) {
            take_off(f);
            f->vy = row->rise;
        }
        f->fastfall = 0;
        return;
    }
    b32 air = f->ground < 0;
    // The cap is applied on the single tick after the window, and the drag below then works from
    // the reduced speed.
    if (d == row->end + 1 && row->speed_cap != 0) f->vx = fx_clamp(f->vx, -row->speed_cap, row->speed_cap);
    decay_vx(f, row->decel != 0 ? row->decel : (air ? FX_DASH_AIR_DRAG : 2 * phys->friction));
    if (air) vovurov_fall_keep_fastfall(f, phys);
}

static void update_directional(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in,
                               const SpecialMoveRow* row, i32 d) {
    b32 teleport = row->kind == SPECIAL_KIND_TELEPORT;
    // A teleport with a nonzero value becomes intangible at that d, through end inclusive: value 4
    // and end 10 give 7 ticks. It is tested before the windup returns, so value may lie earlier
    // than start. With value 0 the cover begins at start instead.
    if (teleport && row->value != 0 && d == row->value) {
        f->intangible = fx_max(f->intangible, row->end - row->value + 1);
    }
    if (d < row->start) {
        if (f->ground < 0) {
            f->vy = fx_max(f->vy - phys->gravity / 2, -FX_RECOVERY_FALL_MAX);
            decay_vx(f, FX_RECOVERY_WINDUP_DRAG);
        } else {
            decay_vx(f, phys->friction);
        }
        f->fastfall = 0;
        return;
    }
    if (d == row->start) {
        i32 ax = stick_axis(in->x), ay = stick_axis(in->y);
        // The stick is scaled to unit length, so a half tilt travels as fast as a full one. A tilt
        // of (0.2, 0.2) has length about 0.28, under the 0.3 minimum, and goes straight up. The
        // zero test also keeps fx_div from dividing by 0.
        i32 len_sq = (i32)((((i64)ax * ax) >> 16) + (((i64)ay * ay) >> 16));
        i32 m = fx_sqrt(len_sq);
        if (len_sq == 0 || m < FX_RECOVERY_MIN_STICK) {
            f->dir_x = 0;
            f->dir_y = FX_ONE;
        } else {
            f->dir_x = fx_div(ax, m);
            f->dir_y = fx_div(ay, m);
        }
        if (f->dir_x != 0) f->facing = fx_sign(f->dir_x);
        if (teleport && row->value == 0) f->intangible = fx_max(f->intangible, row->end - row->start + 1);
        f->jumps_used = phys->jumps;
        // A flat or downward aim keeps a grounded fighter on the ground, where vy below is forced
        // to 0 and the move becomes a slide.
        if (f->ground >= 0 && f->dir_y > FX_RECOVERY_TAKEOFF_Y) take_off(f);
    }
    if (d <= row->end) {
        f->vx = fx_mul(row->speed, f->dir_x);
        f->vy = f->ground < 0 ? fx_mul(row->speed, f->dir_y) : 0;
        return;
    }
    if (f->ground < 0) {
        decay_vx(f, FX_RECOVERY_AFTER_DRAG);
        vovurov_air_drift(f, phys, in, FX_ONE / 2);
        vovurov_fall_keep_fastfall(f, phys);
    } else {
        decay_vx(f, 2 * phys->friction);
    }
}

// Returns 1 when a jump cancelled the reflector.
static b32 update_reflector(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in,
                            const SpecialMoveRow* row, i32 d) {
    // In the air the fighter hangs still until start, then sinks at quarter gravity to at most 0.4
    // per tick.
    if (f->ground < 0) {
        f->vy = d < row->start ? 0 : fx_max(f->vy - phys->gravity / 4, -FX_RECOVERY_FALL_MAX);
        decay_vx(f, 2 * phys->air_friction);
    } else {
        decay_vx(f, phys->friction);
    }
    f->fastfall = 0;
    // The window reaches one tick past end, so a jump still cancels on the tick after the button
    // is released. Clearing move first takes the fighter out of the special; with no air jump
    // left, the reflector simply goes on.
    if (d >= row->start && (i64)d <= (i64)row->end + 1 && (in->jump_press || in->tap_jump)) {
        if (f->ground >= 0) {
            f->move = -1;
            vovurov_enter_knee_bend(f, !in->jump_press);
            return 1;
        }
        if (f->jumps_used < phys->jumps) {
            f->move = -1;
            vovurov_air_jump(f, phys, in);
            return 1;
        }
    }
    if (d == row->end && in->special_held) f->action_frame -= 1;  // the reflector stays up
    return 0;
}

static void end_special(VovurovSimState* f, const VovurovPhysics* phys) {
    // Both records are fetched before move becomes -1, because the lookup needs the move index.
    const SpecialMoveRow* row = sim_hit_data(f);
    const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
    f->move = -1;
    if (f->ground >= 0) {
        vovurov_set_action(f, ACTION_WAIT);
    } else if (row->helpless) {
        // A helpless fall that hit something uses hit_lag if the row gives one; a miss or a
        // hit_lag of 0 falls back to the move's landing lag.
        f->lag = row->hit_lag != 0 && f->hit_mask != 0 ? row->hit_lag : mv->landing_lag;
        f->jumps_used = phys->jumps;
        vovurov_set_action(f, ACTION_FALL_SPECIAL);
    } else {
        vovurov_set_action(f, ACTION_FALL);
    }
}

void vovurov_special_update(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in, i32 frame) {
    if (f->move < 0 || f->move >= SIM_MOVE_COUNT) {
        // Nothing to perform: settle into the plain state for where we are.
        f->move = -1;
        vovurov_set_action(f, f->ground >= 0 ? ACTION_WAIT : ACTION_FALL);
        return;
    }
    const SpecialMoveRow* row = sim_hit_data(f);
    const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
    // All the row's timings are compared with this offset frame: action frame 0 is d = 2.
    i32 d = frame + 2;
    b32 active = d >= row->start && d <= row->end;
    switch (row->kind) {
        case SPECIAL_KIND_COMBO:
            common_physics(f, phys, in, row, d);
            update_combo(f, in, mv, d);
            break;
        case SPECIAL_KIND_SHOOTER:
            common_physics(f, phys, in, row, d);
            update_shooter(f, in, row, mv, d);
            break;
        case SPECIAL_KIND_CHARGE:
        case SPECIAL_KIND_ROLLING:
            // Holding repeats the charge frame until charge reaches row->value, after which the
            // move runs on by itself even if the button stays down.
            if (mv->charge_frame != 0 && d == mv->charge_frame && in->special_held && f->charge < row->value) {
                f->action_frame -= 1;
                f->charge += 1;
            }
            if (row->kind == SPECIAL_KIND_ROLLING && active) {
                update_rolling(f, phys, in, row, d);
            } else {
                common_physics(f, phys, in, row, d);
            }
            break;
        case SPECIAL_KIND_RISING: update_rising(f, phys, in, row, frame, d); break;
        case SPECIAL_KIND_COUNTER:
            if (f->ground < 0) {
                f->vy = fx_max(f->vy - FX_COUNTER_GRAVITY, -FX_COUNTER_FALL_MAX);
                decay_vx(f, phys->air_friction);
            } else {
                decay_vx(f, phys->friction);
            }
            break;
        case SPECIAL_KIND_DASH: update_dash(f, phys, in, row, d); break;
        case SPECIAL_KIND_DIRECTIONAL:
        case SPECIAL_KIND_TELEPORT: update_directional(f, phys, in, row, d); break;
        case SPECIAL_KIND_REFLECTOR:
            // The jump has already chosen a new action, so the end check below must not run.
            if (update_reflector(f, phys, in, row, d)) return;
            break;
        default:  // plain, item pull, item throw
            common_physics(f, phys, in, row, d);
            break;
    }
    if ((f->action == ACTION_SPECIAL || f->action == ACTION_SPECIAL_AIR) && f->move >= 0) {
        // Looked up again because a combo may have advanced the move. The check reads
        // f->action_frame, not frame, so steps back made above count: a total of 40 ends at frame
        // 39 unless a hold keeps it lower.
        const VovurovMove* now = sim_move_get(f->character, f->move, f->move_air);
        if (f->action_frame >= now->total - 1) end_special(f, phys);
    }
}

// ---------------------------------------------------------------------------
// Effects

void special_effects(MatchState* state, i32 player) {
    if (player < 0 || player > 1) return;
    VovurovSimState* f = &state->fighters[player];
    if ((f->action != ACTION_SPECIAL && f->action != ACTION_SPECIAL_AIR) || f->move < 0) return;
    const SpecialMoveRow* row = sim_hit_data(f);
    i32 d = f->action_frame + 2;
    switch (row->kind) {
        case SPECIAL_KIND_SHOOTER: {
            i32 interval = fx_max(row->interval, 1);
            i32 last = row->end;
            if (row->shots != 0) {
                // With 6 shots at 10 charge each, a charge of 25 gives n = 3; start 10 and
                // interval 4 then fire at d = 10, 14 and 18. When shots is 0, firing continues at
                // the interval until row->end.
                i32 n = fx_min(row->shots, f->charge / fx_max(row->charge_per_shot, 1) + 1);
                last = row->start + (n - 1) * interval;
            }
            if (d < row->start || d > last || (d - row->start) % interval != 0) break;
            const ProjectileKind* pk = sim_projectile_kind(row->value);
            i32 vx = fx_sat((i64)pk->speed * f->facing);
            i32 vy = pk->rise;
            // An airborne shot with an angle splits its speed into components, and the kind's
            // usual rise is dropped.
            if (f->ground < 0 && row->air_angle != 0) {
                i32 angle = FX_DEG(row->air_angle);
                vx = f->facing * fx_mul(pk->speed, fx_cos(angle));
                vy = fx_mul(pk->speed, fx_sin(angle));
            }
            projectile_spawn(state, player, row->value, vx, vy);
            break;
        }
        case SPECIAL_KIND_ITEM_PULL:
            if (d == row->start) {
                // Only the player and the match clock decide, so a re-simulation pulls the same.
                u32 h = ((u32)player * 40503u - state->frame * 1640531535u) >> 8;
                // Player 0 at frame 0 hashes to 0 and gets the rare item; player 1 at frame 0
                // hashes to 158, remainder 42, and gets the row's own.
                f->held_item = h % ITEM_RARE_ODDS == 0 ? PROJECTILE_GRINNING_RADISH : row->value;
            }
            break;
        case SPECIAL_KIND_ITEM_THROW:
            if (d == row->start && f->held_item != 0) {
                // Here dir_x and dir_y are used as the velocity itself, not as the unit direction
                // that update_directional stores in them. Clearing held_item leaves nothing to
                // throw again.
                projectile_spawn(state, player, f->held_item, f->dir_x, f->dir_y);
                f->held_item = 0;
            }
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------
// Projectiles

i32 projectile_spawn(MatchState* state, i32 player, i32 kind, i32 vx, i32 vy) {
    if (kind < PROJECTILE_LASER || kind >= PROJECTILE_KIND_COUNT || player < 0 || player > 1) return -1;
    i32 first = player * SIM_PROJECTILES_PER_PLAYER;
    i32 slot = -1;
    for (i32 i = first; i < first + SIM_PROJECTILES_PER_PLAYER; i++) {
        if (state->projectiles[i].kind == PROJECTILE_NONE) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        // All six in flight: the oldest gives way (the lowest slot among equals).
        slot = first;
        for (i32 i = first + 1; i < first + SIM_PROJECTILES_PER_PLAYER; i++) {
            if (state->projectiles[i].age > state->projectiles[slot].age) slot = i;
        }
    }
    const VovurovSimState* f = &state->fighters[player];
    const VovurovPhysics* phys = sim_physics(f->character);
    const ProjectileKind* pk = sim_projectile_kind(kind);
    ProjectileSlot* p = &state->projectiles[slot];
    p->kind = kind;
    p->owner = player;
    // Placed so the shot's near edge meets the body's front edge, at 0.55 of the height: a fighter
    // 10 units tall fires from 5.5 above y.
    p->x = fx_sat((i64)f->x + (i64)f->facing * ((i64)phys->radius + pk->radius));
    p->y = fx_sat((i64)f->y + (((i64)phys->height * FX_SHOT_HEIGHT) >> 16));
    p->vx = vx;
    p->vy = vy;
    p->life = pk->life;
    p->age = 0;
    return slot;
}

static b32 gone(const ProjectileSlot* p, const StageLayout* st, i32 life_before) {
    // life_before is the count before this tick's decrement, so a laser with life 34 is removed on
    // its 34th update, before it can hit. The block test is strict, so a shot exactly on a face
    // survives, and pass-through platforms do not stop shots.
    if (life_before <= 1) return 1;
    if (p->x > st->block_left && p->x < st->block_right && p->y > st->block_bottom && p->y < st->block_top) return 1;
    return p->x < st->blast_left || p->x > st->blast_right || p->y < st->blast_bottom || p->y > st->blast_top;
}

void projectiles_update(MatchState* state) {
    const StageLayout* st = sim_stage(state->stage);
    for (i32 s = 0; s < SIM_PROJECTILE_SLOTS; s++) {
        ProjectileSlot* p = &state->projectiles[s];
        if (p->kind == PROJECTILE_NONE) continue;
        const ProjectileKind* pk = sim_projectile_kind(p->kind);
        i32 life_before = p->life;
        // Gravity changes vy before the move, so a radish thrown with vy 1.8 climbs about 1.69 on
        // its first tick.
        p->vy = fx_sat((i64)p->vy - pk->gravity);
        p->life = fx_sat((i64)p->life - 1);
        p->age = fx_sat((i64)p->age + 1);
        p->y = fx_sat((i64)p->y + p->vy);
        p->x = fx_sat((i64)p->x + p->vx);
        if (p->kind >= PROJECTILE_KIND_COUNT || gone(p, st, life_before)) {
            *p = ProjectileSlot{};
            continue;
        }
        for (i32 i = 0; i < 2; i++) {
            if (i == p->owner) continue;
            VovurovSimState* f = &state->fighters[i];
            // Tested before vovurov_can_be_hit, so a reflecting fighter returns the shot whether
            // or not it could be hit.
            if (vovurov_is_reflecting(f) && body_touches(f, p->x, p->y, pk->radius + FX_REFLECT_REACH)) {
                p->vx = -p->vx;
                // The new owner is immune and the old one becomes a target from the next update.
                // The shot keeps its slot, so it still counts towards the six of the player who
                // spawned it.
                p->owner = i;
                p->vy = pk->rise;
                p->life = pk->life;
                p->age = 0;
                break;
            }
            // The shot passes through a fighter who cannot be hit and is not used up.
            if (!vovurov_can_be_hit(f)) continue;
            if (body_touches(f, p->x, p->y, pk->radius)) {
                MoveHitbox hb = {};
                hb.radius = pk->radius;
                hb.damage = pk->damage;
                hb.angle = pk->angle;
                hb.growth = pk->growth;
                hb.base = pk->base;
                hb.set = pk->set;
                hb.kind = pk->hit_kind;
                // The hit is pushed the way the shot is travelling; a vx of 0 counts as rightward.
                vovurov_apply_hit(nullptr, f, &hb, pk->damage, pk->damage, pk->base, p->vx < 0 ? -1 : 1);
                *p = ProjectileSlot{};
                break;
            }
        }
    }
}
