// The training mode ("THE STUDY"): a local match against a dummy, with save and load of the whole
// match state, hotkeys and the lab's toasts. Its state is the game's LabState (game->lab); nothing
// of it is saved to disk. Main lane only.
//
//   lab_enter(&game->lab);          // the title's "THE STUDY" and VOVUROV_PICKS "... l"
//   lab_hotkeys(game, input);       // the local driver, once a frame before its ticks
#pragma once

#include "qv/src/lib/base.h"

struct VovurovGame;
struct LabState;
struct InputState;

// Zeroes the lab and switches it on with its defaults: the dummy stands, the info panel and the
// actionable flash are on, no frame advantage is measured, takes record P2 and playback loops.
void lab_enter(LabState* lab);
// The study's hotkeys of this frame: save "1", load "2", record "3", play "4" (or a pad's d-pad
// left, right, down, up), then F4 steps the dummy's behaviour.
void lab_hotkeys(VovurovGame* game, const InputState* input);
