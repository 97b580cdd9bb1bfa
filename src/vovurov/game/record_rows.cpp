// The record browser's rows: a saved replay, an opponent met online and one of the player's
// fighters, with their shared frame, number cells and texts. Each row keeps a highlight that
// springs towards 1 while it is the cursor row; its texts' opacity and its slide follow it.
#include <string.h>

#include "qv/src/engine/input.h"
#include "qv/src/engine/ui/ui.h"
#include "qv/src/engine/ui/ui_interact.h"
#include "qv/src/lib/memory.h"
#include "qv/src/lib/string_builder.h"
#include "qv/src/lib/thread_context.h"
#include "src/vovurov/game/game.h"
#include "src/vovurov/game/hud.h"
#include "src/vovurov/game/menu.h"
#include "src/vovurov/online/presence.h"
#include "src/vovurov/sim/characters.h"
#include "src/vovurov/sim/stages.h"
#include "src/vovurov/view/view.h"

#define RECORD_ROW_MAX_WIDTH 1180.0f
#define RECORD_ROW_HEIGHT 62.0f
#define RECORD_ROW_SLIDE 48.0f      // a row slides in from this far to the left
#define RECORD_ROW_HIGHLIGHT 10.0f  // and moves this far right while highlighted

static f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

static Lyt_Color accent(i32 alpha) { return menu_rgba(232, 69, 44, alpha); }
static Lyt_Color white(f32 k) { return menu_warm_white(menu_alpha(k)); }

static void open(const UIElementDecl* d, const char* file, i32 line) {
    Lyt__OpenElement();
    ui_configure(d, file, line);
}

// A column of fixed width (0: sized by its content) with its children aligned by align_x.
static void column_open(f32 width, Lyt_LayoutAlignmentX align_x) {
    UIElementDecl d = {};
    d.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    if (width > 0.0f) d.layout.sizing.width = menu_fixed(width);
    d.layout.childAlignment.x = align_x;
    open(&d, __FILE__, __LINE__);
}

static void grow_x() {
    UIElementDecl d = {};
    d.layout.sizing.width = menu_grow();
    open(&d, __FILE__, __LINE__);
    Lyt__CloseElement();
}

// The text in capitals, drawn with menu_label.

// Row texts live in the lane's temporary arena until the frame ends; the labels copy them.
static Arena* row_arena() { return tctx_scratch(nullptr); }

void record_row_decl(UIElementDecl* out, Lyt_ElementId id, f32 c, f32 fade) {
    *out = {};
    out->id = id;
    out->layout.sizing.width = Lyt_SizingAxis{{0.0f}, RECORD_ROW_MAX_WIDTH, (Lyt__SizingType)LYT_SIZING_GROW};
    out->layout.sizing.height = menu_fixed(RECORD_ROW_HEIGHT);
    out->layout.padding = Lyt_Padding{18, 22, 0, 0};
    out->layout.childGap = 16;
    out->layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    out->background = menu_rgba(10, 14, 34, menu_alpha(0.35f + 0.3f * c));
    out->transform.enabled = 1;
    out->transform.translate_x = RECORD_ROW_HIGHLIGHT * c - RECORD_ROW_SLIDE * (1.0f - fade);
}

void record_stat_cell(VovurovGame* game, const char* value, const char* label, f32 width, f32 alpha,
                      Lyt_Color colour) {
    column_open(width, LYT_ALIGN_X_RIGHT);
    const Lyt_Color v = menu_rgba((i32)colour.r, (i32)colour.g, (i32)colour.b, (i32)(clamp01(alpha) * colour.a));
    menu_text(game, value, 28.0f, v, 900, 1.0f);
    menu_text(game, label, 13.0f, white(0.6f * alpha), 600, 2.5f);
    Lyt__CloseElement();
}

static void stat_cell_number(VovurovGame* game, u32 value, const char* label, f32 width, f32 alpha, Lyt_Color colour) {
    char text[16];
    format_to_bufferf(text, sizeof text, "%", value);
    record_stat_cell(game, text, label, width, alpha, colour);
}

// What the opening of a row found: its highlight, and whether it was activated this frame.
struct RecordRowOpen {
    f32 c;
    b32 activated;
};

// Opens row j's frame (key, index j) with its highlight from spring_key: the pointer moving over
// the row makes it the cursor row; a press on it, or a confirm while it is the cursor row,
// activates it. The caller draws the children after the accent bar and closes the row.
static RecordRowOpen row_open(VovurovGame* game, const InputState* input, const char* key, const char* spring_key,
                              u32 j, f32 fade) {
    const b32 selected = (i32)j == game->menu_cursor;
    const Lyt_ElementId spring = menu_id(spring_key, j, MENU_ID_SEED);
    RecordRowOpen r = {};
    r.c = ui_anim_value((UISystem*)game->ui, &spring, selected ? 1.0f : 0.0f);

    UIElementDecl row;
    record_row_decl(&row, menu_id(key, j, MENU_ID_SEED), r.c, fade);
    open(&row, __FILE__, __LINE__);

    const UIHoverFlags hover = ui_hover_flags(input);
    if (hover.hovered && game->menu_nav.pointer_moved) game->menu_cursor = (i32)j;
    r.activated = hover.pressed || (selected && game->menu_nav.confirm);

    menu_box(6.0f, 34.0f, accent(menu_alpha(r.c)), 0.0f);
    return r;
}

#define RECORD_PLAYER_TEXT (210.0f - 24.0f)  // a player block less its dot and gap

// A fighter's block of a replay row: the costume's dot, the name in capitals over the tag.
static void replay_player(VovurovGame* game, const VovurovReplayPlayer* p, f32 fighters, f32 tags) {
    UIElementDecl block = {};
    block.layout.sizing.width = menu_fixed(210.0f);
    block.layout.childGap = 10;
    block.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
    open(&block, __FILE__, __LINE__);
    const CostumeRgba8 dot = costume_color_rgba8(p->costume);
    menu_box(14.0f, 14.0f, menu_rgba(dot.r, dot.g, dot.b, menu_alpha(fighters)), 7.0f);
    column_open(0.0f, LYT_ALIGN_X_LEFT);
    menu_text_upper_fit(game, sim_physics(p->character)->name, 28.0f, white(fighters), 900, 2.0f, RECORD_PLAYER_TEXT);
    menu_text_fit(game, p->name.value, 15.0f, white(tags), 500, 1.5f, RECORD_PLAYER_TEXT);
    Lyt__CloseElement();
    Lyt__CloseElement();
}

b32 record_replay_row(VovurovGame* game, const InputState* input, u32 j, f32 fade) {
    if (!game->ui || !game->recorder.list || j >= game->replay_count) return 0;
    const VovurovReplayInfo* info = &game->recorder.list[j];
    const RecordRowOpen row = row_open(game, input, "ReplayRow", "ReplayRowSpring", j, fade);
    const f32 c = row.c;
    // A replay of another simulation version cannot be opened: it stays dim whatever its highlight.
    const b32 current = info->sim_version == RECORD_SIM_VERSION;
    const f32 date = current ? 0.48f + 0.32f * c : 0.28f;
    const f32 fighters = current ? 0.6f + 0.4f * c : 0.35f;
    const f32 tags = current ? 0.42f + 0.28f * c : 0.245f;
    const f32 vs = current ? 0.3f + 0.2f * c : 0.175f;
    const f32 stage = current ? 0.36f + 0.24f * c : 0.21f;
    Arena* arena = row_arena();

    column_open(140.0f, LYT_ALIGN_X_LEFT);
    menu_text_fit(game, date_label(arena, info->stamp), 22.0f, white(date), 600, 2.0f, 140.0f);
    Lyt__CloseElement();

    replay_player(game, &info->p1, fighters, tags);
    menu_text(game, "VS", 18.0f, white(vs), 700, 3.0f);
    replay_player(game, &info->p2, fighters, tags);

    UIElementDecl place = {};
    place.layout.layoutDirection = LYT_TOP_TO_BOTTOM;
    place.layout.sizing.width = menu_grow();
    open(&place, __FILE__, __LINE__);
    if (current) {
        menu_text_upper_fit(game, sim_stage(info->stage)->name, 17.0f, white(stage), 600, 3.0f, 0.0f);
        if (info->keep) menu_text(game, "SEALED", 17.0f, accent(255), 700, 3.0f);
    } else {
        menu_text(game, "AN OLDER RITE", 17.0f, accent(204), 700, 3.0f);
    }
    if (info->online) menu_text(game, "ONLINE", 17.0f, white(stage), 600, 3.0f);
    Lyt__CloseElement();

    column_open(56.0f, LYT_ALIGN_X_RIGHT);
    menu_text_fit(game, duration_label(arena, info->frames), 22.0f, white(date), 600, 1.0f, 56.0f);
    Lyt__CloseElement();

    column_open(120.0f, LYT_ALIGN_X_RIGHT);
    menu_text_fit(game, replay_result_text(arena, info), 22.0f, white(fighters), 700, 2.0f, 120.0f);
    Lyt__CloseElement();

    Lyt__CloseElement();
    return row.activated;
}

b32 record_met_row(VovurovGame* game, const InputState* input, const VovurovRecordFoe* foe, u32 j, f32 fade) {
    if (!game->ui || !foe) return 0;
    const i32 p = presence_of(game, foe->name.value);
    // Only an opponent whose status is known and who is not in a duel can be called out.
    const b32 free = p != PRESENCE_OFFLINE && p != PRESENCE_ONLINE_MATCH;
    const RecordRowOpen row = row_open(game, input, "MetRow", "MetRowSpring", j, fade);
    const f32 c = row.c;
    const f32 name = 0.6f + 0.4f * c;
    const f32 last = 0.42f + 0.28f * c;
    const f32 date = 0.48f + 0.32f * c;
    Arena* arena = row_arena();
    Allocator a;

    column_open(330.0f, LYT_ALIGN_X_LEFT);
    menu_text(game, foe->name.value, 28.0f, white(name), 900, 2.0f);
    const String line =
        string_formatf(arena_allocator(&a, arena), "last as %", sim_physics(foe->last_character)->name);
    menu_text_upper_fit(game, line.value, 15.0f, white(last), 500, 1.5f, 0.0f);
    Lyt__CloseElement();

    column_open(160.0f, LYT_ALIGN_X_LEFT);
    menu_text(game, date_label(arena, foe->last), 22.0f, white(date), 600, 2.0f);
    Lyt__CloseElement();

    grow_x();

    if (p != PRESENCE_OFFLINE) {
        UIElementDecl status = {};
        status.layout.sizing.width = menu_fixed(140.0f);
        status.layout.childGap = 8;
        status.layout.childAlignment.y = LYT_ALIGN_Y_CENTER;
        open(&status, __FILE__, __LINE__);
        menu_box(8.0f, 8.0f, free ? accent(255) : white(0.3f + 0.2f * c), 4.0f);
        const f32 k = free ? 0.51f + 0.34f * c : 0.36f + 0.24f * c;
        menu_text(game, presence_status_name(p), 15.0f, white(k), 700, 3.0f);
        Lyt__CloseElement();
    }

    stat_cell_number(game, foe->duels, "DUELS", 80.0f, name, menu_warm_white(255));
    stat_cell_number(game, foe->wins, "SATISFIED", 110.0f, name,
                     foe->wins > foe->losses ? accent(255) : menu_warm_white(255));
    stat_cell_number(game, foe->losses, "DENIED", 90.0f, name, menu_warm_white(255));

    Lyt__CloseElement();
    return row.activated && free;
}

void record_vovurov_row(VovurovGame* game, const InputState* input, const VovurovRecordChar* entry, u32 j,
                        f32 fade) {
    if (!game->ui || !entry) return;
    const RecordRowOpen row = row_open(game, input, "VovurovRow", "VovurovRowSpring", j, fade);
    const f32 h = 0.6f + 0.4f * row.c;
    const f32 second = 0.42f + 0.28f * row.c;

    column_open(330.0f, LYT_ALIGN_X_LEFT);
    menu_text_upper_fit(game, sim_physics(entry->character)->name, 28.0f, white(h), 900, 2.0f, 0.0f);
    const u64 settled = (u64)entry->wins + (u64)entry->losses;
    if (settled > 0) {
        char text[48];
        const u64 share = (100ull * entry->wins + settled / 2) / settled;  // rounded half up
        format_to_bufferf(text, sizeof text, "SATISFIED IN % OF EVERY 100", share);
        menu_text(game, text, 15.0f, white(second), 500, 1.5f);
    } else {
        menu_text(game, "NOTHING YET SETTLED", 15.0f, white(second), 500, 1.5f);
    }
    Lyt__CloseElement();

    grow_x();

    const Lyt_Color w = menu_warm_white(255);
    stat_cell_number(game, entry->duels, "DUELS", 80.0f, h, w);
    stat_cell_number(game, entry->wins, "SATISFIED", 110.0f, h, w);
    stat_cell_number(game, entry->losses, "DENIED", 90.0f, h, w);
    stat_cell_number(game, entry->felled, "FELLED", 90.0f, h, w);
    stat_cell_number(game, entry->falls, "FALLEN", 90.0f, h, w);

    Lyt__CloseElement();
}

const char* replay_result_text(Arena* arena, const VovurovReplayInfo* info) {
    if (info->winner == REPLAY_WINNER_UNFINISHED) return "ABANDONED";
    if (info->winner < 0) return "UNRESOLVED";
    Allocator a;
    const String s = string_formatf(arena_allocator(&a, arena), "P% SATISFIED", info->winner + 1);
    return s.value ? s.value : "";
}

const char* duration_label(Arena* arena, u32 frames) {
    const u32 seconds = frames / 60 % 60;
    Allocator a;
    const String s = string_formatf(arena_allocator(&a, arena), "%:%%", frames / 3600, seconds < 10 ? "0" : "", seconds);
    return s.value ? s.value : "";
}

const char* presence_status_name(i32 status) {
    switch (status) {
        case PRESENCE_LOOKING: return "SEEKING";
        case PRESENCE_ONLINE_MATCH: return "IN A DUEL";
        case PRESENCE_LOCAL_MATCH: return "REHEARSING";
        default: return "AT REST";
    }
}
