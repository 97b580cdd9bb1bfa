// The training mode ("THE STUDY"): a local match against a dummy, with save and load of the whole
// match state, hotkeys and the lab's toasts. Its state is the game's LabState (game->lab); nothing
// of it is saved to disk. Every study match is endless and unrecorded (match_start_local with 1).
// Main lane only.
//
//   lab_enter(&game->lab);          // the title's "THE STUDY" and VOVUROV_PICKS "... l"
//   lab_hotkeys(game, input);       // the local driver, once a frame before its ticks
//   lab_percent_step(game, 1, +1);  // CPU PERCENT one step up, written into P2's damage at once
#pragma once

#include "qv/src/lib/base.h"

struct VovurovGame;
struct LabState;
struct InputState;

// LabState.cpu_behaviour: what the dummy (P2) does.
enum LabCpuBehaviour : i32 {
    LAB_CPU_HUMAN = 0,
    LAB_CPU_STAND = 1,
    LAB_CPU_SHIELD = 2,
    LAB_CPU_CROUCH = 3,
    LAB_CPU_JUMP = 4,
    LAB_CPU_BEHAVIOURS = 5,
};

// LabState.rec_mode
enum LabRecMode : i32 {
    LAB_REC_IDLE = 0,
    LAB_REC_RECORDING = 1,
    LAB_REC_PLAYING = 2,
};

// LabState.record_vovurov
#define LAB_RECORD_P1 0
#define LAB_RECORD_P2 1

#define LAB_TOAST_SECONDS 1.4f
#define LAB_PERCENT_STEP 10   // CPU PERCENT and YOUR PERCENT step by 10 ...
#define LAB_PERCENT_MAX 300   // ... from 0 to 300, wrapping

// The lab's toasts (exact texts; tests compare against them).
#define LAB_MSG_STATE_SAVED "STATE SAVED"
#define LAB_MSG_STATE_LOADED "STATE LOADED"
#define LAB_MSG_NO_SAVED_STATE "NO SAVED STATE: PRESS 1 TO SAVE"
#define LAB_MSG_POSITIONS_RESET "POSITIONS RESET"

// Zeroes the lab and switches it on with its defaults: the dummy stands, the info panel and the
// actionable flash are on, no frame advantage is measured, takes record P2 and playback loops.
void lab_enter(LabState* lab);
// The study's hotkeys of this frame, each once however many devices pressed it: save ("1" or a
// pad's d-pad left), then load ("2" or d-pad right; the recorder goes idle first), then F4 steps
// the dummy's behaviour. Called instead of the ordinary match's F4 dummy cycle.
void lab_hotkeys(VovurovGame* game, const InputState* input);
// Copies the live match into the saved state and toasts "STATE SAVED". Nothing else is kept: not
// the CPU, the recorder, the measurements or the drill.
void lab_save_state(VovurovGame* game);
// Copies the saved state over the live match and clears the dummy's reaction and the
// measurements; without a saved state only the toast "NO SAVED STATE: PRESS 1 TO SAVE". Leaves
// the recorder alone (its callers set it idle) and a running drill running.
void lab_load_state(VovurovGame* game);
// Recorder idle, a fresh endless match from the picks with both percent options in the damages,
// the same clearing as a load; toasts "POSITIONS RESET".
void lab_reset_positions(VovurovGame* game);
// Writes player's percent option (0 YOUR PERCENT, 1 CPU PERCENT) into that fighter's damage, as
// 16.16 fixed point.
void lab_apply_percent(VovurovGame* game, i32 player);
// Steps player's percent option (0 YOUR PERCENT, 1 CPU PERCENT) by step tens, wrapping between 0
// and 300, and writes it into that fighter's damage at once.
void lab_percent_step(VovurovGame* game, i32 player, i32 step);
// Shows text (cut to 63 bytes) as the lab's toast for 1.4 s, replacing the one shown.
void lab_toast(LabState* lab, const char* text);
