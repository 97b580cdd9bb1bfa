// The study's measurements (frame advantage, combo, land-cancel rate, the actionable flash) and
// the info panel that shows them.
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"

void lab_drill_score(VovurovGame* game, const MatchState* previous) {
    lab_drill_judge(game, previous);
}

void lab_info_panel(VovurovGame* game, f32 dt) { (void)game, (void)dt; }
void lab_card(VovurovGame* game, const char* title, String value, Lyt_Color value_colour, String detail) {
    (void)game, (void)title, (void)value, (void)value_colour, (void)detail;
}
void lab_rec_indicator(VovurovGame* game) { (void)game; }
