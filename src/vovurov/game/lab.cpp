// The training mode's entry, hotkeys, save and load, reset and percent options.
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/lib/str.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/fighter.h"

// Keeps the training mode's settings and single saved state in game->lab, and applies them to the
// live match. lab_enter and lab_leave frame a session by zeroing everything, and lab_hotkeys turns
// this frame's presses into save, load, record, playback and behaviour changes. Loading a state or
// resetting positions replaces the match, so both then call lab_clear_reactions to drop readings
// taken from the old one. vovurov_is_actionable stands apart: it only reads a fighter and tells
// whether it is free to act.
void lab_enter(LabState* lab) {
    memset(lab, 0, sizeof *lab);
    lab->on = 1;
    lab->cpu_behaviour = LAB_CPU_STAND;
    lab->info_panel = 1;
    lab->actionable_flash = 1;
    lab->adv_attacker = -1;
    lab->record_vovurov = LAB_RECORD_P2;
    lab->loop_playback = 1;
}

// Zeroing also clears has_saved, so a saved state does not survive leaving the mode.
void lab_leave(LabState* lab) { memset(lab, 0, sizeof *lab); }

b32 lab_menu_shown(const VovurovGame* game) {
    return game->screen == SCREEN_MATCH && game->lab.on && game->lab.menu_open;
}

void lab_toast(LabState* lab, const char* text) {
    string64_set_cstr(&lab->toast, text);
    lab->toast_time = LAB_TOAST_SECONDS;
}

void lab_clear_reactions(LabState* lab) {
    lab->adv_attacker = -1;
    lab->combo_live = 0;
    lab->pending = 0;
    lab->tech_pressed = 0;
    lab->idle_ticks[0] = 0;
}

void lab_save_state(VovurovGame* game) {
    LabState* lab = &game->lab;
    // There is one slot: a new save overwrites the last one.
    lab->saved_state = game->match;
    lab->has_saved = 1;
    lab_toast(lab, LAB_MSG_STATE_SAVED);
}

void lab_load_state(VovurovGame* game) {
    LabState* lab = &game->lab;
    if (!lab->has_saved) {
        lab_toast(lab, LAB_MSG_NO_SAVED_STATE);
        return;
    }
    game->match = lab->saved_state;
    lab_clear_reactions(lab);
    lab_toast(lab, LAB_MSG_STATE_LOADED);
}

void lab_apply_percent(VovurovGame* game, i32 player) {
    if (player < 0 || player > 1) return;
    const i32 percent = player == 0 ? game->lab.your_percent : game->lab.cpu_percent;
    // Damage is fixed point with 16 fraction bits, so 50 percent is stored as 3276800.
    game->match.fighters[player].damage = percent * 65536;
}

void lab_percent_step(VovurovGame* game, i32 player, i32 step) {
    if (player < 0 || player > 1) return;
    i32* option = player == 0 ? &game->lab.your_percent : &game->lab.cpu_percent;
    const i32 stops = LAB_PERCENT_MAX / LAB_PERCENT_STEP + 1;
    // The remainder keeps the sign of a negative step: one step down from 0 gives -1, and adding
    // stops below wraps it to the highest stop.
    i32 stop = (*option / LAB_PERCENT_STEP + step) % stops;
    if (stop < 0) stop += stops;
    *option = stop * LAB_PERCENT_STEP;
    lab_apply_percent(game, player);
}

void lab_reset_positions(VovurovGame* game) {
    LabState* lab = &game->lab;
    lab->rec_mode = LAB_REC_IDLE;
    match_start_local(game, 1);
    // The percents are written after the match start, so the chosen options have the last word on
    // damage.
    lab_apply_percent(game, 0);
    lab_apply_percent(game, 1);
    lab_clear_reactions(lab);
    lab_toast(lab, LAB_MSG_POSITIONS_RESET);
}

// A press of this frame on the keyboard key or on the button of any connected pad; several
// devices pressing together still make one press.
static b32 lab_pressed(const InputState* input, u32 key, u32 pad_button) {
    if (input->keys[key].pressed) return 1;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        const InputPadState* pad = &input->pads[p];
        if (pad->connected && pad->buttons[pad_button].pressed) return 1;
    }
    return 0;
}

void lab_hotkeys(VovurovGame* game, const InputState* input) {
    if (!input) return;
    LabState* lab = &game->lab;
    // Saving is tested before loading, so pressing both in one frame stores the current state and
    // loads that same one.
    if (lab_pressed(input, INPUT_KEY_1, INPUT_PAD_DPAD_LEFT)) lab_save_state(game);
    if (lab_pressed(input, INPUT_KEY_2, INPUT_PAD_DPAD_RIGHT)) {
        // Recording or playback stops before the load, even if it then finds no saved state.
        lab->rec_mode = LAB_REC_IDLE;
        lab_load_state(game);
    }
    if (lab_pressed(input, INPUT_KEY_3, INPUT_PAD_DPAD_DOWN)) lab_record(game);
    if (lab_pressed(input, INPUT_KEY_4, INPUT_PAD_DPAD_UP)) lab_play(game);
    if (input->keys[INPUT_KEY_F4].pressed) lab->cpu_behaviour = (lab->cpu_behaviour + 1) % LAB_CPU_BEHAVIOURS;
}

b32 vovurov_is_actionable(const VovurovSimState* f) {
    // A fighter frozen in hitlag is not free, whatever its action.
    if (f->hitlag != 0) return 0;
    switch (f->action) {
        case ACTION_WAIT:
        case ACTION_WALK:
        case ACTION_TURN:
        case ACTION_DASH:
        case ACTION_RUN:
        case ACTION_SQUAT:
        case ACTION_SQUAT_WAIT:
        case ACTION_SQUAT_RV:
        case ACTION_JUMP:
        case ACTION_JUMP_AERIAL:
        case ACTION_FALL:
        case ACTION_GUARD_ON:
        case ACTION_GUARD:
        case ACTION_CLIFF_WAIT:
        case ACTION_DAMAGE_FALL: return 1;
        case ACTION_ATTACK:
        case ACTION_ATTACK_AIR: {
            // An attack frees the fighter once its interrupt frame (counted from 2) is reached.
            if (f->move < 0 || f->move >= SIM_MOVE_COUNT) return 0;
            const VovurovMove* move = sim_move_get(f->character, f->move, f->move_air);
            // Zero means the move has no interrupt frame. Otherwise, with interruptible at 20, the
            // fighter is free from action_frame 18 on, because 18 + 2 reaches 20.
            return move && move->interruptible != 0 && f->action_frame + 2 >= move->interruptible;
        }
        default: return 0;
    }
}
