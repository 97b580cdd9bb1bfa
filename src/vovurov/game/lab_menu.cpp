// The study menu: four tabs of rows that set the dummy's options, save, load and reset, run the
// take recorder and the drills, and leave the study.
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"

void lab_menu(VovurovGame* game, const InputState* input) { (void)game, (void)input; }
void lab_menu_activate(VovurovGame* game, i32 row) { (void)game, (void)row; }
void lab_option_step(VovurovGame* game, i32 row, i32 step) { (void)game, (void)row, (void)step; }
