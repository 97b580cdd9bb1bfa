#include "src/vovurov/game/sfx.h"

#include "src/vovurov/game/game.h"

void vovurov_sfx_play(VovurovGame* game, u32 id, f32 pan, f32 gain) {
    (void)pan;
    (void)gain;
    if (id >= SFX_COUNT) return;
    game->sfx.plays[id]++;
    game->sfx.last_id = (i32)id;
}
