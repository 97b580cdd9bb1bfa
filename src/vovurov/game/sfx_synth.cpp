#include "src/vovurov/game/sfx_synth.h"

#include <string.h>

#include "qv/src/lib/memory.h"

u32 sfx_synth_length(u32 id) {
    (void)id;
    return (u32)(0.4 * SFX_SYNTH_RATE);
}

void vovurov_sfx_synth(PgSfxBuffer* out, u32 id, Allocator* layers, Allocator* buffer, Rng* rng) {
    (void)layers;
    (void)rng;
    const u32 n = sfx_synth_length(id);
    out->samples = (f32*)buffer->alloc(buffer->user, (u64)n * 4, 16, 1);
    out->count = out->samples ? n : 0;
    out->sample_rate = SFX_SYNTH_RATE;
}
