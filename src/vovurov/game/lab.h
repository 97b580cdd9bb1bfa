// The training mode ("THE STUDY"): a local match against a dummy, with save and load of the whole
// match state, hotkeys, the dummy and its take recorder, the measurements of the info panel, the
// drills, the study menu and the lab's toasts. Its state is the game's LabState (game->lab);
// nothing of it is saved to disk. Every study match is endless and unrecorded (match_start_local
// with 1). Main lane only.
//
//   lab_enter(&game->lab);          // the title's "THE STUDY" and VOVUROV_PICKS "... l"
//   lab_hotkeys(game, input);       // the local driver, once a frame before its ticks
//   lab_dummy_tick(game, &inputs);  // each tick, after the inputs are read, before the step
//   lab_drill_score(game, &before); // each tick, after the step, its events and the recorder
//   lab_menu(game, input);          // the screen's UI: the menu while open, else the info panel
//   lab_percent_step(game, 1, +1);  // CPU PERCENT one step up, written into P2's damage at once
#pragma once

#include "qv/src/engine/ui/layout.h"
#include "qv/src/lib/base.h"
#include "qv/src/lib/str.h"

struct VovurovGame;
struct LabState;
struct InputState;
struct MatchState;
struct VovurovSimState;
struct VovurovInput;
struct VovurovInputFrame;
struct Arena;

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

// LabState.cpu_di, cpu_tech, after_hitstun and out_of_shield.
enum LabCpuDi : i32 { LAB_DI_NONE, LAB_DI_IN, LAB_DI_OUT, LAB_DI_UP, LAB_DI_DOWN, LAB_DI_RANDOM, LAB_DI_OPTIONS };
enum LabCpuTech : i32 { LAB_TECH_MISS, LAB_TECH_IN_PLACE, LAB_TECH_TOWARD, LAB_TECH_AWAY, LAB_TECH_RANDOM, LAB_TECH_OPTIONS };
enum LabAfterHitstun : i32 {
    LAB_AFTER_NONE, LAB_AFTER_JUMP, LAB_AFTER_NAIR, LAB_AFTER_DODGE, LAB_AFTER_UP_B, LAB_AFTER_OPTIONS
};
enum LabOutOfShield : i32 {
    LAB_OOS_NONE, LAB_OOS_JUMP, LAB_OOS_GRAB, LAB_OOS_SPOT_DODGE, LAB_OOS_ROLL_AWAY, LAB_OOS_NAIR, LAB_OOS_UP_B,
    LAB_OOS_OPTIONS
};

// LabState.pending: the reaction the dummy waits to make.
enum LabPending : i32 {
    LAB_PENDING_NONE = 0,
    LAB_PENDING_AFTER_HITSTUN = 1,
    LAB_PENDING_OUT_OF_SHIELD = 2,
    LAB_PENDING_AERIAL = 3,  // the aerial after a grounded jump
};
#define LAB_PENDING_MAX_TICKS 180  // a reaction waited for longer is dropped

// LabState.drill
enum LabDrillKind : i32 {
    LAB_DRILL_NONE = 0,
    LAB_DRILL_LAND_CANCEL = 1,
    LAB_DRILL_WAVEDASH = 2,
    LAB_DRILL_LEDGEDASH = 3,
    LAB_DRILL_TECH_CHASE = 4,
};

// The study menu's rows; a tab holds at most 8.
enum LabRowId : i32 {
    LAB_ROW_CPU_BEHAVIOUR = 1,
    LAB_ROW_CPU_DI = 2,
    LAB_ROW_CPU_TECH = 3,
    LAB_ROW_AFTER_HITSTUN = 4,
    LAB_ROW_OUT_OF_SHIELD = 5,
    LAB_ROW_CPU_PERCENT = 6,
    LAB_ROW_YOUR_PERCENT = 7,
    LAB_ROW_INFO_PANEL = 8,
    LAB_ROW_ACTIONABLE_FLASH = 9,
    LAB_ROW_SAVE_STATE = 10,
    LAB_ROW_LOAD_STATE = 11,
    LAB_ROW_RESET_POSITIONS = 12,
    LAB_ROW_LEAVE = 13,
    LAB_ROW_RECORD_VOVUROV = 14,
    LAB_ROW_RECORD = 15,
    LAB_ROW_PLAY = 16,
    LAB_ROW_LOOP_PLAYBACK = 17,
    LAB_ROW_CLEAR_RECORDING = 18,
    LAB_ROW_DRILL_LAND_CANCEL = 19,
    LAB_ROW_DRILL_WAVEDASH = 20,
    LAB_ROW_DRILL_LEDGEDASH = 21,
    LAB_ROW_DRILL_TECH_CHASE = 22,
    LAB_ROW_END_DRILL = 23,
};
#define LAB_MENU_TABS 4
#define LAB_MENU_TAB_ROWS 8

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
#define LAB_MSG_RECORDING_P1 "RECORDING P1"
#define LAB_MSG_RECORDING_P2 "RECORDING P2: YOUR CONTROLS DRIVE THEM"
#define LAB_MSG_RECORDED "RECORDED P%: % S"
#define LAB_MSG_PLAYBACK_STOPPED "PLAYBACK STOPPED"
#define LAB_MSG_PLAYBACK_DONE "PLAYBACK DONE"
#define LAB_MSG_NOTHING_RECORDED "NOTHING RECORDED: PRESS 3 TO RECORD"
#define LAB_MSG_RECORDING_CLEARED "RECORDING CLEARED: THE NEXT TAKE STARTS WHERE YOU ARE"
#define LAB_MSG_DRILL_ENDED "DRILL ENDED"

// Zeroes the lab and switches it on with its defaults: the dummy stands, the info panel and the
// actionable flash are on, no frame advantage is measured, takes record P2 and playback loops.
void lab_enter(LabState* lab);
// Switches the study off and leaves nothing of it behind: the whole LabState zeroed, as before
// the study was first entered (the title screen and the other duels' entries switch it off).
void lab_leave(LabState* lab);
// 1 while the study menu stands over a study match: the match screen with the study on and its
// menu open. Every screen that gives way to the study menu asks this, never the menu flag alone,
// which stays set for the next study match after LEAVE THE STUDY.
b32 lab_menu_shown(const VovurovGame* game);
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
// The dummy's reaction and the measurements no longer apply once the match was put somewhere
// new (a load, a reset, a take rewind, a drill's restore): no frame advantage is measured, the
// combo is over, no reaction waits, no tech was pressed and P1's idle count restarts. The values
// shown stay.
void lab_clear_reactions(LabState* lab);

// ---------------------------------------------------------------------------
// Training dummy and take recorder

// The dummy's generated input of this tick from the CPU options, read from match before its step
// (P2 is the dummy). Updates pending, pending_ticks and tech_pressed.
VovurovInput lab_dummy_input(LabState* lab, const MatchState* match);
// The study's per-tick hook: the drill's restore countdown, then both players' inputs by the
// recorder's mode (the dummy's generated input, recording, playback); edits inputs in place.
void lab_dummy_tick(VovurovGame* game, VovurovInputFrame* inputs);
// RECORD: stops a running recording; otherwise records the chosen fighter anew from the take's
// start (taken from the live match when there is none).
void lab_record(VovurovGame* game);
// PLAY: stops a playback; otherwise ends a recording and plays the take from its start, or toasts
// "NOTHING RECORDED: PRESS 3 TO RECORD".
void lab_play(VovurovGame* game);
// Ends the recording or playback with its toast; the recorder goes idle.
void lab_stop(VovurovGame* game);
// The live match back to the take's start, the clearing of a load, tick 0.
void lab_take_rewind(VovurovGame* game);
// CLEAR RECORDING: idle, both tracks and the take's start forgotten.
void lab_clear_recording(VovurovGame* game);

// ---------------------------------------------------------------------------
// Measurements and the info panel

// 1 when the fighter can act now (no hitlag and a free action, or an attack past its interrupt
// frame).
b32 vovurov_is_actionable(const VovurovSimState* f);
// After each study tick, previous being the match before the tick's step: frame advantage, combo,
// land-cancel rate and the actionable flash, then the running drill's judge.
void lab_drill_score(VovurovGame* game, const MatchState* previous);
// The info panel "LabInfo" over the match (counts the toast down by dt): the recorder line, the
// drill panel or the three cards and the key hints, and the toast.
void lab_info_panel(VovurovGame* game, f32 dt);
// One card of the info panel: title, value in colour and, when not empty, the detail.
void lab_card(VovurovGame* game, const char* title, String value, Lyt_Color value_colour, String detail);
// The recorder line "LabRec" while recording or playing; nothing while idle.
void lab_rec_indicator(VovurovGame* game);

// ---------------------------------------------------------------------------
// Study menu

// The study menu "LabMenu", once a frame while it is open: its tabs, rows, value steps and choices.
void lab_menu(VovurovGame* game, const InputState* input);
// Chooses a row (LabRowId) as the menu does, with its sound.
void lab_menu_activate(VovurovGame* game, i32 row);
// Steps a value row by step (+1 or -1); action rows are left alone.
void lab_option_step(VovurovGame* game, i32 row, i32 step);
// The rows of tab (0 CPU, 1 RECORD, 2 DRILLS, 3 GENERAL): their count (0 for no tab) and the row id
// (LabRowId) at index, 0 outside the tab.
i32 lab_tab_row_count(i32 tab);
i32 lab_tab_row(i32 tab, i32 index);
// A row's label; an unknown id reads "LEAVE THE STUDY".
const char* lab_row_label(i32 row);
// 1 for the rows that hold a value (stepped sideways), 0 for the action rows.
b32 lab_row_is_value(i32 row);
// The row's value as the menu shows it, NUL-terminated into out: a value row's option name, "30%"
// or "ON"/"OFF"; an action row's key cap ("1" to "4", "ON" on the running drill's row) or "".
void lab_row_value(const LabState* lab, i32 row, char* out, u32 capacity);

// ---------------------------------------------------------------------------
// Drills

// The drills' verdicts (exact texts; "%" takes the numbers and words named beside them).
#define LAB_MSG_LC_CANCELLED "LAND-CANCELLED: L % FRAMES BEFORE LANDING, LAG % NOT %"  // ticks, lag, full lag
#define LAB_MSG_LC_TOO_EARLY "TOO EARLY: L CAME % FRAMES BEFORE LANDING"
#define LAB_MSG_LC_TOO_LATE "TOO LATE: L CAME % FRAMES AFTER LANDING"
#define LAB_MSG_LC_NO_PRESS "NO L PRESS"
#define LAB_MSG_WD_SLID "%: DODGE ON AIR FRAME %, SLID % UNITS"  // rating, air tick, slide
#define LAB_MSG_WD_NO_GROUND "THE DODGE NEVER REACHED THE GROUND: AIM IT LOWER"
#define LAB_MSG_WD_NO_DODGE "NO AIR DODGE: PRESS L RIGHT AFTER THE JUMP"
#define LAB_MSG_LD_GALINT "GALINT %   JUMP ON %, DODGE ON %"  // intangible ticks left, the two counts
#define LAB_MSG_LD_NO_WAVELAND "LANDED WITHOUT A WAVELAND"
#define LAB_MSG_LD_REGRABBED "REGRABBED THE LEDGE"
#define LAB_MSG_LD_GOT_UP "GOT UP FROM THE LEDGE INSTEAD"
#define LAB_MSG_LD_MISSED "MISSED THE STAGE"
#define LAB_MSG_TC_CAUGHT "CAUGHT: THEY %"  // what the dummy did
#define LAB_MSG_TC_GOT_AWAY "GOT AWAY: THEY %"
#define LAB_MSG_DRILL_BAD "lab_drill_start: drill % is not 1 to 4"

// The drill's name (also its start toast) and instructions; "" outside 1-4.
const char* lab_drill_name(i32 drill);
const char* lab_drill_instructions(i32 drill);
// Starts drill (LabDrillKind 1-4) with a fresh score from a fresh match: the recorder idle, both
// percent options in the damages, the drill's set-up, its start state kept for the restores.
void lab_drill_start(VovurovGame* game, i32 drill);
// END DRILL: no drill runs; the match goes on from where it is.
void lab_drill_end(VovurovGame* game);
// Books an attempt: the score, the message (cut to 63 bytes) and the restore delay in ticks (0 for
// none).
void lab_drill_verdict(LabState* lab, b32 success, const char* message, i32 reset_delay);
// First step of every study tick: counts a pending restore down and puts the drill's start back.
void lab_drill_reset_tick(VovurovGame* game);
// The running drill's judge, when no restore is pending (the last step of lab_drill_score).
void lab_drill_judge(VovurovGame* game, const MatchState* previous);
void lab_judge_landcancel(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now);
void lab_judge_wavedash(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now);
void lab_judge_ledgedash(VovurovGame* game, const VovurovSimState* before, const VovurovSimState* now);
void lab_judge_tech_chase(VovurovGame* game, const MatchState* before, const MatchState* now);
// The drill panel "LabDrill" of the info panel while a drill runs; texts from arena.
void lab_drill_panel(VovurovGame* game, Arena* arena);
