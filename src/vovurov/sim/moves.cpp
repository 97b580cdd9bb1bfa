/*
 * Decides which attacks connect and turns each hit into damage, freeze, stun and launch. Searching
 * finds a hit box, resolving works out the numbers and marks the attacker, and applying changes
 * the victim; keeping these apart lets both sides of a trade be resolved before either is altered.
 * An ordinary hit stores launch_kb and launch_angle, and the victim flies once its hitlag has run
 * out. Grabs link two fighters through grab_partner on both sides, and a throw launches at once,
 * without that wait.
 */
#include "src/vovurov/sim/moves.h"

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/movement.h"

#define HITBOX_ANGLE_AUTO 361      // ground-dependent launch angle
#define AUTO_ANGLE_AIR FX(45)
#define AUTO_ANGLE_MIN_KB FX(32)   // grounded victims below this slide at 0 degrees
#define AUTO_ANGLE_MAX FX(44)
#define FX_POINT_1 6554            // 0.1
#define METEOR_ANGLE_LO 230
#define METEOR_ANGLE_HI 310
#define METEOR_DELAY 9
#define COUNTER_HITLAG 11
#define COUNTER_INTANGIBLE 20
#define LEDGE_RELEASE_COOLDOWN 30
#define STUN_ONE_TICK_KB 163843    // below about 2.5 knockback, hitstun is one tick
#define SLEEP_STUN_BASE 155
#define GRAB_ESCAPE_BASE 60
#define FX_GRAB_RELEASE_SPEED 78643   // 1.2
#define FX_BOUNCE_VY 144179           // 2.2
#define FX_BOUNCE_VX -91750           // -1.4, times the facing
#define FX_LAUNCH_SPEED 1966          // 0.03 per knockback unit
#define FX_KNOCKBACK_SCALE 91750      // 1.4
#define DI_MAX_DEGREES FX(18)
#define STICK_FLICK_LEN_SQ 3136       // 56 squared
#define STICK_AGE_NEUTRAL 254
#define FX_SHIELD_SDI 43254           // 0.66
#define SDI_STEPS 6
#define ADI_STEPS 3
#define CHARGE_STRONG_TICKS_FX 3932160  // 60 ticks as fx
#define FX_STRONG_CHARGE_GAIN 24058     // 0.3671

// Quarter-by-quarter factors of the stale queue, newest entry first.
static const i32 STALE_STEPS[9] = {5895, 5240, 4585, 3930, 3275, 2620, 1965, 1310, 655};

static i32 add_damage(i32 damage, i32 add) {
    i64 d = (i64)damage + add;
    return d > SIM_DAMAGE_MAX ? SIM_DAMAGE_MAX : (d < 0 ? 0 : (i32)d);
}

// Box times count from 1 while an action starts at frame -1, hence the 2: a start of 6 is first
// active at action_frame 4.
static b32 hitbox_active(const MoveHitbox* hb, i32 action_frame) {
    i64 d = (i64)action_frame + 2;
    return d >= hb->start && d <= hb->end;
}

static i32 hitbox_count(const VovurovMove* mv) {
    return mv->hitbox_count < 0 ? 0 : (mv->hitbox_count > SIM_MOVE_MAX_HITBOXES ? SIM_MOVE_MAX_HITBOXES : mv->hitbox_count);
}

static const VovurovMove* move_of(const VovurovSimState* f) { return sim_move_get(f->character, f->move, f->move_air); }

// Bit of hit_mask for a victim and a hit box group; -1 for a group that has no bit.
static i32 group_bit(i32 victim_index, i32 group) {
    // Victim 1 and group 1 give bit 3. Stopping at 30 keeps the shift out of the sign bit.
    i32 b = victim_index + 2 * group;
    return b < 0 || b > 30 ? -1 : b;
}

// About 0.4 ticks per knockback unit, rounded down: 100 gives 39, as 13107 is just under 0.4 of
// 32768. Below the limit the product would round to 0, so it is raised to one tick.
static i32 stun_of(i32 k) { return k < STUN_ONE_TICK_KB ? 1 : (i32)(((i64)k * 13107) >> 31); }

// ---------------------------------------------------------------------------
// Predicates

b32 vovurov_air_dodge_intangible(const VovurovSimState* f) {
    return f->action == ACTION_ESCAPE_AIR && f->action_frame >= 2 && f->action_frame <= 27;
}

b32 vovurov_can_be_hit(const VovurovSimState* f) {
    if (f->intangible > 0 || vovurov_air_dodge_intangible(f)) return 0;
    switch (f->action) {
        case ACTION_DEAD: case ACTION_REBIRTH: case ACTION_CAPTURE_WAIT: case ACTION_THROWN: return 0;
        default: return 1;
    }
}

b32 vovurov_clash_eligible(const VovurovSimState* f) {
    return f->ground >= 0 && f->move >= 0 && f->hitlag <= 0 &&
           (f->action == ACTION_ATTACK || f->action == ACTION_SPECIAL);
}

const SpecialMoveRow* sim_special_row(const VovurovSimState* f) {
    if (f->action != ACTION_SPECIAL && f->action != ACTION_SPECIAL_AIR) return nullptr;
    if (f->move < 0 || f->move >= SIM_MOVE_COUNT) return nullptr;
    return sim_hit_data(f);
}

b32 vovurov_is_reflecting(const VovurovSimState* f) {
    const SpecialMoveRow* row = sim_special_row(f);
    return row != nullptr && row->kind == SPECIAL_KIND_REFLECTOR;
}

b32 vovurov_is_dash_special(const VovurovSimState* f) {
    const SpecialMoveRow* row = sim_special_row(f);
    if (row == nullptr) return 0;
    return row->kind == SPECIAL_KIND_DASH || row->kind == SPECIAL_KIND_DIRECTIONAL ||
           row->kind == SPECIAL_KIND_TELEPORT || row->kind == SPECIAL_KIND_ROLLING;
}

// ---------------------------------------------------------------------------
// Formulas

i32 sim_knockback(i32 p, i32 d, i32 weight, i32 growth, i32 base, i32 set) {
    // The callers below pass a percent that already includes the hit. At 50 percent, 10 damage,
    // weight 100, growth 100 and base 20: 5 + 25 is 30, the weight leaves it at 30, scaling gives
    // 42, adding 18 gives 60, and base makes it about 80. A nonzero set replaces both percent and
    // damage, so the result no longer grows with percent.
    i64 pp = p, dd = d;
    if (set != 0) {
        pp = FX(10);
        dd = (i64)set << 16;
    }
    i64 wd = (i64)weight + 100;
    if (wd < 1) wd = 1;
    i64 k = pp / 10 + ((pp * dd) >> 16) / 20;
    k = k * 200 / wd;
    k = ((k * FX_KNOCKBACK_SCALE) >> 16) + FX(18);
    i64 kb = (i64)growth * k / 100 + ((i64)base << 16);
    if (kb > SIM_KNOCKBACK_MAX) kb = SIM_KNOCKBACK_MAX;
    if (kb < -SIM_KNOCKBACK_MAX) kb = -SIM_KNOCKBACK_MAX;
    return (i32)kb;
}

i32 sim_stale_factor(const VovurovSimState* f, i32 move) {
    if (move == MOVE_JAB) return FX_ONE;
    i32 s = FX_ONE;
    i32 next = ((f->stale_next % 9) + 9) % 9;
    for (i32 age = 0; age < 9; age++) {
        // Walks back from the newest entry; the 18 keeps the left side positive. Entries hold move
        // + 1, so a zeroed slot matches no move. Nine matching entries take off 29475 in all,
        // leaving about 0.55.
        i32 idx = (next - 1 - age + 18) % 9;
        if (f->stale[idx] == move + 1) s -= STALE_STEPS[age];
    }
    return s;
}

// 12 damage freezes for 4 + 3 = 7 ticks; from 51 damage on it is a flat 20.
i32 sim_hitlag(i32 damage) {
    i32 n = (damage >> 16) / 3;
    return n > 16 ? 20 : n + 3;
}

// ---------------------------------------------------------------------------
// Hits

static b32 is_attacking(i32 action) {
    switch (action) {
        case ACTION_ATTACK: case ACTION_ATTACK_AIR: case ACTION_SPECIAL: case ACTION_SPECIAL_AIR:
        case ACTION_CLIFF_ATTACK: case ACTION_DOWN_ATTACK:
            return 1;
        default:
            return 0;
    }
}

static b32 reach_allows(i32 reach, const VovurovSimState* victim) {
    if (reach == HITBOX_REACH_GROUNDED) return victim->ground >= 0;
    if (reach == HITBOX_REACH_AIRBORNE) return victim->ground < 0;
    return 1;
}

i32 hit_search(const VovurovSimState* attacker, const VovurovSimState* victim, i32 victim_index) {
    if (!is_attacking(attacker->action) || attacker->move < 0) return -1;
    if (!vovurov_can_be_hit(victim)) return -1;
    const VovurovMove* mv = move_of(attacker);
    i32 n = hitbox_count(mv);
    // The first box in table order that touches wins, so the order of the boxes is their priority.
    for (i32 i = 0; i < n; i++) {
        const MoveHitbox* hb = &mv->hitboxes[i];
        if (!hitbox_active(hb, attacker->action_frame) || !reach_allows(hb->reach, victim)) continue;
        i32 bit = group_bit(victim_index, hb->group);
        if (bit < 0 || (attacker->hit_mask & (1 << bit)) != 0) continue;
        i32 cx = fx_sat((i64)attacker->x + (i64)attacker->facing * hb->x);
        i32 cy = fx_sat((i64)attacker->y + hb->y);
        if (body_touches(victim, cx, cy, hb->radius)) return i;
    }
    return -1;
}

// Changes the attacker alone and writes the rest to out. It has to run before the attacker is
// itself hit, since a hit can set move to -1 and the lookups here need the move.
void vovurov_hit_resolve(VovurovSimState* attacker, i32 victim_index, i32 hitbox, VovurovPendingHit* out) {
    const VovurovMove* mv = move_of(attacker);
    QV_ASSERT_MSG(hitbox >= 0 && hitbox < hitbox_count(mv), "vovurov_hit_resolve: hit box % of move %", hitbox,
                  attacker->move);
    const MoveHitbox* hb = &mv->hitboxes[hitbox];
    i32 bit = group_bit(victim_index, hb->group);
    if (bit >= 0) attacker->hit_mask |= 1 << bit;

    i64 d = hb->damage;
    i64 b = hb->base;
    b32 bounce = 0;
    if (attacker->move < MOVE_NEUTRAL_SPECIAL) {
        // A full 60-tick strong charge adds about 36.7%.
        i64 c = (i64)attacker->charge * 65536 * 65536 / CHARGE_STRONG_TICKS_FX;
        // e is the gain of a full charge and c the charged share: 15 damage with 30 ticks gains
        // half of about 5.5, making about 17.75.
        i64 e = (d * FX_STRONG_CHARGE_GAIN) >> 16;
        d += (c * e) >> 16;
    } else {
        const SpecialMoveRow* row = sim_hit_data(attacker);
        // At least 1, as it divides below. With charge equal to value, a CHARGE special deals four
        // times its damage and adds 10 to base; a ROLLING one deals double.
        i64 m = row->value > 1 ? row->value : 1;
        if (row->kind == SPECIAL_KIND_CHARGE) {
            d += (i64)attacker->charge * d * 3 / m;
            b += (i64)attacker->charge * 10 / m;
        } else if (row->kind == SPECIAL_KIND_ROLLING) {
            d += (i64)attacker->charge * d / m;
            bounce = 1;
        }
    }
    if (d > SIM_DAMAGE_MAX) d = SIM_DAMAGE_MAX;

    i64 whole = d >> 16;
    // Fractions are dropped before and after staling: 17.75 counts as 17, and one earlier use in
    // the newest slot (59641 / 65536) leaves 15. The queue is read before this hit enters it, so a
    // move's first hit does not stale itself.
    i64 dealt = ((sim_stale_factor(attacker, attacker->move) * whole) >> 16) << 16;
    if (d > 0 && dealt < FX_ONE) dealt = FX_ONE;
    if (dealt < 0) dealt = 0;

    // The move enters the stale queue on its first connecting hit only.
    if (bit >= 0 && attacker->hit_mask == (1 << bit)) {
        // The mask equals this one bit just when no other bit was set before, so a move that hits
        // with several groups is queued once.
        i32 next = ((attacker->stale_next % 9) + 9) % 9;
        attacker->stale[next] = attacker->move + 1;
        attacker->stale_next = (next + 1) % 9;
    }

    out->hitbox = hb;
    out->damage = (i32)dealt;
    // Knockback is computed from the damage before staling, so staling weakens it just through the
    // victim's smaller percent.
    out->unstaled = (i32)(whole << 16);
    out->base = (i32)b;
    out->dir = hb->x < 0 ? -attacker->facing : attacker->facing;
    out->move = attacker->move;
    out->bounce = bounce;
}

void vovurov_hit_apply(VovurovSimState* attacker, VovurovSimState* victim, const VovurovPendingHit* hit) {
    vovurov_apply_hit(attacker, victim, hit->hitbox, hit->damage, hit->unstaled, hit->base, hit->dir);
    // A rolling charge bounces off what it hits, unless the trade already
    // took its user out of the special.
    b32 still_rolling = (attacker->action == ACTION_SPECIAL || attacker->action == ACTION_SPECIAL_AIR) &&
                        attacker->move == hit->move;
    if (hit->bounce && still_rolling) {
        attacker->move = -1;
        attacker->ground = -1;
        attacker->vy = FX_BOUNCE_VY;
        attacker->vx = attacker->facing * FX_BOUNCE_VX;
        vovurov_set_action(attacker, ACTION_FALL);
        attacker->jumps_used = fx_max(attacker->jumps_used, 1);
    }
}

void vovurov_hit_by_move(VovurovSimState* attacker, VovurovSimState* victim, i32 victim_index, i32 hitbox) {
    VovurovPendingHit hit;
    vovurov_hit_resolve(attacker, victim_index, hitbox, &hit);
    vovurov_hit_apply(attacker, victim, &hit);
}

static b32 is_shielding(i32 action) {
    return action == ACTION_GUARD_ON || action == ACTION_GUARD || action == ACTION_GUARD_SET_OFF;
}

static void hit_shield(VovurovSimState* a, VovurovSimState* v, i32 damage, i32 dir) {
    i32 lag = sim_hitlag(damage);
    b32 digital = (v->prev_buttons & VOVUROV_BUTTONS_SHIELD) != 0;
    if (a) a->hitlag = lag;
    v->hitlag = lag;
    if (v->action == ACTION_GUARD_ON && v->action_frame <= 2 && digital) {
        // Power shield: the hit is stopped without cost or push.
        v->stun = 0;
        vovurov_set_action(v, ACTION_GUARD);
        return;
    }
    i64 t = vovurov_shield_strength(v->prev_buttons, v->prev_trigger);
    i64 lean = FX_ONE - t;  // a light press takes more of the hit
    i64 before = v->shield;
    // The shield loses from 0.7 of the damage at full press to 0.9 at the lightest: 10 damage
    // costs 7 or 9. A break returns below, before any shield stun or push.
    v->shield = (i32)(before - (((i64)damage * (((lean * 13107) >> 16) + 45875)) >> 16));
    if (v->shield <= 0) {
        vovurov_enter_guard_break(v);
        return;
    }
    i64 scaled = ((i64)damage * (((lean * 42598) >> 16) + 19661)) >> 16;
    // Half of the 32-bit shift undoes the factor and the other half turns fx into whole ticks. For
    // 10 damage at full press scaled is 3, and (4.5 + 2) * 0.995 gives 6 ticks.
    v->stun = (i32)(((((scaled * 3) >> 1) + FX(2)) * 65209) >> 32);
    i64 press = (((FX_ONE - t / 2) * (i64)fx_div((i32)before, FX(60))) >> 16);
    // press shrinks with shield already lost, measured before this hit. A full shield at full
    // press gives press 0.5 and keep 0.575; 10 damage gives push 0.9 + 0.4 = 1.3, so the fighter
    // slides at about 0.75.
    i64 keep = ((press * 55706) >> 16) + 9830;
    i64 push = (((i64)damage * (((lean * 12780) >> 16) + 5898)) >> 16) + 26214;
    v->vx = dir * (i32)((keep * push) >> 16);
    if (a && a->ground >= 0) {
        // The attacker is sent back at 0.07 of the damage times the press, plus 0.02; in the air
        // it keeps its speed.
        a->vx = (i32)((-(((i64)damage * ((t * 4588) >> 16)) >> 16) - 1311) * dir);
    }
    vovurov_set_action(v, ACTION_GUARD_SET_OFF);
}

void vovurov_apply_hit(VovurovSimState* a, VovurovSimState* v, const MoveHitbox* hb, i32 damage, i32 unstaled,
                       i32 base, i32 dir) {
    // The order of the tests is their priority: a counter in its window comes before everything,
    // damage-only hits skip freeze and launch, and sleep is tested before the shield because a
    // shield cancels it outright instead of being worn down.
    const SpecialMoveRow* vrow = sim_special_row(v);
    if (vrow != nullptr && vrow->kind == SPECIAL_KIND_COUNTER) {
        i64 d = (i64)v->action_frame + 2;
        if (d >= vrow->start && d <= vrow->end) {
            if (a) a->hitlag = COUNTER_HITLAG;
            v->hitlag = COUNTER_HITLAG;
            v->facing = -dir;
            // The row's value is the index of the answering move, and clearing hit_mask lets that
            // move hit afresh.
            v->move = vrow->value;
            v->intangible = fx_max(v->intangible, COUNTER_INTANGIBLE);
            v->hit_mask = 0;
            vovurov_set_action(v, v->ground >= 0 ? ACTION_SPECIAL : ACTION_SPECIAL_AIR);
            return;
        }
    }
    b32 shielding = is_shielding(v->action);

    if (hb->kind == HITBOX_DAMAGE_ONLY) {
        if (shielding) {
            // Drains the shield but never breaks it.
            i64 s = (i64)v->shield - damage;
            // A shield of 3 hit for 5 ends at 1; one already at 0.5 stays at 0.5.
            v->shield = s < FX_ONE ? fx_min(v->shield, FX_ONE) : (i32)s;
        } else {
            v->damage = add_damage(v->damage, damage);
        }
        return;
    }
    if (hb->kind == HITBOX_SLEEP) {
        if (shielding || v->ground < 0 || v->ledge >= 0) return;
        v->held_item = 0;
        v->move = -1;
        v->vx = 0;
        v->damage = add_damage(v->damage, damage);
        v->stun = 2 * (v->damage >> 16) + SLEEP_STUN_BASE;
        vovurov_set_action(v, ACTION_DIZZY);
        return;
    }
    if (shielding) {
        hit_shield(a, v, damage, dir);
        return;
    }

    v->held_item = 0;
    v->damage = add_damage(v->damage, damage);
    i32 k = sim_knockback(v->damage, unstaled, sim_physics(v->character)->weight, hb->growth, base, hb->set);
    i32 v_lag = sim_hitlag(damage);
    if (v->ground >= 0 && (v->action == ACTION_SQUAT || v->action == ACTION_SQUAT_WAIT)) {
        // Crouch cancel: a shorter freeze and two thirds of the knockback.
        i32 n = (damage >> 16) / 3;
        // Two thirds of the usual freeze, rounded down: 12 damage gives 4 instead of 7, and the
        // cap of 20 becomes 13. The attacker still gets the full length.
        v_lag = n > 16 ? 40 / 3 : (2 * n + 6) / 3;
        k = (i32)((2 * (i64)k) / 3);
    }
    i32 angle;
    if (hb->angle != HITBOX_ANGLE_AUTO) {
        angle = FX_DEG(hb->angle);
    } else if (v->ground < 0) {
        angle = AUTO_ANGLE_AIR;
    } else if (k < AUTO_ANGLE_MIN_KB) {
        angle = 0;
    } else {
        // From 32.0 to 32.1 knockback the angle climbs from 1 to 44 degrees; 32.05 gives 22 + 1 =
        // 23.
        i32 ramp = fx_min(fx_div(k - AUTO_ANGLE_MIN_KB, FX_POINT_1), FX_ONE);
        angle = fx_min(fx_mul(AUTO_ANGLE_MAX, ramp) + FX_ONE, AUTO_ANGLE_MAX);
    }
    if (a) a->hitlag = sim_hitlag(damage);
    v->hitlag = v_lag;
    v->facing = -dir;
    v->move = -1;
    v->fastfall = 0;
    if ((v->action == ACTION_DOWN_BOUND || v->action == ACTION_DOWN_WAIT) && k <= SIM_KNOCKBACK_TUMBLE) {
        vovurov_set_action(v, ACTION_DOWN_STAND);  // a weak hit only gets a downed fighter up
        return;
    }
    // Also the mark of a pending launch: vovurov_sdi launches while it is not 0, and
    // vovurov_launch clears it.
    v->launch_kb = k;
    // A leftward hit mirrors the angle about the vertical: 45 becomes 135, and 270 gives -90,
    // which wraps back to 270.
    v->launch_angle = fx_wrap_deg(dir > 0 ? angle : FX_DEG(180) - angle);
    v->stun = stun_of(k);
    v->meteor_delay = (hb->angle >= METEOR_ANGLE_LO && hb->angle <= METEOR_ANGLE_HI) ? METEOR_DELAY : 0;
    if (v->ledge >= 0) {
        v->ledge = -1;
        v->ledge_cooldown = LEDGE_RELEASE_COOLDOWN;
    }
    vovurov_set_action(v, k > SIM_KNOCKBACK_TUMBLE ? ACTION_DAMAGE_FLY : ACTION_DAMAGE);
}

// ---------------------------------------------------------------------------
// Launch and the frozen tick

void vovurov_launch(VovurovSimState* f, i32 stick_x, i32 stick_y) {
    i32 a = f->launch_angle;
    i32 sx = stick_axis(stick_x), sy = stick_axis(stick_y);
    // Only the stick's part across the launch line bends it.
    i32 c = fx_clamp(fx_mul(fx_cos(a), sy) - fx_mul(fx_sin(a), sx), -FX_ONE, FX_ONE);
    // c is the cross product of launch direction and stick. Squared with its sign kept, it makes
    // small tilts weak: 1 bends the launch by 18 degrees, 0.5 by 4.5, and a stick along the launch
    // line by 0.
    a = fx_wrap_deg(a + fx_mul(DI_MAX_DEGREES, fx_mul(c, fx_abs(c))));
    i32 speed = fx_mul(f->launch_kb, FX_LAUNCH_SPEED);
    f->kb_vx = fx_mul(speed, fx_cos(a));
    f->kb_vy = fx_mul(speed, fx_sin(a));
    f->vx = 0;
    f->vy = 0;
    if (f->ground >= 0 && f->kb_vy <= 0 && f->launch_kb <= SIM_KNOCKBACK_TUMBLE) {
        f->kb_vy = 0;  // a weak hit along the floor slides the fighter
    } else {
        f->ground = -1;
        f->fastfall = 0;
    }
    f->launch_kb = 0;
}

static b32 stick_long(i32 x, i32 y) { return (i64)x * x + (i64)y * y >= STICK_FLICK_LEN_SQ; }

void vovurov_sdi(VovurovSimState* f, const VovurovIntent* in) {
    // Counts down before anything else, so a hitlag of 1 reaches 0 and launches in the same call.
    if (f->hitlag > 0) f->hitlag -= 1;
    b32 pending = f->launch_kb != 0;
    if (!pending && f->action != ACTION_GUARD_SET_OFF) return;
    // An age of at most 2 means the stick has just left the dead zone on that axis, so holding it
    // out gives no further nudges.
    if (stick_long(in->x, in->y) && (f->stick_x_age <= 2 || f->stick_y_age <= 2)) {
        i32 ax = stick_axis(in->x), ay = stick_axis(in->y);
        if (f->action == ACTION_GUARD_SET_OFF) {
            vovurov_nudge(f, fx_mul(FX_SHIELD_SDI, SDI_STEPS * ax), 0);
        } else {
            vovurov_nudge(f, SDI_STEPS * ax, SDI_STEPS * ay);
        }
        // One flick, one nudge.
        f->stick_x_age = STICK_AGE_NEUTRAL;
        f->stick_y_age = STICK_AGE_NEUTRAL;
    }
    if (f->hitlag <= 0 && pending) {
        // The last nudge comes from the C-stick if it is far enough out, else from the main stick,
        // up to 3 units per axis. It comes before the launch, which may clear ground and with it
        // the limit to the segment.
        if (stick_long(in->cx, in->cy)) {
            vovurov_nudge(f, ADI_STEPS * stick_axis(in->cx), ADI_STEPS * stick_axis(in->cy));
        } else if (stick_long(in->x, in->y)) {
            vovurov_nudge(f, ADI_STEPS * stick_axis(in->x), ADI_STEPS * stick_axis(in->y));
        }
        vovurov_launch(f, in->x, in->y);
    }
}

// ---------------------------------------------------------------------------
// Clash

static b32 circles_touch(i64 x1, i64 y1, i64 r1, i64 x2, i64 y2, i64 r2) {
    i64 dx = x1 - x2, dy = y1 - y2, r = r1 + r2;
    const i64 lim = (i64)1 << 30;
    if (dx > lim || dx < -lim || dy > lim || dy < -lim) return 0;
    return r * r >= dx * dx + dy * dy;
}

// Strongest active hit box of a that overlaps an active hit box of b; 0 none.
static i32 strongest_clash(const VovurovSimState* a, const VovurovSimState* b) {
    const VovurovMove* ma = move_of(a);
    const VovurovMove* mb = move_of(b);
    i32 na = hitbox_count(ma), nb = hitbox_count(mb);
    i32 best = 0;
    for (i32 i = 0; i < na; i++) {
        const MoveHitbox* ha = &ma->hitboxes[i];
        if (!hitbox_active(ha, a->action_frame) || ha->damage <= best) continue;
        i64 ax = (i64)a->x + (i64)a->facing * ha->x, ay = (i64)a->y + ha->y;
        for (i32 j = 0; j < nb; j++) {
            const MoveHitbox* hb = &mb->hitboxes[j];
            if (!hitbox_active(hb, b->action_frame)) continue;
            i64 bx = (i64)b->x + (i64)b->facing * hb->x, by = (i64)b->y + hb->y;
            if (circles_touch(ax, ay, ha->radius, bx, by, hb->radius)) {
                best = ha->damage;
                break;
            }
        }
    }
    return best;
}

static void rebound(VovurovSimState* f, i32 damage) {
    i32 d = damage >> 16;
    f->move = -1;
    vovurov_set_action(f, ACTION_REBOUND);
    f->lag = (d * 559 + 6589) / 1000;
    f->hitlag = fx_min(d / 3 + 3, 20);
}

void clash_check(VovurovSimState* f1, VovurovSimState* f2, b32 rebound_out[2]) {
    rebound_out[0] = 0;
    rebound_out[1] = 0;
    if (!vovurov_clash_eligible(f1) || !vovurov_clash_eligible(f2)) return;
    // Both strengths are read before either rebound, which sets move to -1 and would leave the
    // second search without a move.
    i32 d1 = strongest_clash(f1, f2);
    i32 d2 = strongest_clash(f2, f1);
    if (d1 < FX_ONE || d2 < FX_ONE) return;
    // The clearly stronger side goes through; close trades bounce both.
    rebound_out[0] = (i64)d1 - d2 < FX(9);
    // At 15 against 6 the gap is exactly 9, so the stronger side continues and the weaker
    // rebounds; at 14 against 6 both rebound.
    rebound_out[1] = (i64)d2 - d1 < FX(9);
    if (rebound_out[0]) rebound(f1, d1);
    if (rebound_out[1]) rebound(f2, d2);
}

// ---------------------------------------------------------------------------
// Grabs

b32 grab_check(VovurovSimState* holder, i32 holder_index, VovurovSimState* victim, i32 victim_index) {
    if (holder->action != ACTION_CATCH || holder->move < 0) return 0;
    if (!vovurov_can_be_hit(victim) || victim->ledge >= 0) return 0;
    const VovurovMove* mv = move_of(holder);
    if (hitbox_count(mv) < 1) return 0;
    const MoveHitbox* box = &mv->hitboxes[0];
    if (!hitbox_active(box, holder->action_frame)) return 0;
    i32 cx = fx_sat((i64)holder->x + (i64)holder->facing * box->x);
    i32 cy = fx_sat((i64)holder->y + box->y);
    if (!body_touches(victim, cx, cy, box->radius)) return 0;

    // From here the two fighters point at each other, and the ways out of the hold below clear
    // both links together.
    holder->grab_partner = victim_index;
    holder->move = MOVE_GRAB;
    holder->vx = 0;
    vovurov_set_action(holder, ACTION_CATCH_WAIT);

    victim->grab_partner = holder_index;
    victim->held_item = 0;
    victim->facing = -holder->facing;
    victim->grab_escape = (victim->damage >> 16) + GRAB_ESCAPE_BASE;
    victim->move = -1;
    victim->stun = 0;
    victim->vx = 0;
    victim->vy = 0;
    victim->kb_vy = 0;
    vovurov_set_action(victim, ACTION_CAPTURE_WAIT);
    return 1;
}

void vovurov_throw_release(VovurovSimState* holder, VovurovSimState* victim, const MoveHitbox* box) {
    victim->damage = add_damage(victim->damage, box->damage);
    // One common weight is used for the victim, so heavy and light fighters are thrown alike.
    i32 k = sim_knockback(victim->damage, box->damage, SIM_THROW_WEIGHT, box->growth, box->base, 0);
    victim->launch_kb = k;
    i32 angle = FX_DEG(box->angle);
    victim->launch_angle = fx_wrap_deg(holder->facing > 0 ? angle : FX_DEG(180) - angle);
    victim->stun = stun_of(k);
    holder->grab_partner = -1;
    victim->grab_partner = -1;
    // Cleared before the launch, so that even a weak downward throw leaves the floor instead of
    // taking the slide branch.
    victim->ground = -1;
    vovurov_set_action(victim, k < SIM_KNOCKBACK_TUMBLE ? ACTION_DAMAGE : ACTION_DAMAGE_FLY);
    vovurov_launch(victim, victim->prev_stick_x, victim->prev_stick_y);
    victim->fastfall = 0;
}

void grab_hold_update(VovurovSimState* holder, VovurovSimState* victim) {
    if (holder->grab_partner < 0) return;
    if (victim->action != ACTION_CAPTURE_WAIT && victim->action != ACTION_THROWN) {
        holder->grab_partner = -1;
        victim->grab_partner = -1;
        return;
    }
    const VovurovPhysics* hp = sim_physics(holder->character);
    const VovurovPhysics* vp = sim_physics(victim->character);
    victim->x = fx_sat((i64)holder->x + (i64)holder->facing * ((i64)vp->radius + hp->radius));
    victim->y = holder->y;
    victim->ground = holder->ground;

    const VovurovMove* mv = holder->move >= 0 ? move_of(holder) : nullptr;
    const MoveHitbox* box = mv != nullptr && hitbox_count(mv) > 0 ? &mv->hitboxes[0] : nullptr;
    switch (holder->action) {
        case ACTION_CATCH_ATTACK:
            // Box time is action_frame + 1 here, so a start of 6 hits at action_frame 5. Equality
            // confines the damage to that one frame.
            if (box != nullptr && (i64)holder->action_frame + 1 == box->start) {
                victim->damage = add_damage(victim->damage, box->damage);
            }
            break;
        case ACTION_THROW:
            if (victim->action != ACTION_THROWN) vovurov_set_action(victim, ACTION_THROWN);
            // At or past the start, so the release does not depend on seeing one exact frame. It
            // clears both links, and the next call returns at the top.
            if (box != nullptr && (i64)holder->action_frame + 1 >= box->start) vovurov_throw_release(holder, victim, box);
            break;
        case ACTION_CATCH_WAIT:
            if (victim->grab_escape <= 0) {
                holder->grab_partner = -1;
                victim->grab_partner = -1;
                victim->vx = holder->facing * FX_GRAB_RELEASE_SPEED;
                vovurov_set_action(victim, ACTION_CAPTURE_CUT);
                holder->move = -1;
                holder->vx = -holder->facing * FX_GRAB_RELEASE_SPEED;
                vovurov_set_action(holder, ACTION_CATCH_CUT);
            }
            break;
        default:
            break;
    }
}
