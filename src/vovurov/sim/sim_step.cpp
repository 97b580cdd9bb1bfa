/*
 * Advances a match by one tick: each fighter is stepped alone, then the two are set against each
 * other through grabs, clashes, hits, special effects and holds, with projectiles last. The solo
 * step reports whether the fighter was free to act; a frozen one makes no grab, clash or hit of
 * its own and its action frame stands still, but it is still searched as a victim. Knockouts and
 * respawns happen inside the solo step, while the outermost function runs the countdown, the clock
 * and the choice of winner.
 */
#include "src/vovurov/sim/sim_step.h"

#include "src/vovurov/sim/action_states.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/movement.h"
#include "src/vovurov/sim/moves.h"
#include "src/vovurov/sim/specials.h"
#include "src/vovurov/sim/stages.h"

#define SIM_TECH_WINDOW 20
#define SIM_TECH_LOCKOUT 40
#define SIM_LANDCANCEL_WINDOW 7
#define SIM_SHIELD_REGEN 4588      // about 0.07 per tick
#define SIM_RESPAWN_AFTER 58       // DEAD frames before a respawn
#define SIM_REBIRTH_MAX_FRAME 298  // the respawn platform gives way after this
#define SIM_REBIRTH_INTANGIBLE 120
#define FX_KB_DECAY 3342           // about 0.051 per tick

static b32 is_guarding(i32 action) {
    return action == ACTION_GUARD_ON || action == ACTION_GUARD || action == ACTION_GUARD_SET_OFF;
}

// Stocks are untouched here, having been charged at the knockout. With ground at -1 the fighter
// starts in the air, so one jump already counts as used. Intangibility is not granted here but
// when the fighter leaves the respawn point.
static void respawn(VovurovSimState* f, i32 player) {
    const StageLayout* st = sim_fighter_stage(f);
    f->x = st->spawn_x[player];
    f->y = st->respawn_y;
    f->vx = 0;
    f->vy = 0;
    f->kb_vx = 0;
    f->kb_vy = 0;
    f->hitlag = 0;
    f->stun = 0;
    f->launch_kb = 0;
    f->launch_angle = 0;
    f->damage = 0;
    f->float_ticks = 0;
    f->held_item = 0;
    f->jumps_used = 1;
    f->fastfall = 0;
    f->ledge_cooldown = 0;
    f->drop_platform = -1;
    f->move = -1;
    f->grab_partner = -1;
    f->ledge = -1;
    f->shield = SIM_SHIELD_MAX;
    f->ground = -1;
    vovurov_set_action(f, ACTION_REBIRTH);
}

// Pushing up does not release: y is tested only downwards, past -52, while x counts beyond 22
// either way.
static b32 rebirth_released(const VovurovSimState* f, const VovurovIntent* in) {
    return in->x > 22 || in->x < -22 || in->y < -52 || in->jump_press || in->shield_press ||
           f->action_frame > SIM_REBIRTH_MAX_FRAME;
}

// Damage is kept until the respawn, so it still counts in sim_winner if the match ends on this
// tick with stocks level.
static void knock_out(VovurovSimState* f) {
    f->stocks -= 1;
    f->held_item = 0;
    f->vx = 0;
    f->vy = 0;
    f->kb_vx = 0;
    f->kb_vy = 0;
    f->meteor_delay = 0;
    for (i32 i = 0; i < 9; i++) f->stale[i] = 0;
    f->stale_next = 0;
    f->ground = -1;
    f->move = -1;
    vovurov_set_action(f, ACTION_DEAD);
}

// Shortens the knockback vector by a fixed length and keeps its direction, stopping at zero
// instead of reversing. For (3.0, 4.0) the length m is 5.0, k is 4.949 / 5.0, about 0.99, and the
// result is about (2.97, 3.96).
static void decay_knockback(VovurovSimState* f) {
    if (f->kb_vx == 0 && f->kb_vy == 0) return;
    i64 sq = (((i64)f->kb_vx * f->kb_vx) >> 16) + (((i64)f->kb_vy * f->kb_vy) >> 16);
    i32 m = fx_sqrt_wide(sq);
    if (m > FX_KB_DECAY) {
        i32 k = fx_div(m - FX_KB_DECAY, m);
        f->kb_vx = fx_mul(f->kb_vx, k);
        f->kb_vy = fx_mul(f->kb_vy, k);
    } else {
        f->kb_vx = 0;
        f->kb_vy = 0;
    }
}

static b32 outside_blast_zone(const VovurovSimState* f) {
    const StageLayout* st = sim_fighter_stage(f);
    return f->x < st->blast_left || f->x > st->blast_right || f->y > st->blast_top || f->y < st->blast_bottom;
}

// Returns 0 for a tick spent in hitlag and 1 otherwise, even while dead: the caller advances
// action_frame only on 1, and the respawn delay is counted in those frames.
b32 vovurov_step(VovurovSimState* f, i32 player, const VovurovInput* input, i32 other_ledge) {
    const VovurovPhysics* phys = sim_physics(f->character);
    VovurovIntent in;
    vovurov_read_intent(&in, f, input);

    if (f->tech_lockout > 0) f->tech_lockout -= 1;
    if (f->tech_window > 0) f->tech_window -= 1;
    // Each press restarts the lockout, even one that opens no window, so mashing keeps the window
    // shut. After a press at tick 0, one at tick 39 finds the lockout at 1 and fails, while one at
    // tick 40 finds it at 0 and works. This sits above the hitlag return, so it runs during a
    // freeze too.
    if (in.shield_button_press) {
        if (f->tech_lockout == 0) f->tech_window = SIM_TECH_WINDOW;
        f->tech_lockout = SIM_TECH_LOCKOUT;
    }

    b32 airborne = f->ground < 0;
    if (f->hitlag > 0) {
        // The countdown is below the return, so a press made while frozen still has its full 7
        // ticks when the freeze ends.
        if (in.shield_press && airborne) f->landcancel_window = SIM_LANDCANCEL_WINDOW;
        // Frozen: only strong directional influence and, on the last frozen
        // tick, the pending launch.
        vovurov_sdi(f, &in);
        return 0;
    }

    if (f->landcancel_window > 0) f->landcancel_window -= 1;
    if (in.shield_press && airborne) f->landcancel_window = SIM_LANDCANCEL_WINDOW;
    if (f->intangible > 0) f->intangible -= 1;
    if (f->ledge_cooldown > 0) f->ledge_cooldown -= 1;

    if (!is_guarding(f->action)) f->shield = fx_min(f->shield + SIM_SHIELD_REGEN, SIM_SHIELD_MAX);

    // Leaving here also skips the blast zone test, which would otherwise take another stock on
    // each tick spent outside.
    if (f->action == ACTION_DEAD) {
        // The KO'd fighter waits off screen; a fighter out of stocks stays.
        if (f->action_frame > SIM_RESPAWN_AFTER && f->stocks > 0) respawn(f, player);
        return 1;
    }

    b32 moves = 1;
    if (f->action == ACTION_REBIRTH) {
        if (rebirth_released(f, &in)) {
            // This tick's intangibility countdown has already run, so all 120 ticks remain. The
            // fighter then acts and moves in this same tick.
            f->intangible = SIM_REBIRTH_INTANGIBLE;
            vovurov_enter_fall(f, phys);
        } else {
            moves = 0;  // held on the respawn point
        }
    }

    if (moves) {
        vovurov_action_update(f, phys, &in);
        // Read after the action update, unlike airborne above, so a fighter that leaves the ground
        // during the update already moves through the air this tick.
        if (f->ground >= 0) {
            if (f->action != ACTION_CAPTURE_WAIT && f->action != ACTION_THROWN) ground_move(f);
        } else {
            // The range test relies on the order of the action values: a state inserted between
            // these two would count as hanging on the ledge and skip air movement.
            b32 on_ledge = (f->action >= ACTION_CLIFF_CATCH && f->action <= ACTION_CLIFF_ESCAPE) ||
                           f->action == ACTION_CLIFF_ATTACK;
            if (!on_ledge) {
                air_move(f, phys);
                ledge_try_catch(f, phys, other_ledge);
            }
        }
    }

    decay_knockback(f);
    if (outside_blast_zone(f)) knock_out(f);
    return 1;
}

static b32 is_holding(i32 action) {
    return action == ACTION_CATCH_WAIT || action == ACTION_CATCH_ATTACK || action == ACTION_THROW;
}

// A holder that was hit, knocked out or otherwise left its grab no longer
// updates its victim; without this the victim would wait in the hold for
// ever. The partners are parted, and the victim is cut free below.
static void release_orphaned_capture(MatchState* state, i32 i) {
    // A hold is intact only if the holder is in a holding action and both partners point at each
    // other. The holder's link is cleared only when it names this victim.
    VovurovSimState* f = &state->fighters[i];
    if (f->action != ACTION_CAPTURE_WAIT && f->action != ACTION_THROWN) return;
    i32 p = f->grab_partner;
    if (p == -1) return;
    if (p == 1 - i) {
        VovurovSimState* holder = &state->fighters[p];
        if (is_holding(holder->action) && holder->grab_partner == i) return;
        if (holder->grab_partner == i) holder->grab_partner = -1;
    }
    f->grab_partner = -1;
}

// Stocks decide first, then lower damage; -1 is a draw. With 2 stocks against 1, damage is never
// looked at.
i32 sim_winner(const MatchState* state) {
    const VovurovSimState& a = state->fighters[0];
    const VovurovSimState& b = state->fighters[1];
    if (a.stocks != b.stocks) return a.stocks < b.stocks ? 1 : 0;
    if (a.damage != b.damage) return a.damage > b.damage ? 1 : 0;
    return -1;
}

void sim_step_match(MatchState* state, const VovurovInputFrame* inputs) {
    VovurovSimState* p1 = &state->fighters[0];
    VovurovSimState* p2 = &state->fighters[1];
    b32 active[2];
    active[0] = vovurov_step(p1, 0, &inputs->players[0], p2->ledge);
    // Player 2 sees the ledge player 1 holds after moving this tick, whereas player 1 was given
    // player 2's from the tick before.
    active[1] = vovurov_step(p2, 1, &inputs->players[1], p1->ledge);

    // Grabs: player 1 is tested first, so a mutual grab goes to player 1.
    b32 grabbed = 0;
    if (active[0] && p1->action == ACTION_CATCH) grabbed = grab_check(p1, 0, p2, 1);
    if (!grabbed && active[1] && p2->action == ACTION_CATCH) grabbed = grab_check(p2, 1, p1, 0);

    b32 rebound[2] = {0, 0};
    if (active[0] && active[1] && !grabbed) clash_check(p1, p2, rebound);

    // Hits: both searched and resolved before either lands, so a trade lands
    // both ways even though the first hit changes the second attacker.
    VovurovPendingHit hits[2];
    b32 hit[2] = {0, 0};
    for (i32 i = 0; i < 2; i++) {
        // A grab stops both fighters' hits, but a rebound stops only the fighter that bounced. An
        // entry of hits is filled, and later read, only where hit is set.
        if (!active[i] || grabbed || rebound[i]) continue;
        i32 box = hit_search(&state->fighters[i], &state->fighters[1 - i], 1 - i);
        if (box < 0) continue;
        vovurov_hit_resolve(&state->fighters[i], 1 - i, box, &hits[i]);
        hit[i] = 1;
    }
    for (i32 i = 0; i < 2; i++) {
        if (hit[i]) vovurov_hit_apply(&state->fighters[i], &state->fighters[1 - i], &hits[i]);
    }

    for (i32 i = 0; i < 2; i++) {
        if (!active[i]) continue;
        // Read after the hits have landed, so a fighter knocked out of its special gets no effects
        // from it.
        i32 action = state->fighters[i].action;
        if (action == ACTION_SPECIAL || action == ACTION_SPECIAL_AIR) special_effects(state, i);
    }

    for (i32 i = 0; i < 2; i++) {
        // active dates from before the hits, so a fighter frozen by one just now still advances
        // this once.
        if (active[i]) state->fighters[i].action_frame += 1;
    }

    for (i32 i = 0; i < 2; i++) {
        VovurovSimState* f = &state->fighters[i];
        if (is_holding(f->action) && f->grab_partner == 1 - i) grab_hold_update(f, &state->fighters[1 - i]);
    }
    for (i32 i = 0; i < 2; i++) release_orphaned_capture(state, i);

    // Runs after the release pass, so a victim parted from its holder there is cut free in the
    // same tick.
    for (i32 i = 0; i < 2; i++) {
        VovurovSimState* f = &state->fighters[i];
        if ((f->action == ACTION_CAPTURE_WAIT || f->action == ACTION_THROWN) && f->grab_partner == -1) {
            vovurov_set_action(f, ACTION_CAPTURE_CUT);
        }
    }

    projectiles_update(state);
}

void sim_step(MatchState* state, const VovurovInputFrame* inputs) {
    state->frame += 1;
    state->phase_tick += 1;
    if (state->phase == MATCH_PHASE_COUNTDOWN) {
        // Nothing moves during the countdown.
        if (state->phase_tick >= SIM_COUNTDOWN_TICKS) {
            state->phase = MATCH_PHASE_FIGHTING;
            state->phase_tick = 0;
        }
        return;
    }
    if (state->phase != MATCH_PHASE_FIGHTING) return;

    sim_step_match(state, inputs);
    if (state->mode != 0) {
        // Endless: fallen stocks refill and no clock runs.
        for (i32 i = 0; i < 2; i++) {
            // The refill comes in the same tick as the knockout, so the respawn test, which needs
            // stocks above 0, passes later.
            if (state->fighters[i].stocks <= 0) state->fighters[i].stocks = SIM_STOCKS;
        }
        return;
    }
    // The clock drops after the fight step, so the last tick's knockouts count towards the result.
    // A timer of 1 still plays one full tick.
    state->timer -= 1;
    if (state->timer <= 0 || state->fighters[0].stocks <= 0 || state->fighters[1].stocks <= 0) {
        state->phase = MATCH_PHASE_ENDED;
        state->phase_tick = 0;
        state->winner = sim_winner(state);
    }
}
