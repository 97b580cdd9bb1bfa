// The stage select: the six grounds, the one highlighted built behind the menu, and its facts.
#include <string.h>

#include "qv/src/engine/ui/ui.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/game/stage_view.h"
#include "src/vovurov/sim/stages.h"

#define STAGE_MENU_ITEM_SIZE 46.0f
#define STAGE_MENU_ITEM_DELAY 0.1f  // the first entry's fade starts here...
#define STAGE_MENU_ITEM_STEP 0.04f  // ...and each one below it this much later
#define STAGE_FACTS_DELAY 0.25f
#define STAGE_MENU_ONLINE_NOTE \
    "Online, if the parties choose different grounds, one of the two is used. The rite does not say which."

// A 16.16 value in whole stage units, rounded half up as the panel shows it.
static i32 stage_units(f64 fixed) { return (i32)(fixed / 65536.0 + 0.5); }

void stage_facts_text(const StageLayout* stage, StageFactsText* out) {
    const GroundSegment& floor = stage->segments[0];
    format_to_bufferf(out->floor, sizeof out->floor, "%", stage_units((f64)floor.right - (f64)floor.left));
    if (stage->segment_count <= 1) {
        format_to_bufferf(out->platforms, sizeof out->platforms, "NONE");
    } else {
        format_to_bufferf(out->platforms, sizeof out->platforms, "%", stage->segment_count - 1);
    }
    // The bottom line lies below 0; it is shown as a distance.
    format_to_bufferf(out->drop, sizeof out->drop, "% / % / %", stage_units((f64)stage->blast_right),
                      stage_units((f64)stage->blast_top), stage_units(-(f64)stage->blast_bottom));
}

static void facts_pair(VovurovGame* game, const char* caption, const char* value, f32 d) {
    menu_text(game, caption, 18.0f, menu_warm_white(menu_alpha(0.6f * d)), 600, 4.0f);
    menu_text(game, value, 34.0f, menu_warm_white(menu_alpha(d)), 700, 2.0f);
}

void stage_facts_panel(VovurovGame* game, const StageLayout* stage) {
    StageFactsText facts;
    stage_facts_text(stage, &facts);
    const f32 d = menu_ease(game->screen_time, STAGE_FACTS_DELAY);

    UIElementDecl panel = {};
    panel.id = menu_id("StageFacts", 0, 0);
    panel.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    panel.layout.childAlignment.x = LYT_ALIGN_X_RIGHT;
    panel.layout.padding = Lyt_Padding{22, 22, 14, 16};
    panel.layout.childGap = 6;
    panel.background = menu_rgba(10, 14, 34, (i32)(170.0f * d));
    panel.corner_radius = Lyt_CornerRadius{4.0f, 4.0f, 4.0f, 4.0f};
    Lyt__OpenElement();
    ui_configure(&panel, __FILE__, __LINE__);
    facts_pair(game, "FLOOR", facts.floor, d);
    facts_pair(game, "PLATFORMS", facts.platforms, d);
    facts_pair(game, "THE DROP  SIDE / TOP / BOTTOM", facts.drop, d);
    Lyt__CloseElement();
}

// Declares the page; the ground activated by a click or a confirm, or -1.
static i32 stage_menu_draw(VovurovGame* game, const InputState* input) {
    menu_shade();
    menu_page_open("StageMenu");
    menu_header(game, "THE GROUND", session_mode_caption(game), 80.0f, nullptr);
    menu_spacer();

    i32 chosen = -1;
    UIElementDecl row = {};
    row.layout.sizing.width = menu_grow();
    row.layout.childAlignment.y = LYT_ALIGN_Y_BOTTOM;
    Lyt__OpenElement();
    ui_configure(&row, __FILE__, __LINE__);
    {
        // The descriptions keep left of last frame's facts panel, clear of the highlight's slide.
        Lyt_BoundingBox items, facts;
        f32 room = 0.0f;
        if (select_last_box(menu_id("StageItems", 0, 0), &items) && select_last_box(menu_id("StageFacts", 0, 0), &facts))
            room = facts.x - items.x - 28.0f - 14.0f;
        menu_column_open("StageItems", 0, 0);
        for (i32 i = 0; i < GAME_STAGE_COUNT; i++) {
            const StageLayout* st = sim_stage(i);
            const String name = select_upper(st->name);
            const f32 fade = menu_ease(game->screen_time, STAGE_MENU_ITEM_DELAY + STAGE_MENU_ITEM_STEP * (f32)i);
            if (menu_option_in(game, input, menu_id("StageItem", (u32)i, MENU_ID_SEED), i, name.value, st->description,
                               1, STAGE_MENU_ITEM_SIZE, fade, room)) {
                chosen = i;
            }
        }
        Lyt__CloseElement();

        UIElementDecl gap = {};
        gap.layout.sizing.width = menu_grow();
        Lyt__OpenElement();
        ui_configure(&gap, __FILE__, __LINE__);
        Lyt__CloseElement();

        const i32 shown = game->menu_cursor >= 0 && game->menu_cursor < GAME_STAGE_COUNT ? game->menu_cursor : 0;
        stage_facts_panel(game, sim_stage(shown));
    }
    Lyt__CloseElement();

    if (game->session_kind != SESSION_KIND_LOCAL) {
        menu_text(game, STAGE_MENU_ONLINE_NOTE, 19.0f, menu_warm_white(178), 500, 1.0f);
    }
    menu_footer(game, nullptr, 1);
    Lyt__CloseElement();
    return chosen;
}

// Hands the choice on by the session: a local match, the session's choice between two online
// matches, the online screen of a call-out, or a new quick-play search.
static void stage_menu_choose(VovurovGame* game, i32 stage) {
    stage_select(game, stage);
    NetplaySession* s = &game->netplay;
    if (game->session_kind == SESSION_KIND_LOCAL) {
        match_begin_local(game);
    } else if (s->state == NETPLAY_STATE_CHOOSING) {
        char tag[NETPLAY_TAG_CHARS + 1];
        session_tag(game, tag);
        netplay_set_choice(s, game->picks[0], game->costume[0], game->stage, tag);
        netplay_set_ready(s, 1);  // sends the choice
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
        screen_enter_quiet(game, SCREEN_LOBBY);
        game->menu_time = 0.0f;  // the lobby counts the wait from here
    } else if (game->session_kind == SESSION_KIND_CALL_OUT) {
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
        screen_enter_quiet(game, SCREEN_ONLINE);
        game->seal_mismatch = !seal_is_signed_in(&game->seal, game->profile.tag.value);
    } else {
        quickplay_again(game);
    }
}

void stage_menu_screen(VovurovGame* game, const InputState* input) {
    const i32 step = game->menu_nav.vertical;
    if (step != 0) {
        const i32 old = game->menu_cursor;
        game->menu_cursor = ((step + old + GAME_STAGE_COUNT) % GAME_STAGE_COUNT + GAME_STAGE_COUNT) % GAME_STAGE_COUNT;
        if (game->menu_cursor != old) vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }

    const i32 chosen = stage_menu_draw(game, input);

    // The highlighted ground stands behind the menu at once, both fighters on it.
    if (game->menu_cursor != game->stage && game->menu_cursor >= 0 && game->menu_cursor < GAME_STAGE_COUNT) {
        stage_select(game, game->menu_cursor);
    }

    if (game->menu_nav.back) {
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
        screen_enter_quiet(game, SCREEN_SELECT);
        return;
    }
    if (chosen >= 0) stage_menu_choose(game, chosen);
}
