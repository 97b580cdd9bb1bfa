// The training mode's entry, hotkeys, save and load.
#include <string.h>

#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"

#define LAB_CPU_STAND 1
#define LAB_RECORD_P2 1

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

void lab_hotkeys(VovurovGame* game, const InputState* input) {
    (void)game;
    (void)input;
}
