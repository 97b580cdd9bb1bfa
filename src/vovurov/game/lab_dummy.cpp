// The study's dummy: its generated input from the CPU options, the per-tick input rules and the
// take recorder behind "3" and "4".
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/sim/fighter.h"
#include "src/vovurov/sim/stages.h"

// Produces both players' inputs for a study tick. lab_dummy_tick restores a drill when due,
// handles the end of a playback, then fills each player from a recorded track, the live controls
// or lab_dummy_input. The recorder keeps one track per player, both indexed by rec_frame and both
// starting from the match in take_start, so takes made one after the other play back together.
// lab_record, lab_play and lab_stop only switch rec_mode and rewind; the tick does the copying.
#define LAB_STICK_FULL 80
#define LAB_TRIGGER_FULL 140
#define LAB_TECH_LOOKAHEAD 6  // a tech is pressed when the ground is at most this many ticks away

static u32 lab_random_hash(u32 seed, i32 damage) {
    // The shift keeps the top 12 bits of the 32-bit product, a value from 0 to 4095. The product
    // wraps, which is well defined for unsigned numbers.
    return ((seed ^ (u32)damage) * 0x9E3779B1u) >> 20;
}

static i32 lab_random_di(const LabState* lab, i32 damage) {
    // The choice depends only on the tries, the hits and the damage, so it holds still for the
    // whole hitlag instead of changing each tick. The result runs from 1 to 4, LAB_DI_IN to
    // LAB_DI_DOWN.
    const u32 seed = (u32)lab->drill_tries * 6007u + (u32)lab->dummy_hits * 7919u + 11u;
    return 1 + (i32)(lab_random_hash(seed, damage) % 4u);
}

static i32 lab_random_tech(const LabState* lab, i32 damage) {
    // Other factors than for DI keep the two choices from going hand in hand. The result runs from
    // 0 to 3, so a missed tech is one of the outcomes.
    const u32 seed = (u32)lab->drill_tries * 15485863u + 29u + (u32)lab->dummy_hits * 104729u;
    return (i32)(lab_random_hash(seed, damage) % 4u);
}

static b32 lab_tech_in_reach(const VovurovSimState* f) {
    i32 count = 0;
    const GroundSegment* segments = sim_stage_segments(f->stage, &count);
    i64 height = -1;
    for (i32 s = 0; s < count; s++) {
        const GroundSegment* g = &segments[s];
        // Only ground under the fighter's x and not above its feet counts, and the smallest
        // distance wins; a height of -1 means there is none, as beyond the stage's edge.
        if (f->x < g->left || f->x > g->right || g->y > f->y) continue;
        const i64 h = (i64)f->y - g->y;
        if (height < 0 || h < height) height = h;
    }
    if (height < 0) return 0;
    const i64 v = (i64)f->vy + f->kb_vy;
    // Uses the present falling speed, own and knockback together, without later acceleration. At 5
    // units a tick downward, ground up to 30 units away is in reach; a rising fighter never is.
    return v < 0 && height <= -LAB_TECH_LOOKAHEAD * v;
}

static void lab_hold_shield(VovurovInput* in) {
    in->buttons |= VOVUROV_BUTTON_SHIELD_L;
    in->trigger = LAB_TRIGGER_FULL;
}

VovurovInput lab_dummy_input(LabState* lab, const MatchState* match) {
    VovurovInput in = {};
    const VovurovSimState* d = &match->fighters[1];
    const i8 toward = match->fighters[0].x < d->x ? -LAB_STICK_FULL : LAB_STICK_FULL;
    const i8 away = (i8)-toward;
    const b32 hurt = d->action == ACTION_DAMAGE || d->action == ACTION_DAMAGE_FLY;
    const b32 tumble = d->action == ACTION_DAMAGE_FLY || d->action == ACTION_DAMAGE_FALL;
    const b32 airborne = d->ground < 0;

    // Set again on each tick of hitstun, so a new hit replaces an out-of-shield reaction that was
    // still waiting.
    if (hurt && lab->after_hitstun != LAB_AFTER_NONE) {
        lab->pending = LAB_PENDING_AFTER_HITSTUN;
    } else if (d->action == ACTION_GUARD_SET_OFF && lab->out_of_shield != LAB_OOS_NONE) {
        lab->pending = LAB_PENDING_OUT_OF_SHIELD;
    }
    // The count runs while any reaction waits and is dropped on the 181st tick, so a reaction
    // whose moment never comes does not fire much later.
    if (lab->pending != LAB_PENDING_NONE && ++lab->pending_ticks > LAB_PENDING_MAX_TICKS) {
        lab->pending = LAB_PENDING_NONE;
    }
    if (lab->pending == LAB_PENDING_NONE) lab->pending_ticks = 0;

    // DI is read during hitlag only, when the simulation bends the launch.
    if (hurt && d->hitlag > 0 && lab->cpu_di != LAB_DI_NONE) {
        const i32 di = lab->cpu_di == LAB_DI_RANDOM ? lab_random_di(lab, d->damage) : lab->cpu_di;
        switch (di) {
            case LAB_DI_IN: in.stick_x = toward; break;
            case LAB_DI_OUT: in.stick_x = away; break;
            case LAB_DI_UP: in.stick_y = LAB_STICK_FULL; break;
            case LAB_DI_DOWN: in.stick_y = -LAB_STICK_FULL; break;
            default: break;
        }
    }

    // Leaving the tumble frees the press for the next one.
    if (!tumble) lab->tech_pressed = 0;
    if (tumble && d->hitlag == 0 && lab->cpu_tech != LAB_TECH_MISS) {
        const i32 choice = lab->cpu_tech == LAB_TECH_RANDOM ? lab_random_tech(lab, d->damage) : lab->cpu_tech;
        if (choice >= LAB_TECH_IN_PLACE && choice <= LAB_TECH_AWAY && lab_tech_in_reach(d)) {
            // The direction is held on every tick in reach, since the landing may come some ticks
            // after the L press.
            in.stick_x = choice == LAB_TECH_IN_PLACE ? 0 : choice == LAB_TECH_TOWARD ? toward : away;
            // One L press a tumble: a held L would not read as a fresh press on the landing tick.
            if (!lab->tech_pressed) {
                in.buttons |= VOVUROV_BUTTON_SHIELD_L;
                lab->tech_pressed = 1;
            }
        }
    }

    // The first tick out of hitstun and hitlag fires the reaction. It is cleared before the
    // switch, so the button is pressed for one tick only.
    if (lab->pending == LAB_PENDING_AFTER_HITSTUN && !hurt && d->hitlag == 0) {
        lab->pending = LAB_PENDING_NONE;
        switch (lab->after_hitstun) {
            case LAB_AFTER_JUMP: in.buttons |= VOVUROV_BUTTON_JUMP; break;
            case LAB_AFTER_NAIR:
                if (airborne) {
                    in.buttons |= VOVUROV_BUTTON_ATTACK;
                } else {
                    // A neutral air needs the fighter off the ground first, so this tick jumps and
                    // LAB_PENDING_AERIAL presses attack once the jump is airborne.
                    in.buttons |= VOVUROV_BUTTON_JUMP;
                    lab->pending = LAB_PENDING_AERIAL;
                }
                break;
            case LAB_AFTER_DODGE: lab_hold_shield(&in); break;
            case LAB_AFTER_UP_B:
                in.buttons |= VOVUROV_BUTTON_SPECIAL;
                in.stick_x = 0;
                in.stick_y = LAB_STICK_FULL;
                break;
            default: break;
        }
        return in;
    }
    if (lab->pending == LAB_PENDING_OUT_OF_SHIELD && d->action == ACTION_GUARD) {
        lab->pending = LAB_PENDING_NONE;
        // The shield stays held while the option is pressed, so the dummy acts out of the shield
        // and does not let go of it first.
        lab_hold_shield(&in);
        switch (lab->out_of_shield) {
            case LAB_OOS_JUMP: in.buttons |= VOVUROV_BUTTON_JUMP; break;
            case LAB_OOS_GRAB: in.buttons |= VOVUROV_BUTTON_GRAB; break;
            case LAB_OOS_SPOT_DODGE: in.stick_y = -LAB_STICK_FULL; break;
            case LAB_OOS_ROLL_AWAY: in.stick_x = away; break;
            case LAB_OOS_NAIR:
                in.buttons |= VOVUROV_BUTTON_JUMP;
                lab->pending = LAB_PENDING_AERIAL;
                break;
            case LAB_OOS_UP_B:
                in.buttons |= VOVUROV_BUTTON_SPECIAL;
                in.stick_y = LAB_STICK_FULL;
                break;
            default: break;
        }
        return in;
    }
    if (lab->pending == LAB_PENDING_AERIAL && airborne &&
        (d->action == ACTION_JUMP || d->action == ACTION_JUMP_AERIAL || d->action == ACTION_FALL)) {
        lab->pending = LAB_PENDING_NONE;
        in.buttons |= VOVUROV_BUTTON_ATTACK;
        // The centred stick makes the attack a neutral one.
        in.stick_x = 0;
        in.stick_y = 0;
        return in;
    }

    // Hit or tumbling, the dummy keeps to its DI and tech.
    if (hurt || tumble) return in;
    switch (lab->cpu_behaviour) {
        case LAB_CPU_SHIELD:
            // The shield is also asked for during the shield's hit reaction and a landing, so it
            // stays up through a blocked hit and returns right after touchdown.
            if (!airborne &&
                (vovurov_is_actionable(d) || d->action == ACTION_GUARD_SET_OFF || d->action == ACTION_LANDING)) {
                lab_hold_shield(&in);
            }
            break;
        case LAB_CPU_CROUCH:
            in.stick_y = -LAB_STICK_FULL;
            break;
        case LAB_CPU_JUMP:
            // Jump is held on two ticks out of 70, frames 0 and 1, then 70 and 71. It follows the
            // match's own frame, so a loaded state repeats the same rhythm.
            if (match->frame % 70 <= 1) in.buttons |= VOVUROV_BUTTON_JUMP;
            break;
        default: break;
    }
    return in;
}

// A track's input at the recorder's tick, or null once the track has run out.
static const VovurovInput* lab_track(const LabState* lab, i32 player) {
    // The stored length is capped at the array's size, so the index stays inside the track.
    const i32 length = lab->rec_length[player] < LAB_REC_TICKS ? lab->rec_length[player] : LAB_REC_TICKS;
    return lab->rec_frame >= 0 && lab->rec_frame < length ? &lab->rec_inputs[player][lab->rec_frame] : nullptr;
}

static i32 lab_recorded_player(const LabState* lab) { return lab->record_vovurov == LAB_RECORD_P1 ? 0 : 1; }

void lab_dummy_tick(VovurovGame* game, VovurovInputFrame* inputs) {
    // Runs before any input is made, so the dummy reads the restored match and not the one that
    // ended the attempt.
    lab_drill_reset_tick(game);
    LabState* lab = &game->lab;
    if (lab->rec_mode == LAB_REC_PLAYING) {
        const i32 longest = lab->rec_length[0] > lab->rec_length[1] ? lab->rec_length[0] : lab->rec_length[1];
        if (lab->rec_frame >= longest) {
            // A rewind here sets rec_frame to 0 before the tracks are read, so the loop's first
            // input plays on this same tick. An empty take must not loop, or it would rewind on
            // every tick.
            if (lab->loop_playback && longest > 0) {
                lab_take_rewind(game);
            } else {
                lab->rec_mode = LAB_REC_IDLE;
                lab_toast(lab, LAB_MSG_PLAYBACK_DONE);
            }
        }
    }

    // Both live inputs are copied before inputs is edited, since P1's controls may end up driving
    // P2.
    const VovurovInput held = inputs->players[0];
    const VovurovInput read = inputs->players[1];
    // P2 when no track drives it: the dummy, or the second player's own controls.
    auto dummy = [&]() { return lab->cpu_behaviour == LAB_CPU_HUMAN ? read : lab_dummy_input(lab, &game->match); };
    const VovurovInput* track1 = lab_track(lab, 0);
    const VovurovInput* track2 = lab_track(lab, 1);
    if (lab->rec_mode == LAB_REC_RECORDING) {
        const i32 p = lab_recorded_player(lab);
        if (p == 0) {
            inputs->players[0] = held;
            inputs->players[1] = track2 ? *track2 : dummy();
        } else {
            // Without a track for P1 it stands with empty input, because the player's controls are
            // now P2's.
            inputs->players[0] = track1 ? *track1 : VovurovInput{};
            inputs->players[1] = held;
        }
        if (lab->rec_frame >= 0 && lab->rec_frame < LAB_REC_TICKS) {
            // What is stored is the input the step will get. The length grows with it, so a take
            // can be stopped on any tick.
            lab->rec_inputs[p][lab->rec_frame] = inputs->players[p];
            lab->rec_length[p] = lab->rec_frame + 1;
        }
    } else if (lab->rec_mode == LAB_REC_PLAYING) {
        // The shorter track hands over when it ends: with 120 ticks for P1 and 300 for P2, P1 is
        // back under live control from tick 120 on.
        inputs->players[0] = track1 ? *track1 : held;
        inputs->players[1] = track2 ? *track2 : dummy();
    } else {
        inputs->players[1] = dummy();
    }

    if (lab->rec_mode == LAB_REC_RECORDING || lab->rec_mode == LAB_REC_PLAYING) lab->rec_frame += 1;
    // Checked after the count moves on, so the last slot is filled before a full track ends the
    // recording.
    if (lab->rec_mode == LAB_REC_RECORDING && lab->rec_frame >= LAB_REC_TICKS) lab_stop(game);
}

void lab_take_rewind(VovurovGame* game) {
    LabState* lab = &game->lab;
    game->match = lab->take_start;
    lab_clear_reactions(lab);
    lab->rec_frame = 0;
}

void lab_record(VovurovGame* game) {
    LabState* lab = &game->lab;
    if (lab->rec_mode == LAB_REC_RECORDING) {
        lab_stop(game);
        return;
    }
    // The start is taken once and kept for later takes, so both tracks belong to the same opening.
    // Old lengths are cleared with it, since those inputs fit another start.
    if (!lab->take_ready) {
        lab->take_start = game->match;
        lab->rec_length[0] = 0;
        lab->rec_length[1] = 0;
        lab->take_ready = 1;
    }
    lab_take_rewind(game);
    const i32 p = lab_recorded_player(lab);
    // Only the chosen fighter's track is dropped; the other one plays along during the new take.
    lab->rec_length[p] = 0;
    lab->rec_mode = LAB_REC_RECORDING;
    lab_toast(lab, p == 1 ? LAB_MSG_RECORDING_P2 : LAB_MSG_RECORDING_P1);
}

void lab_play(VovurovGame* game) {
    LabState* lab = &game->lab;
    if (lab->rec_mode == LAB_REC_PLAYING) {
        lab_stop(game);
        return;
    }
    // Ending the recording first gives its toast and makes the take just recorded available for
    // playing.
    if (lab->rec_mode == LAB_REC_RECORDING) lab_stop(game);
    if (lab->take_ready && (lab->rec_length[0] > 0 || lab->rec_length[1] > 0)) {
        lab_take_rewind(game);
        lab->rec_mode = LAB_REC_PLAYING;
    } else {
        lab_toast(lab, LAB_MSG_NOTHING_RECORDED);
    }
}

void lab_stop(VovurovGame* game) {
    LabState* lab = &game->lab;
    if (lab->rec_mode == LAB_REC_RECORDING) {
        const i32 p = lab_recorded_player(lab);
        char text[64];
        // Ticks are turned into seconds at 60 a second: 150 ticks read as 2.50.
        format_to_bufferf(text, sizeof text, LAB_MSG_RECORDED, p + 1, fmt_float_p(lab->rec_length[p] / 60.0, 2));
        lab_toast(lab, text);
    } else if (lab->rec_mode == LAB_REC_PLAYING) {
        lab_toast(lab, LAB_MSG_PLAYBACK_STOPPED);
    }
    lab->rec_mode = LAB_REC_IDLE;
}

void lab_clear_recording(VovurovGame* game) {
    LabState* lab = &game->lab;
    lab->rec_mode = LAB_REC_IDLE;
    // Zero lengths are enough to forget the tracks, as the inputs behind them are never read past
    // the length.
    lab->rec_length[0] = 0;
    lab->rec_length[1] = 0;
    lab->take_ready = 0;
    lab_toast(lab, LAB_MSG_RECORDING_CLEARED);
}
