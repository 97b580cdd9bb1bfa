/*
 * Changes one fighter's state in place with 16.16 fixed-point arithmetic. One group of functions
 * adjusts vx and vy for a tick of friction, drift, gravity or floating. The other puts the fighter
 * into a new action, setting the speeds and flags that go with it and changing state through
 * vovurov_set_action. The two groups meet in the fighter's fields: ground below 0 means airborne,
 * and a fastfall flag set here overrides gravity on later ticks until an entry clears it.
 */
#include "src/vovurov/sim/fighter.h"

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/match_state.h"

// Constants without an exact 16.16 form are rounded to the nearest value.
#define FX_AIR_DODGE_SPEED 203162  // 3.1
#define FX_POINT_9 58982           // 0.9
#define FX_GUARD_BREAK_VY 163840   // 2.5

// ---------------------------------------------------------------------------
// Physics primitives

i32 sim_approach(i32 v, i32 accel, i32 target, i32 friction) {
    if (target == 0) return fx_approach(v, 0, friction);
    if (accel == 0) return v;
    i64 s = accel > 0 ? 1 : -1;
    // While v still points against the push, the full accel is added and no target is applied. The
    // sums use i64 so they cannot overflow before the cast.
    if ((i64)v * s < 0) return (i32)((i64)v + accel);
    i64 over = ((i64)v - target) * s;  // how far v already lies beyond target
    // Excess speed bleeds off by friction instead of snapping down. With target 80 and friction 6,
    // 100 becomes 94, but 84 lands on 80.
    if (over > 0) return over > friction ? (i32)((i64)v - s * friction) : target;
    i64 next = (i64)v + accel;
    return (next - target) * s > 0 ? target : (i32)next;
}

i32 vovurov_friction_amount(const VovurovSimState* f, const VovurovPhysics* phys) {
    return fx_abs(f->vx) > phys->walk_max ? phys->friction * 2 : phys->friction;
}

void vovurov_ground_friction(VovurovSimState* f, const VovurovPhysics* phys) {
    f->vx = fx_approach(f->vx, 0, vovurov_friction_amount(f, phys));
}

void vovurov_plain_friction(VovurovSimState* f, const VovurovPhysics* phys) {
    f->vx = fx_approach(f->vx, 0, phys->friction);
}

void vovurov_air_drift(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in, i32 scale) {
    i32 a = stick_axis(in->x);
    i32 accel = fx_mul(scale, fx_mul(a, phys->air_accel) + fx_sign(a) * phys->air_accel_base);
    // The target scales with the stick, and a target of 0 makes sim_approach apply air_friction
    // alone, so a scale of 0 means no control.
    i32 target = fx_mul(scale, fx_mul(a, phys->air_max));
    f->vx = sim_approach(f->vx, accel, target, phys->air_friction);
}

void vovurov_gravity(VovurovSimState* f, const VovurovPhysics* phys) {
    // The floor also pulls back a faster fall: at -3.0 with max_fall 2.8, the next value is -2.8.
    f->vy = fx_max(f->vy - phys->gravity, -phys->max_fall);
}

void vovurov_fall(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (f->fastfall) {
        f->vy = -phys->fastfall_speed;
    } else if (f->vy < 0 && in->down_tap) {
        f->fastfall = 1;
        f->vy = -phys->fastfall_speed;
    } else {
        vovurov_gravity(f, phys);
    }
}

void vovurov_fall_keep_fastfall(VovurovSimState* f, const VovurovPhysics* phys) {
    if (f->fastfall) {
        f->vy = -phys->fastfall_speed;
    } else {
        vovurov_gravity(f, phys);
    }
}

void vovurov_run_accel(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    i32 a = stick_axis(in->x);
    f->vx = sim_approach(f->vx, fx_mul(a, phys->run_accel) + fx_sign(a) * phys->run_accel_base,
                         fx_mul(a, phys->run_max), phys->friction);
}

b32 vovurov_float(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (phys->float_frames <= 0 || f->fastfall || f->float_ticks >= phys->float_frames) return 0;
    if (vovurov_float_held(in)) {
        // A float can begin only when the fighter has stopped rising; after that float_ticks keeps
        // it going.
        if (f->float_ticks > 0 || f->vy <= 0) {
            f->vy = 0;
            f->float_ticks += 1;
            return 1;
        }
    } else if (f->float_ticks > 0) {
        // Letting go spends the whole allowance, so holding again cannot resume the float until
        // float_ticks is reset.
        f->float_ticks = phys->float_frames;
    }
    return 0;
}

i32 vovurov_shield_strength(i32 buttons, i32 trigger) {
    if (buttons & VOVUROV_BUTTONS_SHIELD) return FX_ONE;
    // Depth 42 gives 0, 91 gives 49/98 = 0.5, and 140 or more gives 1.0.
    return fx_clamp(fx_div((trigger << 16) - FX(42), FX(98)), 0, FX_ONE);
}

// ---------------------------------------------------------------------------
// Single-state entries

void vovurov_set_action(VovurovSimState* f, i32 action) {
    f->action = action;
    f->action_frame = -1;
    f->turn_to = 0;
}

void vovurov_enter_fall(VovurovSimState* f, const VovurovPhysics* phys) {
    f->vx = fx_clamp(f->vx, -phys->air_max, phys->air_max);
    vovurov_set_action(f, ACTION_FALL);
}

void vovurov_enter_turn(VovurovSimState* f, i32 facing, i32 turn_to) {
    f->facing = facing;
    vovurov_set_action(f, ACTION_TURN);
    // Must follow vovurov_set_action, which clears turn_to.
    f->turn_to = turn_to;
}

void vovurov_enter_dash(VovurovSimState* f, const VovurovPhysics* phys) {
    i32 old = f->vx;
    f->vx = f->facing * phys->dash_speed;
    // Opposing speed is subtracted from the dash: dash_speed 2.0 to the right from -0.5 starts at
    // 1.5.
    if ((i64)old * f->facing < 0) f->vx += old;
    vovurov_set_action(f, ACTION_DASH);
}

void vovurov_enter_knee_bend(VovurovSimState* f, b32 from_stick) {
    // Cleared so that vovurov_take_off does not read the choice of an earlier squat.
    f->short_hop = 0;
    f->jump_from_stick = from_stick ? 1 : 0;
    vovurov_set_action(f, ACTION_KNEE_BEND);
}

void vovurov_take_off(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    i32 vx = fx_mul(f->vx, phys->jump_momentum) + fx_mul(stick_axis(in->x), phys->jump_h);
    f->vx = fx_clamp(vx, -phys->jump_max_h, phys->jump_max_h);
    f->vy = f->short_hop ? phys->short_hop_speed : phys->full_hop_speed;
    f->jumps_used = 1;
    f->fastfall = 0;
    f->ground = -1;
    vovurov_set_action(f, ACTION_JUMP);
}

void vovurov_air_jump(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    // No limit is checked here; the caller decides whether a jump is left.
    f->jumps_used += 1;
    f->vy = fx_mul(phys->full_hop_speed, phys->air_jump_mult);
    f->fastfall = 0;
    f->vx = fx_mul(stick_axis(in->x), phys->air_jump_h);
    if (stick_out(in->x)) f->facing = fx_sign(in->x);
    vovurov_set_action(f, ACTION_JUMP_AERIAL);
    // Drift and gravity already act on the jump's first tick, so vy ends below the launch speed.
    vovurov_air_drift(f, phys, in, FX_ONE);
    vovurov_gravity(f, phys);
}

void vovurov_air_dodge(VovurovSimState* f, i32 x, i32 y) {
    f->vx = 0;
    f->vy = 0;
    if (stick_out(x) || stick_out(y)) {
        // The stick is normalised, so its tilt sets only the direction. For (30, 40) the length is
        // 50, the fractions are 0.6 and 0.8, and at 3.1 * 0.9 = 2.79 the speeds are about 1.67 and
        // 2.23.
        i32 m = fx_sqrt_wide(((i64)x * x + (i64)y * y) << 16);
        f->vx = fx_mul(fx_mul(fx_div(x << 16, m), FX_AIR_DODGE_SPEED), FX_POINT_9);
        f->vy = fx_mul(fx_mul(fx_div(y << 16, m), FX_AIR_DODGE_SPEED), FX_POINT_9);
    }
    f->fastfall = 0;
    vovurov_set_action(f, ACTION_ESCAPE_AIR);
}

void vovurov_begin_move(VovurovSimState* f, i32 move) {
    f->move = move;
    f->move_air = f->ground < 0 ? 1 : 0;
    f->hit_mask = 0;
    f->charge = 0;
}

// Unlike vovurov_start_special, this leaves fastfall alone, so an aerial attack can carry on a
// fast fall.
void vovurov_start_attack(VovurovSimState* f, i32 move) {
    vovurov_begin_move(f, move);
    if (move == MOVE_GRAB || move == MOVE_DASH_GRAB) {
        vovurov_set_action(f, ACTION_CATCH);
    } else if (move >= MOVE_NAIR && move <= MOVE_DAIR) {
        vovurov_set_action(f, ACTION_ATTACK_AIR);
    } else {
        vovurov_set_action(f, ACTION_ATTACK);
    }
}

void vovurov_start_special(VovurovSimState* f, i32 move) {
    vovurov_begin_move(f, move);
    // An airborne combo special stops a fall but keeps a rise: -1.5 becomes 0, 2.0 stays. The move
    // is stored first because sim_hit_data is given only the fighter.
    if (f->ground < 0 && sim_hit_data(f)->kind == SPECIAL_KIND_COMBO) f->vy = fx_max(f->vy, 0);
    f->fastfall = 0;
    vovurov_set_action(f, f->ground < 0 ? ACTION_SPECIAL_AIR : ACTION_SPECIAL);
}

void vovurov_enter_guard_break(VovurovSimState* f) {
    f->shield = FX(30);
    f->ground = -1;
    // The same count as after a take-off and one air jump.
    f->jumps_used = 2;
    f->fastfall = 0;
    f->vy = FX_GUARD_BREAK_VY;
    f->vx = 0;
    f->stun = 0;
    vovurov_set_action(f, ACTION_GUARD_BREAK);
}
