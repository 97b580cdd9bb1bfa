// Where the settings reach the running game: the mixer's bus gains and the recording's gains, the
// screen shake, the hit flash and the window's display mode; and the settings' changes, opening and
// leaving, which write the profile once a change has been made.
#include "qv/src/entrypoint/window.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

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

// ---------------------------------------------------------------------------
// The settings' changes and their ways in and out

b32* settings_binds_open(VovurovGame* game) { return &game->settings_reserved[0]; }
i32* settings_binds_column(VovurovGame* game) { return (i32*)&game->settings_reserved[1]; }
i32* settings_stick(VovurovGame* game) { return (i32*)&game->settings_reserved[2]; }

void settings_editor_reset(VovurovGame* game) {
    *settings_binds_open(game) = 0;
    *settings_binds_column(game) = 0;
    *settings_stick(game) = 0;
    game->bind_tab = 0;
}

// The window layer comes with the program's entry; the game's own test programs link neither, and
// there the window's calls stay null (as a run without a window, the setting is only kept).
b32 window_is_fullscreen() __attribute__((weak));
void window_set_fullscreen(b32 on) __attribute__((weak));
void* window_native() __attribute__((weak));

void settings_apply_fullscreen(const VovurovSettings* settings) {
    // Without a window (a headless run) the setting is kept in the profile and waits for one.
    if (!window_native || !window_is_fullscreen || !window_set_fullscreen || !window_native()) return;
    const b32 on = settings->fullscreen ? 1 : 0;
    if (window_is_fullscreen() != on) window_set_fullscreen(on);
}

void settings_open(VovurovGame* game, b32 as_panel) {
    game->pause_settings_open = as_panel ? 1 : 0;
    settings_editor_reset(game);
    game->settings_cursor = 0;
    game->rebind_slot = -1;
    game->rebind_armed = 0;
    // settings_dirty stays as it is: a change whose write failed is written at the next leave.
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
    if (!as_panel) screen_enter_quiet(game, SCREEN_SETTINGS);
}

void settings_changed(VovurovGame* game) {
    game->settings_dirty = 1;
    settings_apply(game);
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
}

// The level of rows 0-3; null for the other rows.
static i32* settings_level(VovurovSettings* s, i32 row) {
    switch (row) {
        case 0: return &s->volume_master;
        case 1: return &s->volume_sfx;
        case 2: return &s->volume_ui;
        case 3: return &s->shake;
        default: return nullptr;
    }
}

i32 settings_level_of(const VovurovGame* game, i32 row) {
    const i32* level = settings_level((VovurovSettings*)&game->profile.settings, row);
    return level ? *level : 0;
}

// Rows 4 and 5: the switch turned over (the display mode at once).
static b32 settings_toggle(VovurovGame* game, i32 row) {
    VovurovSettings* s = &game->profile.settings;
    if (row == SETTINGS_ROW_HIT_FLASH) {
        s->hit_flash = !s->hit_flash;
        return 1;
    }
    if (row == SETTINGS_ROW_DISPLAY) {
        s->fullscreen = !s->fullscreen;
        settings_apply_fullscreen(s);
        return 1;
    }
    return 0;
}

void settings_adjust(VovurovGame* game, i32 row, i32 step, b32 wrap) {
    i32* level = settings_level(&game->profile.settings, row);
    b32 changed = 0;
    if (level) {
        const i32 top = VOVUROV_VOLUME_MAX;
        i32 next = *level + step;
        if (wrap) next = ((next + top + 1) % (top + 1) + top + 1) % (top + 1);
        else next = next < 0 ? 0 : next > top ? top : next;
        changed = next != *level;
        *level = next;
    } else {
        changed = settings_toggle(game, row);
    }
    if (changed) settings_changed(game);
}

void settings_confirm(VovurovGame* game, i32 row) {
    VovurovSettings* s = &game->profile.settings;
    // A level is a slider: the sideways keys and its segments set it. Confirm leaves it as it is,
    // so that the hint's "SO BE IT" never wraps a full volume round to silence.
    if (settings_level(s, row)) return;
    switch (row) {
        case SETTINGS_ROW_HIT_FLASH:
        case SETTINGS_ROW_DISPLAY:
            settings_toggle(game, row);
            settings_changed(game);
            break;
        case SETTINGS_ROW_CONTROLS:
            *settings_binds_open(game) = 1;
            *settings_binds_column(game) = 0;
            game->settings_cursor = 0;
            vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
            break;
        case SETTINGS_ROW_RESTORE:
            // The volumes, the shake, the flash and the display; the binds are the editor's to reset.
            s->volume_master = s->volume_sfx = s->volume_ui = s->shake = VOVUROV_VOLUME_MAX;
            s->hit_flash = 1;
            s->fullscreen = 0;
            settings_apply_fullscreen(s);
            settings_changed(game);
            break;
        default: settings_leave(game); break;
    }
}

void settings_leave(VovurovGame* game) {
    // A refused write keeps the change dirty, so that the next leave tries again.
    if (game->settings_dirty && profile_save(&game->profile)) game->settings_dirty = 0;
    if (*settings_binds_open(game)) {
        *settings_binds_open(game) = 0;
        game->settings_cursor = SETTINGS_ROW_CONTROLS;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_BACK);
    } else if (game->screen == SCREEN_SETTINGS) {
        screen_enter(game, SCREEN_TITLE);  // with "ui_back"
        game->menu_cursor = 2;             // the title's "THE RULES"
    } else {
        game->pause_settings_open = 0;
        game->menu_cursor = 1;  // the pause menu's "THE RULES"
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_BACK);
    }
}
