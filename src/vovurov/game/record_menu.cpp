// The record browser ("THE RECORD"): three tabs over the saved replays, the opponents met online
// and the player's fighters, with sealing, presence, replays opened and opponents called out.
#include <math.h>
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "qv/src/engine/ui/ui_text_edit.h"
#include "qv/src/lib/str.h"
#include "qv/src/lib/string_builder.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/online/presence.h"

static_assert(RECORD_SIM_VERSION == REPLAY_SIM_VERSION, "the browser opens the replays this build plays");
static_assert(RECORD_KEPT_REPLAYS == REPLAY_KEEP_UNKEPT, "the footer states what pruning keeps");
static_assert(RECORD_MET_SHOWN == RECORD_RECENT_FOES && RECORD_MET_SHOWN <= PRESENCE_WATCHED_MAX,
              "every opponent shown can be watched");

#define RECORD_ROW_DELAY 0.1f      // the top visible row starts fading in here...
#define RECORD_ROW_STEP 0.04f      // ...and each one below it this much later
#define RECORD_TABS_DELAY 0.06f    // the tab bar slides in from here
#define RECORD_TABS_SLIDE 32.0f    // pixels it slides in from the left
#define RECORD_HEADER_SIZE 96.0f

struct RecordTabText {
    const char* label;
    const char* subtitle;
    const char* empty;  // shown in place of the list when it has no rows
};

static const RecordTabText RECORD_TAB_TEXTS[RECORD_TAB_COUNT] = {
    {"DUELS", "EVERY DUEL, AS IT HAPPENED", "The record is empty. Every duel you fight is entered here."},
    {"THOSE MET", "THOSE YOU HAVE MET", "No one has met you on the stone. Seek a duel; someone will."},
    {"THE VOVUROVS", "BY WHOSE HAND", "No fighter has yet been taken online on your behalf."},
};

// The frame's orders of the record: the opponents shown (met most lately first) and the player's
// fighters (most duels first), as indices into the record's lists.
struct RecordOrders {
    u32 met[RECORD_MAX_FOES];
    u32 met_count;  // shown, at most RECORD_MET_SHOWN
    u32 fighters[RECORD_MAX_CHARS];
    u32 fighter_count;
};

static const VovurovRecord* record_of(const VovurovGame* game) { return &game->recorder.record; }

static u32 record_replay_rows(const VovurovGame* game) {
    if (!game->recorder.list) return 0;
    return game->replay_count < REPLAY_LIST_MAX ? game->replay_count : REPLAY_LIST_MAX;
}

static void record_met_order(const VovurovGame* game, RecordOrders* out) {
    out->met_count = record_recent_foes(record_of(game), out->met);
}

// Most duels first; a stable insertion, so equal counts keep the record's order.
static void record_fighter_order(const VovurovGame* game, RecordOrders* out) {
    const VovurovRecord* record = record_of(game);
    const u32 count = record->chars.count < RECORD_MAX_CHARS ? record->chars.count : RECORD_MAX_CHARS;
    for (u32 i = 0; i < count; i++) {
        u32 at = i;
        while (at > 0 && record->chars.items[out->fighters[at - 1]].duels < record->chars.items[i].duels) {
            out->fighters[at] = out->fighters[at - 1];
            at--;
        }
        out->fighters[at] = i;
    }
    out->fighter_count = count;
}

static u32 record_row_count(const VovurovGame* game, i32 tab, const RecordOrders* orders) {
    switch (tab) {
        case 0: return record_replay_rows(game);
        case 1: return orders->met_count;
        default: {
            const u32 n = record_of(game)->chars.count;
            return n < RECORD_MAX_CHARS ? n : RECORD_MAX_CHARS;
        }
    }
}

static i32 record_tab_open(const VovurovGame* game) {
    const i32 t = game->record_tab;
    return t >= 0 && t < RECORD_TAB_COUNT ? t : 0;
}

// The opponents shown are watched, in the order shown; a change of the list asks the service at once.
// 0 when the player is not signed in for the profile's tag (nothing is watched then).
static b32 record_watch_shown(VovurovGame* game, const RecordOrders* orders) {
    if (!seal_is_signed_in(&game->seal, game->profile.tag.value)) return 0;
    PresenceClient* p = &game->presence;
    char tags[PRESENCE_WATCHED_MAX][PRESENCE_TAG_CHARS + 1];
    i32 n = 0;
    for (u32 k = 0; k < orders->met_count && n < PRESENCE_WATCHED_MAX; k++) {
        const char* name = record_of(game)->foes.items[orders->met[k]].name.value;
        if (!tag_has_number(name)) continue;
        cstr_copy_bounded(tags[n++], name, sizeof tags[0]);
    }
    b32 same = n == p->watched_count;
    for (i32 i = 0; i < n && same; i++) same = cstr_equal(tags[i], p->watched[i]);
    if (!same) {
        memcpy(p->watched, tags, sizeof tags[0] * (u32)n);
        p->watched_count = n;
        p->online_mask = 0;
        memset(p->statuses, 0, sizeof p->statuses);
        p->last_query_sent = PRESENCE_NEVER_S;
    }
    p->query_wanted = 1;
    return 1;
}

// The seal key of this frame: K, or Y on any connected pad.
static b32 record_seal_pressed(const InputState* input) {
    if (!input) return 0;
    if (input->keys[INPUT_KEY_K].pressed) return 1;
    for (u32 p = 0; p < INPUT_MAX_PADS; p++) {
        if (input->pads[p].connected && input->pads[p].buttons[INPUT_PAD_Y].pressed) return 1;
    }
    return 0;
}

// Seals the replay of row j, or unseals it. The flag is the info document's: when the document
// cannot be written the flag goes back, since a row shown sealed whose file is not would be pruned.
static void record_seal(VovurovGame* game, u32 j) {
    VovurovReplayInfo* info = &game->recorder.list[j];
    info->keep = !info->keep;
    if (replay_info_save(info)) {
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_CONFIRM);
        return;
    }
    info->keep = !info->keep;
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_BACK);
}

void record_tabs(VovurovGame* game, const InputState* input) {
    const f32 b = menu_ease(game->screen_time, RECORD_TABS_DELAY);
    const f32 a = 1.0f - b;

    UIElementDecl bar = {};
    bar.id = menu_id("RecordTabs", 0, 0);
    bar.layout.padding.top = 26;
    bar.layout.childGap = 36;
    bar.transform.enabled = 1;
    bar.transform.translate_x = -RECORD_TABS_SLIDE * a;
    Lyt__OpenElement();
    ui_configure(&bar, __FILE__, __LINE__);
    for (i32 i = 0; i < RECORD_TAB_COUNT; i++) {
        const b32 open = i == game->record_tab;
        const Lyt_ElementId spring = menu_id("RecordTabSpring", (u32)i, MENU_ID_SEED);
        const f32 e = ui_anim_value((UISystem*)game->ui, &spring, open ? 1.0f : 0.0f);

        UIElementDecl tab = {};
        tab.id = menu_id("RecordTab", (u32)i, MENU_ID_SEED);
        tab.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
        tab.layout.childGap = 4;
        Lyt__OpenElement();
        ui_configure(&tab, __FILE__, __LINE__);
        const UIHoverFlags hover = ui_hover_flags(input);
        menu_text(game, RECORD_TAB_TEXTS[i].label, 26.0f, menu_warm_white(menu_alpha((0.5f * e + 0.5f) * b)), 700, 4.0f);
        UIElementDecl underline = {};
        underline.layout.sizing = Lyt_Sizing{menu_grow(), menu_fixed(3.0f)};
        underline.background = menu_rgba(232, 69, 44, menu_alpha(e * b));
        Lyt__OpenElement();
        ui_configure(&underline, __FILE__, __LINE__);
        Lyt__CloseElement();
        Lyt__CloseElement();

        if (hover.hovered && hover.pressed && !open) {
            game->record_tab = i;
            game->menu_cursor = 0;
            vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
        }
    }
    Lyt__CloseElement();
}

// The visible rows of the open tab; the row activated this frame (for "THOSE MET" the opponent's
// index in the record), or -1.
static i32 record_list(VovurovGame* game, const InputState* input, i32 tab, u32 d, const RecordOrders* orders) {
    menu_column_open("ReplayList", 6, 0);
    i32 activated = -1;
    if (d == 0) {
        const char* empty = RECORD_TAB_TEXTS[tab].empty;
        menu_text(game, empty, 30.0f, menu_warm_white(216), 600, 1.0f);
    } else {
        // The cursor keeps to the third visible row while the list can scroll.
        i32 first = game->menu_cursor - 2;
        if (first > (i32)d - RECORD_VISIBLE_ROWS) first = (i32)d - RECORD_VISIBLE_ROWS;
        if (first < 0) first = 0;
        const u32 s = (u32)first;
        const u32 end = d < s + RECORD_VISIBLE_ROWS ? d : s + RECORD_VISIBLE_ROWS;
        const VovurovRecord* record = record_of(game);
        for (u32 j = s; j < end; j++) {
            const f32 fade = menu_ease(game->screen_time, RECORD_ROW_DELAY + RECORD_ROW_STEP * (f32)(j - s));
            if (tab == 0) {
                if (record_replay_row(game, input, j, fade)) activated = (i32)j;
            } else if (tab == 1) {
                const u32 foe = orders->met[j];
                if (record_met_row(game, input, &record->foes.items[foe], j, fade)) activated = (i32)foe;
            } else {
                record_vovurov_row(game, input, &record->chars.items[orders->fighters[j]], j, fade);
            }
        }
    }
    Lyt__CloseElement();
    return activated;
}

// The footer: the tab's message (none for an empty list), then the key hints at the right edge.
static void record_footer(VovurovGame* game, i32 tab, u32 d, b32 callable) {
    char message[128] = {};
    if (tab == 0) {
        format_to_bufferf(message, sizeof message, "% of %.  The newest % are kept. Seal one to keep it longer.",
                          game->menu_cursor + 1, d, (u32)RECORD_KEPT_REPLAYS);
    } else if (tab == 1) {
        format_to_bufferf(message, sizeof message, "The % you met most lately.", d);
    } else {
        cstr_copy_bounded(message, "Online duels only. The record does not count rehearsals.", sizeof message);
    }
    const b32 pad = game->pad_mode != 0;
    MenuHintText hints[5];
    u32 n = 0;
    hints[n++] = MenuHintText{"←→", "SECTION", 0};
    hints[n++] = MenuHintText{"↑↓", "CHOOSE", 0};
    if (tab == 0) {
        hints[n++] = MenuHintText{pad ? "A" : "ENTER", "REVIEW", pad};
        hints[n++] = MenuHintText{pad ? "Y" : "K", "SEAL", pad};
    } else if (tab == 1 && callable) {
        hints[n++] = MenuHintText{pad ? "A" : "ENTER", "CALL OUT", pad};
    }
    hints[n++] = MenuHintText{pad ? "B" : "ESC", "WITHDRAW", pad};
    menu_footer_hints(game, d > 0 ? message : nullptr, hints, n);
}

// Opens replay j, or refuses with the back sound: a replay of another simulation version, or one
// that does not load, stays in the list.
static void record_review(VovurovGame* game, u32 j) {
    const VovurovReplayInfo* info = &game->recorder.list[j];
    if (info->sim_version == RECORD_SIM_VERSION && replay_play(game, info->stamp)) return;
    vovurov_sfx_play_centred(&game->sfx, SFX_UI_BACK);
}

// Calls out the opponent of record entry foe: the tag goes into the call-out, and the title shows
// its play list when the player comes back to it.
static void record_call_out(VovurovGame* game, u32 foe) {
    const String32Bytes* tag = &record_of(game)->foes.items[foe].name;
    if (game->callout_edit) ui_text_edit_set_text(game->callout_edit, (const u8*)tag->value, tag->len);
    game->title_play_open = 1;
    duel_enter(game, SESSION_KIND_CALL_OUT);
}

void record_screen(VovurovGame* game, const InputState* input) {
    const MenuInput& nav = game->menu_nav;
    if (nav.horizontal != 0) {
        game->record_tab = ((record_tab_open(game) + nav.horizontal) % RECORD_TAB_COUNT + RECORD_TAB_COUNT) % RECORD_TAB_COUNT;
        game->menu_cursor = 0;
        vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
    }
    const i32 tab = record_tab_open(game);

    RecordOrders orders;
    record_met_order(game, &orders);

    b32 callable = 0;
    if (tab == 1 && record_watch_shown(game, &orders) && game->menu_cursor >= 0 &&
        (u32)game->menu_cursor < orders.met_count) {
        const char* tag = record_of(game)->foes.items[orders.met[game->menu_cursor]].name.value;
        callable = presence_can_challenge(presence_of(game, tag));
    }

    const u32 d = record_row_count(game, tab, &orders);
    if (d > 0 && nav.vertical != 0) {
        const i32 n = (i32)d;
        const i32 c = ((nav.vertical + game->menu_cursor) % n + n) % n;
        if (c != game->menu_cursor) vovurov_sfx_play_centred(&game->sfx, SFX_UI_MOVE);
        game->menu_cursor = c;
    }

    if (tab == 0 && record_seal_pressed(input) && game->menu_cursor >= 0 && (u32)game->menu_cursor < d) {
        record_seal(game, (u32)game->menu_cursor);
    }

    record_fighter_order(game, &orders);

    i32 activated = -1;
    if (game->ui) {
        menu_shade();
        menu_page_open("ReplaysMenu");
        menu_header(game, "THE RECORD", RECORD_TAB_TEXTS[tab].subtitle, RECORD_HEADER_SIZE, nullptr);
        record_tabs(game, input);
        menu_spacer();
        activated = record_list(game, input, tab, d, &orders);
        record_footer(game, tab, d, callable);
        Lyt__CloseElement();
    }

    if (activated >= 0) {
        if (tab == 0) {
            record_review(game, (u32)activated);
        } else if (tab == 1) {
            record_call_out(game, (u32)activated);
        }
        return;
    }

    if (nav.back) {
        screen_enter(game, SCREEN_TITLE);  // with the back sound
        game->menu_cursor = 1;             // the title's "THE RECORD"
    }
}
