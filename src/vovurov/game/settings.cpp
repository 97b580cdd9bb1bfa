// Where the settings reach the running game: the mixer's bus gains and the recording's gains, the
// screen shake and the hit flash. The display mode is the program's (its entry owns the window).
#include "src/vovurov/game/game.h"

f32 volume_gain(i32 level) { return (f32)level * (f32)level * 0.01f; }

void settings_apply(VovurovGame* game) {
    const VovurovSettings* s = &game->profile.settings;
    VovurovSfx* sfx = &game->sfx;
    const f32 master = volume_gain(s->volume_master);
    const f32 effects = volume_gain(s->volume_sfx);
    const f32 menus = volume_gain(s->volume_ui);
    // Without a mixer (no output device) there is no bus to set; the null mixer is ignored.
    audio_set_bus_volume(sfx->mixer, AUDIO_BUS_MASTER, sfx->muted ? 0.0f : master);
    audio_set_bus_volume(sfx->mixer, AUDIO_BUS_SFX, effects);
    audio_set_bus_volume(sfx->mixer, AUDIO_BUS_UI, menus);
    // The recording mixes the buses itself, at the volumes the player set (the mute is the device's).
    sfx->capture_gain_master = master;
    sfx->capture_gain_sfx = effects;
    sfx->capture_gain_ui = menus;
    game->fx.shake_scale = (f32)s->shake * 0.1f;
    game->fx.calm = s->hit_flash ? 0 : 1;
}
