/*
 * Moves a fighter over its stage and decides when it stands, falls, lands or hangs. A grounded
 * step stops at the segment's end or leaves the ground; an airborne step looks for a landing
 * before it tests the solid block, and a landing picks its lag from the action being left before
 * that action is replaced. Ledge catching works on the position the air step leaves behind. The
 * ground index ties these together: -1 means airborne, and other values index the stage's
 * segments.
 */
#include "src/vovurov/sim/movement.h"

#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/fixed_point.h"
#include "src/vovurov/sim/match_state.h"
#include "src/vovurov/sim/stages.h"

#define SIM_LANDING_LAG_AIR_DODGE 10
#define SIM_TECH_INTANGIBLE 20
#define SIM_LEDGE_INTANGIBLE 37
// A DAMAGE landing keeps its state below this squared knockback speed (0.25).
#define FX_DAMAGE_SLIDE_SQ 16384

// States that stop at the end of their segment instead of walking off.
static b32 stops_at_edge(const VovurovSimState* f) {
    switch (f->action) {
        case ACTION_WAIT: case ACTION_WALK: case ACTION_TURN: case ACTION_SQUAT: case ACTION_SQUAT_WAIT:
        case ACTION_SQUAT_RV: case ACTION_KNEE_BEND: case ACTION_GUARD_ON: case ACTION_GUARD:
        case ACTION_GUARD_OFF: case ACTION_DIZZY: case ACTION_ESCAPE: case ACTION_ESCAPE_F:
        case ACTION_ESCAPE_B: case ACTION_ATTACK: case ACTION_GUARD_SET_OFF: case ACTION_DOWN_BOUND:
        case ACTION_DOWN_WAIT: case ACTION_DOWN_STAND: case ACTION_PASSIVE: case ACTION_PASSIVE_ROLL:
        case ACTION_CATCH: case ACTION_CATCH_WAIT: case ACTION_CATCH_ATTACK: case ACTION_THROW:
        case ACTION_CATCH_CUT: case ACTION_CAPTURE_CUT: case ACTION_REBOUND: case ACTION_CLIFF_ATTACK:
        case ACTION_DOWN_ATTACK:
            return 1;
        case ACTION_SPECIAL: {
            // Dash-type specials carry the fighter off the edge.
            i32 kind = sim_hit_data(f)->kind;
            return kind != SPECIAL_KIND_DASH && kind != SPECIAL_KIND_DIRECTIONAL && kind != SPECIAL_KIND_TELEPORT &&
                   kind != SPECIAL_KIND_ROLLING;
        }
        default:
            return 0;
    }
}

static const GroundSegment* segment_of(const VovurovSimState* f, i32 index) {
    i32 count = 0;
    const GroundSegment* segs = sim_stage_segments(f->stage, &count);
    QV_ASSERT_MSG(index >= 0 && index < count, "movement: ground segment % of % on stage %", index, count, f->stage);
    return &segs[index];
}

void ground_move(VovurovSimState* f) {
    const GroundSegment* seg = segment_of(f, f->ground);
    i64 nx = (i64)f->x + f->vx + f->kb_vx;
    if (nx >= seg->left && nx <= seg->right) {
        f->x = (i32)nx;
        return;
    }
    if (stops_at_edge(f)) {
        f->x = nx < seg->left ? seg->left : seg->right;
        f->vx = 0;
        f->kb_vx = 0;
        return;
    }
    f->x = (i32)nx;
    f->ground = -1;
    f->fastfall = 0;
    // Leaving the ground without jumping uses up the first jump: 0 becomes 1, while a higher count
    // stays.
    f->jumps_used = fx_max(f->jumps_used, 1);
    if (f->action == ACTION_SPECIAL) {
        f->action = ACTION_SPECIAL_AIR;  // the special runs on in the air
    } else if (f->action != ACTION_DAMAGE) {
        vovurov_enter_fall(f, sim_physics(f->character));
    }
}

void air_move(VovurovSimState* f, const VovurovPhysics* phys) {
    i32 count = 0;
    const GroundSegment* segs = sim_stage_segments(f->stage, &count);
    i32 px = f->x, py = f->y;
    i32 ny = (i32)((i64)f->y + f->vy + f->kb_vy);
    i32 nx = (i32)((i64)f->x + f->vx + f->kb_vx);

    // Of all segments crossed going down, the highest wins, so a fast fall
    // through two platforms lands on the upper one.
    i32 landing = -1;
    if (ny <= py) {
        for (i32 i = 0; i < count; i++) {
            const GroundSegment& s = segs[i];
            if (i == f->drop_platform) continue;
            // The span is tested at the new x, and a segment level with the old feet counts, so a
            // step that starts on a platform and does not rise lands on it.
            if (py >= s.y && s.y >= ny && nx >= s.left && nx <= s.right) {
                if (landing < 0 || s.y > segs[landing].y) landing = i;
            }
        }
    }
    f->x = nx;
    f->y = ny;
    if (f->drop_platform >= 0 && f->drop_platform < count && (i64)ny < (i64)segs[f->drop_platform].y - phys->height) {
        f->drop_platform = -1;
    }
    if (landing >= 0) {
        vovurov_land(f, phys, landing);
        return;
    }

    // A landing has returned by now, so what remains is the body's box against the solid block.
    // Touching sides do not count as overlap, which lets a fighter pushed flush against the block
    // stay there.
    const StageLayout* st = sim_fighter_stage(f);
    if ((i64)nx + phys->radius <= st->block_left || (i64)nx - phys->radius >= st->block_right ||
        (i64)ny + phys->height <= st->block_bottom || ny >= st->block_top) {
        return;
    }
    // The old head height tells the side from the underside: a head already above the block's
    // bottom before the step cannot have come from beneath.
    if ((i64)py + phys->height > st->block_bottom) {
        // Into the side of the block: pushed back out to the side it came from.
        f->vx = 0;
        f->kb_vx = 0;
        i64 middle = ((i64)st->block_left + st->block_right) / 2;
        f->x = px < middle ? st->block_left - phys->radius : st->block_right + phys->radius;
    } else {
        // From below: stopped under the block.
        f->y = st->block_bottom - phys->height;
        f->vy = fx_min(f->vy, 0);
        f->kb_vy = fx_min(f->kb_vy, 0);
    }
}

static void stand_on(VovurovSimState* f, i32 s) {
    f->ground = s;
    f->y = segment_of(f, s)->y;
    f->meteor_delay = 0;
    f->vy = 0;
    f->jumps_used = 0;
    f->fastfall = 0;
    f->float_ticks = 0;
    f->drop_platform = -1;
    f->kb_vy = 0;
}

void vovurov_land(VovurovSimState* f, const VovurovPhysics* phys, i32 s) {
    i32 lag = phys->landing_lag;
    b32 special = 0;
    // Saved because stand_on clears kb_vy, while the DAMAGE test further down needs the speed of
    // the impact.
    i32 kb_vy_before = f->kb_vy;
    switch (f->action) {
        case ACTION_FALL_SPECIAL:
            lag = f->lag;
            special = 1;
            break;
        case ACTION_ESCAPE_AIR:
            lag = SIM_LANDING_LAG_AIR_DODGE;
            special = 1;
            break;
        case ACTION_SPECIAL_AIR: {
            const SpecialMoveRow* row = sim_hit_data(f);
            if (row->land_keep) {
                // The special goes on grounded with its move and frame.
                f->ground = s;
                f->y = segment_of(f, s)->y;
                f->vy = 0;
                f->jumps_used = 0;
                f->fastfall = 0;
                f->float_ticks = 0;
                f->drop_platform = -1;
                f->kb_vy = 0;
                f->action = ACTION_SPECIAL;
                return;
            }
            const VovurovMove* mv = f->move >= 0 ? sim_move_get(f->character, f->move, f->move_air) : nullptr;
            i32 move_lag = mv ? mv->landing_lag : 0;
            // Helplessness or a landing lag of the move's own leads to LANDING_SPECIAL. A nonzero
            // hit_mask means the special has connected, and then a nonzero hit_lag replaces the
            // move's lag.
            special = row->helpless != 0 || move_lag != 0;
            lag = (row->hit_lag != 0 && f->hit_mask != 0) ? row->hit_lag : move_lag;
            f->move = -1;
            break;
        }
        case ACTION_ATTACK_AIR: {
            if (f->move >= 0) {
                const VovurovMove* mv = sim_move_get(f->character, f->move, f->move_air);
                // Time in the move counted from 1, as an action starts at frame -1. With
                // autocancel_start 5 and autocancel_end 30, times 1 to 4 and from 30 on take the
                // fighter's normal lag, and 5 to 29 take the move's. An autocancel_end of 0 means
                // there is no late window.
                i32 d = f->action_frame + 2;
                if (d < mv->autocancel_start || (mv->autocancel_end != 0 && d >= mv->autocancel_end)) {
                    lag = phys->landing_lag;
                } else {
                    lag = mv->landing_lag;
                    // Halved but at least one tick: 15 becomes 7 and 1 stays 1.
                    if (f->landcancel_window > 0) lag = fx_max(lag / 2, 1);
                }
            }
            // Overrides the lag chosen above while float_ticks lies between 1 and float_frames -
            // 1. It has to come before stand_on, which clears float_ticks.
            if (phys->float_frames > 0 && f->float_ticks >= 1 && f->float_ticks <= phys->float_frames - 1) lag = 1;
            f->move = -1;
            break;
        }
        default:
            break;
    }

    stand_on(f, s);

    if (f->action == ACTION_DAMAGE_FLY || f->action == ACTION_DAMAGE_FALL) {
        if (f->tech_window > 0) {
            f->intangible = SIM_TECH_INTANGIBLE;
            f->vx = 0;
            f->kb_vx = 0;
            if (f->prev_stick_x >= 23) {
                f->facing = -1;
                vovurov_set_action(f, ACTION_PASSIVE_ROLL);
            } else if (f->prev_stick_x <= -23) {
                f->facing = 1;
                vovurov_set_action(f, ACTION_PASSIVE_ROLL);
            } else {
                vovurov_set_action(f, ACTION_PASSIVE);
            }
        } else {
            vovurov_set_action(f, ACTION_DOWN_BOUND);
        }
        f->stun = 0;
        return;
    }
    if (f->action == ACTION_DAMAGE) {
        // Squared speed of the impact in fx. Knockback of 0.5 along one axis gives exactly 16384,
        // which is no longer below the limit and goes on to a landing.
        i64 sq = (((i64)f->kb_vx * f->kb_vx) >> 16) + (((i64)kb_vy_before * kb_vy_before) >> 16);
        if (sq < FX_DAMAGE_SLIDE_SQ) return;  // a weak hit slides on in DAMAGE
        f->stun = 0;
        lag = phys->landing_lag;
    }
    if (f->action == ACTION_GUARD_BREAK) {
        vovurov_set_action(f, ACTION_DIZZY);
        return;
    }
    vovurov_set_action(f, special ? ACTION_LANDING_SPECIAL : ACTION_LANDING);
    f->lag = lag;
}

static b32 may_catch_ledge(const VovurovSimState* f) {
    switch (f->action) {
        case ACTION_JUMP_AERIAL: case ACTION_FALL: case ACTION_FALL_SPECIAL: case ACTION_CLIFF_JUMP:
            return 1;
        case ACTION_SPECIAL_AIR: {
            const SpecialMoveRow* row = sim_hit_data(f);
            return row->helpless != 0 && f->action_frame + 2 > row->end;
        }
        default:
            return 0;
    }
}

// Needs a fighter that falls by its own speed; knockback is not looked at. Holding the stick below
// -54 refuses the ledge. An other_ledge of -1 matches neither index, so both ledges are tried.
void ledge_try_catch(VovurovSimState* f, const VovurovPhysics* phys, i32 other_ledge) {
    if (f->ground >= 0 || f->vy >= 0 || f->ledge_cooldown != 0 || f->prev_stick_y < -54) return;
    if (!may_catch_ledge(f)) return;
    const StageLayout* st = sim_fighter_stage(f);
    for (i32 i = 0; i < 2; i++) {
        if (i == other_ledge) continue;
        const StageLedge& l = st->ledges[i];
        if (f->facing != -l.outward) continue;
        // Distance outward from the corner, positive off the stage: with outward -1, a corner at
        // -60 and a fighter at -63 give 3.
        i64 h = (i64)l.outward * ((i64)f->x - l.x);
        if (h < -phys->radius || h > (i64)phys->radius + phys->ledge_reach) continue;
        i64 v = (i64)l.y - f->y;
        if (v < phys->ledge_min_y || v > phys->ledge_max_y) continue;
        f->ledge = i;
        f->x = l.hang_x;
        // Hangs with the feet three quarters of the body height below the ledge.
        f->y = l.y - phys->height * 3 / 4;
        f->vx = 0;
        f->vy = 0;
        f->jumps_used = 0;
        f->fastfall = 0;
        f->float_ticks = 0;
        f->intangible = fx_max(f->intangible, SIM_LEDGE_INTANGIBLE);
        vovurov_set_action(f, ACTION_CLIFF_CATCH);
        return;
    }
}

// A distance far beyond any touch, so that squares stay inside 64 bits.
static i64 clamp_span(i64 d) {
    const i64 lim = (i64)1 << 30;
    return d < -lim ? -lim : (d > lim ? lim : d);
}

// Tests the circle against the nearest point of the body's vertical core line; bare contact
// counts. With feet at 0, height 14 and radius 3, the body radius is 4 and the core runs from 4 to
// 10. A circle of radius 2 straight above at height 15 is 5 away, within the reach of 6.
b32 body_touches(const VovurovSimState* f, i32 x, i32 y, i32 r) {
    const VovurovPhysics* phys = sim_physics(f->character);
    i64 body_r = (i64)phys->radius + FX_ONE;
    i64 lo = (i64)f->y + body_r;
    i64 hi = (i64)f->y + phys->height - body_r;
    i64 py = y < lo ? lo : (y < hi ? y : hi);
    i64 reach = clamp_span((i64)r + body_r);
    i64 dx = clamp_span((i64)x - f->x);
    i64 dy = clamp_span((i64)y - py);
    return reach * reach >= dx * dx + dy * dy;
}

void vovurov_nudge(VovurovSimState* f, i32 dx, i32 dy) {
    if (f->ground >= 0) {
        const GroundSegment* seg = segment_of(f, f->ground);
        i64 nx = (i64)f->x + dx;
        f->x = (i32)(nx < seg->left ? seg->left : (nx > seg->right ? seg->right : nx));
        return;
    }
    f->x = (i32)((i64)f->x + dx);
    i64 ny = (i64)f->y + dy;
    if (dy < 0) {
        i32 count = 0;
        const GroundSegment* segs = sim_stage_segments(f->stage, &count);
        i64 stop = ny;
        for (i32 i = 0; i < count; i++) {
            if (i == f->drop_platform) continue;
            const GroundSegment& s = segs[i];
            // Keeps the highest segment crossed, as air_move does, with x already moved. The
            // fighter stays airborne there; the landing is left to air_move, which accepts a step
            // starting level with a segment.
            if (f->x >= s.left && f->x <= s.right && f->y >= s.y && s.y >= ny && s.y > stop) stop = s.y;
        }
        ny = stop;
    }
    f->y = (i32)ny;
}

// Segments above the feet are passed over and the smallest height wins. Feet exactly level with a
// segment give 0, so -1 is the one value that means nothing is below.
i32 ground_below(const VovurovSimState* f) {
    i32 count = 0;
    const GroundSegment* segs = sim_stage_segments(f->stage, &count);
    i64 best = -1;
    for (i32 i = 0; i < count; i++) {
        const GroundSegment& s = segs[i];
        if (f->x < s.left || f->x > s.right || s.y > f->y) continue;
        i64 h = (i64)f->y - s.y;
        if (best < 0 || h < best) best = h;
    }
    return best > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)best;
}

b32 is_offstage(const VovurovSimState* f) { return f->ground < 0 && f->ledge < 0 && ground_below(f) < 0; }

i32 near_ledge(const VovurovSimState* f) { return f->x < 0 ? 0 : 1; }
