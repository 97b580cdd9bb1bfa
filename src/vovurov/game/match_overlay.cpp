// The menu over a duel: the pause (or the online withdraw prompt), the end menu below the verdict
// banner, and the fighter select's leave prompt.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"

#define OVERLAY_ENTRY_SIZE 48.0f
#define OVERLAY_END_OFFSET_Y 150.0f  // the end menu sits below the verdict banner
#define OVERLAY_END_CARD_GAP 8.0f    // and clear of the HUD's cards

static b32 overlay_entry(VovurovGame* game, const InputState* input, const char* key, i32 index, const char* label,
                         b32 enabled) {
    return menu_option(game, input, menu_id(key, 0, 0), index, label, nullptr, enabled, OVERLAY_ENTRY_SIZE, 1.0f);
}

static void hold_inputs(VovurovGame* game) { game->input_hold[0] = game->input_hold[1] = 1; }

static void overlay_pause(VovurovGame* game, const InputState* input, b32 online) {
    const b32 resume = overlay_entry(game, input, "MatchKeepPlaying", 0, "RESUME THE DUEL", 1);
    if (resume || game->menu_nav.back) {
        game->paused = 0;
        hold_inputs(game);
    }
    if (!online && overlay_entry(game, input, "MatchSettings", 1, "THE RULES", 1) && game->paused) {
        game->pause_settings_open = 1;
        game->settings_cursor = 0;
        game->rebind_slot = -1;
        game->rebind_armed = 0;
        settings_editor_reset(game);  // a change not yet written stays dirty
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
    }
    const b32 leave = overlay_entry(game, input, "MatchLeave", online ? 1 : 2, "LEAVE THE STONE", 1);
    if (leave && game->paused && !game->pause_settings_open) match_return(game);
}

static void overlay_end(VovurovGame* game, const InputState* input, b32 online, b32 peer_chose_anew) {
    NetplaySession* s = &game->netplay;
    if (!peer_chose_anew) {
        const b32 asked = online && s->own_rematch;
        if (overlay_entry(game, input, "MatchRematch", 0, asked ? "AWAITING ANSWER..." : "DEMAND ANOTHER", !asked)) {
            hold_inputs(game);
            if (online) {
                netplay_request_rematch(s);
            } else {
                match_start_local(game, game->practice);
                QV_INFO("vovurov", GAME_MSG_MATCH_START, game->practice ? "training" : "4-stock match");
            }
        }
    }
    if (online && overlay_entry(game, input, "MatchChooseAnew", 1, "CHOOSE ANEW", 1)) {
        // The other party's ready is heard afresh once this side chooses too; a choosing party
        // sends its choice again every few ticks.
        if (s->state == NETPLAY_STATE_ONLINE) s->peer_ready = 0;
        select_return(game);
        if (game->screen != SCREEN_NET_MATCH) return;
    }
    if (overlay_entry(game, input, "MatchLeave", online ? 2 : 1, "LEAVE THE STONE", 1)) match_return(game);
}

// The menu's offset below the centre: wanted (150 for the end menu, below the verdict banner; 0 for
// the pause), or less where that would put it over the HUD's cards (as laid out last frame), so
// that the two never overlap. A menu that may rise goes up to the screen's top (the pause, over a
// tall family's cards); the end menu stays below the centre (the banner above it makes room).
static f32 overlay_offset(const VovurovGame* game, f32 wanted, b32 may_rise) {
    Lyt_BoundingBox menu, cards;
    if (!select_last_box(menu_id("MatchOverlay", 0, 0), &menu) || !select_last_box(menu_id("HudCards", 0, 0), &cards))
        return wanted;
    const UISystem* ui = (const UISystem*)game->ui;
    const f32 centre = 0.5f * (f32)ui->height;
    const f32 room = cards.y - OVERLAY_END_CARD_GAP - centre - 0.5f * menu.height;
    const f32 least = may_rise ? 0.5f * menu.height - centre : 0.0f;
    return room < wanted ? (room > least ? room : least) : wanted;
}

static void overlay_part(VovurovGame* game, const InputState* input) {
    if (overlay_entry(game, input, "PartRemain", 0, "REMAIN", 1) || game->menu_nav.back) game->paused = 0;
    if (overlay_entry(game, input, "PartLeave", 1, "LEAVE THE STONE", 1) && game->paused) title_return_to_play(game);
}

void match_overlay(VovurovGame* game, const InputState* input, const char* title, const char* subtitle, i32 form) {
    if (!game->ui) return;
    const b32 online = game->screen == SCREEN_NET_MATCH;
    // The peer went back to its select: another duel here can no longer be had.
    const b32 peer_chose_anew = form == OVERLAY_FORM_END && online && game->netplay.peer_choice_seen;
    i32 count = 2;
    if (form == OVERLAY_FORM_PAUSE) count = online ? 2 : 3;
    if (form == OVERLAY_FORM_END) count = online ? 3 : 2;
    if (peer_chose_anew && game->menu_cursor == 0) game->menu_cursor = 1;
    menu_move_cursor(game, count, peer_chose_anew ? 1u : 0u);

    if (form != OVERLAY_FORM_END) {
        UIElementDecl scrim = {};
        scrim.id = menu_id("MatchScrim", 0, 0);
        menu_float_on_root(&scrim, 7, 1);
        scrim.background = menu_rgba(6, 8, 20, 150);
        Lyt__OpenElement();
        ui_configure(&scrim, __FILE__, __LINE__);
        Lyt__CloseElement();
    }

    UIElementDecl d = {};
    d.id = menu_id("MatchOverlay", 0, 0);
    d.floating.attach_to = LYT_ATTACH_TO_ROOT;
    d.floating.attach_points.element = LYT_ATTACH_POINT_CENTER_CENTER;
    d.floating.attach_points.parent = LYT_ATTACH_POINT_CENTER_CENTER;
    d.floating.z_index = 8;
    d.floating.offset.y = form == OVERLAY_FORM_END ? overlay_offset(game, OVERLAY_END_OFFSET_Y, 0) : overlay_offset(game, 0.0f, 1);
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    d.layout.childGap = 6;
    Lyt__OpenElement();
    ui_configure(&d, __FILE__, __LINE__);
    if (title) menu_text(game, title, 84.0f, menu_warm_white(255), 900, 5.0f);
    if (subtitle) menu_text(game, subtitle, 21.0f, menu_warm_white(204), 500, 1.0f);
    if (title || subtitle) {
        UIElementDecl gap = {};
        gap.layout.sizing.height = Lyt_SizingAxis{{14.0f}, 14.0f, LYT_SIZING_FIXED};
        Lyt__OpenElement();
        ui_configure(&gap, __FILE__, __LINE__);
        Lyt__CloseElement();
    }
    switch (form) {
        case OVERLAY_FORM_PAUSE: overlay_pause(game, input, online); break;
        case OVERLAY_FORM_END: overlay_end(game, input, online, peer_chose_anew); break;
        default: overlay_part(game, input); break;
    }
    Lyt__CloseElement();
}
