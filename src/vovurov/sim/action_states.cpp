/*
 * Turns raw controller input into a per-tick intent, then advances a fighter's current action by
 * one tick from that intent. The intent reader compares the input with the previous values kept in
 * the sim state and then overwrites them, so it has to run once per tick before the action update.
 * The update picks one handler from the action number. Handlers try the shared checks in priority
 * order, and a nonzero result means the action has already changed, so the handler must return
 * without applying its own motion. When no check fires, the handler applies friction, drift or a
 * fixed path and moves on once the action frame reaches its limit.
 */
#include "src/vovurov/sim/action_states.h"

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/specials.h"
#include "src/vovurov/sim/stages.h"

// Constants without an exact 16.16 form are rounded to the nearest value.
#define FX_POINT_9 58982              // 0.9
#define FX_CLIFF_JUMP_VY 144179       // 2.2
// The sign points the jump back over the stage: with outward 1 the fighter leaves the ledge at
// about -0.8 sideways, with outward -1 at about +0.8.
#define FX_CLIFF_JUMP_VX -52429       // -0.8, times the ledge's outward direction
// Negative because the roll travels against the facing. act_down_wait relies on this by setting
// the facing opposite to the stick before the roll starts.
#define FX_PASSIVE_ROLL_SPEED -70577  // about -1.077, times the facing
// Speed along the old facing at or below which a running turn may flip the facing.
#define FX_RUN_TURN_HOLD 655          // 0.01
#define FX_ITEM_THROW_UP 196608       // 3.0
#define FX_ITEM_THROW_UP_SOFT 157286  // 2.4
#define FX_ITEM_THROW_STRONG 183501    // 2.8
#define FX_ITEM_THROW_SIDE 131072     // 2.0
#define FX_ITEM_THROW_SIDE_VY 58982   // 0.9
#define FX_ITEM_DROP_VX 26214         // 0.4
#define FX_ITEM_DROP_VY 78643         // 1.2

// Serves both as the age of a centred stick and as the cap for a held one. The freshness tests
// accept ages of 3 at the highest, so both cases fail them.
#define STICK_AGE_NEUTRAL 254

// Indexed directly by action number, so the order here must match the action constants. An entry
// out of place would give wrong names without any error.
static const char* ACTION_NAMES[ACTION_COUNT] = {
    "WAIT", "WALK", "TURN", "DASH", "RUN", "RUN_BRAKE", "RUN_TURN", "SQUAT", "SQUAT_WAIT", "SQUAT_RV",
    "KNEE_BEND", "JUMP", "JUMP_AERIAL", "FALL", "FALL_SPECIAL", "LANDING", "LANDING_SPECIAL", "ESCAPE_AIR",
    "PASS", "GUARD_ON", "GUARD", "GUARD_OFF", "GUARD_BREAK", "DIZZY", "ESCAPE", "ESCAPE_F", "ESCAPE_B",
    "CLIFF_CATCH", "CLIFF_WAIT", "CLIFF_CLIMB", "CLIFF_ESCAPE", "CLIFF_JUMP", "DEAD", "REBIRTH", "ATTACK",
    "ATTACK_AIR", "GUARD_SET_OFF", "DAMAGE", "DAMAGE_FLY", "DAMAGE_FALL", "DOWN_BOUND", "DOWN_WAIT",
    "DOWN_STAND", "PASSIVE", "PASSIVE_ROLL", "CATCH", "CATCH_WAIT", "CATCH_ATTACK", "THROW", "CATCH_CUT",
    "CAPTURE_WAIT", "CAPTURE_CUT", "THROWN", "SPECIAL", "SPECIAL_AIR", "REBOUND", "CLIFF_ATTACK",
    "DOWN_ATTACK",
};

// Out-of-range numbers, negative ones included, give "?" instead of reading outside the table.
const char* sim_action_name(i32 action) {
    if (action < 0 || action >= ACTION_COUNT) return "?";
    return ACTION_NAMES[action];
}

// ---------------------------------------------------------------------------
// Intent

// A previous axis value of the opposite sign counts as 0.
static i32 same_side(i32 prev, i32 now) { return (i64)prev * now < 0 ? 0 : prev; }

// Counts ticks since the stick left the centre on its present side. The first tick out is age 0,
// and each further tick on that side adds 1 up to the cap. Crossing straight from one side to the
// other restarts at 0, so a fast reversal counts as a fresh motion.
static i32 next_age(i32 now, i32 prev, i32 prev_age) {
    if (!stick_out(now)) return STICK_AGE_NEUTRAL;
    if (stick_out(prev) && (i64)prev * now > 0) return prev_age >= STICK_AGE_NEUTRAL ? STICK_AGE_NEUTRAL : prev_age + 1;
    return 0;
}

// Derives presses, flicks and freshness by comparing this tick with the previous values in the
// state, then stores the current values for the next call. A second call in the same tick would
// find no new presses, since the stored input would already equal the current one.
void vovurov_read_intent(VovurovIntent* out, VovurovSimState* f, const VovurovInput* input) {
    VovurovIntent in = {};
    in.x = input->stick_x;
    in.y = input->stick_y;
    in.cx = input->cstick_x;
    in.cy = input->cstick_y;
    in.buttons = input->buttons;
    in.trigger = input->trigger;

    // Both ages are worked out before the previous stick values are overwritten below, because
    // they depend on them.
    i32 x_age = next_age(in.x, f->prev_stick_x, f->stick_x_age);
    i32 y_age = next_age(in.y, f->prev_stick_y, f->stick_y_age);
    i32 px = same_side(f->prev_stick_x, in.x);
    i32 py = same_side(f->prev_stick_y, in.y);
    i32 ax = fx_abs(in.x);

    // A flick must cross the threshold this tick and do so soon after leaving the centre. Stick
    // values 0, 30, 70 give ages 254, 0, 1 and a dash flick at 70; values 0, 30, 40, 50, 70 reach
    // 70 at age 3 and give none.
    in.dash_flick = ax >= 64 && fx_abs(px) < 64 && x_age <= 2;
    // Tap jump needs a higher stick than the up flick, 53 against 45. Standing states use the tap,
    // while dash and run use the flick and so accept a lighter push.
    in.tap_jump = in.y >= 53 && py <= 52 && y_age <= 3;
    in.up_flick = in.y >= 45 && py <= 44 && y_age <= 3;
    in.down_flick = in.y <= -53 && py >= -52 && y_age <= 2;
    // Unlike the flick above, this has no crossing test, so it stays true on following ticks while
    // the stick is held down and its age is still at most 2. The quick and strong flags work the
    // same way.
    in.down_tap = in.y <= -52 && y_age <= 2;
    in.side_quick = ax >= 56 && x_age <= 2;
    in.down_quick = in.y <= -56 && y_age <= 2;

    // The pause bit is the front end's; it never counts as a press here.
    i32 pressed = in.buttons & ~f->prev_buttons & 0x7F;
    in.jump_press = (pressed & VOVUROV_BUTTONS_JUMP) != 0;
    in.jump_held = (in.buttons & VOVUROV_BUTTONS_JUMP) != 0;
    in.shield_button_press = (pressed & VOVUROV_BUTTONS_SHIELD) != 0;
    // An analog press is the trigger crossing the threshold upward. The button-only flag is kept
    // apart because the air dodge accepts just the button.
    in.shield_press = in.shield_button_press || (in.trigger >= VOVUROV_TRIGGER_SHIELD && f->prev_trigger < VOVUROV_TRIGGER_SHIELD);
    in.shield_held = (in.buttons & VOVUROV_BUTTONS_SHIELD) != 0 || in.trigger >= VOVUROV_TRIGGER_SHIELD;
    in.attack_press = (pressed & VOVUROV_BUTTON_ATTACK) != 0;
    in.attack_held = (in.buttons & VOVUROV_BUTTON_ATTACK) != 0;
    in.strong_x = ax >= 64 && x_age <= 2;
    in.strong_up = in.y >= 53 && y_age <= 2;
    in.strong_down = in.y <= -53 && y_age <= 2;

    i32 acx = fx_abs(in.cx), acy = fx_abs(in.cy);
    // The C-stick fires once when an axis newly reaches 64, and that axis must drop below 64
    // before it can fire again. At most one axis is reported per tick: with both newly out,
    // horizontal wins when it is at least as large as vertical.
    if (acx >= 64 && fx_abs(f->prev_cstick_x) < 64 && acx >= acy) {
        in.cstick_x = fx_sign(in.cx);
    } else if (acy >= 64 && fx_abs(f->prev_cstick_y) < 64) {
        in.cstick_y = fx_sign(in.cy);
    }
    in.grab_press = (pressed & VOVUROV_BUTTON_GRAB) != 0;
    in.special_press = (pressed & VOVUROV_BUTTON_SPECIAL) != 0;
    in.special_held = (in.buttons & VOVUROV_BUTTON_SPECIAL) != 0;
    // A dash flick counts as a press too, so flicking the stick helps in shaking off dizziness or
    // a grab.
    in.any_press = pressed != 0 || in.dash_flick;

    f->prev_stick_x = in.x;
    f->prev_stick_y = in.y;
    f->stick_x_age = x_age;
    f->stick_y_age = y_age;
    f->prev_buttons = in.buttons;
    f->prev_trigger = in.trigger;
    f->prev_cstick_x = in.cx;
    f->prev_cstick_y = in.cy;
    *out = in;
}

// PASS: drop through the pass-through platform stood on.
static void enter_pass(VovurovSimState* f) {
    // The platform index has to be saved before the ground is cleared on the next line, or the
    // record of which platform to ignore would be lost.
    f->drop_platform = f->ground;
    f->ground = -1;
    // Leaving the ground this way uses up the first jump, so only the later ones remain in the
    // air.
    f->jumps_used = 1;
    f->vy = 0;
    vovurov_set_action(f, ACTION_PASS);
}

// The index is checked against the current stage's segment count, so a ground index beyond the
// list counts as solid instead of reading outside it.
static b32 on_pass_through(const VovurovSimState* f) {
    if (f->ground < 0) return 0;
    i32 count = 0;
    const GroundSegment* segs = sim_stage_segments(f->stage, &count);
    return f->ground < count && segs[f->ground].pass_through != 0;
}

// ---------------------------------------------------------------------------
// Shared checks

b32 try_item_throw(VovurovSimState* f, const VovurovIntent* in) {
    // With an item in hand, attack, grab and C-stick presses all become throws. Callers therefore
    // run this check before their own attacks and grabs, and with empty hands it changes nothing.
    if (f->held_item == 0) return 0;
    if (!in->attack_press && !in->grab_press && in->cstick_x == 0 && in->cstick_y == 0) return 0;
    b32 grounded = f->ground >= 0;
    i32 side = 0;        // sideways throw toward this direction
    b32 down = 0;
    b32 strong = 0;
    // The C-stick decides before the main stick. Each branch either writes the throw vector at
    // once or sets side or down, which the block after the chain turns into a vector.
    if (in->cstick_y > 0) {
        f->dir_x = 0;
        f->dir_y = FX_ITEM_THROW_UP;
    } else if (in->cstick_x != 0) {
        side = in->cstick_x;
        strong = 1;
    } else if (in->cstick_y < 0) {
        down = 1;
        // Sideways wins ties and is also the fallback for a weak vertical push. A centred stick
        // throws along the facing, while x 10 and y -60 falls through to the downward case.
        strong = 1;
    } else if (fx_abs(in->x) >= fx_abs(in->y) || fx_abs(in->y) < 23) {
        side = !stick_out(in->x) ? f->facing : fx_sign(in->x);
        strong = in->strong_x;
    } else if (in->y > 0) {
        f->dir_x = 0;
        f->dir_y = in->strong_up ? FX_ITEM_THROW_UP : FX_ITEM_THROW_UP_SOFT;
    } else {
        down = 1;
        strong = in->strong_down;
    }
    if (side != 0) {
        f->dir_x = side * (strong ? FX_ITEM_THROW_STRONG : FX_ITEM_THROW_SIDE);
        f->dir_y = FX_ITEM_THROW_SIDE_VY;
        // Only a grounded throw turns the fighter. In the air the item can go backward while the
        // facing stays as it was.
        if (grounded) f->facing = side;
    } else if (down) {
        // On the ground a downward throw becomes a small toss forward and up, and strength makes
        // no difference. In the air it goes straight down at 2.0, or 2.8 when strong.
        if (grounded) {
            f->dir_x = f->facing * FX_ITEM_DROP_VX;
            f->dir_y = FX_ITEM_DROP_VY;
        } else {
            f->dir_x = 0;
            f->dir_y = strong ? -FX_ITEM_THROW_STRONG : -FX_ITEM_THROW_SIDE;
        }
    }
    vovurov_begin_move(f, MOVE_ITEM_THROW);
    f->fastfall = 0;
    vovurov_set_action(f, grounded ? ACTION_SPECIAL : ACTION_SPECIAL_AIR);
    return 1;
}

// Chooses the special from the larger stick axis, with 44 as the least tilt that counts. For
// example, x 60 y 50 gives side, x 50 y 60 gives up, and x 30 y 40 gives neutral because neither
// axis reaches 44.
b32 try_special(VovurovSimState* f, const VovurovIntent* in) {
    if (!in->special_press) return 0;
    i32 ax = fx_abs(in->x), ay = fx_abs(in->y);
    i32 move;
    b32 side = 0;
    if (ax >= ay || ay <= 43) {
        side = ax >= 44;
        move = side ? MOVE_SIDE_SPECIAL : MOVE_NEUTRAL_SPECIAL;
    } else {
        move = in->y > 43 ? MOVE_UP_SPECIAL : MOVE_DOWN_SPECIAL;
    }
    // The move's kind is looked up on a copy of the state, so a refusal leaves the real move and
    // facing untouched. The result is then 0, and the caller goes on to its remaining checks.
    if (f->held_item != 0) {
        // Pulling an item is refused while one is held.
        VovurovSimState probe = *f;
        probe.move = move;
        probe.move_air = f->ground < 0 ? 1 : 0;
        if (sim_hit_data(&probe)->kind == SPECIAL_KIND_ITEM_PULL) return 0;
    }
    // The turn comes after the refusal test and before the special starts, so the move begins with
    // its new facing.
    if (side) f->facing = fx_sign(in->x);
    vovurov_start_special(f, move);
    return 1;
}

// A C-stick direction gives a strong attack even while running. For the attack button, running is
// tested after the upward strong but before the side and down ones, so from a dash those two
// become the dash attack.
b32 try_ground_attack(VovurovSimState* f, const VovurovIntent* in, b32 running) {
    if (try_item_throw(f, in)) return 1;
    i32 move = -1;
    if (in->cstick_x != 0) {
        f->facing = in->cstick_x;
        move = MOVE_FSTRONG;
    } else if (in->cstick_y != 0) {
        move = in->cstick_y > 0 ? MOVE_USTRONG : MOVE_DSTRONG;
    } else if (in->attack_press) {
        i32 ax = fx_abs(in->x), ay = fx_abs(in->y);
        if (in->strong_up) {
            move = MOVE_USTRONG;
        } else if (running) {
            move = MOVE_DASH_ATTACK;
        } else if (in->strong_x) {
            f->facing = fx_sign(in->x);
            move = MOVE_FSTRONG;
        } else if (in->strong_down) {
            // The tilts are reached only when the stick was not moved quickly. With |y| below 23,
            // |x| of 23 or more gives the side tilt and anything less gives the jab. Otherwise the
            // larger axis decides, and a tie goes to the side.
            move = MOVE_DSTRONG;
        } else if (ay < 23) {
            move = ax > 22 ? MOVE_FTILT : MOVE_JAB;
        } else if (ax < ay) {
            move = in->y > 0 ? MOVE_UTILT : MOVE_DTILT;
        } else {
            move = MOVE_FTILT;
        }
    }
    if (move < 0) return 0;
    vovurov_start_attack(f, move);
    return 1;
}

// The facing is never changed here, so a sideways input against it selects the back aerial. With
// the attack button a diagonal of equal axes counts as horizontal, and an axis inside the dead
// zone gives the neutral aerial.
b32 try_aerial(VovurovSimState* f, const VovurovIntent* in) {
    if (try_item_throw(f, in)) return 1;
    i32 move = -1;
    if (in->cstick_y != 0) {
        move = in->cstick_y > 0 ? MOVE_UAIR : MOVE_DAIR;
    } else if (in->cstick_x != 0) {
        move = in->cstick_x == f->facing ? MOVE_FAIR : MOVE_BAIR;
    } else if (in->attack_press) {
        if (fx_abs(in->x) >= fx_abs(in->y)) {
            if (!stick_out(in->x)) {
                move = MOVE_NAIR;
            } else {
                move = fx_sign(in->x) == f->facing ? MOVE_FAIR : MOVE_BAIR;
            }
        } else if (!stick_out(in->y)) {
            move = MOVE_NAIR;
        } else {
            move = in->y > 0 ? MOVE_UAIR : MOVE_DAIR;
        }
    }
    if (move < 0) return 0;
    vovurov_start_attack(f, move);
    return 1;
}

b32 try_grab(VovurovSimState* f, const VovurovIntent* in, b32 running) {
    if (try_item_throw(f, in)) return 1;
    // Attack pressed while shield is held is a grab. Callers place this check before plain
    // attacks, which would otherwise take the same press.
    if (in->grab_press || (in->attack_press && in->shield_held)) {
        vovurov_start_attack(f, running ? MOVE_DASH_GRAB : MOVE_GRAB);
        return 1;
    }
    return 0;
}

// Fixed priority for acting in the air: special, item throw, aerial, jump, dodge. If special and
// attack are pressed together, the special wins unless it is refused.
b32 try_air_action(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_special(f, in)) return 1;
    if (try_item_throw(f, in)) return 1;
    if (in->cstick_x != 0 || in->cstick_y != 0 || in->attack_press) {
        if (try_aerial(f, in)) return 1;
    }
    // A jump needs one left. With two jumps and one already used a single air jump remains; once
    // the count reaches the fighter's limit the press falls through to the dodge check.
    if ((in->jump_press || in->tap_jump) && f->jumps_used < phys->jumps) {
        vovurov_air_jump(f, phys, in);
        return 1;
    }
    // Only the shield button starts an air dodge, not the analog trigger. Tumbling after a hit
    // excludes it, although that state shares the other air actions.
    if (in->shield_button_press && f->action != ACTION_DAMAGE_FALL) {
        vovurov_air_dodge(f, in->x, in->y);
        return 1;
    }
    return 0;
}

// Common choices of a standing or crouching fighter, strongest claim first. A nonzero result means
// the action or facing setup has been handed to something else. The walk flag is 0 from the crouch
// states, so a forward tilt there does not start a walk by itself.
b32 ground_actions(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in, b32 walk) {
    if (try_item_throw(f, in)) return 1;
    if (in->grab_press || (in->attack_press && in->shield_held)) {
        vovurov_start_attack(f, MOVE_GRAB);
        return 1;
    }
    if (try_special(f, in)) return 1;
    if (try_ground_attack(f, in, 0)) return 1;
    if (in->jump_press || in->tap_jump) {
        // The second argument is nonzero when only the stick asked for the jump. A button press
        // takes precedence, since jump_released later watches whichever input the jump came from.
        vovurov_enter_knee_bend(f, !in->jump_press);
        return 1;
    }
    // Tests the held state, not a fresh press, so a shield input kept down through an earlier
    // action raises the guard as soon as these checks run again.
    if (in->shield_held) {
        vovurov_set_action(f, ACTION_GUARD_ON);
        return 1;
    }
    if (in->dash_flick) {
        i32 dir = fx_sign(in->x);
        // A flick along the facing dashes at once. Against it the fighter starts a quick turn, and
        // act_turn can turn that into a dash if the stick is still far enough out.
        if (dir == f->facing) {
            vovurov_enter_dash(f, phys);
        } else {
            vovurov_enter_turn(f, dir, 0);
        }
        return 1;
    }
    if (in->y < -54) {
        // Dropping through needs a fresh flick. A stick already held down only crouches, so a
        // fighter holding down on a platform does not fall through it.
        if (in->down_flick && on_pass_through(f)) {
            enter_pass(f);
            return 1;
        }
        // Without this, a held crouch would restart on each tick and never reach its waiting
        // state. Returning 0 tells act_squat that nothing interrupted it.
        if (f->action == ACTION_SQUAT || f->action == ACTION_SQUAT_WAIT) return 0;
        vovurov_set_action(f, ACTION_SQUAT);
        return 1;
    }
    if (stick_out(in->x) && fx_sign(in->x) != f->facing) {
        // The slow turn keeps the old facing for now and passes the new side as the later
        // direction, which act_turn applies near the end of the character's turn time.
        vovurov_enter_turn(f, f->facing, fx_sign(in->x));
        return 1;
    }
    if (walk && stick_out(in->x) && f->action != ACTION_WALK) {
        vovurov_set_action(f, ACTION_WALK);
        return 1;
    }
    return 0;
}

// Jump from standing states: the button or a tap of the stick.
static b32 try_jump(VovurovSimState* f, const VovurovIntent* in) {
    if (!in->jump_press && !in->tap_jump) return 0;
    vovurov_enter_knee_bend(f, !in->jump_press);
    return 1;
}

// Jump from a dash or a run: the button or an up flick.
static b32 try_run_jump(VovurovSimState* f, const VovurovIntent* in) {
    if (!in->jump_press && !in->up_flick) return 0;
    vovurov_enter_knee_bend(f, !in->jump_press);
    return 1;
}

static b32 try_guard(VovurovSimState* f, const VovurovIntent* in) {
    if (!in->shield_held) return 0;
    vovurov_set_action(f, ACTION_GUARD_ON);
    return 1;
}

// Whether the jump of the current squat or rise has been let go.
static b32 jump_released(const VovurovSimState* f, const VovurovIntent* in) {
    return f->jump_from_stick ? in->y < 24 : !in->jump_held;
}

static const VovurovMove* current_move(const VovurovSimState* f) {
    return sim_move_get(f->character, f->move, f->move_air);
}

// Returns null when no ledge is held or the index is outside the two a stage has. Callers treat
// null as having lost the ledge and let the fighter fall.
static const StageLedge* held_ledge(const VovurovSimState* f) {
    if (f->ledge < 0 || f->ledge > 1) return nullptr;
    return &sim_fighter_stage(f)->ledges[f->ledge];
}

// ---------------------------------------------------------------------------
// State handlers

static void common_air_tick(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_air_drift(f, phys, in, FX_ONE);
    if (!vovurov_float(f, phys, in)) vovurov_fall(f, phys, in);
    b32 rising = f->action == ACTION_JUMP || f->action == ACTION_JUMP_AERIAL;
    if ((rising && f->vy < 0) || (f->action == ACTION_PASS && f->action_frame > 2)) vovurov_enter_fall(f, phys);
}

static void act_wait(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (ground_actions(f, phys, in, 1)) return;
    vovurov_ground_friction(f, phys);
}

static void act_walk(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (ground_actions(f, phys, in, 1)) return;
    if (!stick_out(in->x)) {
        vovurov_set_action(f, ACTION_WAIT);
        return;
    }
    i32 a = stick_axis(in->x);
    // Acceleration is a part that grows with the tilt plus a fixed part, and the target speed also
    // scales with the tilt. ground_actions has already turned away a stick held against the
    // facing, so the axis here points along it.
    f->vx = sim_approach(f->vx, fx_mul(a, phys->walk_accel) + fx_sign(a) * phys->walk_accel_base,
                         fx_mul(a, phys->walk_max), phys->friction);
}

static void act_turn(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_special(f, in) || try_ground_attack(f, in, 0) || try_jump(f, in) || try_guard(f, in)) return;
    if (f->turn_to != 0) {
        // A slow turn flips the facing two frames before the turn time is up: with turn_frames 6,
        // at action frame 4. Attacks tested earlier in the same tick still use the old facing.
        if (f->action_frame + 2 >= phys->turn_frames) f->facing = f->turn_to;
    } else if (f->action_frame == 0 && f->facing * in->x > 63) {
        vovurov_enter_dash(f, phys);
        return;
    }
    vovurov_ground_friction(f, phys);
    if (f->action_frame >= 10) {
        b32 along = f->facing > 0 ? in->x >= 23 : in->x <= -23;
        vovurov_set_action(f, along ? ACTION_WALK : ACTION_WAIT);
    }
}

static void act_dash(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_grab(f, in, 1) || try_special(f, in) || try_ground_attack(f, in, 1) || try_run_jump(f, in) ||
        try_guard(f, in))
        return;
    // A flick back during the dash starts another quick turn, so dashes can be reversed repeatedly
    // without passing through a run.
    if (in->dash_flick && fx_sign(in->x) == -f->facing) {
        vovurov_enter_turn(f, -f->facing, 0);
        return;
    }
    vovurov_run_accel(f, phys, in);
    // The run test comes before the dash's end, so a stick held at 50 or more enters the run even
    // on the last frame. With run_after 12 this is possible from action frame 10; with a lighter
    // tilt the dash plays out and stops.
    if (f->action_frame + 2 >= phys->run_after && f->facing * in->x >= 50) {
        vovurov_set_action(f, ACTION_RUN);
    } else if (f->action_frame >= phys->dash_frames - 1) {
        vovurov_set_action(f, ACTION_WAIT);
    }
}

static void act_run(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_grab(f, in, 1) || try_special(f, in)) return;
    // Unlike in a dash, the attack button here gives the dash attack even with the stick flicked
    // up.
    if (in->attack_press) {
        vovurov_start_attack(f, MOVE_DASH_ATTACK);
        return;
    }
    if (try_run_jump(f, in) || try_guard(f, in)) return;
    i32 along = f->facing * in->x;
    // The stick is measured along the facing: below -29 turns around, above 49 keeps running, and
    // -29 to 49 brakes.
    if (along < -29) {
        i32 turn_to = -f->facing;
        vovurov_set_action(f, ACTION_RUN_TURN);
        // Written after the change of action, so the direction stands whatever fields that change
        // resets.
        f->turn_to = turn_to;
    } else if (along > 49) {
        vovurov_run_accel(f, phys, in);
    } else {
        vovurov_set_action(f, ACTION_RUN_BRAKE);
    }
}

static void act_run_brake(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_jump(f, in) || try_guard(f, in)) return;
    vovurov_plain_friction(f, phys);
    if (f->action_frame >= phys->brake_frames - 1) vovurov_set_action(f, ACTION_WAIT);
}

static void act_run_turn(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_jump(f, in) || try_guard(f, in)) return;
    vovurov_run_accel(f, phys, in);
    if (f->turn_to != 0) {
        // While the fighter still slides along the old facing, the frame is stepped back to keep
        // the animation waiting. Once that speed is 0.01 or less, the facing flips and the count
        // runs on to frame 19.
        if ((i64)f->facing * f->vx > FX_RUN_TURN_HOLD) {
            f->action_frame -= 1;  // held until the old momentum is spent
        } else {
            f->facing = f->turn_to;
            f->turn_to = 0;
        }
    }
    if (f->action_frame >= 19) vovurov_set_action(f, f->facing * in->x >= 50 ? ACTION_RUN : ACTION_WAIT);
}

static void act_squat(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_ground_friction(f, phys);
    // Still holding down keeps the crouch, and ACTION_SQUAT alone advances to the waiting form, so
    // the waiting form is not restarted. Releasing down first offers the ground actions and only
    // then starts to stand up.
    if (in->y < -54) {
        if (ground_actions(f, phys, in, 0)) return;
        if (f->action == ACTION_SQUAT && f->action_frame > 4) vovurov_set_action(f, ACTION_SQUAT_WAIT);
    } else if (!ground_actions(f, phys, in, 0)) {
        vovurov_set_action(f, ACTION_SQUAT_RV);
    }
}

static void act_squat_rv(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (ground_actions(f, phys, in, 1)) return;
    vovurov_ground_friction(f, phys);
    if (f->action_frame > 4) vovurov_set_action(f, ACTION_WAIT);
}

static void act_knee_bend(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_ground_friction(f, phys);
    // Letting go before the last frame of the squat marks a short hop. With jumpsquat 4, releases
    // on action frames 0 to 2 count here; act_jump still accepts one shortly after take-off.
    if (f->action_frame < phys->jumpsquat - 1 && jump_released(f, in)) f->short_hop = 1;
    if (try_grab(f, in, 0)) return;
    // Only the height of the stick matters here, so x 80 with y 50 gives the up special, where
    // try_special would give the side special.
    if (in->special_press && in->y >= 44) {
        vovurov_start_special(f, MOVE_UP_SPECIAL);
        return;
    }
    if (in->special_press && in->y < -43) {
        VovurovSimState probe = *f;
        probe.move = MOVE_DOWN_SPECIAL;
        probe.move_air = 0;
        // Of the down specials only a reflector may interrupt the squat, so the kind is read from
        // a copy of the state first. Other kinds leave the jump running.
        if (sim_hit_data(&probe)->kind == SPECIAL_KIND_REFLECTOR) {
            vovurov_start_special(f, MOVE_DOWN_SPECIAL);
            return;
        }
    }
    if (in->cstick_y > 0 || (in->attack_press && in->strong_up)) {
        vovurov_start_attack(f, MOVE_USTRONG);
        return;
    }
    if (f->action_frame >= phys->jumpsquat - 1) vovurov_take_off(f, phys, in);
}

static void act_jump(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (f->action_frame < 4 && !f->short_hop && jump_released(f, in)) {
        f->short_hop = 1;
        // A late release cuts the speed to what a short hop would have by now: at frame 2, the
        // short hop speed less twice the gravity. Taking the minimum keeps the cut from ever
        // speeding the fighter up.
        f->vy = fx_min(f->vy, phys->short_hop_speed - f->action_frame * phys->gravity);
    }
    if (try_air_action(f, phys, in)) return;
    common_air_tick(f, phys, in);
}

static void act_air(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_air_action(f, phys, in)) return;
    common_air_tick(f, phys, in);
}

// No action checks run here, so the fighter can only steer, at half the normal drift, until
// something outside this handler ends the fall.
static void act_fall_special(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_air_drift(f, phys, in, FX_ONE / 2);
    vovurov_fall_keep_fastfall(f, phys);
}

static void act_landing(VovurovSimState* f, const VovurovPhysics* phys) {
    vovurov_ground_friction(f, phys);
    // Whoever enters a landing must set the lag first. A lag of 10 ends at action frame 9, and 0
    // or 1 ends on the first tick.
    if (f->action_frame >= f->lag - 1) vovurov_set_action(f, ACTION_WAIT);
}

static void act_escape_air(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    // For the first 28 frames both speeds shrink by a tenth per tick with no gravity or steering,
    // which leaves about 5 percent of the starting speed. Normal drift and falling follow.
    if (f->action_frame < 28) {
        f->vx = fx_mul(f->vx, FX_POINT_9);
        f->vy = fx_mul(f->vy, FX_POINT_9);
    } else {
        vovurov_air_drift(f, phys, in, FX_ONE);
        vovurov_fall(f, phys, in);
    }
    if (f->action_frame >= 48) {
        f->lag = 10;
        // Marking all jumps as used stops a jump from following the dodge; the lag of 10 is stored
        // for a later landing.
        f->jumps_used = phys->jumps;
        vovurov_set_action(f, ACTION_FALL_SPECIAL);
    }
}

static void act_pass(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    // On frame 0 input is ignored and the fighter simply falls, so an action pressed on that tick
    // does not start.
    if (f->action_frame >= 1 && try_air_action(f, phys, in)) return;
    common_air_tick(f, phys, in);
}

static void act_guard(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_plain_friction(f, phys);
    i32 p = vovurov_shield_strength(in->buttons, in->trigger);
    // In 16.16 this drains (1.9 * p + 0.1) * 0.14 per tick. A strength of 1.0 costs about 0.28,
    // and a strength of 0 still costs about 0.014. The break is tested before any escape, so an
    // empty shield cannot be saved by a roll or jump.
    f->shield -= fx_mul(fx_mul(p, 124518) + 6554, 9175);
    if (f->shield <= 0) {
        vovurov_enter_guard_break(f);
        return;
    }
    // The guard stays up for its first seven frames even if shield is let go at once. The ways out
    // below also need this condition, so they are not offered on the tick the guard is dropped.
    if (in->shield_held || (f->action == ACTION_GUARD_ON && f->action_frame < 7)) {
        if (try_grab(f, in, 0)) return;
        if (in->special_press && in->y > 43) {
            vovurov_start_special(f, MOVE_UP_SPECIAL);
            return;
        }
        // Comes before the spot dodge because a hard flick down satisfies both. On a pass-through
        // platform the fighter drops; on solid ground the same input dodges.
        if (in->down_flick && on_pass_through(f)) {
            enter_pass(f);
            return;
        }
        if (in->down_quick) {
            vovurov_set_action(f, ACTION_ESCAPE);
            return;
        }
        if (in->side_quick) {
            vovurov_set_action(f, fx_sign(in->x) == f->facing ? ACTION_ESCAPE_F : ACTION_ESCAPE_B);
            return;
        }
        if (try_jump(f, in)) return;
        if (f->action == ACTION_GUARD_ON && f->action_frame >= 7) vovurov_set_action(f, ACTION_GUARD);
    } else {
        vovurov_set_action(f, ACTION_GUARD_OFF);
    }
}

static void act_guard_set_off(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_plain_friction(f, phys);
    if (f->stun > 0) f->stun -= 1;
    // When the stun runs out, a held shield goes back to the full guard and not to its start-up,
    // so the seven-frame minimum does not begin again.
    if (f->stun <= 0) vovurov_set_action(f, in->shield_held ? ACTION_GUARD : ACTION_GUARD_OFF);
}

static void act_dizzy(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_plain_friction(f, phys);
    if (f->stun > 0) {
        f->stun -= 1;
        // Each new press removes 7 extra ticks but never takes the stun below 60. A stun of 100
        // falls to 92 on a tick with a press, and 65 falls to 60; after that only time helps.
        if (in->any_press && f->stun > 60) f->stun = fx_max(f->stun - 7, 60);
        if (f->stun <= 0) vovurov_set_action(f, ACTION_WAIT);
    } else if (f->action_frame >= 299) {
        vovurov_set_action(f, ACTION_WAIT);
    }
}

static void act_spot_dodge(VovurovSimState* f, const VovurovPhysics* phys) {
    vovurov_plain_friction(f, phys);
    // The end frame is included: a window from 3 to 18 is set at action frame 1 and lasts 16
    // ticks.
    if (f->action_frame + 2 == phys->spot_inv_start) f->intangible = phys->spot_inv_end - phys->spot_inv_start + 1;
    if (f->action_frame >= phys->spot_frames - 1) vovurov_set_action(f, ACTION_WAIT);
}

static void act_roll(VovurovSimState* f, const VovurovPhysics* phys) {
    b32 forward = f->action == ACTION_ESCAPE_F;
    // The roll covers its distance in the first two thirds of its frames and stands still for the
    // rest. With 31 frames, n is 20 and each tick moves a twentieth of the distance. The check on
    // n also prevents a division by zero for very short rolls.
    i32 n = (2 * phys->roll_frames) / 3;
    if (f->action_frame < n && n > 0) {
        f->vx = (forward ? f->facing : -f->facing) * (phys->roll_dist / n);
    } else {
        f->vx = 0;
    }
    if (f->action_frame + 2 == phys->roll_inv_start) {
        i32 end = forward ? phys->froll_inv_end : phys->broll_inv_end;
        f->intangible = end - phys->roll_inv_start + 1;
    }
    if (f->action_frame >= phys->roll_frames - 1) {
        // A forward roll ends turned around, facing the place it came from. A backward roll keeps
        // its facing.
        if (forward) f->facing = -f->facing;
        vovurov_set_action(f, ACTION_WAIT);
    }
}

static void let_go_of_ledge(VovurovSimState* f, const VovurovPhysics* phys, const StageLedge* ledge) {
    f->ledge = -1;
    f->ledge_cooldown = 30;
    // Moves the fighter one unit away from the stage. The ledge pointer stays usable after the
    // index is cleared because it refers to the stage's own data.
    f->x += ledge->outward * FX_ONE;
    f->jumps_used = 1;
    vovurov_enter_fall(f, phys);
}

static void act_cliff_wait(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    const StageLedge* ledge = held_ledge(f);
    if (ledge == nullptr) {
        vovurov_enter_fall(f, phys);
        return;
    }
    b32 heavy = f->damage >= FX(100);
    if (in->attack_press || in->special_press || in->cstick_y > 0) {
        // Taking the larger value means that a longer intangibility still running is not cut
        // short. The climb and ledge roll below do the same.
        f->intangible = fx_max(f->intangible, heavy ? 34 : 20);
        vovurov_begin_move(f, heavy ? MOVE_LEDGE_ATTACK_SLOW : MOVE_LEDGE_ATTACK);
        // Set after the move begins, because current_move looks moves up by this flag and the
        // ledge attack must be found among the ground moves although the fighter is not standing
        // yet.
        f->move_air = 0;
        vovurov_set_action(f, ACTION_CLIFF_ATTACK);
        return;
    }
    if (in->jump_press || in->tap_jump) {
        f->vy = FX_CLIFF_JUMP_VY;
        f->vx = FX_CLIFF_JUMP_VX * ledge->outward;
        f->jumps_used = 1;
        f->ledge = -1;
        vovurov_set_action(f, ACTION_CLIFF_JUMP);
        return;
    }
    b32 away = stick_out(in->x) && fx_sign(in->x) == ledge->outward;
    // Hanging ends by itself at frame 659, or at 479 from 100 damage upward. On that tick the
    // climb and roll inputs are no longer read and the fighter lets go.
    i32 limit = heavy ? 479 : 659;
    if (!away && in->y >= -54 && f->action_frame < limit) {
        b32 toward = stick_out(in->x) && fx_sign(in->x) == -ledge->outward;
        if (toward || in->y >= 53) {
            f->intangible = fx_max(f->intangible, 30);
            vovurov_set_action(f, ACTION_CLIFF_CLIMB);
        } else if (in->shield_press) {
            f->intangible = fx_max(f->intangible, 33);
            vovurov_set_action(f, ACTION_CLIFF_ESCAPE);
        }
        return;
    }
    let_go_of_ledge(f, phys, ledge);
}

// Climb and ledge roll place the fighter directly along a fixed path.
static void act_cliff_getup(VovurovSimState* f, const VovurovPhysics* phys) {
    const StageLedge* ledge = held_ledge(f);
    if (ledge == nullptr) {
        vovurov_enter_fall(f, phys);
        return;
    }
    b32 roll = f->action == ACTION_CLIFF_ESCAPE;
    i64 d = roll ? 49 : 34;
    // The end point lies two body radii inside the edge, plus the roll distance for a ledge roll.
    // The path starts three quarters of the body height below the ledge. The 64-bit types keep the
    // products below from overflowing.
    i64 target = (i64)ledge->x - ((i64)2 * phys->radius + (roll ? phys->roll_dist : 0)) * ledge->outward;
    i64 y0 = (i64)ledge->y - (i64)phys->height * 3 / 4;
    i64 frame = f->action_frame;
    // The last step writes the exact target instead of the interpolated one, so division
    // remainders do not leave the fighter slightly off the floor it now stands on.
    if (frame + 1 >= d) {
        f->x = (i32)target;
        f->y = ledge->y;
        f->ground = ledge->floor;
        f->ledge = -1;
        vovurov_set_action(f, ACTION_WAIT);
        return;
    }
    // Height rises at twice the sideways pace, so the fighter clears the corner first. In a
    // 34-frame climb, frame 16 has reached full height but only half the horizontal distance.
    i64 rise = 2 * frame + 2 < d ? 2 * frame + 2 : d;
    f->x = (i32)(ledge->hang_x + (frame + 1) * (target - ledge->hang_x) / d);
    f->y = (i32)(y0 + (ledge->y - y0) * rise / d);
}

static void act_cliff_jump(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (f->action_frame > 9 && try_air_action(f, phys, in)) return;
    vovurov_air_drift(f, phys, in, FX_ONE);
    vovurov_fall(f, phys, in);
    if (f->vy < 0) vovurov_enter_fall(f, phys);
}

static void act_cliff_attack(VovurovSimState* f, const VovurovPhysics* phys) {
    const VovurovMove* mv = f->move >= 0 ? current_move(f) : nullptr;
    const StageLedge* ledge = held_ledge(f);
    if (f->ground < 0 && ledge != nullptr && mv != nullptr) {
        i64 first = mv->hitbox_count > 0 ? mv->hitboxes[0].start : 0;
        // The fighter reaches the stage four frames ahead of the first hitbox's start value. A
        // start of 24 gives 20 steps; a start of 5 or less gives one step, which also avoids
        // dividing by zero.
        i64 steps = first - 4 > 0 ? first - 4 : 1;
        i64 c = f->action_frame + 1 < steps ? f->action_frame + 1 : steps;
        i64 dr = (i64)ledge->outward * phys->radius;
        i64 y0 = (i64)ledge->y - (i64)phys->height * 3 / 4;
        // Slides from one radius outside the edge to two radii inside it. Halfway, at c 10 of 20,
        // the offset is one radius minus one and a half, so half a radius inside.
        f->x = (i32)(ledge->x + dr - c * 3 * dr / steps);
        f->y = (i32)(y0 + c * (ledge->y - y0) / steps);
        // Clearing the ledge and setting the floor make the condition above fail from the next
        // tick on, so the rest of the attack plays in place.
        if (c >= steps) {
            f->y = ledge->y;
            f->ground = ledge->floor;
            f->ledge = -1;
        }
    }
    // A missing move ends the action too. If the climb never finished the fighter is still
    // airborne and falls instead of standing.
    if (mv == nullptr || f->action_frame >= mv->total - 1) {
        if (f->ground < 0) {
            vovurov_enter_fall(f, phys);
        } else {
            vovurov_set_action(f, ACTION_WAIT);
        }
    }
}

static void act_attack(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_plain_friction(f, phys);
    if (f->move < 0) {
        vovurov_set_action(f, ACTION_WAIT);
        return;
    }
    const VovurovMove* mv = current_move(f);
    // While attack is held, the frame is stepped back so that the move waits just before its
    // charge frame. Each such tick adds one charge, up to 60, and then the move goes on by itself.
    // A charge frame of 0 means it cannot charge.
    if (mv->charge_frame != 0 && f->action_frame + 2 == mv->charge_frame && in->attack_held && f->charge < 60) {
        f->action_frame -= 1;
        f->charge += 1;
    }
    if (mv->interruptible != 0 && f->action_frame + 2 >= mv->interruptible) {
        i32 move = f->move;
        // The move is cleared while the checks run, so an interruption into a state without a move
        // leaves none behind. It is put back only when nothing fired; restoring it after a success
        // would overwrite a newly started move.
        f->move = -1;
        if (ground_actions(f, phys, in, 1)) return;
        f->move = move;
    }
    if (f->action_frame >= mv->total - 1) {
        f->move = -1;
        vovurov_set_action(f, ACTION_WAIT);
    }
}

static void act_attack_air(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (f->move < 0) {
        vovurov_enter_fall(f, phys);
        return;
    }
    const VovurovMove* mv = current_move(f);
    if (mv->interruptible != 0 && f->action_frame + 2 >= mv->interruptible) {
        i32 move = f->move;
        f->move = -1;
        if (try_air_action(f, phys, in)) return;
        f->move = move;
    }
    vovurov_air_drift(f, phys, in, FX_ONE);
    b32 floating = 0;
    // An aerial can continue a float begun earlier but cannot start one, since the count must
    // already be above 0. Letting go sets the count to its limit, so the float cannot be picked up
    // again.
    if (phys->float_frames > 0 && f->float_ticks > 0 && f->float_ticks < phys->float_frames) {
        if (vovurov_float_held(in)) {
            f->vy = 0;
            f->float_ticks += 1;
            floating = 1;
        } else {
            f->float_ticks = phys->float_frames;
        }
    }
    if (!floating) vovurov_fall(f, phys, in);
    if (f->action_frame >= mv->total - 1) {
        f->move = -1;
        vovurov_enter_fall(f, phys);
    }
}

static void act_damage(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    // Counts down to 1 and stays there; 0 means no such cancel applies. A delay of 8 reaches 1 on
    // the seventh tick, and that same tick already allows the cancel.
    if (f->meteor_delay > 1) f->meteor_delay -= 1;
    if (f->meteor_delay == 1 && f->ground < 0 && f->kb_vy < 0) {
        if ((in->jump_press || in->tap_jump) && f->jumps_used < phys->jumps) {
            // The knockback and stun are cleared before the new action starts, or the downward
            // push would carry on into the jump or special.
            f->kb_vx = 0;
            f->kb_vy = 0;
            f->stun = 0;
            vovurov_air_jump(f, phys, in);
            return;
        }
        if (in->special_press && in->y > 43) {
            f->kb_vx = 0;
            f->kb_vy = 0;
            f->stun = 0;
            vovurov_start_special(f, MOVE_UP_SPECIAL);
            return;
        }
    }
    if (f->ground >= 0) {
        vovurov_plain_friction(f, phys);
    } else {
        vovurov_fall_keep_fastfall(f, phys);
    }
    if (f->stun > 0) f->stun -= 1;
    if (f->stun <= 0) {
        // Being launched leads to a tumble whether or not the fighter is on the ground. A lighter
        // hit goes straight back to standing or falling.
        if (f->action == ACTION_DAMAGE_FLY) {
            vovurov_set_action(f, ACTION_DAMAGE_FALL);
        } else if (f->ground >= 0) {
            vovurov_set_action(f, ACTION_WAIT);
        } else {
            vovurov_enter_fall(f, phys);
        }
    }
}

// There is no timed end here: the tumble lasts until an air action fires or something outside this
// handler changes the action.
static void act_damage_fall(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    if (try_air_action(f, phys, in)) return;
    vovurov_air_drift(f, phys, in, FX_ONE);
    vovurov_fall(f, phys, in);
}

static void act_timed(VovurovSimState* f, const VovurovPhysics* phys, i32 last_frame, i32 next) {
    vovurov_plain_friction(f, phys);
    if (f->action_frame >= last_frame) vovurov_set_action(f, next);
}

static void act_down_wait(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    vovurov_plain_friction(f, phys);
    if (in->attack_press || in->special_press) {
        f->intangible = fx_max(f->intangible, 28);
        vovurov_begin_move(f, MOVE_FLOOR_ATTACK);
        vovurov_set_action(f, ACTION_DOWN_ATTACK);
    } else if (stick_out(in->x)) {
        // Faces away from the stick because the roll moves backward. Stick right gives facing -1,
        // and -1 times the negative roll speed moves right, as asked.
        f->facing = in->x >= 23 ? -1 : 1;
        f->intangible = 20;
        vovurov_set_action(f, ACTION_PASSIVE_ROLL);
    } else if (in->y > 22 || in->jump_press || f->action_frame > 118) {
        f->intangible = 20;
        vovurov_set_action(f, ACTION_DOWN_STAND);
    }
}

static void act_passive_roll(VovurovSimState* f) {
    // Moves through frame 25 and then stands still until the action ends at frame 39.
    f->vx = f->action_frame <= 25 ? f->facing * FX_PASSIVE_ROLL_SPEED : 0;
    if (f->action_frame > 38) vovurov_set_action(f, ACTION_WAIT);
}

// CATCH, DOWN_ATTACK, THROW and the pummel end with their move.
static b32 move_over(const VovurovSimState* f) {
    // The missing-move test comes first so that the lookup is never made with a negative move
    // number. A move with total 30 is over from action frame 29.
    return f->move < 0 || f->action_frame >= current_move(f)->total - 1;
}

static void act_catch_wait(VovurovSimState* f, const VovurovIntent* in) {
    f->vx = 0;
    i32 ax = fx_abs(in->x), ay = fx_abs(in->y);
    i32 throw_move = -1;
    // The order settles mixed input: C-stick vertical, main stick vertical, C-stick sideways, main
    // stick sideways. A chosen throw also wins over a pummel pressed on the same tick.
    if (in->cstick_y != 0) {
        throw_move = in->cstick_y > 0 ? MOVE_UTHROW : MOVE_DTHROW;
    } else if (ay >= 46 && ax < ay) {
        throw_move = in->y > 0 ? MOVE_UTHROW : MOVE_DTHROW;
    } else if (in->cstick_x != 0) {
        throw_move = in->cstick_x == f->facing ? MOVE_FTHROW : MOVE_BTHROW;
    } else if (ax >= 46 && ax >= ay) {
        throw_move = fx_sign(in->x) == f->facing ? MOVE_FTHROW : MOVE_BTHROW;
    }
    if (throw_move >= 0) {
        vovurov_begin_move(f, throw_move);
        vovurov_set_action(f, ACTION_THROW);
    } else if (in->attack_press) {
        vovurov_begin_move(f, MOVE_PUMMEL);
        vovurov_set_action(f, ACTION_CATCH_ATTACK);
    }
}

static void act_cut(VovurovSimState* f, const VovurovPhysics* phys) {
    vovurov_plain_friction(f, phys);
    if (f->action_frame >= 19) vovurov_set_action(f, f->ground >= 0 ? ACTION_WAIT : ACTION_FALL);
}

// The action is read once on entry, so an action entered by a handler gets its first update on the
// next call. Ending a tick in a new state without running its handler is therefore expected.
void vovurov_action_update(VovurovSimState* f, const VovurovPhysics* phys, const VovurovIntent* in) {
    switch (f->action) {
        case ACTION_WAIT: act_wait(f, phys, in); break;
        case ACTION_WALK: act_walk(f, phys, in); break;
        case ACTION_TURN: act_turn(f, phys, in); break;
        case ACTION_DASH: act_dash(f, phys, in); break;
        case ACTION_RUN: act_run(f, phys, in); break;
        case ACTION_RUN_BRAKE: act_run_brake(f, phys, in); break;
        case ACTION_RUN_TURN: act_run_turn(f, phys, in); break;
        case ACTION_SQUAT:
        case ACTION_SQUAT_WAIT: act_squat(f, phys, in); break;
        case ACTION_SQUAT_RV: act_squat_rv(f, phys, in); break;
        case ACTION_KNEE_BEND: act_knee_bend(f, phys, in); break;
        case ACTION_JUMP: act_jump(f, phys, in); break;
        case ACTION_JUMP_AERIAL:
        case ACTION_FALL: act_air(f, phys, in); break;
        case ACTION_FALL_SPECIAL: act_fall_special(f, phys, in); break;
        case ACTION_LANDING:
        case ACTION_LANDING_SPECIAL: act_landing(f, phys); break;
        case ACTION_ESCAPE_AIR: act_escape_air(f, phys, in); break;
        case ACTION_PASS: act_pass(f, phys, in); break;
        case ACTION_GUARD_ON:
        case ACTION_GUARD: act_guard(f, phys, in); break;
        case ACTION_GUARD_OFF: act_timed(f, phys, 14, ACTION_WAIT); break;
        case ACTION_GUARD_BREAK:
            // A broken guard gives no control: sideways speed fades to zero and the stick is not
            // read.
            f->vx = fx_approach(f->vx, 0, phys->air_friction);
            vovurov_fall_keep_fastfall(f, phys);
            break;
        case ACTION_DIZZY: act_dizzy(f, phys, in); break;
        case ACTION_ESCAPE: act_spot_dodge(f, phys); break;
        case ACTION_ESCAPE_F:
        case ACTION_ESCAPE_B: act_roll(f, phys); break;
        case ACTION_CLIFF_CATCH:
            if (f->action_frame >= 6) vovurov_set_action(f, ACTION_CLIFF_WAIT);
            break;
        case ACTION_CLIFF_WAIT: act_cliff_wait(f, phys, in); break;
        case ACTION_CLIFF_CLIMB:
        case ACTION_CLIFF_ESCAPE: act_cliff_getup(f, phys); break;
        case ACTION_CLIFF_JUMP: act_cliff_jump(f, phys, in); break;
        case ACTION_DEAD:
        case ACTION_REBIRTH: break;  // run by the match step
        case ACTION_ATTACK: act_attack(f, phys, in); break;
        case ACTION_ATTACK_AIR: act_attack_air(f, phys, in); break;
        case ACTION_GUARD_SET_OFF: act_guard_set_off(f, phys, in); break;
        case ACTION_DAMAGE:
        case ACTION_DAMAGE_FLY: act_damage(f, phys, in); break;
        case ACTION_DAMAGE_FALL: act_damage_fall(f, phys, in); break;
        case ACTION_DOWN_BOUND: act_timed(f, phys, 25, ACTION_DOWN_WAIT); break;
        case ACTION_DOWN_WAIT: act_down_wait(f, phys, in); break;
        case ACTION_DOWN_STAND: act_timed(f, phys, 29, ACTION_WAIT); break;
        case ACTION_PASSIVE: act_timed(f, phys, 25, ACTION_WAIT); break;
        case ACTION_PASSIVE_ROLL: act_passive_roll(f); break;
        case ACTION_CATCH:
        case ACTION_DOWN_ATTACK:
            vovurov_plain_friction(f, phys);
            if (move_over(f)) vovurov_set_action(f, ACTION_WAIT);
            break;
        case ACTION_CATCH_WAIT: act_catch_wait(f, in); break;
        case ACTION_CATCH_ATTACK:
            if (move_over(f)) {
                // The pummel had replaced the grab as the current move, so the grab is put back
                // before holding resumes.
                f->move = MOVE_GRAB;
                vovurov_set_action(f, ACTION_CATCH_WAIT);
            }
            break;
        case ACTION_THROW:
            if (move_over(f)) vovurov_set_action(f, ACTION_WAIT);
            break;
        case ACTION_CATCH_CUT:
        case ACTION_CAPTURE_CUT: act_cut(f, phys); break;
        case ACTION_CAPTURE_WAIT:
            f->vx = 0;
            f->vy = 0;
            // Each tick takes 1 from the remaining hold, or 7 on a tick with a new press or dash
            // flick. This case only counts down and does not itself release the fighter.
            f->grab_escape -= in->any_press ? 7 : 1;
            break;
        case ACTION_THROWN:
            f->vx = 0;
            f->vy = 0;
            break;
        case ACTION_SPECIAL:
        case ACTION_SPECIAL_AIR: vovurov_special_update(f, phys, in, f->action_frame); break;
        case ACTION_CLIFF_ATTACK: act_cliff_attack(f, phys); break;
        case ACTION_REBOUND:
            vovurov_plain_friction(f, phys);
            if (f->action_frame >= f->lag - 1) vovurov_set_action(f, ACTION_WAIT);
            break;
        default: break;  // 58 behaves like DEAD; anything above has no handler
    }
}
