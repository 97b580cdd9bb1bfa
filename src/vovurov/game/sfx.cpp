#include "src/vovurov/game/sfx.h"

void vovurov_sfx_play(VovurovSfx* sfx, u32 id, f32 pan, f32 gain) {
    (void)pan;
    (void)gain;
    if (id >= SFX_COUNT) return;
    sfx->plays[id]++;
    sfx->last_id = (i32)id;
}

void vovurov_sfx_play_centred(VovurovSfx* sfx, u32 id) { vovurov_sfx_play(sfx, id, 0.0f, 1.0f); }
