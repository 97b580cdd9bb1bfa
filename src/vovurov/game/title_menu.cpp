// The title menu: the game's name over two lists, the root list (the stone, the record, the rules)
// and the play list of the five ways to fight, which opens in place of the root list.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/lab.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/online/presence.h"

#define TITLE_OPTION_SIZE 52.0f
#define TITLE_FIRST_DELAY 0.12f  // the first option starts this long after the list opens
#define TITLE_OPTION_STAGGER 0.06f

struct TitleItem {
    const char* label;
    const char* description;
};

static const TitleItem TITLE_ROOT[3] = {
    {"TAKE THE STONE", "Seek a stranger, call someone out, settle it here, or rehearse."},
    {"THE RECORD", "Every duel is entered in the record. Review yours."},
    {"THE RULES", "Sound, display and controls. Amendments are permitted."},
};

static const TitleItem TITLE_PLAY[5] = {
    {"SEEK A DUEL", "Face the next stranger who also seeks one. Neither of you need explain."},
    {"CALL OUT", "Challenge a particular person, by their tag. You know what they did."},
    {"DUEL HERE", "Two parties at one PC, or practice upon a dummy who has agreed to this."},
    {"FACE A SECOND", "Your second has agreed to fight you. They have been told not to hold back."},
    {"THE STUDY", "Rehearse against a hired opponent. Saved positions, frame data, drills."},
};

enum TitlePlayItem : i32 {
    TITLE_SEEK = 0,
    TITLE_CALL_OUT = 1,
    TITLE_DUEL_HERE = 2,
    TITLE_SECOND = 3,
    TITLE_STUDY = 4,
};

void duel_enter(VovurovGame* game, i32 kind) {
    game->session_kind = kind;
    if (kind == SESSION_KIND_LOCAL || seal_is_signed_in(&game->seal, game->profile.tag.value)) {
        screen_enter(game, SCREEN_SELECT);
        vovurov_select_open(game);
        return;
    }
    // An online duel needs a valid seal of the profile's own tag: the online screen signs in
    // first and then comes back here with the same kind.
    game->duel_pending = 1;
    game->seal_mismatch = 1;
    screen_enter(game, SCREEN_ONLINE);
}

void title_begin_session(VovurovGame* game, i32 kind) {
    duel_enter(game, kind);
    if (game->screen != SCREEN_ONLINE) return;
    // The online screen opens on the mark form: a mark is sworn before taking the stone.
    game->mark_form_open = 1;
    game->mark_required = 1;
}

void title_return_to_play(VovurovGame* game) {
    if (game->netplay.state != NETPLAY_STATE_OFFLINE) netplay_close(&game->netplay);
    game->paused = 0;
    screen_enter(game, SCREEN_TITLE);
    game->title_play_open = 1;
    switch (game->session_kind) {
        case SESSION_KIND_CALL_OUT: game->menu_cursor = TITLE_CALL_OUT; break;
        case SESSION_KIND_LOCAL:
            game->menu_cursor = game->lab.on ? TITLE_STUDY : game->bot ? TITLE_SECOND : TITLE_DUEL_HERE;
            break;
        default: game->menu_cursor = TITLE_SEEK; break;
    }
    // Going to the title switches the study off; its entry keeps the cursor.
    lab_leave(&game->lab);
}

// Shows the other list with its entry animation starting at once.
static void title_switch_list(VovurovGame* game, b32 play_open) {
    game->title_play_open = play_open;
    game->menu_anim = game->screen_time - TITLE_FIRST_DELAY;
    game->menu_cursor = 0;
}

static void title_root_choice(VovurovGame* game, i32 item) {
    switch (item) {
        case 0:
            vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
            title_switch_list(game, 1);
            break;
        case 1: record_open(game); break;
        case 2:
            game->pause_settings_open = 0;
            game->bind_tab = 0;
            game->settings_cursor = 0;
            game->rebind_slot = -1;
            game->rebind_armed = 0;
            settings_editor_reset(game);  // a change not yet written stays dirty
            screen_enter(game, SCREEN_SETTINGS);
            break;
        default: break;
    }
}

static void title_play_choice(VovurovGame* game, i32 item) {
    switch (item) {
        case TITLE_SEEK: title_begin_session(game, SESSION_KIND_SEEK); break;
        case TITLE_CALL_OUT: title_begin_session(game, SESSION_KIND_CALL_OUT); break;
        case TITLE_DUEL_HERE:
            lab_leave(&game->lab);
            game->bot = 0;
            title_begin_session(game, SESSION_KIND_LOCAL);
            break;
        case TITLE_SECOND:
            game->bot = 1;
            lab_leave(&game->lab);
            game->practice = 0;
            title_begin_session(game, SESSION_KIND_LOCAL);
            break;
        case TITLE_STUDY:
            game->bot = 0;
            lab_enter(&game->lab);
            title_begin_session(game, SESSION_KIND_LOCAL);
            break;
        default: break;
    }
}

void title_menu(VovurovGame* game, const InputState* input) {
    if (!game->ui) return;
    const b32 play = game->title_play_open != 0;
    const TitleItem* items = play ? TITLE_PLAY : TITLE_ROOT;
    const i32 count = play ? 5 : 3;
    menu_move_cursor(game, count, 0);
    menu_shade();

    menu_page_open("MainMenu");
    menu_header(game, "TOLLBRAND", "SETTLE IT ON THE STONE", 132.0f, "ON RECORD AS");
    menu_spacer();

    menu_column_open("TitleItems", 2, 0);
    i32 chosen = -1;
    const char* key = play ? "PlayItem" : "MenuItem";
    for (i32 i = 0; i < count; i++) {
        const f32 delay = TITLE_FIRST_DELAY + game->menu_anim + TITLE_OPTION_STAGGER * (f32)i;
        const f32 fade = menu_ease(game->screen_time, delay);
        if (menu_option(game, input, menu_id(key, (u32)i, MENU_ID_SEED), i, items[i].label, items[i].description, 1,
                        TITLE_OPTION_SIZE, fade)) {
            chosen = i;
        }
    }
    Lyt__CloseElement();
    menu_footer(game, nullptr, play);
    Lyt__CloseElement();

    if (chosen >= 0) {
        if (play) title_play_choice(game, chosen);
        else title_root_choice(game, chosen);
    } else if (play && game->menu_nav.back) {
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_BACK);
        title_switch_list(game, 0);
    }
}
