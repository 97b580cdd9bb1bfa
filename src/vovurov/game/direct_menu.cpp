// The online screen: the direct challenge by tag, and the mark form that states or amends the
// player's mark and swears it through the identity service.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

void direct_menu(VovurovGame* game, const InputState* input, f32 dt) {
    (void)game;
    (void)input;
    (void)dt;
}

void mark_form(VovurovGame* game, const InputState* input, f32 dt) {
    (void)game;
    (void)input;
    (void)dt;
}

void menu_text_field(VovurovGame* game, const InputState* input, f32 dt, UITextEdit* edit, u32 seed,
                     const char* placeholder, b32* submitted) {
    (void)game;
    (void)input;
    (void)dt;
    (void)edit;
    (void)seed;
    (void)placeholder;
    if (submitted) *submitted = 0;
}
